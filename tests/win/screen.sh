# ZEV.EXE on wine's console in a real terminal (a detached 80x25 tmux of
# this test's own): the DOS screen drawn with the console API.
source "$(dirname "$0")/../tty/tmux.sh"
source "$(dirname "$0")/wine.sh"
wine_start
trap 'tmux -L "$socket" kill-server 2>/dev/null; wine_end; rm -rf "$work"' EXIT

# A whole run: the cleared screen, the banner from the top row, the report
# under it, and the bottom row left empty.
printf 'line\r\n' >act.log
in_tmux 80 25 "$WINE $ZEV act.log /p"
finish_tmux
[ "$(cat rc)" = 0 ] || fail "status $(cat rc)"
expect_rows 25
expect_row 0 "" "banner"
expect_row 1 "ZEV V1.1 - Activity log archiver" "banner"
expect_row 3 "From the sysop's desk of the Lantern Hill BBS" "banner"
expect_row 11 "Every donation encourages further free programs." "banner"
expect_row 13 "/PKZip used." "switch"
expect_row 14 "Source file name         > ACT.LOG" "report"
expect_row 15 "Today's date is          > 01-15-1993" "report"
expect_row 16 "Archive program used     > PKZIP" "report"
expect_row 17 "Activity log archived to > 011593" "report"
expect_row 18 "  Adding: ACT.LOG  (deflating)" "the archiver's own line"
expect_row 19 "PKZIP: 011593.zip done." "the archiver's own line"
expect_row 20 "Deleting                 > ACT.LOG" "report"
expect_row 21 "" "after the report"
expect_row 24 "" "bottom row"
unzip -tq 011593.zip >/dev/null || fail "the archive"

# A fatal stop on the console waits for a key, and ends with status 1.
rm -f zev.cfg
in_tmux 80 25 "$WINE $ZEV act.log"
wait_for_screen "Hit any key to return to system"
expect_row 14 "Today's date is          > 01-15-1993" "report"
expect_row 16 "File not found in module ZEV      at address $(row 16 | grep -o '[0-9A-F]\{4\}:[0-9A-F]\{4\}$')" "fatal report"
expect_row 18 "Hit any key to return to system" "key prompt"
sleep 1
[ ! -e rc ] || fail "it did not wait for a key"
type_keys x
finish_tmux
[ "$(cat rc)" = 1 ] || fail "fatal stop: status $(cat rc)"
expect_row 24 "" "bottom row after the fatal stop"

# A name beyond ASCII: the DOS screen shows its bytes as code page 437
# draws them, as DOS and ZEV on Linux do (each screen cell one byte); with
# the report in a file, standard error on the console reads as typed.
rm -f ./*.zip
printf 'PKZIP\r\n' >zev.cfg
printf 'line\r\n' >журнал.log
in_tmux 80 25 "$WINE $ZEV журнал.log /p"
finish_tmux
[ "$(cat rc)" = 0 ] || fail "журнал.log: status $(cat rc)"
expect_row 14 "Source file name         > ╨╢╤â╤Ç╨╜╨░╨╗.LOG" "журнал.log on the DOS screen"
in_tmux 80 25 "$WINE $ZEV теперь.log >zev.out"
finish_tmux
[ "$(cat rc)" = 1 ] || fail "теперь.log: status $(cat rc)"
grep -qxF "zev: теперь.log: bad file name" screen || { cat screen >&2; fail "теперь.log: standard error on the console"; }
