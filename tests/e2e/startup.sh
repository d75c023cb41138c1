# The whole report, byte for byte: a full run, an empty tail, a fatal stop.
source "$(dirname "$0")/common.sh"

zev_at "1993-01-15 23:59:02" act.log /k /p
expect_status 0 "act.log /k /p"
{
    report_head ACT.LOG "/PKZip used." "/K eep option used."
    crlf "Archive program used     > PKZIP" "Activity log archived to > 011593" \
        "  Adding: ACT.LOG  (deflating)" "PKZIP: 011593.zip done."
} | expect_bytes out "report of act.log /k /p"

# An empty tail and no zev.cfg: the fatal stop right after the date line,
# status 1, and no key prompt with the output redirected.
rm -f act.log
zev_at "1993-01-15 23:59:02"
expect_status 1 "empty tail"
mask_address out >masked
{
    banner
    crlf "Source file name         > " "Today's date is          > 01-15-1993" "" \
        "File not found in module ZEV      at address SSSS:OOOO"
} | expect_bytes masked "report of an empty tail"
[ ! -e act.log ] || fail "empty tail wrote a log"

# A directory that does not exist stops the run at the first note.
zev_at "1993-01-15 23:59:02" 'c:\zevnone\act.log' /k /P
expect_status 1 "missing directory"
mask_address out >masked
{
    report_head 'C:\ZEVNONE\ACT.LOG' "/PKZip used." "/K eep option used."
    crlf "Archive program used     > PKZIP" "Activity log archived to > 011593" "" \
        "Path not found in module ZEV      at address SSSS:OOOO"
} | expect_bytes masked "report of a missing directory"

# One build reports one address for one failing call.
cp out first
zev_at "1993-01-15 23:59:02" 'c:\zevnone\act.log' /k /P
cmp -s out first || fail "the fatal address differs between runs"

# The host's own questions, with a zev.cfg present: answered on standard
# output, exit 0, and no file made, archived or touched.
printf 'zip -q\r\n' >zev.cfg
rm -f out
ls -l --time-style=+%s.%N >"$work/listing.before"
for ask in --help --HELP '/?' --version -h -H -help /h /H /help /HELP; do
    zev_at "1993-01-15 23:59:02" "$ask"
    expect_status 0 "$ask"
    first=$(head -n 1 out)
    case $ask in
    --version) [ "$first" = "ZEV V1.1 - Activity log archiver" ] || fail "$ask: $first" ;;
    *)
        [ "$first" = "Usage: zev LOGNAME [/K] [/P]" ] || fail "$ask: $first"
        grep -qx 'Without /P the first line of zev.cfg in the working directory is the' out ||
            fail "$ask: where zev.cfg is read: $(cat out)"
        grep -qx '  zev --version   the version' out || fail "$ask: --version: $(cat out)"
        ;;
    esac
    ! grep -q $'\r' out || fail "$ask: DOS line ends"
    rm out
    ls -l --time-style=+%s.%N | cmp -s - "$work/listing.before" || fail "$ask touched a file: $(ls)"
done
[ ! -e /h ] && [ ! -e /H ] || fail "a log was made at the root"

# A log that is called -h is a log: archived as any other.
rm -f ./0115*
printf 'old\r\n' >-h
zev_at "1993-01-15 23:59:02" -h /k
expect_status 0 "a log called -h: $(tail -n 1 out)"
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile("011593.zip").read("-h"))' >"$work/entry"
grep -q '^old' "$work/entry" || fail "a log called -h: not archived"
rm -f ./-h 011593.zip
