# Archives made to cost ZEV's read-back time and memory, each handed over
# as the day's archive by an archiver that exits 0: each is read back
# within a bound set by the log (an address-space limit and a deadline
# here, never reached), refused or taken as it should be, and the log is
# never deleted on the strength of one that could not be told.
source "$(dirname "$0")/common.sh"
command -v python3 >/dev/null || fail "python3 is missing"
command -v prlimit >/dev/null || { echo "no prlimit"; exit 77; }
# The log, 2 MB of a board's lines.
seq 1 200000 | awk '{ printf "board line %d\r\n", $1 }' >"$work/log"

# The address space ZEV may have: 600 MiB (a normal run needs far less),
# but none set for a sanitized ZEV, whose shadow memory alone is larger.
limit=--as=$((600 << 20))
! readelf -d "$ZEV" 2>/dev/null | grep -q libasan || limit=

# An archiver that leaves the archive made beforehand as the day's.
cat >"$work/bin/plant" <<'SH'
#!/bin/bash
cp "$PLANTED" "$1${PLANTED_EXT}"
SH
chmod +x "$work/bin/plant"
printf 'plant\r\n' >zev.cfg

# hostile WHAT FILE EXT LAST-LINE: the run with FILE planted as 011593EXT.
hostile() {
    local what=$1
    export PLANTED=$2 PLANTED_EXT=$3
    rm -f 011593*
    cp "$work/log" act.log
    set +e
    timeout 60 prlimit $limit env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" \
        FAKETIME="1993-01-15 23:59:02" FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log >out 2>err </dev/null
    rc=$?
    set -e
    expect_status 2 "$what"
    [ "$(tail -n 1 out | tr -d '\r')" = "$4" ] || fail "$what: $(tail -n 1 out) $(cat err)"
    cmp -s -n "$(stat -c %s "$work/log")" act.log "$work/log" || fail "$what: the log is not whole"
    grep -q "^ACT.LOG was NOT archived: " act.log || fail "$what: the log does not say so"
}

# The log with its note, as the archiver would have read it.
{ cat "$work/log"; note ACT.LOG plant 23:59:02 no; } >"$work/noted"
python3 "$E2E/tools/hostile_archives.py" "$work" "$work/noted"

hostile "1 GiB of zeros before the log in a tar.gz" "$work/zeros.tgz" .tgz \
    "Archive program failed   > cannot read 011593.tgz: more than it could hold of the log"
hostile "64 MiB of marks" "$work/marks.zip" .zip "Archive program failed   > 011593.zip does not hold ACT.LOG"
hostile "4,000 directory entries over one entry" "$work/entries.zip" .zip \
    "Archive program failed   > 011593.zip does not hold ACT.LOG"

# A tar in a gzip in a gzip in a gzip, and an mtree "archive" whose entry
# names its bytes in a FIFO outside (read through, it would block for
# ever): neither format is read.
hostile "a gzip in a gzip in a gzip" "$work/nested.tgz" .tgz "Archive program failed   > cannot read 011593.tgz"
mkfifo "$work/fifo"
printf '#mtree\n./ACT.LOG type=file size=%d contents=%s\n' "$(stat -c %s "$work/noted")" "$work/fifo" \
    >"$work/fifo.mtree"
hostile "an mtree naming a FIFO" "$work/fifo.mtree" .mtree \
    "Archive program failed   > cannot read 011593.mtree"

# An honest tar.gz of the log and two other files nearly as long, the log
# last: passing over the others spends the read-back's budget, but an
# entry named as the log has a budget of its own.
head -c $(($(stat -c %s "$work/noted") - 1)) /dev/urandom >"$work/other1"
head -c $(($(stat -c %s "$work/noted") - 1)) /dev/urandom >"$work/other2"
cp "$work/noted" "$work/ACT.LOG"
tar -czf "$work/three.tgz" -C "$work" other1 other2 ACT.LOG
export PLANTED=$work/three.tgz PLANTED_EXT=.tgz
rm -f 011593*
cp "$work/log" act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "the log after two other files in a tar.gz: $(tail -n 1 out)"
note ACT.LOG plant 23:59:02 no | expect_bytes act.log "the log after two other files: the new log"

# A fault inside the archive library itself (preloaded in place of its
# header read): a crash, a loop, memory taken without end. Each ends the
# library's read alone, within its deadline (shortened here) and limit: a
# report, the log kept and saying so, never a run killed or hung.
cc -shared -fPIC -O2 -o "$work/library_faults.so" "$E2E/tools/library_faults.c" -ldl ||
    fail "cannot build tools/library_faults.c"
tar -cf "$work/honest.tar" -C "$work" ACT.LOG
export PLANTED=$work/honest.tar PLANTED_EXT=.tar
for fault in crash loop grow; do
    rm -f 011593*
    cp "$work/log" act.log
    set +e
    LIBRARY_FAULT=$fault ZEV_READ_BACK_WAIT_MS=3000 timeout 30 prlimit $limit env TZ=UTC \
        LD_PRELOAD="$FAKETIME_LIB $work/library_faults.so" FAKETIME="1993-01-15 23:59:02" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log >out 2>err </dev/null
    rc=$?
    set -e
    expect_status 2 "a library that fails ($fault): $(tail -n 1 out)"
    tail -n 1 out | grep -q '^Archive program failed   > cannot read 011593.tar: ' ||
        fail "a library that fails ($fault): $(tail -n 1 out)"
    cmp -s -n "$(stat -c %s "$work/log")" act.log "$work/log" || fail "$fault: the log is not whole"
    grep -q "^ACT.LOG was NOT archived: cannot read 011593.tar" act.log || fail "$fault: the log does not say so"
done

# A system without the archive library (in this test's own mount namespace
# only): ZEV still starts, the built-in PKZIP's archive is read back
# without it, and another archiver's cannot be told, so its log is kept,
# the reason given.
# (awk reads the list to its end: one that stopped early would end ldconfig
# by SIGPIPE, a failure under pipefail)
lib=$(ldconfig -p | awk '/libarchive\.so\.13 / && !found { print $NF; found = 1 }')
if [ -n "${ZEV_PRIVATE_SHM:-}" ] && [ -n "$lib" ] && mount --bind /dev/null "$lib"; then
    printf 'PKZIP\r\n' >zev.cfg
    rm -f 011593*
    cp "$work/log" act.log
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 0 "the built-in PKZIP without the archive library: $(tail -n 1 out)"
    note ACT.LOG PKZIP 23:59:02 no | expect_bytes act.log "without the archive library: the new log"
    printf 'plant\r\n' >zev.cfg
    rm -f 011593*
    cp "$work/log" act.log
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 2 "a tar without the archive library: $(tail -n 1 out)"
    tail -n 1 out | grep -q '^Archive program failed   > cannot read 011593.tar: .*libarchive\.so\.13' ||
        fail "a tar without the archive library: $(tail -n 1 out)"
    cmp -s -n "$(stat -c %s "$work/log")" act.log "$work/log" || fail "without the library: the log is not whole"
    grep -q "^ACT.LOG was NOT archived: cannot read 011593.tar" act.log || fail "without the library: the log does not say so"
    umount "$lib"
else
    echo "not run: a system without the archive library (needs root in a mount namespace)"
fi
