# A failing run with its report sent away (cron's >/dev/null) still tells
# standard error what failed and why, in one line that names the file; a
# good run leaves standard error empty, and the report is the same bytes
# either way.
source "$(dirname "$0")/common.sh"

printf '#!/bin/bash\nexit 12\n' >"$work/bin/fails"
# An interpreter that runs the archiver and whose DEL does nothing.
cat >"$work/bin/nodel" <<'SH'
#!/bin/bash
case $2 in del\ *) exit 0 ;; esac
exec bash -c "$2"
SH
chmod +x "$work/bin/fails" "$work/bin/nodel"

# diagnosed WHAT LINE: ZEV's standard error ($work/err) is that one line.
diagnosed() {
    local what=$1 line=$2
    printf '%s\n' "$line" | expect_bytes "$work/err" "$what: standard error"
    ! grep -q '^zev: ' out || fail "$what: the line went to the report"
}

# Each case: its name, its set-up, the tail, the status, the line.
cases=(
    "good run|printf 'zip -q\r\n' >zev.cfg|act.log|0|"
    "no zev.cfg|rm -f zev.cfg|act.log|1|zev: zev.cfg: no such file in $work/board"
    "empty zev.cfg|: >zev.cfg|act.log|1|zev: zev.cfg: no line in it"
    "no archiver|printf '\r\nzip -q\r\n' >zev.cfg|act.log|1|zev: zev.cfg: its first line is empty: no archiver named"
    "failing archiver|printf 'fails\r\n' >zev.cfg|act.log|2|zev: ACT.LOG: not archived: exit status 12"
    "lying archiver|printf 'true\r\n' >zev.cfg|act.log|2|zev: ACT.LOG: not archived: no archive 011593 was made"
    "refused delete|printf 'zip -q\r\n' >zev.cfg; export COMSPEC=$work/bin/nodel|act.log|2|zev: ACT.LOG: not deleted: the log is still there"
    "a link|printf 'zip -q\r\n' >zev.cfg; ln -s act.log link.log|link.log|1|zev: link.log: not a plain file (a link, directory, FIFO or device)"
    "a hard link|printf 'zip -q\r\n' >zev.cfg; ln act.log hard.log|hard.log|1|zev: hard.log: has 2 names (a hard link)"
    "a blank|printf 'zip -q\r\n' >zev.cfg|act log|1|zev: act log: a blank or tab in the name"
    "long command|printf 'zip -q %0110d\r\n' 0 >zev.cfg|act.log|1|zev: command line: \"zip -q $(printf '%0110d' 0) 011593 ACT.LOG\" is 132 characters, over 124"
)
for row in "${cases[@]}"; do
    IFS='|' read -r what set_up tail status line <<<"$row"
    rm -rf ./* && printf 'old\r\n' >act.log
    (
        eval "$set_up"
        set +e
        env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" $tail \
            >out 2>"$work/err" </dev/null
        echo $? >"$work/rc"
    )
    rc=$(cat "$work/rc")
    expect_status "$status" "$what"
    if [ -z "$line" ]; then
        [ ! -s "$work/err" ] || fail "$what: standard error: $(cat "$work/err")"
    else
        diagnosed "$what" "$line"
    fi
    cp out "$work/out.$status.${what// /_}"
done

# A board holds the log locked (an fcntl lock) while ZEV runs.
rm -rf ./* && printf 'old\r\n' >act.log
printf 'zip -q\r\n' >zev.cfg
"$BOARD" lock act.log "$work/locked" &
holder=$!
kill_on_exit "$holder"
await -e "$work/locked" "$holder" "the locking board"
set +e
"$ZEV" act.log >out 2>"$work/err" </dev/null
rc=$?
set -e
kill "$holder"
wait "$holder" 2>/dev/null || true
ended "$holder"
expect_status 1 "locked log"
diagnosed "locked log" "zev: act.log: locked by another program"
printf 'old\r\n' | expect_bytes act.log "locked log: untouched"

# The report itself is the DOS one, byte for byte.
{
    report_head ACT.LOG
    crlf "Archive program used     > fails" "Activity log archived to > 011593" \
        "Archive program failed   > exit status 12"
} | expect_bytes "$work/out.2.failing_archiver" "failing archiver: report"
{
    report_head ACT.LOG
    crlf ""
} >"$work/expected.head"
mask_address "$work/out.1.no_zev.cfg" >"$work/masked"
{
    cat "$work/expected.head"
    crlf "File not found in module ZEV      at address SSSS:OOOO"
} | expect_bytes "$work/masked" "no zev.cfg: report"

# A kept file whose late lines cannot go into the log (a file size limit):
# the line names the log, as every line does.
rm -f ./* zev.cfg
printf 'old 1\r\n' >act.log
{ printf 'old 1\r\n'; note ACT.LOG PKZIP 23:59:01 no; } >"$work/noted"
{ cat "$work/noted"; head -c 20000 /dev/zero | tr '\0' 'x'; printf '\r\n'; } >"act.log.zev-$(stat -c %s "$work/noted")"
set +e
prlimit --fsize=10000 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    "$ZEV" act.log /p >out 2>"$work/err" </dev/null
rc=$?
set -e
expect_status 1 "a kept file past the size limit"
grep -qx 'zev: act.log: file too large' "$work/err" || fail "a kept file past the size limit: $(cat "$work/err")"

# The built-in PKZIP's own reason reaches standard error too (a scheduler's
# mail holds it alone): an archive past a file size limit the log is not.
rm -f ./*
head -c 9000 /dev/urandom >act.log
set +e
prlimit --fsize=$((9000 + 250)) env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    "$ZEV" act.log /p >out 2>"$work/err" </dev/null
rc=$?
set -e
expect_status 2 "the built-in PKZIP past the size limit: $(tail -n 1 out)"
grep -q '^PKZIP: cannot write 011593.zip: .*File too large' "$work/err" ||
    fail "the built-in PKZIP past the size limit: standard error: $(cat "$work/err")"
