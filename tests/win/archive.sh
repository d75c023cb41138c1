# Keep mode and delete mode with PKZIP.EXE, found beside ZEV.EXE: the exact
# bytes of the redirected report, the log, and the archive checked by unzip.
source "$(dirname "$0")/common.sh"
printf 'PKZIP\r\n' >zev.cfg

printf 'old line\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "keep mode"
{
    report_head ACT.LOG "/K eep option used."
    crlf "Archive program used     > PKZIP" "Activity log archived to > 011593"
    pkzip_lines ACT.LOG 011593.zip
} | expect_bytes out "keep-mode report"
{ printf 'old line\r\n'; note ACT.LOG PKZIP 23:59:02 yes; } | expect_bytes act.log "kept log"
expect_entry 011593.zip ACT.LOG "keep mode: archived log" <act.log

# Delete mode, later the same day: a second entry beside the first, the log
# gone, and the new log holding the note alone.
cp act.log kept.log
zev_at "1993-01-15 23:59:30" act.log
expect_status 0 "delete mode"
{
    report_head ACT.LOG
    crlf "Archive program used     > PKZIP" "Activity log archived to > 011593"
    pkzip_lines 'ACT~2.LOG' 011593.zip
    crlf "Deleting                 > ACT.LOG"
} | expect_bytes out "delete-mode report"
{ cat kept.log; note ACT.LOG PKZIP 23:59:30 no; } | expect_entry 011593.zip 'ACT~2.LOG' "delete mode: archived log"
expect_entry 011593.zip ACT.LOG "delete mode: first entry kept" <kept.log
note ACT.LOG PKZIP 23:59:30 no | expect_bytes act.log "new log"
[ "$(ls)" = "$(printf '011593.zip\nact.log\nkept.log\nout\nzev.cfg')" ] || fail "files left: $(ls)"

# /P and a log in capitals, with the stand-in interpreter (COMSPEC not set):
# its own DEL, and PKZIP found on the search path as ZEV's own directory.
rm -f ./*.zip act.log
printf 'LINE\r\n' >LOG.TXT
zev_stand_in_at "1993-01-15 08:00:00" log.txt /p
expect_status 0 "stand-in interpreter"
{
    report_head LOG.TXT "/PKZip used."
    crlf "Archive program used     > PKZIP" "Activity log archived to > 011593"
    pkzip_lines LOG.TXT 011593.zip
    crlf "Deleting                 > LOG.TXT"
} | expect_bytes out "stand-in interpreter: report"
{ printf 'LINE\r\n'; note LOG.TXT PKZIP 08:00:00 no; } | expect_entry 011593.zip LOG.TXT "stand-in interpreter: archive"
note LOG.TXT PKZIP 08:00:00 no | expect_bytes LOG.TXT "stand-in interpreter: new log, its spelling kept"

# PKZIP.EXE on a log of several of its deflate blocks, at every level: the
# joined blocks read back whole, and the archive is the same whatever the
# number of workers.
rm -f ./*.zip
bash "$(dirname "$0")/../../bench/make_log.sh" 3 >big.log
for option in -es -ef -en -ex; do
    for workers in 1 7; do
        ZEV_PKZIP_WORKERS=$workers "$WINE" "$(dirname "$ZEV")/PKZIP.EXE" "$option" "w$workers.zip" big.log \
            >out </dev/null || fail "PKZIP.EXE $option, $workers workers: status $?"
        expect_entry "w$workers.zip" BIG.LOG "PKZIP.EXE $option, $workers workers" <big.log
    done
    python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' w7.zip ||
        fail "PKZIP.EXE $option: Python's zipfile"
    cmp -s w1.zip w7.zip || fail "PKZIP.EXE $option: one worker and seven made different archives"
    rm -f w1.zip w7.zip
done

# What a PKZIP.EXE killed while it wrote left, its temporary file of the
# day's archive, goes with the next run's write; a file of another shape
# stays.
rm -f ./*.zip ./*.zip.*
printf 'PKZIP\r\n' >zev.cfg
printf 'log\r\n' >act.log
printf 'half an archive' >011593.zip.4242-0
printf 'mine' >011593.zip.notes
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "a killed run's temporary file"
[ ! -e 011593.zip.4242-0 ] || fail "a killed run's temporary file is still there"
[ -e 011593.zip.notes ] || fail "a killed run's temporary file: $(ls)"
