# A live board on Windows: lines the board appends after the first note are
# carried into the new log; a log the board holds open is not deleted, and
# one it holds locked is not written.
source "$(dirname "$0")/common.sh"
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
