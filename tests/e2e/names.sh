# Names that point somewhere else: each case gives its status, the report's
# last line, and the bytes of every file involved before and after. ZEV
# acts on the one log it found, and on nothing that is not a plain file.
source "$(dirname "$0")/common.sh"
[ -x "$BOARD" ] || fail "the stand-in board is missing"

# Records its arguments and succeeds, whatever they name.
cat >"$work/bin/rec0" <<'SH'
#!/bin/bash
printf '[%s]' "$@" >"$REC_OUT/rec.args"
SH
chmod +x "$work/bin/rec0"
export REC_OUT=$work

old=$'old line\r\n'
stray=$'not the log\r\n'

# run_zev ARGS...: with the clock fixed, output to ./out, status to $rc.
run_zev() { zev_at "1993-01-15 23:59:02" "$@"; }
last_line() { mask_address out | tail -n 1 | tr -d '\r'; }
expect_last() { [ "$(last_line)" = "$1" ] || fail "$2: last line '$(last_line)', expected '$1'"; }
unchanged() { printf '%s' "$2" | expect_bytes "$1" "$3: $1"; }
# The log with its first note and then the given lines.
noted() { # NAME ARCHIVER KEPT CONTENT LINE...
    local name=$1 archiver=$2 kept=$3 content=$4
    shift 4
    printf '%s' "$content"
    note "$name" "$archiver" 23:59:02 "$kept"
    crlf "$@"
}
fresh() { rm -rf ./* "$work/rec.args"; }

# A stray case variant beside the log: the note, the archiver's word and
# the delete all act on the file the name was found as.
fresh
printf '%s' "$old" >activity.log
printf '%s' "$stray" >ACTIVITYLOG
printf 'zip -q\r\n' >zev.cfg
run_zev activitylog
expect_status 0 "stray variant"
expect_last "Deleting                 > ACTIVITYLOG" "stray variant"
unchanged ACTIVITYLOG "$stray" "stray variant"
unzip -Z1 011593.zip | grep -x activity.log >/dev/null || fail "stray variant: entries $(unzip -Z1 011593.zip)"
unzip -p 011593.zip activity.log >entry
noted ACTIVITYLOG "zip -q" no "$old" | expect_bytes entry "stray variant: archived log"
note ACTIVITYLOG "zip -q" 23:59:02 no | expect_bytes activity.log "stray variant: new log"

# The name as typed comes first, long or not: the file it names is the
# log, whatever else a DOS name could lead to (an unzip's ACT.LOG beside
# the board's act.log). NAME|CASE VARIANT LEFT BESIDE IT.
for row in "act.log|ACT.LOG" "bbs_activity.log|BBS_ACTI.LOG" "my.act.log|MY.ACT" \
    "ActivityLog.txt|ACTIVITY.TXT"; do
    name=${row%%|*} other=${row#*|} upper=${name^^}
    fresh
    printf '%s' "$old" >"$name"
    printf '%s' "$stray" >"$other"
    printf 'zip -q\r\n' >zev.cfg
    run_zev "$name"
    expect_status 0 "typed $name"
    expect_last "Deleting                 > $upper" "typed $name"
    unchanged "$other" "$stray" "typed $name: $other"
    [ "$(unzip -Z1 011593.zip)" = "$name" ] || fail "typed $name: entries $(unzip -Z1 011593.zip)"
    unzip -p 011593.zip "$name" >entry
    noted "$upper" "zip -q" no "$old" | expect_bytes entry "typed $name: archived log"
    note "$upper" "zip -q" 23:59:02 no | expect_bytes "$name" "typed $name: new log"
done

# A blank or a tab in the log's name: the command lines would split it, and
# the archiver and DEL would act on other files. Refused before anything
# is written or run.
for name in "Act Log.txt" $'Act\tLog.txt'; do
    fresh
    printf '%s' "$old" >"$name"
    printf '%s' "$stray" >ACT
    printf '%s' "$stray" >LOG.TXT
    printf 'rec0\r\n' >zev.cfg
    run_zev "$name"
    expect_status 1 "blank in the name"
    expect_last "Bad file name in module ZEV      at address SSSS:OOOO" "blank in the name"
    unchanged "$name" "$old" "blank in the name"
    unchanged ACT "$stray" "blank in the name"
    unchanged LOG.TXT "$stray" "blank in the name"
    [ ! -e "$work/rec.args" ] || fail "blank in the name: the archiver ran: $(cat "$work/rec.args")"
    [ "$(ls | wc -l)" = 5 ] || fail "blank in the name: files $(ls)"
done

# PKZIP by any path, with or without .EXE, as a zev.cfg brought over from
# DOS names it: the built-in one when no such program is there.
for archiver in "PKZIP.EXE" "pkzip.exe -ex" 'C:\PKZIP\PKZIP.EXE -ex' "/opt/pkzip/PKZIP" \
    "$work/nowhere/PKZIP.EXE -ex"; do
    fresh
    printf '%s' "$old" >act.log
    printf '%s\r\n' "$archiver" >zev.cfg
    run_zev act.log
    expect_status 0 "$archiver"
    grep -q "^  Adding: ACT.LOG" out || fail "$archiver: not the built-in PKZIP: $(tail -n 3 out)"
    unzip -p 011593.zip ACT.LOG >entry
    noted ACT.LOG "$archiver" no "$old" | expect_bytes entry "$archiver: archived log"
done

# The archiver's files get no permission that the log lacks, whatever the
# archiver, through a COMSPEC of one's own too. MODE|MOST|ARCHIVER.
cat >"$work/bin/sh-c" <<'SH'
#!/bin/bash
[ "$1" = /C ] && exec bash -c "$2"
SH
chmod +x "$work/bin/sh-c"
umask 022
ran=0
for row in "600|600|zip -q" "640|640|zip -q" "640|640|7z a -bd -bso0" "600|600|tar -cf" \
    "600|600|zip -q|sh-c" "664|644|zip -q"; do
    IFS='|' read -r mode most archiver interpreter <<<"$row"
    command -v "${archiver%% *}" >/dev/null || continue
    fresh
    printf '%s' "$old" >act.log
    chmod "$mode" act.log
    printf '%s\r\n' "$archiver" >zev.cfg
    COMSPEC=${interpreter:+$work/bin/$interpreter} run_zev act.log /k
    expect_status 0 "umask $row"
    made=$(ls 011593*)
    got=$(stat -c %a "$made")
    [ $((8#$got & ~8#$most)) -eq 0 ] || fail "umask $row: $made is $got, at most $most"
    ran=$((ran + 1))
done
[ "$ran" -ge 4 ] || fail "umask: only $ran archivers were there"

# A symbolic link, a FIFO, a device: no log, nothing written or run.
fresh
printf '%s' "$old" >target.log
ln -s target.log act.log
printf 'rec0\r\n' >zev.cfg
run_zev act.log
expect_status 1 "symbolic link"
expect_last "Path/File access error in module ZEV      at address SSSS:OOOO" "symbolic link"
[ -L act.log ] || fail "symbolic link: the link is gone"
unchanged target.log "$old" "symbolic link"
[ ! -e "$work/rec.args" ] || fail "symbolic link: the archiver ran"

fresh
mkfifo act.log
printf 'tar -czf\r\n' >zev.cfg
run_zev act.log
expect_status 1 "FIFO"
expect_last "Path/File access error in module ZEV      at address SSSS:OOOO" "FIFO"
[ -p act.log ] || fail "FIFO: it is no longer a FIFO"
[ "$(ls | sort | tr '\n' ' ')" = "act.log out zev.cfg " ] || fail "FIFO: files $(ls)"

fresh
printf 'tar -czf\r\n' >zev.cfg
run_zev /dev/null
expect_status 1 "device"
expect_last "Path/File access error in module ZEV      at address SSSS:OOOO" "device"
[ -c /dev/null ] || fail "device: /dev/null is no longer a device"
[ "$(ls | sort | tr '\n' ' ')" = "out zev.cfg " ] || fail "device: files $(ls)"

# A board that keeps the log open: archived, but not deleted.
fresh
printf '%s' "$old" >act.log
"$BOARD" hold act.log "$work/holding" &
holder=$!
kill_on_exit "$holder"
await -e "$work/holding" "$holder" "the holding board"
# It never lets go: a short wait for it is enough. All the processes are
# looked through once, to name it, not at every look of the wait (which
# then lasted as many scans as there were looks: 16 s and more).
scans=
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
    ZEV_WRITER_WAIT_MS=300 strace -qq -e trace=openat -o "$work/wait.trace" env TZ=UTC \
        LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$ZEV" act.log /p >out </dev/null &&
        rc=0 || rc=$?
    scans=$(grep -c '"/proc", O_RDONLY' "$work/wait.trace" || true)
else
    ZEV_WRITER_WAIT_MS=100 run_zev act.log /p
fi
kill "$holder"
wait "$holder" 2>/dev/null || true
rm -f "$work/holding"
expect_status 2 "held open"
expect_last "Delete failed            > in use by another program: board (pid $holder)" "held open"
! grep -q '^Access denied' out || fail "held open: DEL ran, though the log was in use"
unzip -p 011593.zip ACT.LOG >entry
noted ACT.LOG PKZIP no "$old" | expect_bytes entry "held open: archived log"
noted ACT.LOG PKZIP no "$old" "ACT.LOG was NOT deleted." | expect_bytes act.log "held open: log"
[ -z "$scans" ] || [ "$scans" -eq 1 ] || fail "held open: the processes were scanned $scans times"

# A delete that does nothing is no delete: an interpreter that archives
# (with zip) and whose DEL does nothing.
fresh
cat >"$work/bin/nodel" <<'SH'
#!/bin/bash
case $2 in
del\ *) exit 0 ;;
*) set -- $2 && exec zip -qj "$2.zip" "$3" ;;
esac
SH
chmod +x "$work/bin/nodel"
printf '%s' "$old" >act.log
COMSPEC=$work/bin/nodel run_zev act.log /p
expect_status 2 "delete that did nothing"
expect_last "Delete failed            > the log is still there" "delete that did nothing"
noted ACT.LOG PKZIP no "$old" "ACT.LOG was NOT deleted." | expect_bytes act.log "delete that did nothing"

# A read-only archive is not rewritten.
fresh
printf '%s' "$old" >act.log
printf '%s' "$stray" >other.log
zip -q 011593.zip other.log
rm other.log
chmod 444 011593.zip
cp 011593.zip "$work/archive.before"
run_zev act.log /p
expect_status 2 "read-only archive"
expect_last "Archive program failed   > exit status 1" "read-only archive"
grep -q '^PKZIP: Access denied: 011593.zip' out || fail "read-only archive: $(cat out)"
cmp -s 011593.zip "$work/archive.before" || fail "read-only archive: it changed"
noted ACT.LOG PKZIP no "$old" "ACT.LOG was NOT archived: exit status 1" | expect_bytes act.log "read-only archive: log"

# A file named like the archive, without an extension, is not the archive.
fresh
printf '%s' "$old" >act.log
printf '%s' "$stray" >011593
run_zev act.log /p
expect_status 0 "file 011593"
unchanged 011593 "$stray" "file 011593"
unzip -p 011593.zip ACT.LOG >entry
noted ACT.LOG PKZIP no "$old" | expect_bytes entry "file 011593: archived log"

# A control character in the log's name (a line end, an escape) would
# split the note and the report: the name is refused, the file untouched,
# and the line on standard error shows the character as ?.
for name in $'a\nb.log' $'a\033b.log'; do
    rm -f ./*
    printf 'old\r\n' >"$name"
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" "$name" /p >out 2>err </dev/null
    rc=$?
    set -e
    expect_status 1 "a control character in the name"
    mask_address out | tail -n 1 | grep -qx $'Bad file name in module ZEV      at address SSSS:OOOO\r' ||
        fail "a control character in the name: $(tail -n 1 out)"
    [ "$(cat err)" = "zev: a?b.log: a control character in the name" ] || fail "standard error: $(cat err)"
    printf 'old\r\n' | expect_bytes "$name" "a control character in the name: the file"
    [ "$(ls | grep -c 0115)" = 0 ] || fail "a control character in the name: an archive was made"
done
