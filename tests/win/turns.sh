# Two runs in one directory take turns (a named mutex for the directory):
# the second run's archiver starts only when the first run has ended.
source "$(dirname "$0")/common.sh"
# The archiver records its start, waits for ./go, archives, records its end;
# it is given the log as its host path, a.log.
printf '@echo start %%2>>record\r\n:wait\r\n@if not exist go goto wait\r\n@PKZIP %%1 %%2 >nul\r\n@echo end %%2>>record\r\n' >slow.cmd
printf 'slow.cmd\r\n' >zev.cfg
printf 'a\r\n' >a.log
printf 'b\r\n' >b.log
run_zev() { # LOG: in the background, report to out.LOG, status to rc.LOG
    (
        set +e
        "$WINE" "$ZEV" "$1" >"out.$1" </dev/null
        echo $? >"rc.$1"
    ) &
}
wait_for() { # FILE TEXT
    for _ in $(seq 1 100); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$1 never held '$2'"
}
run_zev a.log
wait_for record "start a.log"
run_zev b.log
wait_for out.b.log "Archive program used"
sleep 1 # time enough for the second archiver to start, were it let
[ "$(tr -d "\r" <record)" = "start a.log" ] || fail "the second run did not wait: $(cat record)"
touch go
wait
[ "$(cat rc.a.log) $(cat rc.b.log)" = "0 0" ] || fail "statuses $(cat rc.a.log) $(cat rc.b.log)"
printf 'start a.log\r\nend a.log\r\nstart b.log\r\nend b.log\r\n' | expect_bytes record "the runs' order"
# slow.cmd is no built-in PKZIP: the second run takes the day's free name,
# mmddyy_2 (the clock runs: whatever the day is).
second=$(basename ./*_2.zip)
first=${second/_2/}
grep -q "^Activity log archived to > ${second%.zip}"$'\r' out.b.log || fail "second run: $(grep 'archived to' out.b.log)"
[ "$(unzip -Z1 "$first") $(unzip -Z1 "$second")" = "A.LOG B.LOG" ] ||
    fail "archives: $(unzip -Z1 "$first") / $(unzip -Z1 "$second")"
