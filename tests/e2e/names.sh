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
unzip -Z1 011593.zip | grep -qx activity.log || fail "stray variant: entries $(unzip -Z1 011593.zip)"
unzip -p 011593.zip activity.log >entry
noted ACTIVITYLOG "zip -q" no "$old" | expect_bytes entry "stray variant: archived log"
note ACTIVITYLOG "zip -q" 23:59:02 no | expect_bytes activity.log "stray variant: new log"

# A blank in the log's name: the interpreter splits it into two words,
# DEL refuses two names, and the file named by the first is untouched.
fresh
printf '%s' "$old" >"my log.txt"
printf '%s' "$stray" >my
printf 'rec0\r\n' >zev.cfg
run_zev "my log.txt"
expect_status 2 "blank in the name"
expect_last "Delete failed            > too many parameters" "blank in the name"
grep -q '^Too many parameters' out || fail "blank in the name: DEL's message is missing"
unchanged my "$stray" "blank in the name"
noted "MY LOG.TXT" rec0 no "$old" "MY LOG.TXT was NOT deleted." | expect_bytes "my log.txt" "blank in the name"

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
while [ ! -e "$work/holding" ]; do sleep 0.02; done
run_zev act.log /p
kill "$holder"
wait "$holder" 2>/dev/null || true
rm -f "$work/holding"
expect_status 2 "held open"
expect_last "Delete failed            > in use by another program: board (pid $holder)" "held open"
! grep -q '^Access denied' out || fail "held open: DEL ran, though the log was in use"
unzip -p 011593.zip ACT.LOG >entry
noted ACT.LOG PKZIP no "$old" | expect_bytes entry "held open: archived log"
noted ACT.LOG PKZIP no "$old" "ACT.LOG was NOT deleted." | expect_bytes act.log "held open: log"

# A delete that does nothing is no delete.
fresh
printf '%s' "$old" >act.log
COMSPEC=/bin/true run_zev act.log /p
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
