# A failing archiver: the log kept with its first note and the failure, no
# delete, status 2. A missing zev.cfg: the fatal report, status 1, the log
# untouched.
source "$(dirname "$0")/common.sh"

# ARCHIVER|REASON: PKZIP refusing an option, a program that is not there
# (cmd.exe ends with 9009, as on Windows: "not found"), and a batch file's own status.
printf '@exit /b 12\r\n' >fails.cmd
for row in "PKZIP -zz|exit status 1" "NOSUCHZIP|not found" "fails.cmd|exit status 12"; do
    archiver=${row%%|*} reason=${row#*|}
    rm -f ./*.zip
    printf 'old\r\n' >act.log
    printf '%s\r\n' "$archiver" >zev.cfg
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 2 "$archiver"
    tail -n 1 out | grep -qx "Archive program failed   > $reason"$'\r' || fail "$archiver: $(tail -n 2 out)"
    ! grep -q Deleting out || fail "$archiver: delete reported"
    { printf 'old\r\n'; note ACT.LOG "$archiver" 23:59:02 no; crlf "ACT.LOG was NOT archived: $reason"; } |
        expect_bytes act.log "$archiver: log"
    [ ! -e 011593.zip ] || fail "$archiver: an archive was made"
done

# With the report sent away, standard error still says what failed, in
# Windows' line ends; a good run leaves it empty.
printf 'fails.cmd\r\n' >zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log 2>err
expect_status 2 "failing archiver, standard error"
crlf "zev: ACT.LOG: not archived: exit status 12" | expect_bytes err "failing archiver: standard error"
rm -f ./*.zip
printf 'PKZIP\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k 2>err
expect_status 0 "good run, standard error"
[ ! -s err ] || fail "good run: standard error: $(cat err)"

# NAME|WHAT: a log that is no plain file, or is read-only (for every user,
# the administrator too), is never written: the fatal stop before the
# note, the file untouched, nothing archived.
printf 'PKZIP\r\n' >zev.cfg
mkdir dir.log
printf 'old\r\n' >ro.log
chmod a-w ro.log
for row in 'dir.log|a directory' 'ro.log|read-only' 'NUL|a device'; do
    name=${row%%|*} what=${row#*|}
    rm -f ./*.zip
    zev_at "1993-01-15 23:59:02" "$name"
    expect_status 1 "$what"
    mask_address out | tail -n 1 | grep -qx "Path/File access error in module ZEV      at address SSSS:OOOO"$'\r' ||
        fail "$what: $(tail -n 1 out)"
    [ ! -e 011593.zip ] || fail "$what: archived"
done
printf 'old\r\n' | expect_bytes ro.log "read-only: untouched"
[ -z "$(ls dir.log)" ] || fail "a directory: $(ls dir.log)"

# No zev.cfg: the report up to the date, then the fatal stop.
rm -f zev.cfg
printf 'log\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log /k 2>err
expect_status 1 "missing zev.cfg"
crlf "zev: zev.cfg: no such file in $(winepath_of "$PWD")" | expect_bytes err "missing zev.cfg: standard error"
{
    report_head ACT.LOG "/K eep option used."
    crlf "" "File not found in module ZEV      at address SSSS:OOOO"
} >expected
mask_address out >masked
expect_bytes masked "missing zev.cfg: report" <expected
printf 'log\r\n' | expect_bytes act.log "missing zev.cfg: log untouched"
# The address is the call's place, from the module's base: the read of
# zev.cfg in the archive run.
address=$(tail -n 1 out | grep -o '[0-9A-F]\{4\}:[0-9A-F]\{4\}' | tr -d :)
base=$(x86_64-w64-mingw32-objdump -p "$ZEV" | awk '/^ImageBase/ {print $2}')
x86_64-w64-mingw32-addr2line -f -C -e "$ZEV" "$(printf '0x%x' $((0x$base + 0x$address - 1)))" >place
head -n 1 place | grep -q 'choose_archiver' || fail "missing zev.cfg: address $address is in $(cat place)"
grep -q 'run/archive_run.cpp:' place || fail "missing zev.cfg: address $address is in $(cat place)"

# An archive another program holds open (no delete shared): PKZIP.EXE
# cannot put the new one in its place, and says why as Windows said it,
# not as a full disk; the old archive stays whole, the log says so.
HOLD=$(realpath "$2")
printf 'PKZIP\r\n' >zev.cfg
printf 'first\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "an archive held open: the first run"
cp 011593.zip first.zip
rm -f 011593.zip.held 011593.zip.release
"$WINE" "$HOLD" 011593.zip &
holder=$!
for _ in $(seq 1 100); do [ -e 011593.zip.held ] && break; sleep 0.1; done
[ -e 011593.zip.held ] || fail "an archive held open: the holder did not open it"
printf 'second\r\n' >act.log
zev_at "1993-01-15 23:59:30" act.log /k
touch 011593.zip.release
wait "$holder" || true
expect_status 2 "an archive held open"
grep -a '^PKZIP: ' out | grep -qv 'No space left' || fail "an archive held open: $(grep -a '^PKZIP: ' out)"
grep -aq '^PKZIP: cannot \(open\|write\) 011593.zip: .*Permission denied' out ||
    fail "an archive held open: $(grep -a '^PKZIP: ' out)"
cmp -s 011593.zip first.zip || fail "an archive held open: the old archive changed"

# An archiver that removes the log it archived (as zip -m does): the name
# count says the log has no name left, so the new log takes the name and
# the run ends well; the archive holds the old log, the new log the note.
printf '@echo off\r\nPKZIP %%1 %%2\r\nif errorlevel 1 exit /b 1\r\ndel %%2\r\n' >ZIPM.BAT
printf 'ZIPM.BAT\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "an archiver that removes the log: $(tail -n 1 out)"
{ printf 'old\r\n'; note ACT.LOG ZIPM.BAT 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "an archiver that removes the log"
note ACT.LOG ZIPM.BAT 23:59:02 no | expect_bytes act.log "an archiver that removes the log: the new log"
