# Two runs at once in one directory, one per log (two cron lines at the
# same minute): they take turns, and the day's archives hold both logs,
# whole, every time: the built-in PKZIP adds the second to 011593.zip, any
# other archiver gets the free name 011593_2 for it.
source "$(dirname "$0")/common.sh"

# A log large enough that archiving it takes a while.
head -c 3000000 /dev/urandom | base64 >"$work/big"

# both ARCHIVER ENTRY_ACT ENTRY_DOOR ARGS...: one round of two runs at once.
both() {
    local what=$1 act_entry=$2 door_entry=$3
    shift 3
    rm -f ./*.zip
    cp "$work/big" act.log
    { echo door; cat "$work/big"; } >door.log
    cp act.log act.before
    cp door.log door.before
    for log in act door; do
        (
            set +e
            env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
                "$ZEV" "$log.log" "$@" >"$log.out" </dev/null
            echo $? >"$log.rc"
        ) &
    done
    wait
    for log in act door; do
        [ "$(cat $log.rc)" -eq 0 ] || fail "$what: the $log run ended with $(cat $log.rc): $(tail -n 2 $log.out)"
    done
    local name archived found zip
    for log in act door; do
        name=$(echo "$log.log" | tr a-z A-Z)
        archived=$act_entry
        [ "$log" = door ] && archived=$door_entry
        found=
        for zip in 011593.zip 011593_2.zip; do
            [ -e "$zip" ] && unzip -p "$zip" "$archived" >entry 2>/dev/null && found=$zip && break
        done
        [ -n "$found" ] || fail "$what: $archived is not in the archives: $(unzip -Z1 011593.zip)"
        head -c "$(stat -c %s "$log.before")" entry | cmp -s - "$log.before" ||
            fail "$what: $archived is not the whole $log log"
    done
}

for round in 1 2 3 4; do
    rm -f zev.cfg
    both "built-in PKZIP, round $round" ACT.LOG DOOR.LOG /p
    printf 'zip -q\r\n' >zev.cfg
    both "zip -q, round $round" act.log door.log
done

# Two runs on one log from two working directories (each its own archive):
# they take turns on the log's directory too, so that the second archives
# the new log the first one made, and no line of the old log is lost.
cat >"$work/bin/slowzip" <<'SH'
#!/bin/bash
sleep 0.5
exec zip -q "$@"
SH
chmod +x "$work/bin/slowzip"
mkdir -p "$work/a" "$work/b"
printf 'slowzip\r\n' | tee "$work/a/zev.cfg" >"$work/b/zev.cfg"
printf 'old\r\n' >act.log
for side in a b; do
    (
        cd "$work/$side"
        set +e
        env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
            "$ZEV" ../board/act.log >out </dev/null
        echo $? >rc
    ) &
done
wait
for side in a b; do
    [ "$(cat "$work/$side/rc")" -eq 0 ] || fail "one log, two directories: the $side run: $(tail -n 2 "$work/$side/out")"
    unzip -p "$work/$side/011593.zip" >"$side.entry" # its one entry
done
# One archive holds the old log, the other the new log the first run began.
first=a second=b
grep -q '^old' b.entry && first=b second=a
grep -q '^old' "$first.entry" || fail "one log, two directories: neither archive holds the old log"
grep -q '^old' "$second.entry" && fail "one log, two directories: both archives hold the old log"
head -n 1 "$second.entry" | grep -q ' archived to 011593 with slowzip ' ||
    fail "one log, two directories: the second archive holds $(head -c 80 "$second.entry")"

# A lock held on the directory for ever by one who may write it (root
# here; a reader's holds up nothing, reader_locks.sh) is not waited for
# for ever: after the wait (a short one here, set by ZEV_TURN_WAIT_MS; 10
# minutes unless told), "Permission denied", status 1, standard error
# names the directory; nothing is written.
rm -f ./*.zip act.log
printf 'old\r\n' >act.log
python3 -c 'import fcntl, os, sys, time
fd = os.open(".", os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[1], "w").close()
time.sleep(120)' "$work/locked" &
locker=$!
kill_on_exit "$locker"
for _ in $(seq 1 200); do [ -e "$work/locked" ] && break; sleep 0.05; done
[ -e "$work/locked" ] || fail "the lock on the directory was not taken"
set +e
ZEV_TURN_WAIT_MS=300 timeout 60 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log /p >out 2>err </dev/null
rc=$?
set -e
kill "$locker"
wait "$locker" 2>/dev/null || true
ended "$locker"
expect_status 1 "a lock held on the directory"
[ "$(mask_address out | tail -n 1)" = $'Permission denied in module ZEV      at address SSSS:OOOO\r' ] ||
    fail "a lock held on the directory: $(tail -n 1 out)"
# (The holder by its command's name, whatever python3 is here, and its id.)
[[ "$(cat err)" == "zev: $PWD: its turn was held for 300 ms by another ZEV run, or by a lock on the directory: "*" (pid $locker)" ]] ||
    fail "a lock held on the directory: standard error: $(cat err)"
printf 'old\r\n' | expect_bytes act.log "a lock held on the directory: the log"
[ -z "$(ls ./*.zip 2>/dev/null)" ] || fail "a lock held on the directory: an archive was made"
