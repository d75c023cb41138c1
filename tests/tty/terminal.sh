# ZEV on a real terminal emulator: tmux, detached, read back with
# capture-pane. The screen, wrapping, scrolling, the bottom row, the cursor
# and the colours after a child program, code page 437, the fatal stop's key
# prompt, no padding bytes, and the terminal as it was afterwards.
source "$(dirname "$0")/tmux.sh"

banner_rows=("" "ZEV V1.1 - Activity log archiver" "" "From the sysop's desk of the Lantern Hill BBS" ""
    "If ZEV keeps your logs tidy, a small donation would be welcome:" "" "    Lantern Hill BBS"
    "    Box 1187, Station B" "    Cedar Ford, Anyshire 00000" "" "Every donation encourages further free programs." "")

# A normal run on 80x25: banner from the top row, the report, an empty bottom row.
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log /k /p"
finish_tmux
expect_rows 25
for i in "${!banner_rows[@]}"; do expect_row "$i" "${banner_rows[$i]}" "80x25 banner"; done
expect_row 13 "/PKZip used." "80x25"
expect_row 14 "/K eep option used." "80x25"
expect_row 15 "Source file name         > ACT.LOG" "80x25"
expect_row 16 "Today's date is          > 01-15-1993" "80x25"
expect_row 17 "Archive program used     > PKZIP" "80x25"
expect_row 18 "Activity log archived to > 011593" "80x25"
expect_row 19 "  Adding: ACT.LOG  (deflating)" "80x25"
expect_row 20 "PKZIP: 011593.zip done." "80x25"
for r in 21 22 23 24; do expect_row $r "" "80x25 after the report"; done
[ "$(cat rc)" = 0 ] || fail "80x25: status $(cat rc)"
cmp -s stty.before stty.after || fail "80x25: terminal modes changed"
grep -q $'\e\\[37m' raw || grep -q $'\e\\[3[0-9];' raw || fail "no light grey set"

# Another size: 100x30.
in_tmux 100 30 "'$ZEV' act.log /k /p"
finish_tmux
expect_rows 30
expect_row 1 "ZEV V1.1 - Activity log archiver" "100x30"
expect_row 15 "Source file name         > ACT.LOG" "100x30"
expect_row 29 "" "100x30 bottom row"

# A name that ends exactly in the last column leaves no empty row; a longer
# one wraps character by character.
exact=$(printf '.\\%.0s' $(seq 1 23))ACT.LOG # 27 + 53 = 80 columns
in_tmux 80 25 "'$ZEV' '$exact' /k /p"
finish_tmux
expect_row 15 "Source file name         > $exact" "exact fit"
expect_row 16 "Today's date is          > 01-15-1993" "exact fit, next row"
long=$(printf '.\\%.0s' $(seq 1 27))ACT.LOG # 61 characters: 8 wrap
in_tmux 80 25 "'$ZEV' '$long' /k /p"
finish_tmux
expect_row 15 "Source file name         > ${long:0:53}" "wrap"
expect_row 16 "${long:53}" "wrap, second row"
expect_row 17 "Today's date is          > 01-15-1993" "wrap, next row"

# Enough output to scroll: the banner goes off the top, the bottom row
# stays empty.
printf '#!/bin/bash\nfor i in $(seq 1 30); do echo "archiver line $i"; done\nzip -qj "$1.zip" "$2"\n' >"$work/bin/chatty"
chmod +x "$work/bin/chatty"
printf 'chatty\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log"
finish_tmux
! grep -q "ZEV V1.1" screen || fail "scroll: the banner is still on the screen"
expect_row 21 "archiver line 30" "scroll"
expect_row 22 "Deleting                 > ACT.LOG" "scroll"
expect_row 23 "" "scroll, last window row"
expect_row 24 "" "scroll, bottom row"

# A failing run on the terminal: standard error is the same terminal, so
# its line is not shown twice; sent to a file, it is there.
printf 'false\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log"
finish_tmux
[ "$(cat rc)" = 2 ] || fail "failing run on the terminal: status $(cat rc)"
grep -qx "Archive program failed   > exit status 1" screen || fail "failing run on the terminal: no report"
! grep -q '^zev: ' screen || fail "failing run on the terminal: the line is on the screen"
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log 2>err"
finish_tmux
[ "$(cat err)" = "zev: ACT.LOG: not archived: exit status 1" ] ||
    fail "failing run on the terminal, standard error to a file: '$(cat err)'"

# An archiver that leaves the cursor mid-row: a line that fits goes on
# there, one that does not starts a new row.
printf '#!/bin/bash\nprintf partial\nzip -qj "$1.zip" "$2"\n' >"$work/bin/partial"
printf '#!/bin/bash\nprintf "%%060d" 0\nzip -qj "$1.zip" "$2"\n' >"$work/bin/wide"
chmod +x "$work/bin/partial" "$work/bin/wide"
printf 'partial\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log"
finish_tmux
expect_row 17 "partialDeleting                 > ACT.LOG" "cursor mid-row"
printf 'wide\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log"
finish_tmux
expect_row 17 "$(printf '%060d' 0)" "a line that does not fit"
expect_row 18 "Deleting                 > ACT.LOG" "a line that does not fit, next row"

# An archiver that leaves the cursor on the bottom row: the window scrolls
# first, the bottom row keeps what the archiver wrote there.
printf '#!/bin/bash\ntput cup 24 0\nprintf BOTTOM\nzip -qj "$1.zip" "$2"\n' >"$work/bin/bottom"
chmod +x "$work/bin/bottom"
printf 'bottom\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log"
finish_tmux
expect_row 22 "Deleting                 > ACT.LOG" "cursor on the bottom row"
expect_row 23 "" "cursor on the bottom row, last window row"
expect_row 24 "BOTTOM" "cursor on the bottom row, the bottom row"
# The line end and the report line's own each scrolled the window once.
expect_row 1 "From the sysop's desk of the Lantern Hill BBS" "cursor on the bottom row: the window scrolled"

# A tab, a bell and bytes 80h-FFh in a name, then the fatal stop with a
# terminal on both sides: the key prompt, one key, the terminal as before.
rm -f zev.cfg
in_tmux 80 25 "'$ZEV' \$'A\\tB\\a\\x01\\x82\\xe9\\xfe' /k /p"
for _ in $(seq 1 100); do
    capture
    grep -q "Hit any key to return to system" screen && break
    sleep 0.1
done
expect_row 15 "Source file name         > A    B☺éΘ■" "tab and code page 437"
grep -q $'\a' raw || fail "no bell"
expect_row 19 "" "fatal report's leading line end"
row 20 | grep -Eqx 'Bad file name in module ZEV      at address [0-9A-F]{4}:[0-9A-F]{4}' ||
    fail "fatal report: $(row 20)"
expect_row 21 "" "key prompt's leading line end"
expect_row 22 "Hit any key to return to system" "key prompt"
[ ! -e rc ] || fail "the fatal stop did not wait for a key"
# A run left at the key prompt holds up no other: it let go of its turn
# (and of the log) before it waited.
printf 'old\r\n' >other.log
timeout 20 "$ZEV" other.log /k /p >other.out </dev/null ||
    fail "a second run in the directory waited behind the key prompt"
# The key counts once ZEV reads keys unechoed, one by one.
pane_tty=$(tmux -L "$socket" display-message -p -t zev '#{pane_tty}')
for _ in $(seq 1 100); do
    stty -F "$pane_tty" -a | grep -q -- '-icanon' && break
    sleep 0.1
done
tmux -L "$socket" send-keys -t zev x
finish_tmux
[ "$(cat rc)" = 1 ] || fail "fatal stop: status $(cat rc)"
cmp -s stty.before stty.after || fail "fatal stop: terminal modes changed"

# Afterwards the whole screen scrolls again and colours are reset.
in_tmux 80 25 "'$ZEV' act.log /k /p; seq 1 40"
finish_tmux
# The whole screen scrolls: 40 stands on the last row but one, above the cursor.
expect_row 23 "40" "the window is given back"
tail -c 200 raw | grep -q $'\e\\[m\\|\e(B\e\\[m\\|\e\\[0m' || fail "attributes not reset at the end"

# The same with a terminal whose restore text is long (over 256 bytes).
mkdir -p "$work/terminfo"
printf 'zevlong|long restore,\n\tsgr0=%s\\017,\n\tuse=screen,\n' "$(printf '\\E[m%.0s' $(seq 1 100))" >"$work/long.src"
tic -o "$work/terminfo" "$work/long.src"
[ "$(TERMINFO=$work/terminfo tput -T zevlong sgr0 | wc -c)" -gt 256 ] || fail "zevlong: sgr0 is short"
in_tmux 80 25 "env TERMINFO='$work/terminfo' TERM=zevlong '$ZEV' act.log /k /p; seq 1 40"
finish_tmux
expect_row 23 "40" "a long restore text: the window is given back"

# A terminal whose descriptions ask for padding gets none: no NUL bytes.
in_tmux 80 25 "env TERM=vt100 '$ZEV' act.log /k /p"
finish_tmux
expect_row 15 "Source file name         > ACT.LOG" "vt100"
expect_row 20 "PKZIP: 011593.zip done." "vt100"
[ "$(tr -cd '\000' <raw | wc -c)" -eq 0 ] || fail "vt100: $(tr -cd '\000' <raw | wc -c) NUL bytes sent"

# Light grey on black again after a child program, whatever colours it left.
printf '#!/bin/bash\nprintf "\\e[31;44mCOLOURED\\e[0m\\n"\nzip -qj "$1.zip" "$2"\n' >"$work/bin/coloured"
chmod +x "$work/bin/coloured"
printf 'coloured\r\n' >zev.cfg
rm -f 011593*
printf 'old\r\n' >act.log
in_tmux 80 25 "'$ZEV' act.log"
finish_tmux
expect_row 18 "Deleting                 > ACT.LOG" "after a coloured child"
line=$(tmux -L "$socket" capture-pane -e -p -t zev | grep -F "Deleting")
codes=$(printf '%s' "${line%%Deleting*}" | grep -o $'\e\\[[0-9;]*m' | tr -d $'\e[m' | tr ';' '\n')
grep -qx 37 <<<"$codes" && grep -qx 40 <<<"$codes" || fail "after a child: not grey on black: $(printf '%s' "$line" | cat -v)"
rm -f zev.cfg

# A signal that ends the run while the archiver runs gives the terminal back.
printf '#!/bin/bash\necho $PPID >"$REC_OUT/zev.pid"\necho $$ >"$REC_OUT/slow.pid"\nexec sleep 30\n' >"$work/bin/slow"
chmod +x "$work/bin/slow"
printf 'slow\r\n' >zev.cfg
printf 'old\r\n' >act.log
export REC_OUT=$work
rm -f "$work/slow.pid"
in_tmux 80 25 "'$ZEV' act.log; seq 1 40"
for _ in $(seq 1 100); do [ -s "$work/slow.pid" ] && break; sleep 0.1; done
[ -s "$work/slow.pid" ] || fail "the slow archiver did not start"
# The archiver's parent is the ZEV that this test started.
zev_pid=$(cat "$work/zev.pid")
[ "$(ps -o comm= -p "$zev_pid")" = zev ] || fail "the slow archiver's parent is not zev"
kill -TERM "$zev_pid"
finish_tmux
kill "$(cat "$work/slow.pid")" 2>/dev/null || true
expect_row 23 "40" "ended by a signal: the window is given back"
cmp -s stty.before stty.after || fail "ended by a signal: terminal modes changed"
[ -f act.log ] || fail "ended by a signal: the log is gone"
rm -f zev.cfg

# A terminal without the capabilities ZEV uses still gets the right text.
printf 'old\r\n' >act.log
in_tmux 80 25 "env TERM=dumb '$ZEV' '$long' /k /p"
finish_tmux
grep -qxF "Source file name         > ${long:0:53}" screen || fail "dumb terminal: no wrapped name"
grep -A1 "^Source file name" screen | tail -n 1 | grep -qxF "${long:53}" || fail "dumb terminal: wrap"
grep -q "^PKZIP: 011593.zip done.$" screen || fail "dumb terminal: report"
[ "$(cat rc)" = 0 ] || fail "dumb terminal: status $(cat rc)"

# Output redirected: the terminal is cleared, the report goes to the file.
in_tmux 80 25 "bash -c 'seq 1 30; \"$ZEV\" act.log /k /p >out'"
finish_tmux
expect_row 0 "" "redirected: cleared"
! grep -q '^30$' screen || fail "redirected: the screen was not cleared"
grep -q $'^Source file name         > ACT.LOG\r$' out || fail "redirected: report not in the file"

# A large log: the built-in PKZIP shows how far it has got on one line,
# updated in place; redirected, it prints no such line.
rm -f ./*.zip
seq 1 300000 | awk '{ printf "%06d Node %d: a caller read message %d\r\n", $1, $1 % 9, $1 * 7 }' >act.log
in_tmux 80 25 "'$ZEV' act.log /k /p"
finish_tmux
[ "$(cat rc)" = 0 ] || fail "progress: status $(cat rc)"
expect_row 19 "  Adding: ACT.LOG  (deflating)" "progress"
expect_row 20 "  Deflating: ACT.LOG  100%" "progress"
expect_row 21 "PKZIP: 011593.zip done." "progress"
# Updated in place, and by the share of the log read: many steps, past the half.
steps=$(grep -ao $'\r  Deflating: ACT.LOG  *[0-9]*%' raw | tr -dc '0-9\n' | sort -nu | awk '$1 > 0 && $1 < 100')
[ "$(echo "$steps" | grep -c .)" -ge 5 ] && [ "$(echo "$steps" | tail -n 1)" -ge 50 ] ||
    fail "progress: updated in place only at $(echo $steps)"
rm -f ./*.zip
zev_at "1993-01-15 23:59:02" act.log /k /p
! grep -q Deflating out || fail "progress: shown with the output redirected"
grep -q $'^PKZIP: 011593.zip done.\r$' out || fail "progress: redirected report"
