# The example files at work: each zev.cfg for two runs on one day, as the
# README tells, and the commands of the crontab line and of the service.
examples=$(realpath "$2")
source "$(dirname "$0")/../e2e/common.sh"
when="1993-01-15 23:59:02"

# two_runs CFG: a first log archived, then the board's next log, on one day.
two_runs() {
    rm -f ./*
    cp "$examples/$1" zev.cfg
    printf 'first call\r\n' >act.log
    zev_at "$when" act.log
    expect_status 0 "$1, first run"
    printf 'second call\r\n' >>act.log
    zev_at "$when" act.log
    expect_status 0 "$1, second run"
}

# expect_entry ARCHIVE ENTRY-TEXT MUST-HAVE [MUST-NOT-HAVE]
expect_entry() {
    grep -q "$2" <<<"$1" || fail "an entry lacks '$2'"
    [ -z "${3:-}" ] || ! grep -q "$3" <<<"$1" || fail "an entry still holds '$3'"
}

# The built-in PKZIP keeps both logs.
two_runs zev.cfg.pkzip
[ "$(unzip -Z1 011593.zip | tr '\n' ' ')" = "ACT.LOG ACT~2.LOG " ] || fail "PKZIP entries: $(unzip -Z1 011593.zip)"
expect_entry "$(unzip -p 011593.zip ACT.LOG)" "first call" "second call"
expect_entry "$(unzip -p 011593.zip 'ACT~2.LOG')" "second call"

# Info-ZIP zip would replace the first log with the second: the second
# run archives to 011593_2.zip instead.
two_runs zev.cfg.infozip
grep -q "^Activity log archived to > 011593_2"$'\r'"$" out || fail "zip: $(grep 'archived to' out)"
[ "$(unzip -Z1 011593.zip)" = act.log ] || fail "zip entries: $(unzip -Z1 011593.zip)"
expect_entry "$(unzip -p 011593.zip act.log)" "first call" "second call"
expect_entry "$(unzip -p 011593_2.zip act.log)" "second call" "first call"

# 7-Zip too.
command -v 7z >/dev/null || fail "7z is missing (p7zip-full)"
two_runs zev.cfg.7zip
for archive in 011593.7z 011593_2.7z; do
    [ "$(7z l -slt "$archive" | sed -n 's/^Path = //p' | tail -n +2)" = act.log ] ||
        fail "7z entries: $(7z l "$archive")"
done
expect_entry "$(7z x -so 011593.7z act.log)" "first call" "second call"
expect_entry "$(7z x -so 011593_2.7z act.log)" "second call" "first call"

# in_board TEXT: TEXT with the example's paths made this test's.
in_board() {
    sed -e "s|/srv/bbs/logs|$PWD|g" -e "s|/usr/bin/zev|$ZEV|g" \
        -e "s|/usr/share/doc/zev/examples|$examples|g" <<<"$1"
}
# at_night COMMAND: runs COMMAND as cron or systemd would, with the fixed
# clock, from /; its output to $work/out and $work/err, its status to $rc.
at_night() {
    set +e
    (cd / && env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$when" sh -c "$1" >"$work/out" \
        2>"$work/err" </dev/null)
    rc=$?
    set -e
}

# run_line WHAT FILE COMMAND: without the set-up step that FILE's comment
# gives, COMMAND fails and says why on standard error (what cron mails);
# after it, COMMAND archives the log.
run_line() {
    local what=$1 file=$2 command=$3 step
    step=$(sed -n 's/^#   \(cp .*\)$/\1/p' "$file")
    [ -n "$step" ] || fail "$what: no set-up step in $file"
    rm -f ./*
    printf 'a call\r\n' >act.log
    at_night "$command"
    [ "$rc" -eq 1 ] || fail "$what without zev.cfg: exit status $rc"
    grep -qx "zev: zev.cfg: no such file in $PWD" "$work/err" || fail "$what without zev.cfg: $(cat "$work/err")"
    printf 'a call\r\n' | cmp -s - act.log || fail "$what without zev.cfg: the log changed"
    step=$(in_board "$step")
    (cd / && sh -c "$step") || fail "$what: the set-up step failed: $step"
    at_night "$command"
    [ "$rc" -eq 0 ] || fail "$what: exit status $rc: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "$what: standard error: $(cat "$work/err")"
    unzip -p 011593.zip | grep "a call" >/dev/null || fail "$what: the log is not archived"
    grep -q "was DELETED" act.log || fail "$what: no new log"
}

line=$(grep -v '^#' "$examples/zev.crontab" | grep -v '^$')
[ "$(wc -l <<<"$line")" -eq 1 ] || fail "the crontab holds more than one line"
read -r minute hour day month weekday command <<<"$line"
[[ "$minute $hour $day $month $weekday" =~ ^[0-9*]+\ [0-9*]+\ \*\ \*\ \*$ ]] || fail "crontab times: $line"
run_line crontab "$examples/zev.crontab" "$(in_board "$command")"

unit=$examples/zev.service
directory=$(sed -n 's/^WorkingDirectory=//p' "$unit")
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$directory" = /srv/bbs/logs ] || fail "WorkingDirectory: $directory"
run_line service "$unit" "cd '$(in_board "$directory")' && $(in_board "$exec_start")"
echo "examples: ok"
