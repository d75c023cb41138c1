# Names in any script: a log whose name is not ASCII reaches ZEV as typed,
# given directly and as a batch file's %1, is archived by PKZIP.EXE (through
# cmd for zev.cfg's PKZIP, through ZEV's own stand-in interpreter with
# COMSPEC not set) and with /P under its own spelling with the zip format's
# UTF-8 flag, read back, and rotated; PKZIP.EXE alone stores it the same way. A name with a blank is refused, and a zev.cfg line with no
# exact Unicode form is refused rather than run with a near spelling.
half_pair=$(realpath "$2")
source "$(dirname "$0")/common.sh"
# wine takes the words of its Linux command line in the locale's character set.
export LC_ALL=C.UTF-8
old=$'old line\r\n'
when="1993-01-15 23:59:02"

# zev_bat_at WHEN ARGS...: ZEV.EXE started by a batch file as `ZEV.EXE %1`,
# through cmd, the batch file's own text ASCII.
printf '@%s %%1\r\n' "$(winepath_of "$ZEV")" >"$work/go.bat"
zev_bat_at() {
    local when=$1
    shift
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$WINE" cmd /C "$(winepath_of "$work/go.bat")" "$@" >out </dev/null
    rc=$?
    set -e
}

# TYPED|ON DISK|SHOWN (the DOS name in the report, the note and the
# archive): é, ß, Cyrillic and CJK, and a name typed in capitals that the
# log keeps its own spelling for.
for row in 'activité.log|activité.log|ACTIVITé.LOG' 'straße.log|straße.log|STRAßE.LOG' \
    'журнал.log|журнал.log|журнал.LOG' '日志.txt|日志.txt|日志.TXT' \
    'STRAßE.LOG|straße.log|STRAßE.LOG'; do
    IFS='|' read -r typed disk shown <<<"$row"
    for way in direct bat /P stand-in; do
        what="$typed ($way)"
        rm -f ./*
        printf '%s' "$old" >"$disk"
        if [ "$way" = /P ]; then
            printf 'NOSUCHZIP\r\n' >zev.cfg # not read with /P
            zev_at "$when" "$typed" /p
        else
            printf 'PKZIP\r\n' >zev.cfg
            case $way in
            bat) zev_bat_at "$when" "$typed" ;;
            stand-in) zev_stand_in_at "$when" "$typed" ;; # its PKZIP.EXE started by ZEV
            *) zev_at "$when" "$typed" ;;
            esac
        fi
        expect_status 0 "$what"
        tail -n 1 out | grep -qxF "Deleting                 > $shown"$'\r' || fail "$what: $(tail -n 3 out)"
        [ "$(zip_entries 011593.zip)" = "utf8 $shown" ] || fail "$what: entries $(zip_entries 011593.zip)"
        { printf '%s' "$old"; note "$shown" PKZIP 23:59:02 no; } | expect_entry 011593.zip "$shown" "$what: archive"
        note "$shown" PKZIP 23:59:02 no | expect_bytes "$disk" "$what: new log"
        # No near spelling of the name was made or archived beside it.
        [ "$(ls | sort)" = "$(printf '011593.zip\n%s\nout\nzev.cfg' "$disk" | sort)" ] ||
            fail "$what: files $(ls)"
    done
    # PKZIP.EXE alone, as a sysop would run it.
    rm -f ./*
    printf '%s' "$old" >"$disk"
    "$WINE" "$(dirname "$ZEV")/PKZIP.EXE" mine.zip "$typed" >out </dev/null || fail "PKZIP.EXE $typed: status $?"
    [ "$(zip_entries mine.zip)" = "utf8 $shown" ] || fail "PKZIP.EXE $typed: entries $(zip_entries mine.zip)"
    expect_entry mine.zip "$shown" "PKZIP.EXE $typed" <"$disk"
done

# Twice in a day through PKZIP.EXE: the second entry's base is cut for its
# ~2 at a character's start, never through one.
rm -f ./*
printf 'PKZIP\r\n' >zev.cfg
printf '%s' "$old" >caféé.log
zev_at "$when" caféé.log /k
zev_at "1993-01-15 23:59:30" caféé.log /k
expect_status 0 "caféé.log twice"
[ "$(zip_entries 011593.zip)" = "$(printf 'utf8 CAFéé.LOG\nutf8 CAFé~2.LOG')" ] ||
    fail "caféé.log twice: entries $(zip_entries 011593.zip)"

# A blank in the name: refused before anything is written or run, given
# directly (wine quotes the word) and through the batch file.
for way in direct bat; do
    rm -f ./*
    printf 'PKZIP\r\n' >zev.cfg
    printf '%s' "$old" >'café log.txt'
    printf 'not the log\r\n' >café
    if [ "$way" = bat ]; then zev_bat_at "$when" 'café log.txt'; else zev_at "$when" 'café log.txt'; fi
    expect_status 1 "blank ($way)"
    mask_address out | tail -n 1 | grep -qx "Bad file name in module ZEV      at address SSSS:OOOO"$'\r' ||
        fail "blank ($way): $(tail -n 3 out)"
    printf '%s' "$old" | expect_bytes 'café log.txt' "blank ($way): log untouched"
    printf 'not the log\r\n' | expect_bytes café "blank ($way): café untouched"
    [ "$(ls | wc -l)" = 4 ] || fail "blank ($way): files $(ls)"
done

# A zev.cfg saved in Windows-1252 (é as the byte E9h) names a program that
# has no exact Unicode form here: refused, nothing run in its place.
rm -f ./*
printf 'C:\\OUTILS\\ZIPP\xe9.EXE\r\n' >zev.cfg
printf '%s' "$old" >act.log
set +e
env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$WINE" "$ZEV" act.log >out 2>err </dev/null
rc=$?
set -e
expect_status 1 "zev.cfg in Windows-1252"
mask_address out | tail -n 1 | grep -qx "Bad file name in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "zev.cfg in Windows-1252: $(tail -n 3 out)"
grep -qF 'zev: command line: not valid UTF-8' err || fail "zev.cfg in Windows-1252: $(cat err)"
head -c "${#old}" act.log | cmp -s - <(printf '%s' "$old") || fail "zev.cfg in Windows-1252: log $(cat act.log)"
[ ! -e 011593.zip ] || fail "zev.cfg in Windows-1252: archived"

# Half a surrogate pair (no UTF-8 spells it) in a word, the way only a
# program can pass it: ZEV refuses the command tail and makes no file;
# PKZIP.EXE refuses the word, and looks for no near spelling of it.
rm -f ./*
printf 'PKZIP\r\n' >zev.cfg
printf '%s' "$old" >act.log
set +e
"$WINE" "$half_pair" "$ZEV" 'act%.log' >out 2>err </dev/null
rc=$?
set -e
expect_status 1 "half a pair to ZEV.EXE"
mask_address out | tail -n 1 | grep -qx "Bad file name in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "half a pair to ZEV.EXE: $(tail -n 3 out)"
grep -qxF 'zev: command tail: not valid Unicode'$'\r' err || fail "half a pair to ZEV.EXE: $(cat err)"
[ "$(ls | sort)" = "$(printf 'act.log\nerr\nout\nzev.cfg')" ] || fail "half a pair to ZEV.EXE: files $(ls)"
printf '%s' "$old" >'act?.log' # what the ANSI command line would have made of it
set +e
"$WINE" "$half_pair" "$(dirname "$ZEV")/PKZIP.EXE" mine.zip 'act%.log' >out 2>err </dev/null
rc=$?
set -e
expect_status 1 "half a pair to PKZIP.EXE"
crlf "PKZIP: Bad file name: word 2 is not valid Unicode" | expect_bytes out "half a pair to PKZIP.EXE"
[ ! -e mine.zip ] || fail "half a pair to PKZIP.EXE: archived $(zip_entries mine.zip)"
