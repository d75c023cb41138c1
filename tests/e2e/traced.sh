# ZEV under strace, for the scripts that make faults at its system calls.
# Sourced after common.sh and board_lines.sh.
[ -x "$BOARD" ] || fail "the stand-in board is missing"
command -v strace >/dev/null || fail "strace is missing (bash tools/setup --tests installs it)"
strace -qq -o /dev/null true 2>/dev/null || {
    echo "strace cannot trace here (ptrace is not permitted)"
    exit 77
}
# Few directories to look for the archiver in: fewer calls.
export PATH="$work/bin:/usr/bin:/bin"

# traced WHEN TRACE INJECT ARGS...: ZEV at WHEN under strace, the trace to
# TRACE, the fault INJECT (none when empty), the status to $rc. ZEV's own
# process alone is traced (no -f): the archiver it starts is neither
# counted nor hit. Returns once every process of the run has ended, the
# archiver too when ZEV died before it: they all hold the pipe on
# descriptor 9.
traced() {
    local when=$1 trace=$2 inject=$3
    shift 3
    set +e
    # In a subshell, whose word on a killed job goes with strace's own. The
    # leak sanitizer cannot run under ptrace: off for a sanitized ZEV.
    (
        strace -qq -o "$trace" ${inject:+-e "inject=$inject"} -E TZ=UTC -E "LD_PRELOAD=$FAKETIME_LIB" \
            -E "FAKETIME=$when" -E FAKETIME_DONT_FAKE_MONOTONIC=1 \
            -E "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            "$ZEV" "$@" 9>&1 >out </dev/null |
            cat >/dev/null
        exit "${PIPESTATUS[0]}"
    ) 2>strace.err
    rc=$?
    set -e
    # libfaketime's shared memory and semaphore are named by ZEV's process
    # id and removed at its exit: a ZEV killed leaves them, and a later
    # process given the same id would fail to make its own.
    local leftovers
    leftovers=$(grep -oE '"/dev/shm/(sem\.[A-Za-z0-9_]+|faketime_shm_[0-9]+)"' "$trace" | tr -d '"' | sort -u) ||
        true
    [ -z "$leftovers" ] || rm -f $leftovers
}

# points TRACE FROM TO EVERY: the calls of the trace's lines FROM..TO, one
# in EVERY, each as NAME:when=K (the Kth call of NAME), for an inject.
points() {
    awk -v from="$2" -v to="$3" -v every="$4" '
        match($0, /^[a-z_0-9]+\(/) {
            name = substr($0, 1, RLENGTH - 1)
            k = ++seen[name]
            if (NR >= from && NR <= to && (NR - from) % every == 0) print name ":when=" k
        }' "$1"
}

# reference WHEN TRACE ARGS...: a clean run with the board writing, traced,
# in which no lease was refused (a refused one looks for the writer
# through all of /proc: hundreds of calls that show nothing more). The
# board's lines go on from $next.
reference() {
    local when=$1 trace=$2 try
    shift 2
    for try in $(seq 1 20); do
        board_from "$next"
        traced "$when" "$trace" "" "$@"
        board_stop
        next=$((last + 1))
        [ "$rc" -eq 0 ] || fail "clean run: exit status $rc: $(tail -n 1 out)"
        grep -q '"/proc", O_RDONLY' "$trace" || return 0
    done
    fail "no clean run without a refused lease in 20 tries"
}
