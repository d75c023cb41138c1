# Names through cmd.exe (COMSPEC as Windows sets it): the log's word is its
# host path, quoted where cmd would split or interpret it, so that the
# archiver and cmd's DEL act on the log and on no other file; cmd's blank
# before a redirection hides no switch; a command cmd cannot find is "not
# found".
source "$(dirname "$0")/common.sh"
old=$'old line\r\n'
stray=$'not the log\r\n'

# NAME|SHOWN|ENTRY|OTHER FILES a wrong split or expansion would reach: cmd's
# & and ^, a % with nothing to pair with, and a name found by its DOS
# shape (ACTIVITYLOG is ACTIVITY.LOG).
for row in 'Q&A.LOG|Q&A.LOG|Q&A.LOG|Q A.LOG' 'A^B.LOG|A^B.LOG|A^B.LOG|AB.LOG A' \
    'Q%A.LOG|Q%A.LOG|Q%A.LOG|Q A.LOG' 'act,log.txt|ACT,LOG.TXT|ACT,LOG.TXT|act log.txt' \
    'ACTIVITYLOG|ACTIVITYLOG|ACTIVITY.LOG|ACTIVITYLOG.TXT'; do
    IFS='|' read -r name shown entry others <<<"$row"
    rm -f ./*
    printf 'PKZIP\r\n' >zev.cfg
    printf '%s' "$old" >"$entry"
    for other in $others; do printf '%s' "$stray" >"$other"; done
    zev_at "1993-01-15 23:59:02" "$name"
    expect_status 0 "$name"
    tail -n 1 out | grep -qxF "Deleting                 > $shown"$'\r' || fail "$name: $(tail -n 3 out)"
    { printf '%s' "$old"; note "$shown" PKZIP 23:59:02 no; } | expect_entry 011593.zip "$entry" "$name: archive"
    [ "$(unzip -Z1 011593.zip)" = "$entry" ] || fail "$name: entries $(unzip -Z1 011593.zip)"
    note "$shown" PKZIP 23:59:02 no | expect_bytes "$entry" "$name: new log"
    for other in $others; do printf '%s' "$stray" | expect_bytes "$other" "$name: $other untouched"; done
done

# A % that cmd could pair with another: no way to hand it over safely, so
# nothing runs; the log says it was not archived.
rm -f ./*
printf 'PKZIP\r\n' >zev.cfg
printf '%s' "$old" >'A%PATH%B.LOG'
zev_at "1993-01-15 23:59:02" 'A%PATH%B.LOG'
expect_status 2 "paired %"
tail -n 1 out | grep -qxF "Archive program failed   > cmd would expand the % in A%PATH%B.LOG"$'\r' ||
    fail "paired %: $(tail -n 3 out)"
{ printf '%s' "$old"; note 'A%PATH%B.LOG' PKZIP 23:59:02 no; crlf 'A%PATH%B.LOG was NOT archived: cmd would expand the % in A%PATH%B.LOG'; } |
    expect_bytes 'A%PATH%B.LOG' "paired %: log"
[ ! -e 011593.zip ] || fail "paired %: archived"

# ZEV.EXE started by cmd with its output redirected or piped: cmd leaves
# the blank before >> in the line, and /K still counts. (From a batch
# file: wine's cmd /C now and then takes a whole quoted line for the
# program's name.)
rm -f ./*
printf 'PKZIP\r\n' >zev.cfg
printf '%s' "$old" >act.log
printf '@%s act.log /k >>zev.out\r\n' "$(winepath_of "$ZEV")" >redirected.cmd
set +e
env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$WINE" cmd /C redirected.cmd </dev/null >/dev/null
rc=$?
set -e
expect_status 0 "/k before >>"
grep -qx $'/K eep option used.\r' zev.out || fail "/k before >>: $(cat zev.out)"
{ printf '%s' "$old"; note ACT.LOG PKZIP 23:59:02 yes; } | expect_bytes act.log "/k before >>: log kept"
printf '@%s --help | more\r\n' "$(winepath_of "$ZEV")" >piped.cmd
set +e
"$WINE" cmd /C piped.cmd </dev/null >help.out
rc=$?
set -e
expect_status 0 "--help piped"
# Windows' own words: the program as typed there, CR LF line ends.
grep -qxF $'Usage: ZEV.EXE LOGNAME [/K] [/P]\r' help.out || fail "--help piped: $(head -n 3 help.out)"
grep -qxF $'  ZEV.EXE --version   the version\r' help.out || fail "--help piped: --version: $(cat help.out)"
grep -qxF $'Without /P the first line of zev.cfg in the working directory is the\r' help.out ||
    fail "--help piped: where zev.cfg is read: $(cat help.out)"
! grep -q 'zev \|\./' help.out || fail "--help piped: a Linux name in: $(cat help.out)"
[ ! -e ./--help ] && [ ! -e ./--HELP ] || fail "--help piped: a log --help was made"

# Help where a Windows user looks for it: each form prints it and makes
# no file, neither here nor at the root of a drive.
ls -l --time-style=+%s.%N >"$work/listing.before"
for ask in /h /H /help /HELP -h -help /?; do
    zev_at "1993-01-15 23:59:02" "$ask"
    expect_status 0 "$ask"
    grep -qxF $'Usage: ZEV.EXE LOGNAME [/K] [/P]\r' out || fail "$ask: $(head -n 3 out)"
    rm out
    ls -l --time-style=+%s.%N | cmp -s - "$work/listing.before" || fail "$ask touched a file: $(ls)"
done
[ ! -e /h ] && [ ! -e /H ] && [ ! -e /help ] && [ ! -e "$WINEPREFIX/drive_c/h" ] &&
    [ ! -e "$WINEPREFIX/drive_c/help" ] || fail "help: a log was made at a drive's root"

# An archiver that is not there: cmd's 9009 is "not found".
rm -f ./*
printf 'NOSUCHZIP\r\n' >zev.cfg
printf '%s' "$old" >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 2 "missing archiver"
tail -n 1 out | grep -qxF "Archive program failed   > not found"$'\r' || fail "missing archiver: $(tail -n 3 out)"

# A zev.cfg brought over from DOS: PKZIP by a path where no PKZIP is, with
# DOS options, runs ZEV's own PKZIP.EXE through cmd.exe too.
for archiver in 'C:\PKZIP\PKZIP.EXE -ex' 'PKZIP.EXE'; do
    rm -f ./*
    printf '%s\r\n' "$archiver" >zev.cfg
    printf '%s' "$old" >act.log
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 0 "$archiver"
    { printf '%s' "$old"; note ACT.LOG "$archiver" 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "$archiver: archive"
    note ACT.LOG "$archiver" 23:59:02 no | expect_bytes act.log "$archiver: new log"
done

# The same from a folder of ZEV's own whose name cmd would split or
# interpret (C:\BBS Tools\, C:\Program Files (x86)\ZEV\), its PKZIP.EXE
# beside it: quoted for cmd, with a log that is quoted too.
for folder in 'BBS Tools' 'ZEV (x86)' 'Q&A Tools'; do
    mkdir "$work/$folder"
    cp "$ZEV" "$(dirname "$ZEV")/PKZIP.EXE" "$work/$folder/"
    for log in act.log 'Q&A.LOG'; do
        what="C:\\PKZIP\\PKZIP.EXE -ex from $folder, $log"
        rm -f ./*
        printf 'C:\\PKZIP\\PKZIP.EXE -ex\r\n' >zev.cfg
        printf '%s' "$old" >"$log"
        ZEV=$work/$folder/ZEV.EXE zev_at "1993-01-15 23:59:02" "$log"
        expect_status 0 "$what ($(tail -n 1 out))"
        shown=${log^^}
        { printf '%s' "$old"; note "$shown" 'C:\PKZIP\PKZIP.EXE -ex' 23:59:02 no; } |
            expect_entry 011593.zip "$shown" "$what: archive"
        note "$shown" 'C:\PKZIP\PKZIP.EXE -ex' 23:59:02 no | expect_bytes "$log" "$what: new log"
    done
done

# An archiver in a folder with a blank and ( ), by its path in quotes or
# through a variable that cmd expands (%ZIPDIR%, %ZIPPROG%), as the guide
# says: a copy of PKZIP.EXE by another name, with a log that is quoted too.
mkdir -p "$work/Program Files (x86)/My Zip"
cp "$(dirname "$ZEV")/PKZIP.EXE" "$work/Program Files (x86)/My Zip/MYZIP.EXE"
zipdir=$(winepath_of "$work/Program Files (x86)/My Zip")
for archiver in "\"$zipdir\\MYZIP.EXE\" -ex" '"%ZIPDIR%\MYZIP.EXE" -ex' '%ZIPPROG% -ex'; do
    for log in act.log 'Q&A.LOG'; do
        what="$archiver, $log"
        rm -f ./*
        printf '%s\r\n' "$archiver" >zev.cfg
        printf '%s' "$old" >"$log"
        ZIPDIR=$zipdir ZIPPROG=PKZIP zev_at "1993-01-15 23:59:02" "$log"
        expect_status 0 "$what ($(tail -n 1 out))"
        shown=${log^^}
        { printf '%s' "$old"; note "$shown" "$archiver" 23:59:02 no; } | expect_entry 011593.zip "$shown" "$what: archive"
        note "$shown" "$archiver" 23:59:02 no | expect_bytes "$log" "$what: new log"
    done
done
