# ZEV killed (SIGKILL) at the system calls of a run while a board appends
# numbered lines every half millisecond. After each kill every line the
# board wrote is in an archive, the log or a kept file; the next run (a
# later day, not killed) leaves none outside the archives and the log, and
# no kept file.
#
# The kill comes from strace's fault injection (NAME:signal=SIGKILL:when=K,
# the Kth call of NAME; ZEV dies as it enters the call, which never runs),
# in ZEV's own process alone: strace runs without -f, so the archiver ZEV
# starts (the built-in PKZIP is a forked child, zip an executed one) is
# neither traced nor counted nor killed. It goes on and ends by itself, as
# it would when ZEV dies; the script waits for it.
#
# What is covered, for the built-in PKZIP (/p) and for zip -q (zev.cfg):
# every call of a clean run from the first note's open of the log to the
# end (the note, the archiver's start and wait, the sync, the new log, the
# exchange, the carry, the kept file's removal), and every 8th call before
# it (start-up: nothing is written there yet). Then, for a rotation cut
# short, every call of the next run's finishing of the kept file.
#
# The kill points run side by side, as many at once as there are cores,
# each in a directory of its own with a board of its own.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
source "$E2E/traced.sh"
day1="1993-01-15 12:00:00" day2="1993-01-16 12:00:00" day3="1993-01-17 12:00:00"
cores=$(nproc)

problems=()
# check WHAT LAST FILE...: lines 1..LAST in the archives and the files; a
# problem is noted (all are listed at the end).
check() {
    local what=$1 last=$2
    shift 2
    if ! archived_logs 2>>problems.txt || ! lines_kept "$what" "$last" "${archived[@]}" "$@" 2>>problems.txt; then
        problems+=("$what")
    fi
}

killed_runs=0 kills=()
# kill_at WHEN POINT ARGS...: a run killed at POINT; $at says where, as
# strace saw it (the call ZEV never returned from), and is empty when the
# run came through first.
kill_at() {
    local when=$1 point=$2
    shift 2
    traced "$when" "$work/kill.trace" "$point:signal=SIGKILL" "$@"
    at=
    if grep -qx '+++ killed by SIGKILL +++' "$work/kill.trace"; then
        at=$(grep -B1 -x '+++ killed by SIGKILL +++' "$work/kill.trace" | head -n 1 |
            sed -E 's/ += \?$//; s/ *<unfinished \.\.\.>\)$/...)/')
        killed_runs=$((killed_runs + 1))
        kills+=("$at")
    elif [ "$rc" -ne 0 ]; then
        problems+=("not killed at $point, yet status $rc: $(tail -n 1 out) $(cat strace.err)")
    fi
}

# Every job this script has running, ended by its id, and waited for: a
# point's own clean-up then stops its board.
end_points() {
    local pids
    pids=$(jobs -rp)
    [ -z "$pids" ] || kill $pids 2>/dev/null || true
    wait 2>/dev/null || true
}
trap 'end_points; clean_up' EXIT

# spread FUNCTION POINT...: FUNCTION POINT for each point, as many at once
# as there are cores, each in $work/at.N (its own files, the board's
# directory $work/at.N/board with a copy of zev.cfg, the current one).
# When all have ended, what each found is added to problems, kills,
# finish_kills and killed_runs, and the points it did not reach to missed.
missed=0 finish_kills=()
# saved NAME: the array NAME as a line of bash that sets it again.
saved() {
    local -n list=$1
    printf '%s=(' "$1"
    [ ${#list[@]} -eq 0 ] || printf '%q ' "${list[@]}"
    printf ')\n'
}
spread() {
    local fn=$1 n=0 dir base=$work
    shift
    rm -rf "$base"/at.*
    for point; do
        n=$((n + 1))
        dir=$base/at.$n
        mkdir -p "$dir/board"
        [ ! -e zev.cfg ] || cp zev.cfg "$dir/board/zev.cfg"
        while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
        (
            work=$dir started_pids=() problems=() kills=() finish_kills=() killed_runs=0 missed=0
            trap 'clean_point' EXIT
            trap 'exit 143' TERM
            clean_point() {
                local pid
                for pid in "${started_pids[@]}"; do still_ours "$pid" && kill "$pid" 2>/dev/null || true; done
                {
                    saved problems
                    saved kills
                    saved finish_kills
                    printf 'killed_runs=%d missed=%d\n' "$killed_runs" "$missed"
                } >"$work/found"
            }
            cd "$work/board"
            "$fn" "$point"
            touch "$work/done"
        ) &
    done
    wait
    local found=("${problems[@]}") all_kills=("${kills[@]}") all_finish=("${finish_kills[@]}")
    local runs=$killed_runs not_reached=$missed
    for ((n = 1; n <= $#; n++)); do
        dir=$base/at.$n
        [ -e "$dir/found" ] && source "$dir/found"
        [ -e "$dir/done" ] || problems+=("the point $n (${!n}) did not finish")
        found+=("${problems[@]}") all_kills+=("${kills[@]}") all_finish+=("${finish_kills[@]}")
        runs=$((runs + killed_runs)) not_reached=$((not_reached + missed))
        [ ! -e "$dir/board/problems.txt" ] || cat "$dir/board/problems.txt" >>problems.txt
        problems=() kills=() finish_kills=() killed_runs=0 missed=0
    done
    problems=("${found[@]}") kills=("${all_kills[@]}") finish_kills=("${all_finish[@]}")
    killed_runs=$runs missed=$not_reached
    rm -rf "$base"/at.*
}

# run_after WHAT WHICH WHEN ARGS...: the run after a killed one, not
# killed, with the board writing: it ends well, leaves no kept file, and
# every line is in the archives or the log.
run_after() {
    local what=$1 which=$2 when=$3 kept
    shift 3
    board_from $((last + 1))
    zev_at "$when" act.log "$@"
    board_stop
    [ "$rc" -eq 0 ] || problems+=("$what: $which ended with $rc: $(tail -n 1 out)")
    for kept in act.log.zev-*; do
        [ ! -e "$kept" ] || problems+=("$what: $kept left after $which")
    done
    check "$what, after $which" "$last" act.log
}

# one_crash POINT: a run killed at POINT, then the next run after it (what
# and how: crash_what and crash_args).
one_crash() {
    local point=$1 at
    board_from 1
    kill_at "$day1" "$point" act.log "${crash_args[@]}"
    board_stop
    [ -n "$at" ] || missed=$((missed + 1))
    at="$point (${at:-not reached})"
    check "$crash_what, killed at $at" "$last" act.log act.log.zev-*
    run_after "$crash_what, killed at $at" "the next run" "$day2" "${crash_args[@]}"
}

# crash WHAT ARGS...: for each call of a clean run, a run killed there and
# the next run after it.
crash() {
    crash_what=$1
    shift
    crash_args=("$@")
    rm -f act.log ./*.zip act.log.zev-*
    next=1
    reference "$day1" "$work/ref.trace" act.log "$@"
    rm -f ./*.zip act.log.zev-*
    local first total runs=$killed_runs missed_before=$missed
    first=$(grep -n -m 1 '^openat(AT_FDCWD, "act.log"' "$work/ref.trace" | cut -d: -f1)
    total=$(wc -l <"$work/ref.trace")
    spread one_crash $(points "$work/ref.trace" 1 $((first - 1)) 8) \
        $(points "$work/ref.trace" "$first" "$total" 1)
    echo "$crash_what: killed in $((killed_runs - runs)) runs, $((missed - missed_before)) kill points not reached"
}

started=$SECONDS
rm -f zev.cfg
crash "built-in PKZIP" /p
printf 'zip -q\r\n' >zev.cfg
crash "zip -q"

# one_finish POINT: a rotation cut short at its carry (a kept file with
# late lines), the next run killed at POINT, then a third run.
one_finish() {
    local point=$1 at
    board_from 1
    kill_at "$day1" "write:when=$carry_write" act.log /p
    board_stop
    ls act.log.zev-* >/dev/null 2>&1 || return 0 # the run came through before the carry
    board_from $((last + 1))
    kill_at "$day2" "$point" act.log /p
    board_stop
    [ -z "$at" ] || finish_kills+=("$at")
    at="$point (${at:-not reached})"
    check "kept file, the next run killed at $at" "$last" act.log act.log.zev-*
    run_after "kept file, killed at $at" "the third run" "$day3" /p
}

# cut_short: a rotation cut short at its carry, then the next run killed
# at each call from its first look at the kept file to its first note,
# then a third run.
cut_short() {
    local from to
    rm -f zev.cfg act.log ./*.zip act.log.zev-*
    next=1
    reference "$day1" "$work/ref.trace" act.log /p
    # ZEV's own process writes board lines only when it carries them.
    carry_write=$(awk '/^write\(/ { n++ } /^write\([0-9]+, "board line/ { print n; exit }' "$work/ref.trace")
    if [ -z "$carry_write" ]; then
        problems+=("no late lines carried in a clean run")
        return
    fi
    # The next run's trace, with a kept file there.
    rm -f act.log ./*.zip act.log.zev-*
    board_from 1
    kill_at "$day1" "write:when=$carry_write" act.log /p
    board_stop
    if ! ls act.log.zev-* >/dev/null 2>&1; then
        problems+=("a kill at the carry left no kept file")
        return
    fi
    board_from $((last + 1))
    traced "$day2" "$work/next.trace" "" act.log /p
    board_stop
    from=$(grep -n -m 1 'act\.log\.zev-' "$work/next.trace" | cut -d: -f1)
    to=$(awk '/^unlink\("act\.log\.zev-/ { gone = 1 } gone && /^openat\(AT_FDCWD, "act\.log"/ { print NR; exit }' "$work/next.trace")
    [ -n "$from" ] && [ -n "$to" ] || fail "the next run did not finish the kept file"
    spread one_finish $(points "$work/next.trace" "$from" "$to" 1)
}
cut_short
echo "killed in $killed_runs runs in all, ${#finish_kills[@]} of them in a next run's finishing ($((SECONDS - started)) s, $cores at once)"

if [ ${#problems[@]} -gt 0 ]; then
    [ ! -e problems.txt ] || head -n 300 problems.txt >&2
    printf 'problem: %s\n' "${problems[@]}" >&2
    fail "${#problems[@]} problems"
fi
# The kills reached the steps that matter.
printf '%s\n' "${kills[@]}" >kills
grep -q '^renameat2(.*RENAME_EXCHANGE' kills || fail "no kill at the exchange"
grep -q '^write([0-9]*, "board line' kills || fail "no kill at the carry"
grep -q '^unlink("act\.log\.zev-' kills || fail "no kill at the kept file's removal"
printf '%s\n' "${finish_kills[@]}" | grep -q '^unlink("act\.log\.zev-' || fail "no kill at the next run's removal of the kept file"
