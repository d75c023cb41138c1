# The archive library's own damaged and unusual sample archives (from
# Debian's libarchive source package, unpacked by tools/setup --tests),
# each handed over as the day's archive by an archiver that exits 0: each
# is read back within a memory limit and a deadline and refused, the log
# kept whole and saying so; no run is killed or hangs.
source "$(dirname "$0")/common.sh"
command -v prlimit >/dev/null || { echo "no prlimit"; exit 77; }
samples=$(ls -d "${ZEV_LIBRARY_SAMPLES:-/nonexistent}"/libarchive-*/libarchive/test 2>/dev/null | head -n 1)
if [ -z "$samples" ]; then
    [ "${CI:-}" != true ] || fail "no samples in ${ZEV_LIBRARY_SAMPLES:-}: run tools/setup --tests"
    echo "no samples: run tools/setup --tests"
    exit 77
fi
limit=--as=$((600 << 20))
! readelf -d "$ZEV" 2>/dev/null | grep -q libasan || limit=

mkdir "$work/samples"
python3 - "$samples" "$work/samples" <<'PY'
import binascii, os, sys
source, target = sys.argv[1:]
for name in sorted(os.listdir(source)):
    if not name.endswith(".uu"):
        continue
    out, inside = bytearray(), False
    for line in open(os.path.join(source, name), "rb"):
        if line.startswith(b"begin "):
            inside = True
        elif line.strip() == b"end":
            break
        elif inside:
            try:
                out += binascii.a2b_uu(line)
            except binascii.Error:  # a line's padding written short
                out += binascii.a2b_uu(line[: (((line[0] - 32) & 63) * 4 + 5) // 3])
    open(os.path.join(target, name[:-3]), "wb").write(out)
PY

cat >"$work/bin/plant" <<'SH'
#!/bin/bash
cp "$PLANTED" "$1${PLANTED_EXT}"
SH
chmod +x "$work/bin/plant"
printf 'plant\r\n' >zev.cfg
# A log of two lines, which every entry is longer than (each is read), and
# one of 2 MB, which most are shorter than (each is passed over).
printf 'board line 1\r\nboard line 2\r\n' >"$work/small"
seq 1 200000 | awk '{ printf "board line %d\r\n", $1 }' >"$work/large"

problems=()
count=0
for run in small large; do
for sample in "$work"/samples/*; do
    name="${sample##*/} ($run log)"
    cp "$work/$run" "$work/log"
    ext=.${sample##*.}
    export PLANTED=$sample PLANTED_EXT=$ext
    rm -f 011593*
    cp "$work/log" act.log
    set +e
    ZEV_READ_BACK_WAIT_MS=5000 timeout 30 prlimit $limit env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" \
        FAKETIME="1993-01-15 23:59:02" FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log >out 2>err </dev/null
    rc=$?
    set -e
    count=$((count + 1))
    last=$(tail -n 1 out | tr -d '\r')
    if [ "$rc" != 2 ]; then
        problems+=("$name: exit status $rc: $last")
    elif [[ $last != "Archive program failed   > "* ]]; then
        problems+=("$name: $last")
    elif ! cmp -s -n "$(stat -c %s "$work/log")" act.log "$work/log" ||
        ! grep -q '^ACT.LOG was NOT archived: ' act.log; then
        problems+=("$name: the log is not whole or does not say so")
    fi
done
done
[ "$count" -gt 200 ] || fail "only $count samples"
if [ ${#problems[@]} -gt 0 ]; then
    printf 'problem: %s\n' "${problems[@]}" >&2
    fail "${#problems[@]} of $count samples"
fi
echo "$count runs, each refused"
