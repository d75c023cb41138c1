# SIGTERM, SIGHUP and SIGINT while the rotation runs, with a board writing
# and a slow archiver (so that there are late lines to carry): each is sent
# by strace's fault injection as ZEV enters a call of the rotation (the
# second note's write into the new log, the call that takes the log's
# name, the carry's first write). The signal is held: the rotation is
# done, the report says so, standard error says the signal came, and the
# run ends with its own status, 0: no kept file, the log begins with the
# second note, no line lost.
source "$(dirname "$0")/common.sh"
source "$E2E/board_lines.sh"
source "$E2E/traced.sh"
day1="1993-01-15 12:00:00"

cat >"$work/bin/slowzip" <<'SH'
#!/bin/bash
sleep 0.3
exec zip -q "$@"
SH
chmod +x "$work/bin/slowzip"
printf 'slowzip\r\n' >zev.cfg

# The rotation's calls in a clean run: ZEV's own process writes a note
# twice (the first and the second) and board lines only when it carries
# them; the log's name is taken by an exchange, a rename or an unlink.
rm -f act.log ./*.zip
next=1
reference "$day1" "$work/ref.trace" act.log
rotation_point() { # WHAT LINE: the call at the reference trace's LINE
    [ -n "$2" ] || fail "no $1 in a clean run"
    points "$work/ref.trace" "$2" "$2" 1
}
note_line=$(grep -n '^write([0-9]*, "\(\\r\\n\)\?ACT\.LOG archived' "$work/ref.trace" | sed -n '2s/:.*//p')
name_line=$(grep -n -m 1 -E '^(renameat2|renameat|rename|unlinkat|unlink)\((AT_FDCWD, )?"act\.log"' "$work/ref.trace" | cut -d: -f1)
carry_line=$(grep -n -m 1 '^write([0-9]*, "board line' "$work/ref.trace" | cut -d: -f1)
points_of=(
    "second note|$(rotation_point "second note" "$note_line")"
    "log's name|$(rotation_point "call on the log's name" "$name_line")"
    "carry|$(rotation_point "carry" "$carry_line")"
)

problems=()
for signal in TERM HUP INT; do
    for entry in "${points_of[@]}"; do
        where=${entry%%|*} point=${entry#*|}
        what="SIG$signal at the $where ($point)"
        rm -f act.log ./*.zip act.log.zev-*
        board_from 1
        traced "$day1" "$work/signal.trace" "$point:signal=SIG$signal" act.log
        board_stop
        # Held to the end, never delivered: standard error says it came.
        grep -qx "zev: signal $(kill -l "$signal"): held until the run had said what it did" strace.err || {
            problems+=("$what: standard error does not say the signal came: $(head -c 300 strace.err)")
            continue
        }
        [ "$rc" -eq 0 ] || problems+=("$what: exit status $rc: $(tail -n 1 out)")
        grep -q '^Deleting' out || problems+=("$what: the report does not say the log was replaced")
        for kept in act.log.zev-*; do
            [ ! -e "$kept" ] || problems+=("$what: $kept left")
        done
        note ACT.LOG slowzip 12:00:00 no >"$work/note"
        cmp -s -n "$(stat -c %s "$work/note")" act.log "$work/note" ||
            problems+=("$what: the log does not begin with the second note")
        archived_logs && lines_kept "$what" "$last" "${archived[@]}" act.log 2>>problems.txt ||
            problems+=("$what: lines lost or damaged")
    done
done
if [ ${#problems[@]} -gt 0 ]; then
    [ ! -e problems.txt ] || head -n 100 problems.txt >&2
    printf 'problem: %s\n' "${problems[@]}" >&2
    fail "${#problems[@]} problems"
fi
