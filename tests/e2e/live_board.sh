# A live board: a writer appends numbered lines (open, append, close)
# every half millisecond during whole runs. Every number it wrote must be
# found in the archives or in the new log, and no line may be damaged.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
[ -x "$BOARD" ] || fail "the stand-in board is missing"

# A slow archiver: the board goes on writing while it waits.
cat >"$work/bin/slowzip" <<'SH'
#!/bin/bash
sleep 0.3
exec zip -q "$@"
SH
chmod +x "$work/bin/slowzip"

# live RUNS ARGS...: RUNS runs of ZEV on act.log, one a day, while the
# board writes; then checks that no line was lost. zev.cfg is set by the caller.
live() {
    local what=$1 runs=$2
    shift 2
    rm -f act.log ./*.zip ./[0-9][0-9][0-9][0-9][0-9][0-9] ./[0-9][0-9][0-9][0-9][0-9][0-9]_[2-9] stop
    "$BOARD" append act.log 500 stop >last &
    local board=$!
    kill_on_exit "$board"
    sleep 0.05
    local run day
    for run in $(seq 1 "$runs"); do
        day=$(date -u -d "1993-01-01 +$run day" +%F)
        zev_at "$day 12:00:00" act.log "$@"
        expect_status 0 "$what, run $run"
    done
    sleep 0.05
    touch stop
    wait "$board"
    local last
    last=$(cat last)
    [ "$last" -gt 100 ] || fail "$what: the board wrote only $last lines"
    archived_logs || fail "$what"
    lines_kept "$what" "$last" "${archived[@]}" act.log || fail "$what"
    # Delete mode: a line the board wrote while the archiver read is in the
    # archive and not carried again, so each line is in one place (a line
    # the archiver cut is whole in the new log alone, the archive's part of
    # it left out above). Keep mode archives the whole log every run.
    [[ " $* " != *" /k "* ]] || return 0
    local twice
    twice=$(cat "${archived[@]}" act.log | tr -d '\r' | grep '^board line' | sort | uniq -d | wc -l)
    [ "$twice" -eq 0 ] || fail "$what: $twice lines in two places"
}

# Delete mode: the built-in PKZIP, Info-ZIP, and an archiver that takes its time.
rm -f zev.cfg
live "built-in PKZIP" 8 /p
printf 'zip -q\r\n' >zev.cfg
live "zip -q" 8
printf 'slowzip\r\n' >zev.cfg
live "slow archiver" 4
# bsdtar archives what it saw of a growing log and ends with 0 (GNU tar
# ends with 1 there).
command -v bsdtar >/dev/null || fail "bsdtar is missing (libarchive-tools: bash tools/setup --tests)"
printf 'bsdtar -czf\r\n' >zev.cfg
live "bsdtar -czf" 6
# Keep mode over many runs: the notes go in between the board's lines
# and never over one.
rm -f zev.cfg
live "keep mode" 100 /k /p
