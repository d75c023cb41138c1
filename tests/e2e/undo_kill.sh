# A kill at the one call that undoes a wrong exchange: the log was replaced
# (by a racer) just before ZEV exchanged it for the new log, so the kept
# name holds the replacement, which no archive holds; ZEV is killed as it
# would put it back. The next run must not take the replacement for its
# own kept file: every line of it stays in the log, an archive or a kept
# file left alone (and said), none is lost.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
source "$E2E/traced.sh"
seq 1 100 | awk '{ printf "board line %d\r\n", $1 }' >"$work/replacement"

rm -f ./*
printf 'board line 0\r\n' >act.log
cp "$work/replacement" "$work/replacement.copy"
# ZEV held for 3 s at the entry of each renameat2: at the first (its
# exchange), seen waiting there in /proc, the log's name gets the
# replacement; at the next (the undo), ZEV is killed.
set +e
strace -qq -o "$work/kill.trace" -e inject=renameat2:when=1+:delay_enter=3000000 \
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /p >out 2>"$work/kill.err" </dev/null &
tracer=$!
set -e
kill_on_exit "$tracer"
# renameat2 is system call 316 on x86_64, the only machine this reads it for.
[ "$(uname -m)" = x86_64 ] || { echo "the system call's number is x86_64's"; exit 77; }
at_rename() { grep -q '^316 ' "/proc/$1/syscall" 2>/dev/null; }
zev_pid=
step=waiting
for _ in $(seq 1 3000); do
    [ -n "$zev_pid" ] || zev_pid=$(pgrep -P "$tracer" || true)
    if [ -n "$zev_pid" ] && at_rename "$zev_pid"; then
        mv "$work/replacement.copy" act.log
        # Its exchange goes on 3 s after it began to wait, and the undo
        # follows at once: half way through the undo's own 3 s, ZEV waits there.
        sleep 4.5
        at_rename "$zev_pid" || fail "ZEV is not at its undo"
        kill -KILL "$zev_pid"
        step=killed
        break
    fi
    kill -0 "$tracer" 2>/dev/null || break
    sleep 0.01
done
set +e
wait "$tracer"
rc=$?
set -e
ended "$tracer"
[ "$step" = killed ] || fail "ZEV was not killed at its undo ($step): status $rc: $(tail -n 1 out)"
ls act.log.zev-* >/dev/null 2>&1 || fail "no kept name after the kill: $(ls)"

# The next run, and what every file then holds.
zev_at "1993-01-15 23:59:30" act.log /p
[ "$rc" -le 2 ] || fail "the next run: status $rc"
archived_logs || fail "after the kill"
lines_kept "the undo killed" 100 "${archived[@]}" act.log act.log.zev-* || fail "lines lost"
