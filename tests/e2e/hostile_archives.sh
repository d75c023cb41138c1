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
python3 - "$work" <<'PY'
import io, os, struct, sys, tarfile, zlib
work = sys.argv[1]
log = open(os.path.join(work, "noted"), "rb").read()

# A tar.gz whose first entry is 1 GiB of zeros (a few MB packed) and
# whose second is the noted log: passing over the first means inflating it.
class Zeros(io.RawIOBase):
    def __init__(self, n): self.left = n
    def readinto(self, b):
        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
    def readable(self): return True
with open(os.path.join(work, "zeros.tar.gz"), "wb") as raw:
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    class Out:
        def write(self, data): raw.write(z.compress(data)); return len(data)
        def flush(self): pass
    with tarfile.open(fileobj=Out(), mode="w|") as tar:
        big = tarfile.TarInfo("zeros"); big.size = 1 << 30
        tar.addfile(big, io.BufferedReader(Zeros(big.size), 1 << 20))
        entry = tarfile.TarInfo("ACT.LOG"); entry.size = len(log)
        tar.addfile(entry, io.BytesIO(log))
    raw.write(z.flush())

# A zip whose deflated entry is a run of marks (00 00 FF FF), 64 MiB of
# them, said to hold the log: no stream of the built-in PKZIP's.
packed = b"\x00\x00\xff\xff" * (16 << 20)
name = b"ACT.LOG"
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0, 0, len(packed), len(log), len(name), 0) + name
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0, 0, len(packed), len(log),
                      len(name), 0, 0, 0, 0, 0, 0) + name
data = local + packed
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(data), 0)
open(os.path.join(work, "marks.zip"), "wb").write(data + central + end)
PY

hostile "1 GiB of zeros before the log in a tar.gz" "$work/zeros.tar.gz" .tgz \
    "Archive program failed   > cannot read 011593.tgz: more than it could hold of the log"
hostile "64 MiB of marks" "$work/marks.zip" .zip "Archive program failed   > 011593.zip does not hold ACT.LOG"

# A tar in a gzip in a gzip in a gzip (no archiver makes that; a stream
# nested in itself without end would hold the run for ever), and an mtree
# "archive" whose entry names its bytes in a FIFO outside (read through,
# it would block for ever): neither format is read.
tar -cf "$work/noted.tar" -C "$work" --transform 's/noted/ACT.LOG/' noted
gzip -c "$work/noted.tar" | gzip -c | gzip -c >"$work/nested.tgz"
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
