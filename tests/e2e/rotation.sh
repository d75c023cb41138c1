# The step from the archived log to the new one on a live board: long
# lines written fast stay whole, a reader never blocks the rotation, a
# board that opens the log without O_CREAT always finds it, a log replaced
# during the run is neither deleted nor reported deleted, and a member of
# the log's group gets it rotated with the group kept.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
[ -x "$BOARD" ] || fail "the stand-in board is missing"

# An archiver that takes its time, so that the board writes meanwhile.
cat >"$work/bin/slowzip" <<'SH'
#!/bin/bash
sleep 0.4
exec zip -q "$@"
SH
chmod +x "$work/bin/slowzip"

# Long lines, fast, through a slow archiver: the late lines are carried in
# writes that end at line ends, so that no board line lands inside one.
rm -f ./*
printf 'slowzip\r\n' >zev.cfg
"$BOARD" append act.log 100 stop 3000 >last &
board=$!
kill_on_exit "$board"
sleep 0.05
for day in 1 2 3; do
    zev_at "1993-01-1$day 12:00:00" act.log
    expect_status 0 "long lines, run $day"
done
touch stop
wait "$board"
archived_logs || fail "long lines"
line_length=3000 lines_kept "long lines" "$(cat last)" "${archived[@]}" act.log || fail "long lines"
ls ./*.zev-* >/dev/null 2>&1 && fail "long lines: a kept file is left: $(ls ./*.zev-*)"

# An archiver that removes what it archived (zip -m): the lines the board
# wrote after the archiver read the log live only in ZEV's hold of it, and
# are carried all the same.
rm -f ./*
printf 'zip -qm\r\n' >zev.cfg
"$BOARD" append act.log 200 stop >last &
board=$!
kill_on_exit "$board"
sleep 0.05
for day in 1 2 3 4; do
    zev_at "1993-01-1$day 12:00:00" act.log
    expect_status 0 "zip -m, run $day"
    # The delete found no log to delete, and the run replaced it all the
    # same: the report says nothing of a DEL that failed.
    ! grep -aq '^\(File not found\|Access denied\)' out || fail "zip -m, run $day: $(grep -a '^[FA]' out)"
done
touch stop
wait "$board"
archived_logs || fail "zip -m"
lines_kept "zip -m" "$(cat last)" "${archived[@]}" act.log || fail "zip -m"

# A writer that holds the log the archiver removed: what it writes there
# after the run has no file to go to, and the run says so.
rm -f ./*
printf 'zip -qm\r\n' >zev.cfg
printf 'old\r\n' >act.log
"$BOARD" hold act.log "$work/holding" &
holder=$!
kill_on_exit "$holder"
await -e "$work/holding" "$holder" "the holding board"
# It never lets go: a short wait for it is enough.
ZEV_WRITER_WAIT_MS=100 zev_at "1993-01-15 23:59:02" act.log
kill "$holder"
rm -f "$work/holding"
expect_status 2 "zip -m, a writer holding the log"
tail -n 1 out | grep -q "^Delete failed            > still written by another program: board (pid $holder); what it writes to the removed log from now on is lost"$'\r$' ||
    fail "zip -m, a writer holding the log: $(tail -n 1 out)"
note ACT.LOG "zip -qm" 23:59:02 no | expect_bytes act.log "zip -m, a writer holding the log: new log"

# SIGTERM while ZEV waits for a board that holds the log open acts at
# once: the wait is not the rotation, nothing is made yet, and the log
# stays as it was with the note (the wait alone lasts 3 s).
rm -f ./*
printf 'old\r\n' >act.log
"$BOARD" hold act.log "$work/holding" &
holder=$!
kill_on_exit "$holder"
await -e "$work/holding" "$holder" "the holding board"
env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$ZEV" act.log /p >out </dev/null &
zev_pid=$!
kill_on_exit "$zev_pid"
await -e 011593.zip "$zev_pid" "SIGTERM in the writer wait"
sleep 0.3 # past the read-back, inside the wait
sent=$(date +%s%N)
kill -TERM "$zev_pid"
set +e
wait "$zev_pid"
rc=$?
set -e
took=$((($(date +%s%N) - sent) / 1000000))
ended "$zev_pid"
kill "$holder"
rm -f "$work/holding"
expect_status 143 "SIGTERM in the writer wait"
[ "$took" -lt 1500 ] || fail "SIGTERM in the writer wait: acted after $took ms"
{ printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_bytes act.log "SIGTERM in the writer wait: the log"
[ "$(ls | grep -c zev-)" = 0 ] || fail "SIGTERM in the writer wait: files left: $(ls)"

# A reader holding the log (tail -f, a backup) is no writer: the rotation
# goes on at once.
rm -f ./*
printf 'old\r\n' >act.log
sleep 30 <act.log &
reader=$!
kill_on_exit "$reader"
zev_at "1993-01-15 23:59:02" act.log /p
kill "$reader"
expect_status 0 "a reader"
note ACT.LOG PKZIP 23:59:02 no | expect_bytes act.log "a reader: new log"

# A board that opens the log without O_CREAT never finds it missing: the
# new log takes the name in the same step as the old one lets go of it.
rm -f ./*
: >act.log
"$BOARD" append act.log 50 stop 0 nocreat >last &
board=$!
kill_on_exit "$board"
sleep 0.05
for day in 1 2 3 4 5; do
    zev_at "1993-01-1$day 12:00:00" act.log /p
    expect_status 0 "no O_CREAT, run $day"
done
touch stop
wait "$board"
missed=$(sed -n 2p last)
[ "$missed" = 0 ] || fail "no O_CREAT: the board found no log $missed times"
archived_logs || fail "no O_CREAT"
lines_kept "no O_CREAT" "$(head -n 1 last)" "${archived[@]}" act.log || fail "no O_CREAT"

# A log replaced during the run (the archiver moves it away and starts a
# new one): what the name leads to now was never archived; it is neither
# deleted nor reported deleted, and the archived file stays whole.
cat >"$work/bin/swapzip" <<'SH'
#!/bin/bash
zip -q "$1" "$2" && mv "$2" moved.log && printf 'new\r\n' >"$2"
SH
chmod +x "$work/bin/swapzip"
rm -f ./*
printf 'swapzip\r\n' >zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 2 "a swapped log"
tail -n 1 out | grep -q '^Delete failed            > ' || fail "a swapped log: $(tail -n 1 out)"
grep -q '^Deleting' out && fail "a swapped log: reported deleted"
printf 'new\r\n' | expect_bytes act.log "a swapped log: what the name leads to"
{ printf 'old\r\n'; note ACT.LOG swapzip 23:59:02 no; } | expect_bytes moved.log "a swapped log: the archived file"
[ "$(ls | grep -c zev-)" = 0 ] || fail "a swapped log: files left: $(ls)"

# A member of the log's group, who may write the log and its directory
# (setgid) but does not own them, gets it rotated; the new log keeps the
# group and the mode. The log's owner is a user with no process (one ZEV
# could not look into would make the run unable to tell whether it writes).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && getent group staff >/dev/null; then
    rm -f ./*
    zev_for_others # the member must reach the log's directory and ZEV
    chgrp staff .
    chmod 2775 .
    printf 'old\r\n' >act.log
    chown 4242:staff act.log
    chmod 664 act.log
    set +e
    setpriv --reuid=nobody --regid=nogroup --groups=staff env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" \
        FAKETIME="1993-01-15 23:59:02" "$other_zev" act.log /p >out </dev/null
    rc=$?
    set -e
    expect_status 0 "a group member"
    note ACT.LOG PKZIP 23:59:02 no | expect_bytes act.log "a group member: new log"
    got=$(stat -c '%G %a' act.log)
    [ "$got" = "staff 664" ] || fail "a group member: the new log is $got"
    chmod 755 .
    chgrp root .
fi

# A board that cuts its log back and writes it anew after the archive is
# read back (here at the DEL, through an interpreter of one's own): the old
# file no longer holds the first note at its mark, so all of it is the
# board's late lines, carried into the new log.
cat >"$work/bin/cutdel" <<'SH'
#!/bin/bash
case $2 in
del\ *)
    log=${2#del }
    : >"$log" && printf 'after the cut 1\r\nafter the cut 2\r\n' >>"$log" && rm "$log" ;;
*) set -- $2 && exec zip -qj "$2.zip" "$3" ;;
esac
SH
chmod +x "$work/bin/cutdel"
rm -f ./*
printf 'zip\r\n' >zev.cfg
printf 'old\r\n' >act.log
COMSPEC=$work/bin/cutdel zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "a log cut back"
{ note ACT.LOG zip 23:59:02 no; crlf "after the cut 1" "after the cut 2"; } | expect_bytes act.log "a log cut back"

# Late data with no line feed at all (CR-only records, 10 MB): carried
# whole, in pieces, once, with a line end added after it.
rm -f ./*
head -c 10000000 /dev/zero | tr '\0' 'c' | sed 's/c\{99\}/&\r/g' >"$work/late.cr"
printf '#!/bin/sh\nzip -q "$1" "$2" && cat "%s" >>"$2"\n' "$work/late.cr" >"$work/bin/latecr"
chmod +x "$work/bin/latecr"
printf 'latecr\r\n' >zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "CR-only late data: $(tail -n 1 out)"
{ note ACT.LOG latecr 23:59:02 no; cat "$work/late.cr"; printf '\r\n'; } | expect_bytes act.log "CR-only late data: the new log"
