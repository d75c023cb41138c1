# Ctrl-C while ZEV waits for a board that holds the log to let go of it:
# the wait is not the rotation, nothing of it is made yet, and the stop
# acts at once; the log stays as it was with its note. With cmd.exe
# and PKZIP.EXE beside ZEV.EXE, and with the stand-in interpreter (no
# COMSPEC in this prefix) and the built-in PKZIP inside a ZEV.EXE that has
# none beside it: once that has run, its own Ctrl-C handler no longer
# stands before ZEV's.
source "$(dirname "$0")/common.sh"
HOLD=$(realpath "$2")
mkdir "$work/alone"
cp "$ZEV" "$work/alone/ZEV.EXE"
printf 'PKZIP\r\n' >zev.cfg
no_comspec() {
    "$WINE" reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
        /v ComSpec /f >/dev/null 2>&1 || fail "COMSPEC stays"
}

# Ctrl-C at the console (to every program on it, as wine gives a SIGINT
# to the process group) while PKZIP.EXE writes the archive, run by cmd.exe:
# the run fails "stopped by Ctrl-C", ZEV waits for PKZIP.EXE, whatever cmd
# does, and no temporary file of it is left, neither its own nor what a
# killed run left before.
bash "$(dirname "$0")/../../bench/make_log.sh" 60 >act.log
cp act.log act.before
printf 'PKZIP -ex\r\n' >zev.cfg
printf 'a killed run left this' >011593.zip.999-0
what="Ctrl-C while PKZIP.EXE writes"
setsid env --default-signal=INT TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 ZEV_PKZIP_WORKERS=1 "$WINE" "$ZEV" act.log >out 2>err </dev/null &
zev_pid=$!
kill_on_exit "$zev_pid"
temp=
for _ in $(seq 1 300); do
    temp=$(compgen -G '011593.zip.*' | grep -v '^011593.zip.999-0$' || true)
    [ -n "$temp" ] && break
    sleep 0.1
done
[ -n "$temp" ] || fail "$what: no temporary archive seen"
kill -INT -- "-$zev_pid"
set +e
wait "$zev_pid"
rc=$?
set -e
ended "$zev_pid"
expect_status 2 "$what"
running=$(ps -o stat=,args= -s "$zev_pid" | grep -v '^Z' || true)
[ -z "$running" ] || fail "$what: ZEV ended before $running"
tail -n 1 out | grep -qx $'Archive program failed   > stopped by Ctrl-C\r' || fail "$what: $(tail -n 2 out)"
[ "$(cat err)" = $'zev: ACT.LOG: not archived: stopped by Ctrl-C\r' ] || fail "$what: standard error: $(cat err)"
{ cat act.before; note ACT.LOG "PKZIP -ex" 23:59:02 no; crlf "ACT.LOG was NOT archived: stopped by Ctrl-C"; } |
    expect_bytes act.log "$what: log"
[ -z "$(compgen -G '011593.zip*')" ] || fail "$what: left $(ls)"

# An archiver that cmd.exe starts and leaves running (start /b): ZEV waits
# for it too before it reads the archive back.
bash "$(dirname "$0")/../../bench/make_log.sh" 5 >act.log
cp act.log act.before
printf 'start /b PKZIP -ex\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "start /b PKZIP ($(tail -n 1 out))"
{ cat act.before; note ACT.LOG "start /b PKZIP -ex" 23:59:02 yes; } | expect_entry 011593.zip ACT.LOG "start /b PKZIP"
rm -f 011593.zip act.before err
printf 'PKZIP\r\n' >zev.cfg

for zev in "$ZEV" "$work/alone/ZEV.EXE"; do
    what="Ctrl-C in the writer wait, $(basename "$(dirname "$zev")")"
    [ "$zev" = "$ZEV" ] || no_comspec
    rm -f ./*.zip act.log.held act.log.release
    printf 'old\r\n' >act.log
    "$WINE" "$HOLD" act.log &
    holder=$!
    for _ in $(seq 1 100); do
        [ -e act.log.held ] && break
        sleep 0.1
    done
    env --default-signal=INT TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$WINE" "$zev" act.log >out </dev/null &
    zev_pid=$!
    kill_on_exit "$zev_pid"
    # The archive is made; ZEV then waits (for a few seconds) for the board.
    for _ in $(seq 1 100); do
        [ -e 011593.zip ] && break
        sleep 0.1
    done
    sleep 0.5
    kill -INT "$zev_pid" 2>/dev/null || fail "$what: ZEV did not wait for the board"
    # Ended before the board lets go (the wait alone lasts 3 s).
    for _ in $(seq 1 20); do
        kill -0 "$zev_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$zev_pid" 2>/dev/null && fail "$what: the stop did not act at once"
    touch act.log.release
    wait "$holder"
    set +e
    wait "$zev_pid"
    rc=$?
    set -e
    ended "$zev_pid"
    expect_status 58 "$what" # STATUS_CONTROL_C_EXIT, as wine ends with it
    { printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "$what: archive"
    { printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_bytes act.log "$what: the log"
    [ -z "$(find . -maxdepth 1 -iname 'act.log.zev-*')" ] || fail "$what: $(ls)"
    ! grep -q "^Deleting" out || fail "$what: the report says the log was replaced"
done

# Ctrl-C while the built-in PKZIP inside a ZEV.EXE writes the archive: the
# archive run fails as it would had PKZIP.EXE been stopped; ZEV says so,
# gives the console back, the log says it was not archived, and no part of
# an archive is left. (COMSPEC is gone from this prefix by now.)
rm -f ./*.zip* out
bash "$(dirname "$0")/../../bench/make_log.sh" 60 >act.log
cp act.log act.before
printf 'PKZIP -ex\r\n' >zev.cfg
env --default-signal=INT TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 ZEV_PKZIP_WORKERS=1 "$WINE" "$work/alone/ZEV.EXE" act.log \
    >out </dev/null &
zev_pid=$!
kill_on_exit "$zev_pid"
for _ in $(seq 1 300); do
    compgen -G '011593.zip.*' >/dev/null && break
    sleep 0.1
done
compgen -G '011593.zip.*' >/dev/null || fail "Ctrl-C in the archive's write: no temporary archive seen"
kill -INT "$zev_pid"
set +e
wait "$zev_pid"
rc=$?
set -e
expect_status 2 "Ctrl-C in the archive's write"
tail -n 1 out | grep -q $'^Archive program failed   > exit status 1\r$' ||
    fail "Ctrl-C in the archive's write: $(tail -n 2 out)"
{ cat act.before; note ACT.LOG "PKZIP -ex" 23:59:02 no; crlf "ACT.LOG was NOT archived: exit status 1"; } |
    expect_bytes act.log "Ctrl-C in the archive's write: log"
[ -z "$(compgen -G '011593.zip*')" ] || fail "Ctrl-C in the archive's write: left $(ls)"
