# A live board: a writer appends numbered lines (open, append, close)
# every half millisecond during whole runs. Every number it wrote must be
# found in the archives or in the new log, and no line may be damaged.
source "$(dirname "$0")/common.sh"
[ -x "$BOARD" ] || fail "the stand-in board is missing"

# A slow archiver: the board goes on writing while it waits.
cat >"$work/bin/slowzip" <<'SH'
#!/bin/bash
sleep 0.3
exec zip -q "$@"
SH
chmod +x "$work/bin/slowzip"

# every_line_kept WHAT LAST FILE...: the board's lines 1..LAST are all in
# the files, and every line there is a board line or a line of a note.
every_line_kept() {
    local what=$1 last=$2
    shift 2
    cat "$@" >all
    awk -v last="$last" -v what="$what" '
        !sub(/\r$/, "") { print what ": line without CR LF: " $0 > "/dev/stderr"; bad = 1; next }
        /^board line [0-9]+$/ { seen[$3] = 1; next }
        /^ACT\.LOG (archived to|was) / || /^ZEV V1\.1 - / || /^\* Lantern Hill BBS \*$/ || /^$/ { next }
        { print what ": damaged line: " $0 > "/dev/stderr"; bad = 1 }
        END {
            for (n = 1; n <= last; n++)
                if (!(n in seen) && ++lost <= 20) print what ": line " n " lost" > "/dev/stderr"
            if (lost) { print what ": " lost " lines lost" > "/dev/stderr"; bad = 1 }
            exit bad
        }' all || fail "$what"
}

# live RUNS ARGS...: RUNS runs of ZEV on act.log, one a day, while the
# board writes; then checks that no line was lost. zev.cfg is set by the caller.
live() {
    local what=$1 runs=$2
    shift 2
    rm -f act.log ./*.zip stop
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
    # Each archived log as the archiver read it: while the board writes, its
    # last line may be cut where the archiver stopped reading (the whole
    # line is in the log), so a last line without its line end is left out.
    local entries=() entry n=0
    for zip in ./*.zip; do
        unzip -tq "$zip" >/dev/null || fail "$what: $zip does not test clean"
        while IFS= read -r entry; do
            n=$((n + 1))
            unzip -p "$zip" "$entry" >"entry.$n"
            [ ! -s "entry.$n" ] || [ -z "$(tail -c 1 "entry.$n" | tr -d '\n')" ] || sed -i '$ d' "entry.$n"
            entries+=("entry.$n")
        done < <(unzip -Z1 "$zip")
    done
    every_line_kept "$what" "$last" "${entries[@]}" act.log
}

# Delete mode: the built-in PKZIP, Info-ZIP, and an archiver that takes its time.
rm -f zev.cfg
live "built-in PKZIP" 8 /p
printf 'zip -q\r\n' >zev.cfg
live "zip -q" 8
printf 'slowzip\r\n' >zev.cfg
live "slow archiver" 4
# Keep mode over many runs: the notes go in between the board's lines
# and never over one.
rm -f zev.cfg
live "keep mode" 100 /k /p
