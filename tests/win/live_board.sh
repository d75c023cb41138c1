# A live board on Windows: lines the board appends after the first note are
# carried into the new log; a log the board holds open is not deleted, and
# one it holds locked is not written.
# Wine's own appends made real, as Windows' are: two programs appending at
# once would otherwise now and then write one line over the other.
real_appends=yes
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
HOLD=$(realpath "$2")

# The board appends a line once the archive is made, before the delete.
printf '@PKZIP %%1 %%2\r\n@echo late line>>%%2\r\n' >late.cmd
printf 'late.cmd\r\n' >zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "late line"
{ printf 'old\r\n'; note ACT.LOG late.cmd 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "late line: archive"
{ note ACT.LOG late.cmd 23:59:02 no; crlf "late line"; } | expect_bytes act.log "late line: new log"

hold_log() { # [lock]: the board opens the log (and locks it) in the background
    rm -f act.log.held act.log.release
    "$WINE" "$HOLD" act.log "$@" &
    for _ in $(seq 1 100); do
        [ -e act.log.held ] && return 0
        sleep 0.1
    done
    fail "the board did not open the log"
}
let_go() {
    touch act.log.release
    wait
}

# The board holds the log open through the run: DEL is refused, the log
# stays with its note and the failure, status 2.
rm -f ./*.zip
printf 'PKZIP\r\n' >zev.cfg
printf 'old\r\n' >act.log
hold_log
zev_at "1993-01-15 23:59:02" act.log
let_go
expect_status 2 "log held open"
tail -n 1 out | grep -q "^Delete failed            > " || fail "log held open: $(tail -n 2 out)"
{ printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; crlf "ACT.LOG was NOT deleted."; } |
    expect_bytes act.log "log held open: log"
{ printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "log held open: archive"

# The board holds a lock on the log: the fatal stop before the note, the
# log untouched, nothing archived.
rm -f ./*.zip
printf 'old\r\n' >act.log
hold_log lock
zev_at "1993-01-15 23:59:02" act.log
let_go
expect_status 1 "log locked"
mask_address out | tail -n 1 | grep -qx "Permission denied in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "log locked: $(tail -n 1 out)"
printf 'old\r\n' | expect_bytes act.log "log locked: log"
[ ! -e 011593.zip ] || fail "log locked: archived"

# No kept file of the log is left: nothing waits for a later run.
no_kept_files() { # WHAT
    local left
    left=$(find . -maxdepth 1 -iname 'act.log.zev-*')
    [ -z "$left" ] || fail "$1: left $left"
}

# The board holds the log open and lets others delete it, through the
# whole run: it is in use, never deleted, and nothing is made or lost,
# with either interpreter.
printf 'PKZIP\r\n' >zev.cfg
for run in zev_at zev_stand_in_at; do
    rm -f ./*.zip
    printf 'old\r\n' >act.log
    hold_log delete
    # It never lets go: a short wait for it is enough.
    ZEV_WRITER_WAIT_MS=100 $run "1993-01-15 23:59:02" act.log
    let_go
    expect_status 2 "held, delete shared, $run"
    tail -n 1 out | grep -qx "Delete failed            > in use by another program"$'\r' ||
        fail "held, delete shared, $run: $(tail -n 2 out)"
    { printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; crlf "ACT.LOG was NOT deleted." "held line"; } |
        expect_bytes act.log "held, delete shared, $run: log"
    { printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } |
        expect_entry 011593.zip ACT.LOG "held, delete shared, $run: archive"
    no_kept_files "held, delete shared, $run"
done

# The board lets go once the archive is made, with a last line, while ZEV
# waits for it: the rotation goes on, and the line is in the new log.
rm -f ./*.zip
printf '@PKZIP %%1 %%2\r\n@echo go>%%2.release\r\n' >release.cmd
printf 'release.cmd\r\n' >zev.cfg
printf 'old\r\n' >act.log
hold_log delete
zev_at "1993-01-15 23:59:02" act.log
wait
expect_status 0 "let go during the run"
{ printf 'old\r\n'; note ACT.LOG release.cmd 23:59:02 no; } |
    expect_entry 011593.zip ACT.LOG "let go during the run: archive"
{ note ACT.LOG release.cmd 23:59:02 no; crlf "held line"; } |
    expect_bytes act.log "let go during the run: new log"
no_kept_files "let go during the run"

# Delete mode while the board appends (open, append, close, letting others
# delete the log): four runs, a day apart, through cmd.exe's DEL and through
# the stand-in's, then a run in keep mode, which finishes what a run left.
# Every line the board wrote is in an archive or in the log. cmd.exe's DEL
# leaves the log's name to the new log in one rename; the stand-in's moves
# the open log aside first, and a board that makes the log again in that
# moment fails the run (never a line), which is told.
WIN_BOARD=$(realpath "$3")
printf 'PKZIP\r\n' >zev.cfg
for run in zev_at zev_stand_in_at; do
    rm -f act.log ./*.zip ./*.entry stop
    "$WINE" "$WIN_BOARD" act.log stop >last &
    board=$!
    for _ in $(seq 1 100); do
        [ -s act.log ] && break
        sleep 0.1
    done
    rotated=0
    for day in 2 3 4 5; do
        $run "1993-01-0$day 12:00:00" act.log
        if [ "$rc" -eq 0 ]; then
            rotated=$((rotated + 1))
        else
            [ "$run" = zev_stand_in_at ] || fail "board appending, $run, day $day: status $rc"
            expect_status 2 "board appending, $run, day $day"
            tail -n 1 out | grep -q "^Delete failed            > " ||
                fail "board appending, $run, day $day: $(tail -n 1 out)"
        fi
    done
    [ "$rotated" -gt 0 ] || fail "board appending, $run: no rotation finished"
    touch stop
    wait "$board"
    $run "1993-01-06 12:00:00" act.log /k
    expect_status 0 "board appending, $run, keep mode"
    last=$(tr -d '\r' <last)
    [ "$last" -gt 100 ] || fail "board appending, $run: the board wrote only $last lines"
    # An archived log's last line may be cut where the archiver read it
    # (the whole line is in the next log): a last line without its line
    # end is left out.
    archived_logs || fail "board appending, $run"
    [ "${#archived[@]}" -eq 5 ] || fail "board appending, $run: ${#archived[@]} archives"
    lines_kept "board appending, $run" "$last" "${archived[@]}" act.log || fail "board appending, $run"
    no_kept_files "board appending, $run"
done
