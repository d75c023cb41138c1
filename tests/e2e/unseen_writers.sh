# A board that runs as another user, writing numbered lines, with ZEV run
# by a member of the log's group: ZEV may not look into the board's files,
# so it cannot tell whether the board writes the log. It keeps the log
# ("Delete failed", status 2, the reason says why) and loses no line; the
# log's owner's own run then rotates it. Two users made for the test.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
[ "$(id -u)" -eq 0 ] || { echo "the test makes users: root only"; exit 77; }
command -v useradd >/dev/null && command -v setpriv >/dev/null || { echo "no useradd or setpriv"; exit 77; }
umask 022
zev_for_others
cp "$BOARD" "$work/board-tool"
chmod 755 "$work/board-tool"
owner=zevo$$ member=zevm$$
make_user "$owner"
make_user "$member" --groups "$owner"
as() { local who=$1; shift; setpriv --reuid="$who" --regid="$who" --init-groups "$@"; }
chown "$owner:$owner" "$work/board"
chmod 2775 "$work/board"
mkdir "$work/marks"
chown "$owner" "$work/marks"

# run_as USER WHEN: ZEV /P as USER, the report in out, the status in rc.
run_as() {
    set +e
    as "$1" env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$2" ZEV_WRITER_WAIT_MS=300 \
        "$other_zev" act.log /p >out 2>err </dev/null
    rc=$?
    set -e
}

# case: the board's way of writing | a second process of the board's user
# that holds the log open all the while (yes/no)
for entry in "appends and closes|no" "appends, and holds it open|yes"; do
    what=${entry%%|*} holding=${entry#*|}
    rm -f ./* "$work/marks/stop" "$work/marks/holding"
    as "$owner" sh -c "printf 'board line 0\\r\\n' >act.log; chmod 664 act.log"
    setpriv --reuid="$owner" --regid="$owner" --init-groups \
        "$work/board-tool" append act.log 500 "$work/marks/stop" from=1 >"$work/last" &
    board=$!
    kill_on_exit "$board"
    holder=
    if [ "$holding" = yes ]; then
        setpriv --reuid="$owner" --regid="$owner" --init-groups \
            "$work/board-tool" hold act.log "$work/marks/holding" &
        holder=$!
        kill_on_exit "$holder"
        await -e "$work/marks/holding" "$holder" "$what: the holder"
    fi
    sleep 0.05
    run_as "$member" "1993-01-15 12:00:00"
    expect_status 2 "$what, run by a member of the group"
    tail -n 1 out | grep -q "^Delete failed            > cannot tell whether another program writes it: run ZEV as the log's owner (the files of .* of $owner cannot be seen)"$'\r$' ||
        fail "$what: $(tail -n 1 out)"
    grep -q "^zev: ACT.LOG: not deleted: cannot tell whether another program writes it: " err ||
        fail "$what: standard error: $(cat err)"
    [ -z "$holder" ] || { kill "$holder"; wait "$holder" || true; ended "$holder"; }
    # The owner's own run, the board still writing: its lease sees the board.
    sleep 0.05
    run_as "$owner" "1993-01-15 12:00:30"
    touch "$work/marks/stop"
    wait "$board"
    ended "$board"
    expect_status 0 "$what, run by the owner: $(tail -n 1 out)"
    archived_logs || fail "$what"
    lines_kept "$what" "$(cat "$work/last")" "${archived[@]}" act.log || fail "$what: lines lost"
done

# A board that may write its log only through an ACL entry (setfacl -m
# u:board:rw), rotated by root: the new log keeps the entry, so the board
# goes on writing it, and its mode bits are the old log's (the group's own
# bits under the ACL's mask, which the mode shows).
command -v setfacl >/dev/null || fail "setfacl is missing (acl)"
mkdir "$work/acl"
cd "$work/acl"
printf 'board line 0\r\n' >act.log
chmod 640 act.log
setfacl -m "u:$member:rw" act.log || fail "the file system takes no ACL"
acl_before=$(getfacl -cp act.log)
mode_before=$(stat -c %a act.log)
rm -f "$work/marks/stop"
chmod 777 "$work/marks"
setpriv --reuid="$member" --regid="$member" --init-groups \
    "$work/board-tool" append act.log 500 "$work/marks/stop" from=1 >"$work/last" &
board=$!
kill_on_exit "$board"
sleep 0.05
set +e
env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 12:00:00" "$other_zev" act.log /p >out 2>err </dev/null
rc=$?
set -e
sleep 0.2 # the board writes the new log meanwhile
touch "$work/marks/stop"
set +e
wait "$board"
board_rc=$?
set -e
ended "$board"
expect_status 0 "an ACL board: $(tail -n 1 out)"
[ "$board_rc" = 0 ] || fail "an ACL board: the board could not write the new log (status $board_rc)"
[ "$(getfacl -cp act.log)" = "$acl_before" ] || fail "an ACL board: the new log's ACL: $(getfacl -cp act.log)"
[ "$(stat -c %a act.log)" = "$mode_before" ] || fail "an ACL board: mode $(stat -c %a act.log), not $mode_before"
archived_logs || fail "an ACL board"
lines_kept "an ACL board" "$(cat "$work/last")" "${archived[@]}" act.log || fail "an ACL board: lines lost"

# A /proc that hides other users' processes (hidepid=2, in a process
# namespace of the test's own): the member's run cannot tell either, and
# says why.
cd "$work/board"
rm -f ./* "$work/marks/holding"
setpriv --reuid="$owner" --regid="$owner" --init-groups sh -c "printf 'board line 0\\r\\n' >act.log; chmod 664 act.log"
export owner member other_zev work FAKETIME_LIB
set +e
unshare --pid --fork --mount-proc bash -c '
    mount -o remount,hidepid=2 /proc || exit 77
    setpriv --reuid="$owner" --regid="$owner" --init-groups \
        "$work/board-tool" hold act.log "$work/marks/holding" &
    for _ in $(seq 1 500); do [ -e "$work/marks/holding" ] && break; sleep 0.01; done
    setpriv --reuid="$member" --regid="$member" --init-groups env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" \
        FAKETIME="1993-01-15 12:00:00" ZEV_WRITER_WAIT_MS=300 "$other_zev" act.log /p >out 2>err </dev/null
    echo $? >"$work/marks/rc"
    kill %1' 
namespace_rc=$?
set -e
[ "$namespace_rc" != 77 ] || { echo "no hidepid here"; exit 0; }
rc=$(cat "$work/marks/rc")
expect_status 2 "hidepid=2"
tail -n 1 out | grep -q "^Delete failed            > cannot tell whether another program writes it: run ZEV as the log's owner (/proc hides other users' processes)"$'\r$' ||
    fail "hidepid=2: $(tail -n 1 out)"
