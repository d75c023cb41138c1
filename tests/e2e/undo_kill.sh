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

# The call just before the exchange: the lease's let-go after the last
# look for writers, in a clean run's trace.
printf 'board line 0\r\n' >act.log
strace -qq -o "$work/ref.trace" env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$ZEV" act.log /p >out </dev/null || fail "clean run: $(tail -n 1 out)"
exchange=$(grep -n -m 1 '^renameat2(.*RENAME_EXCHANGE' "$work/ref.trace" | cut -d: -f1)
[ -n "$exchange" ] || fail "no exchange in a clean run"
before=$(head -n "$exchange" "$work/ref.trace" | grep -c '^fcntl(')
sed -n "$((exchange - 1))p" "$work/ref.trace" | grep -q '^fcntl(' || fail "no fcntl just before the exchange"

rm -f ./*
printf 'board line 0\r\n' >act.log
# The racer: once the archive is made and ZEV waits before its exchange
# (held there 3 s), the log's name gets the replacement.
(
    for _ in $(seq 1 500); do [ -e 011593.zip ] && break; sleep 0.01; done
    sleep 1
    mv "$work/replacement.copy" act.log
) &
racer=$!
kill_on_exit "$racer"
cp "$work/replacement" "$work/replacement.copy"
set +e
strace -qq -o "$work/kill.trace" -e "inject=fcntl:when=$before:delay_exit=3000000" \
    -e inject=renameat2:when=2:signal=SIGKILL env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /p >out 2>"$work/kill.err" </dev/null
rc=$?
set -e
wait "$racer"
ended "$racer"
grep -q '^--- SIGKILL\|+++ killed by SIGKILL' "$work/kill.trace" ||
    fail "ZEV was not killed at the undo: status $rc: $(tail -n 1 out)"
ls act.log.zev-* >/dev/null 2>&1 || fail "no kept name after the kill: $(ls)"

# The next run, and what every file then holds.
zev_at "1993-01-15 23:59:30" act.log /p
[ "$rc" -le 2 ] || fail "the next run: status $rc"
archived_logs || fail "after the kill"
lines_kept "the undo killed" 100 "${archived[@]}" act.log act.log.zev-* || fail "lines lost"
