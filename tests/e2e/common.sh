# Shared by the end-to-end scripts: a fresh directory, a fixed clock, and
# the exact bytes ZEV prints.
set -euo pipefail
# A command that ends the script by failing says so, where it stands, so
# that no script ends in silence.
set -E
# (A failure where the script looks at the status itself, set +e, is none.)
trap 'failed_status=$?; [[ $- != *e* ]] || echo "FAIL: ${BASH_SOURCE[0]##*/} line $LINENO: exit status $failed_status: $BASH_COMMAND" >&2' ERR
# Every script runs (as root) with a /dev/shm of its own: libfaketime names
# its shared memory there by process id, a killed process leaves it behind,
# and a later process given that id, in any script, would fail to make its
# own.
if [ "${private_shm:-yes}" = yes ] && [ -z "${ZEV_PRIVATE_SHM:-}" ] && [ "$(id -u)" -eq 0 ] &&
    unshare --mount true 2>/dev/null; then
    exec unshare --mount --propagation private env ZEV_PRIVATE_SHM=1 \
        bash -c 'mount -t tmpfs -o size=16m tmpfs /dev/shm && exec bash "$@"' bash "$0" "$@"
fi
E2E=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) # the scripts' own folder
ZEV=$(realpath "$1")
BOARD=${2:+$(realpath -m "$2")} # the stand-in board, for the scripts that need one
FAKETIME_LIB=${FAKETIME_LIB:-/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1}
[ -r "$FAKETIME_LIB" ] || { echo "libfaketime is missing: $FAKETIME_LIB" >&2; exit 1; }
# An 8.3 name, so that full paths through it can be typed as DOS names.
work=$(mktemp -d /tmp/zvXXXXXX)
# Background processes a script started, ended by their own ids when it
# ends, however it ends: kill_on_exit PID.
started_pids=()
declare -A started_at=()
# start_time PID: when the process began, in the system's ticks; empty
# when there is none (an id given again is another process).
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) } # past the command's name, which may hold blanks
    set -- $stat
    echo "${20}"
}
kill_on_exit() {
    started_pids+=("$1")
    started_at[$1]=$(start_time "$1")
}
# still_ours PID: it is still the process that was started, not another
# that was given its id after it ended.
still_ours() { [ -n "${started_at[$1]:-}" ] && [ "$(start_time "$1")" = "${started_at[$1]}" ]; }
# ended PID: one of them has ended and been waited for; its id, free to be
# given to another process, is no longer to be killed.
ended() {
    local pid kept=()
    for pid in "${started_pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    started_pids=("${kept[@]}")
    unset "started_at[$1]"
}
# Users made for the script (make_user), removed when it ends.
made_users=()
clean_up() {
    local pid i
    for pid in "${started_pids[@]}"; do
        still_ours "$pid" || continue
        # A user whose process still runs cannot be removed: each is
        # waited for until it is gone.
        kill "$pid" 2>/dev/null && [ ${#made_users[@]} -gt 0 ] && timeout 10 tail --pid="$pid" -f /dev/null || true
    done
    # The last made first: a later one may be in an earlier one's group.
    for ((i = ${#made_users[@]} - 1; i >= 0; i--)); do userdel "${made_users[i]}" 2>/dev/null || true; done
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
}
trap clean_up EXIT
# Programs for the interpreter live in bin/, outside the board's directory.
mkdir "$work/bin" "$work/board"
export PATH="$work/bin:$PATH"
unset COMSPEC
cd "$work/board"

fail() { echo "FAIL: $*" >&2; exit 1; }

# make_user NAME [USERADD OPTION...]: a user of its own group, with no home
# and no login, made for the script and removed when it ends.
make_user() {
    local name=$1
    shift
    useradd --no-create-home --user-group --shell /usr/sbin/nologin "$@" "$name" ||
        fail "cannot make the user $name"
    made_users+=("$name")
}

# await -e|-s PATH PID WHAT: waits until PATH exists (or is not empty),
# while the process PID that is to make it lives, 60 s at most.
await() {
    local i
    for ((i = 0; i < 3000; i++)); do
        [ ! "$1" "$2" ] || return 0
        kill -0 "$3" 2>/dev/null || { [ ! "$1" "$2" ] || return 0; fail "$4: ended before $2 was made"; }
        sleep 0.02
    done
    fail "$4: no $2 after 60 s"
}

# zev_for_others: a copy of ZEV in $work, which is opened to all, for the
# runs as another user (the build tree may be where only its owner can
# go); its path in $other_zev.
zev_for_others() {
    chmod 755 "$work"
    other_zev=$work/zev
    cp "$ZEV" "$other_zev"
    chmod 755 "$other_zev"
}

# zev_at WHEN ARGS...: runs ZEV with the clock stopped at WHEN (UTC), input
# and output redirected; the report goes to ./out (or $report), the status
# to $rc.
zev_at() {
    local when=$1
    shift
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZEV" "$@" >"${report:-out}" </dev/null
    rc=$?
    set -e
}

# Lines ended by CR LF.
crlf() { [ $# -eq 0 ] || printf '%s\r\n' "$@"; }

banner() {
    crlf "" "ZEV V1.1 - Activity log archiver" "" \
        "From the sysop's desk of the Lantern Hill BBS" "" \
        "If ZEV keeps your logs tidy, a small donation would be welcome:" "" \
        "    Lantern Hill BBS" "    Box 1187, Station B" "    Cedar Ford, Anyshire 00000" "" \
        "Every donation encourages further free programs." ""
}

# expect_bytes FILE WHAT < expected: FILE must hold exactly the expected bytes.
expect_bytes() {
    local file=$1 what=$2
    cat >"$work/.expected"
    if ! cmp -s "$work/.expected" "$file"; then
        echo "--- expected ($what)" >&2
        od -c "$work/.expected" | head -60 >&2
        echo "--- got" >&2
        od -c "$file" | head -60 >&2
        fail "$what"
    fi
}

# Each entry of a zip, in order, as "utf8 NAME" (the zip format's UTF-8
# flag, bit 11, set) or "cp437 NAME".
zip_entries() {
    python3 -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(("utf8 " if i.flag_bits & 0x800 else "cp437 ") + i.filename)' "$1"
}

expect_status() { [ "$rc" -eq "$1" ] || fail "$2: exit status $rc, expected $1"; }

# The fatal report with its address masked.
mask_address() { sed -E 's/at address [0-9A-F]{4}:[0-9A-F]{4}/at address SSSS:OOOO/' "$1"; }

# The report up to the date line, for a tail whose switches are given.
report_head() { # NAME MESSAGE...
    local name=$1
    shift
    banner
    crlf "$@" "Source file name         > $name" "Today's date is          > 01-15-1993"
}

# The five lines of the note.
note() { # NAME ARCHIVER TIME KEPT(yes/no)
    local how="was DELETED."
    [ "$4" = yes ] && how="was NOT deleted."
    crlf "$1 archived to 011593 with $2 01-15-1993 $3" "$1 $how" \
        "ZEV V1.1 - Activity log archiver" "* Lantern Hill BBS *" ""
}

# A recording archiver: its arguments as [word] to rec.args, and a copy of
# its last argument, the log, to rec.copy; it archives the log as a real
# one does, into ARCHIVE.zip (ARCHIVE its last argument but one). The
# day's archives of earlier runs go, so that each run archives to 011593.
make_recorder() {
    cat >"$work/bin/rec" <<'SH'
#!/bin/bash
printf '[%s]' "$@" >>"$REC_OUT/rec.args"
echo >>"$REC_OUT/rec.args"
for last; do :; done
cp -- "$last" "$REC_OUT/rec.copy"
[ $# -lt 2 ] || zip -qj "${@: -2:1}.zip" "$last"
SH
    chmod +x "$work/bin/rec"
    export REC_OUT=$work
    rm -f "$work/rec.args" "$work/rec.copy" ./011593*
}
