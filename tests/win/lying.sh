# Archivers that end with status 0 and archive nothing, through cmd.exe:
# a PKZIP.BAT in the board's directory (cmd.exe looks there before PATH),
# cmd's own ECHO and REM. The log is kept with its "NOT archived" line,
# status 2, in delete and in keep mode; the built-in PKZIP still passes.
source "$(dirname "$0")/common.sh"

printf '@echo off\r\necho PKZIP.BAT was here\r\n' >PKZIP.BAT
# case: the switches | zev.cfg (none: /P) | the archiver's name in the note
cases=("/p||PKZIP" "/k /p||PKZIP" "|ECHO|ECHO" "/k|ECHO|ECHO" "|REM|REM" "/k|REM|REM")
for c in "${cases[@]}"; do
    IFS='|' read -r switches cfg archiver <<<"$c"
    what="$archiver ${switches:-(delete)}"
    rm -f ./*.zip ./*.ZIP zev.cfg
    [ -z "$cfg" ] || printf '%s\r\n' "$cfg" >zev.cfg
    printf 'old\r\n' >act.log
    # shellcheck disable=SC2086
    zev_at "1993-01-15 23:59:02" act.log $switches
    expect_status 2 "$what"
    kept=no
    [[ "$switches" == *k* ]] && kept=yes
    tail -n 1 out | grep -qx "Archive program failed   > no archive 011593 was made"$'\r' ||
        fail "$what: $(tail -n 2 out)"
    {
        printf 'old\r\n'
        note ACT.LOG "$archiver" 23:59:02 "$kept"
        crlf "ACT.LOG was NOT archived: no archive 011593 was made"
    } | expect_bytes act.log "$what: log"
done

# The built-in PKZIP, with no PKZIP.BAT in the way, in both modes.
rm -f PKZIP.BAT zev.cfg
for switches in "/p" "/k /p"; do
    rm -f ./*.zip ./*.ZIP
    printf 'old\r\n' >act.log
    # shellcheck disable=SC2086
    zev_at "1993-01-15 23:59:02" act.log $switches
    expect_status 0 "PKZIP.EXE $switches"
    kept=no
    [[ "$switches" == *k* ]] && kept=yes
    { printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 "$kept"; } | expect_entry 011593.zip ACT.LOG "PKZIP.EXE $switches"
done
