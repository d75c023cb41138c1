# How the stand-in board's lines are counted, for the scripts that run one:
# every number it wrote must be found in the files, and no line there may
# be damaged. Their own files are kept in $work, outside the board's
# directory (which may be a full disk).

# archived_logs: each entry of the archives here, as the archiver read it,
# to $work/entry.1, $work/entry.2, ...; their names in the array `archived`. While the
# board writes, an entry's last line may be cut where the archiver stopped
# reading (the whole line is in the log), so a last line without its line
# end is left out.
archived_logs() {
    local zip entry file n=0
    archived=()
    rm -f "$work"/entry.*
    for zip in ./*.zip; do
        [ -e "$zip" ] || continue
        unzip -tq "$zip" >/dev/null || {
            echo "$zip does not test clean" >&2
            return 1
        }
        while IFS= read -r entry; do
            n=$((n + 1))
            file=$work/entry.$n
            unzip -p "$zip" "$entry" >"$file"
            [ ! -s "$file" ] || [ -z "$(tail -c 1 "$file" | tr -d '\n')" ] || sed -i '$ d' "$file"
            archived+=("$file")
        done < <(unzip -Z1 "$zip")
    done
    # A tar archive (bsdtar -czf, tar -cf) has no extension: its one entry.
    local tar
    for tar in ./[0-9][0-9][0-9][0-9][0-9][0-9] ./[0-9][0-9][0-9][0-9][0-9][0-9]_[2-9]; do
        [ -f "$tar" ] || continue
        n=$((n + 1))
        file=$work/entry.$n
        tar -xOf "$tar" >"$file" || {
            echo "$tar does not read clean" >&2
            return 1
        }
        [ ! -s "$file" ] || [ -z "$(tail -c 1 "$file" | tr -d '\n')" ] || sed -i '$ d' "$file"
        archived+=("$file")
    done
}

# lines_kept WHAT LAST FILE...: the board's lines 1..LAST are all in the
# files (those that exist), and every line there is a board line or a line
# of a note; fails with what is wrong, said on stderr. With line_length
# set, every board line is that many bytes long, its CR LF included (the
# board pads them), so that one cut and joined to another shows.
lines_kept() {
    local what=$1 last=$2 file files=()
    shift 2
    for file; do [ ! -e "$file" ] || files+=("$file"); done
    cat "${files[@]}" </dev/null >"$work/all"
    awk -v last="$last" -v what="$what" -v length_="${line_length:-0}" '
        !sub(/\r$/, "") { print what ": line without CR LF: " $0 > "/dev/stderr"; bad = 1; next }
        /^board line [0-9]+( x+)?$/ {
            if (length_ > 0 && length($0) + 2 != length_) {
                print what ": cut line: " substr($0, 1, 60) > "/dev/stderr"; bad = 1
            }
            seen[$3] = 1; next
        }
        /^ACT\.LOG (archived to|was) / || /^ZEV V1\.1 - / || /^\* Lantern Hill BBS \*$/ || /^$/ { next }
        { print what ": damaged line: " $0 > "/dev/stderr"; bad = 1 }
        END {
            for (n = 1; n <= last; n++)
                if (!(n in seen) && ++lost <= 5) print what ": line " n " lost" > "/dev/stderr"
            if (lost) { print what ": " lost " of " last " lines lost" > "/dev/stderr"; bad = 1 }
            exit bad
        }' "$work/all"
}

# board_from FIRST [MICROSECONDS]: a board appending a line to act.log
# every half millisecond (or MICROSECONDS), from line FIRST on; its
# process id in $board.
board_from() {
    rm -f "$work/stop"
    "$BOARD" append act.log "${2:-500}" "$work/stop" "from=$1" >"$work/last" &
    board=$!
    kill_on_exit "$board"
    sleep 0.02
}
# board_stop: the board stopped, a little later; its last line's number in $last.
board_stop() {
    sleep 0.01
    touch "$work/stop"
    wait "$board"
    ended "$board"
    last=$(cat "$work/last")
}
