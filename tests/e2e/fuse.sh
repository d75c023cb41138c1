# A log on a FUSE file system (bindfs), which has no exchange of two names
# in one step nor a rename that never replaces: the rotation falls back to
# a link and renames. Five runs with a board writing numbered lines: each
# rotates (status 0), the log begins with the note, no line is lost, no
# kept or spare name is left. In this script's own mount namespace.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
[ "$(id -u)" -eq 0 ] || { echo "the FUSE mount needs root"; exit 77; }
command -v bindfs >/dev/null || fail "bindfs is missing (bash tools/setup --tests)"
[ -c /dev/fuse ] || { echo "no /dev/fuse"; exit 77; }
[ -n "${ZEV_PRIVATE_SHM:-}" ] || { echo "no mount namespace of its own"; exit 77; }
mkdir "$work/real" "$work/fuse"
bindfs -f "$work/real" "$work/fuse" &
fuse=$!
kill_on_exit "$fuse"
for _ in $(seq 1 100); do
    mountpoint -q "$work/fuse" && break
    sleep 0.05
done
mountpoint -q "$work/fuse" || fail "bindfs did not mount"
cd "$work/fuse"
# Not a file system with the exchange: the test would prove nothing there.
printf a >x && printf b >y
if python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
sys.exit(0 if libc.renameat2(-100, b"x", -100, b"y", 2) == 0 else 1)'; then
    fail "bindfs exchanges names in one step here"
fi
rm -f x y

: >act.log
board_from 1
for day in 1 2 3 4 5; do
    zev_at "1993-01-1$day 12:00:00" act.log /p
    expect_status 0 "run $day on FUSE: $(tail -n 1 out)"
    sleep 0.05
done
board_stop
ls | grep -q 'zev-' && fail "kept or spare names left: $(ls)"
archived_logs || fail "FUSE"
lines_kept "FUSE" "$last" "${archived[@]}" act.log || fail "FUSE: lines lost"
note ACT.LOG PKZIP 12:00:00 no >"$work/note"
cmp -s -n "$(stat -c %s "$work/note")" act.log "$work/note" || fail "FUSE: the log does not begin with the note"
