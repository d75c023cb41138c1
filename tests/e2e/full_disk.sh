# A disk that fills after the archive is made, while a board writes: a
# tiny tmpfs in a private mount namespace, and an archiver that makes the
# archive, then fills the disk but for a little room. No line is lost (each
# is in the archive, the log or a kept file), and the run's status and
# report say what happened; with the room back, the next run finishes the
# job: no kept file, every line in the archives or the log.
if [ -z "${ZEV_PRIVATE_MOUNTS:-}" ]; then
    [ "$(id -u)" -eq 0 ] || {
        echo "the full disk needs root (mount namespaces, tmpfs)"
        exit 77
    }
    exec unshare --mount --propagation private env ZEV_PRIVATE_MOUNTS=1 bash "$0" "$@"
fi
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
[ -x "$BOARD" ] || fail "the stand-in board is missing"
mount -t tmpfs -o size=1m,mode=755 tmpfs "$work/board" || fail "cannot mount a tmpfs in a private mount namespace"
trap 'cd /; umount -l "$work/board"; clean_up' EXIT
cd "$work/board"
# The report, like every file of the script's own, off the full disk.
report=$work/out

# fill ROOM: the disk filled but for ROOM bytes.
cat >"$work/bin/fill" <<'SH'
#!/bin/bash
dd if=/dev/zero of=filler bs=4096 2>/dev/null
truncate -s "-$1" filler
SH
# The archive, then the disk filled but for $ROOM bytes, then $SETTLE
# seconds more. Once the archive is made, it waits for the board to write
# late lines to carry (lines the archive does not hold), more than the room
# left (however slow the machine: up to a minute). With $QUIET set (the
# directory of the board's stop and last files), the board is stopped
# before the disk is filled, so that it does not take the room meant for
# the new log's note.
cat >"$work/bin/fillzip" <<'SH'
#!/bin/bash
zip -q "$@" || exit
begin=$(stat -c %s "$2")
for ((i = 0; i < 600 && $(stat -c %s "$2") - begin <= 2 * ROOM + 4096; i++)); do sleep 0.1; done
[ "$i" -lt 600 ] || { echo "fillzip: the board wrote no late lines" >&2; exit 1; }
if [ -n "${QUIET:-}" ]; then
    touch "$QUIET/stop"
    for ((i = 0; i < 600; i++)); do [ ! -s "$QUIET/last" ] || break; sleep 0.1; done
    [ "$i" -lt 600 ] || { echo "fillzip: the board did not stop" >&2; exit 1; }
fi
fill "$ROOM"
sleep "$SETTLE"
SH
chmod +x "$work/bin/fill" "$work/bin/fillzip"

last_report_line() { tail -n 1 "$report" | tr -d '\r'; }
fatal_line() { mask_address "$report" | tail -n 1 | tr -d '\r'; }
kept_files() { ls | grep '^act\.log\.zev-' || true; }
lines_there() { # WHAT: lines 1..$last in the archives, the log and kept files
    archived_logs || fail "$1"
    lines_kept "$1" "$last" "${archived[@]}" act.log act.log.zev-* || fail "$1"
}

# with_room_back WHAT DAY: the filler gone, the board writing, a run with
# zip -q finishes the job.
with_room_back() {
    local what="$1, with the room back"
    rm -f filler
    printf 'zip -q\r\n' >zev.cfg
    board_from $((last + 1))
    zev_at "$2 12:00:00" act.log
    board_stop
    expect_status 0 "$what"
    [ "$(last_report_line)" = "Deleting                 > ACT.LOG" ] || fail "$what: $(last_report_line)"
    [ -z "$(kept_files)" ] || fail "$what: $(kept_files) left"
    archived_logs || fail "$what"
    lines_kept "$what" "$last" "${archived[@]}" act.log || fail "$what"
}

# The second note, as the new log begins.
note ACT.LOG fillzip 12:00:00 no >"$work/note"
begins_with_note() { cmp -s -n "$(stat -c %s "$work/note")" act.log "$work/note"; }

# Each case on its own, from an empty disk; a case that fails is listed at
# the end, and the others still run.
failed=()
run_case() { # NAME ARGS...
    set +e
    (
        set -e
        rm -f act.log ./*.zip act.log.zev-* filler
        "$@"
    )
    [ $? -eq 0 ] || failed+=("$*")
    set -e
}

# No room at all: the new log cannot get its note. The fatal stop; the log
# is not replaced, and what the new log's name holds carries no line. At
# once, and once the board has filled the log's last page to its last
# whole line: the fatal stop's line does not fit there either.
no_room() { # SETTLE
    export ROOM=0 SETTLE=$1
    printf 'fillzip\r\n' >zev.cfg
    board_from 1 2000
    zev_at "1993-01-15 12:00:00" act.log
    board_stop
    local what="no room after the archive, ${SETTLE}s later" kept
    expect_status 1 "$what"
    [ "$(fatal_line)" = "Disk full in module ZEV      at address SSSS:OOOO" ] || fail "$what: $(fatal_line)"
    ! begins_with_note || fail "$what: the log was replaced"
    for kept in $(kept_files); do
        [ ! -s "$kept" ] || fail "$what: $kept holds $(stat -c %s "$kept") bytes"
    done
    lines_there "$what"
    with_room_back "$what" 1993-01-16
}

# Room for the new log's note, not for the late lines: the log is replaced,
# its late lines stay in the kept file, and the run says so.
note_alone() {
    export ROOM=4096 SETTLE=0 QUIET=$work
    printf 'fillzip\r\n' >zev.cfg
    board_from 1 2000
    zev_at "1993-01-15 12:00:00" act.log
    unset QUIET
    board_stop
    local what="room for the note alone" kept expected
    expect_status 2 "$what"
    kept=$(kept_files)
    [ "$(echo "$kept" | wc -w)" -eq 1 ] || fail "$what: kept files: $kept"
    expected="Delete failed            > cannot carry its late lines: Disk full; they stay in $kept"
    [ "$(last_report_line)" = "$expected" ] || fail "$what: $(last_report_line)"
    begins_with_note || fail "$what: the log was not replaced"
    lines_there "$what"
    [ "${1:-}" = then ] || with_room_back "$what" 1993-01-16
}

# The same, then the next run finds the kept file with the disk full again
# (the log by then larger than the late lines): the fatal stop, no line
# lost, none cut; with the room back, a third run finishes.
kept_on_full_disk() {
    note_alone then
    local what="a kept file carried on a full disk"
    rm filler
    board_from $((last + 1)) 500
    local i
    for ((i = 0; i < 600; i++)); do
        [ "$(stat -c %s act.log)" -le "$(stat -c %s "$(kept_files)")" ] || break
        sleep 0.1
    done
    board_stop
    [ "$i" -lt 600 ] || fail "$what: the log did not outgrow the kept file"
    fill 0
    board_from $((last + 1)) 2000
    zev_at "1993-01-16 12:00:00" act.log
    board_stop
    expect_status 1 "$what"
    [ "$(fatal_line)" = "Disk full in module ZEV      at address SSSS:OOOO" ] || fail "$what: $(fatal_line)"
    [ -n "$(kept_files)" ] || fail "$what: the kept file is gone"
    lines_there "$what"
    with_room_back "$what" 1993-01-17
}

run_case no_room 0
run_case no_room 1
run_case note_alone
run_case kept_on_full_disk
[ ${#failed[@]} -eq 0 ] || fail "failed: $(printf '[%s] ' "${failed[@]}")"
