# What the built-in PKZIP adds to, it owns: root rotates, with /P, the
# board's log and its own in one directory of root's. Root's 0600 log never
# goes into the board's 0644 zip of the day, but into 011593_2.zip; a log
# of the same owner still adds to its own zip. A day's zip the board
# rewrote (a sparse entry of 3 GB, a couple of thousand entries over one
# entry's bytes) is refused before anything is copied, by the run and by
# PKZIP on its own. All in a small tmpfs, so that a run that copied
# gigabytes fills that and not the machine's disk.
source "$(dirname "$0")/common.sh"
PKZIP=$BOARD # the built-in PKZIP on its own
[ "$(id -u)" -eq 0 ] || { echo "the suite makes a user: root only"; exit 77; }
[ -n "${ZEV_PRIVATE_SHM:-}" ] || { echo "no mount namespace of its own"; exit 77; }
for tool in useradd setpriv unzip /usr/bin/python3; do
    command -v $tool >/dev/null || { echo "no $tool"; exit 77; }
done
umask 022
chmod 755 "$work"
board_user=zevo$$
make_user "$board_user"
remove_user() {
    cd /
    umount "$work/board" 2>/dev/null || true
    clean_up
}
trap remove_user EXIT
mount -t tmpfs -o size=64m,mode=755 tmpfs "$work/board"
cd "$work/board"
as_user() { setpriv --reuid="$board_user" --regid="$board_user" --clear-groups "$@"; }

# run LOG [SWITCHES]: root's run with /P on the log, bounded in time.
run() {
    local log=$1
    shift
    set +e
    timeout 60 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" "$log" /p "$@" >out 2>err </dev/null
    rc=$?
    set -e
}
owner_and_mode() { stat -c '%U:%G %a' "$1"; }

# The board's log, its user's, and root's own, 0600.
printf 'board 1\r\n' >bbs.log
chown "$board_user:$board_user" bbs.log
printf 'root secret\r\n' >root.log
chmod 600 root.log

run bbs.log
expect_status 0 "the board's log"
grep -q '^Activity log archived to > 011593'$'\r''$' out || fail "the board's log: $(cat out)"
[ "$(owner_and_mode 011593.zip)" = "$board_user:$board_user 644" ] ||
    fail "the board's zip: $(owner_and_mode 011593.zip)"
cp -p 011593.zip "$work/board.zip"

run root.log
expect_status 0 "root's log"
grep -q '^Activity log archived to > 011593_2'$'\r''$' out || fail "root's log: $(cat out)"
[ "$(owner_and_mode 011593_2.zip)" = "root:root 600" ] ||
    fail "root's zip: $(owner_and_mode 011593_2.zip)"
unzip -p 011593_2.zip ROOT.LOG | grep 'root secret' >/dev/null || fail "root's zip does not hold root's log"
cmp -s 011593.zip "$work/board.zip" || fail "the board's zip changed: $(zip_entries 011593.zip)"
[ "$(owner_and_mode 011593.zip)" = "$board_user:$board_user 644" ] || fail "the board's zip: $(owner_and_mode 011593.zip)"

# The same owner again: each log added to its own zip of the day.
run bbs.log
expect_status 0 "the board's log again"
grep -q '^Activity log archived to > 011593'$'\r''$' out || fail "the board's log again: $(cat out)"
[ "$(zip_entries 011593.zip)" = "$(printf 'cp437 BBS.LOG\ncp437 BBS~2.LOG')" ] ||
    fail "the board's zip: $(zip_entries 011593.zip)"
run root.log
expect_status 0 "root's log again"
grep -q '^Activity log archived to > 011593_2'$'\r''$' out || fail "root's log again: $(cat out)"
[ "$(zip_entries 011593_2.zip)" = "$(printf 'cp437 ROOT.LOG\ncp437 ROOT~2.LOG')" ] ||
    fail "root's zip: $(zip_entries 011593_2.zip)"
! unzip -p 011593.zip | grep 'root secret' >/dev/null || fail "the board's zip holds root's lines"

# The board's zip rewritten by the board (its own file) before root rotates
# the board's log again: refused, nothing copied, the log kept.
rewritten() { # WHAT REASON PYTHON: the zip the board writes, by a script
    local what=$1 reason=$2 script=$3
    as_user /usr/bin/python3 -c "$script" 011593.zip || fail "$what: the board could not write it"
    cp 011593.zip "$work/hostile.zip"
    local noted
    noted=$(grep -c 'was NOT archived: ' bbs.log || true)
    run bbs.log
    expect_status 2 "$what"
    grep -q "^PKZIP: cannot add to 011593.zip: $reason" out || fail "$what: $(tail -n 4 out)"
    grep -q '^Archive program failed   > ' out || fail "$what: $(tail -n 1 out)"
    [ "$(grep -c '^BBS.LOG was NOT archived: ' bbs.log)" -eq $((noted + 1)) ] ||
        fail "$what: the log does not say so"
    cmp -s 011593.zip "$work/hostile.zip" || fail "$what: the zip changed"
    [ -z "$(ls -A | grep '^011593\.zip\.')" ] || fail "$what: a temporary file is left: $(ls -A)"
    # PKZIP on its own refuses it too.
    set +e
    timeout 60 "$PKZIP" 011593.zip root.log >out 2>err </dev/null
    rc=$?
    set -e
    expect_status 1 "$what, PKZIP on its own"
    grep -q "^PKZIP: cannot add to 011593.zip: $reason" out || fail "$what, PKZIP on its own: $(cat out)"
    cmp -s 011593.zip "$work/hostile.zip" || fail "$what, PKZIP on its own: the zip changed"
}
# One stored entry that claims 3 GB, all of it a hole.
rewritten "a sparse entry of 3 GB" "its entries hold 3000000000 bytes" '
import struct, sys
size = 3000000000
f = open(sys.argv[1], "r+b")
f.truncate(0)
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0, 0, size, size, 7, 0) + b"BIG.LOG"
f.write(local)
at = len(local) + size
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 10, 0, 0, 0, 0, 0, size, size, 7, 0, 0, 0, 0, 0, 0) + b"BIG.LOG"
f.seek(at)
f.write(central)
f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), at, 0))
'
# Two thousand entries of the central directory, all over one entry's bytes.
rewritten "2000 entries over one entry" "two entries over the same bytes" '
import struct, sys, zlib
data = b"board line\r\n" * 100
crc = zlib.crc32(data)
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0, crc, len(data), len(data), 7, 0) + b"BIG.LOG"
central = b""
for n in range(2000):
    name = b"E%06d.LOG" % n
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 10, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0, 0, 0, 0, 0, 0) + name
at = len(local) + len(data)
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 2000, 2000, len(central), at, 0)
open(sys.argv[1], "r+b").truncate(0)
with open(sys.argv[1], "r+b") as f:
    f.write(local + data + central + end)
'
