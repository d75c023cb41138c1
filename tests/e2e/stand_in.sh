# The built-in PKZIP: a real zip archive named for the day, holding the log
# with its note; a second run on the same day keeps both logs.
source "$(dirname "$0")/common.sh"

printf 'first day\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log /p
expect_status 0 "first run"
[ -f 011593.zip ] || fail "no 011593.zip"
unzip -tq 011593.zip >/dev/null || fail "the archive does not test clean"
unzip -p 011593.zip ACT.LOG >entry
{ printf 'first day\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_bytes entry "archived log"
note ACT.LOG PKZIP 23:59:02 no | expect_bytes act.log "new log"

printf 'later\r\n' >>act.log
cp act.log second
zev_at "1993-01-15 23:59:30" act.log /p
expect_status 0 "second run"
unzip -Z1 011593.zip | tr '\n' ' ' | grep -qx 'ACT.LOG ACT~2.LOG ' || fail "entries: $(unzip -Z1 011593.zip)"
unzip -p 011593.zip ACT.LOG | cmp -s - entry || fail "the first log was replaced"
unzip -p 011593.zip 'ACT~2.LOG' >entry2
{ cat second; note ACT.LOG PKZIP 23:59:30 no; } | expect_bytes entry2 "second archived log"

# Storing with -e0, and an archive name that has an extension.
printf 'stored\r\n' >act.log
printf 'PKZIP -e0\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "pkzip -e0"
unzip -Z -v 011593.zip 'ACT~3.LOG' | grep -q 'compression method: *none (stored)' || fail "-e0 did not store"

# A broken archive is left as it was, and the log is kept.
printf 'not a zip' >011594.zip
cp 011594.zip broken
printf 'log\r\n' >act.log
zev_at "1994-01-15 10:00:00" act.log /p
expect_status 2 "broken archive"
cmp -s 011594.zip broken || fail "the broken archive was changed"
grep -q "Archive program failed   > exit status 1" out || fail "no failure line: $(cat out)"
[ -f act.log ] || fail "the log was deleted"
