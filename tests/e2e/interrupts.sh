# Ctrl-C: at the archiver, and at any moment of ZEV's own run. The log is
# never deleted without an archive that holds it.
source "$(dirname "$0")/common.sh"
original=$'a line that must not be lost\r\n'

# Ctrl-C at the terminal reaches the whole process group while the
# archiver runs: the archiver dies of it, ZEV reports it and keeps the log.
# (A background job of a script starts with SIGINT ignored: env sets it
# back, as on a terminal.)
# The mark is made by the shell itself: a Ctrl-C that found bash waiting
# for a touch that had ended well would be taken as handled by it.
cat >"$work/bin/slowzip" <<'SH'
#!/bin/bash
: >"$REC_OUT/started"
exec sleep 30
SH
chmod +x "$work/bin/slowzip"
export REC_OUT=$work
printf 'slowzip\r\n' >zev.cfg
printf '%s' "$original" >act.log
TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" setsid env --default-signal=INT "$ZEV" act.log >out </dev/null &
zev_pid=$!
await -e "$work/started" "$zev_pid" "Ctrl-C at the archiver"
kill -INT -- "-$zev_pid"
set +e
wait "$zev_pid"
rc=$?
set -e
expect_status 2 "Ctrl-C at the archiver"
tail -n 1 out | grep -qx $'Archive program failed   > killed by signal 2\r' || fail "Ctrl-C: $(tail -n 1 out)"
{ printf '%s' "$original"; note ACT.LOG slowzip 23:59:02 no; crlf "ACT.LOG was NOT archived: killed by signal 2"; } |
    expect_bytes act.log "log after Ctrl-C"

# stopped_by_sigterm WHAT ARCHIVER: SIGTERM to the ZEV at $zev_pid, which
# ends with status 2, says why in its report, on standard error and in
# the log, and deletes nothing.
stopped_by_sigterm() {
    kill -TERM "$zev_pid"
    set +e
    wait "$zev_pid"
    rc=$?
    set -e
    ended "$zev_pid"
    expect_status 2 "$1"
    tail -n 1 out | grep -qx $'Archive program failed   > stopped by signal 15\r' || fail "$1: $(tail -n 1 out)"
    [ "$(cat "$work/term.err")" = "zev: ACT.LOG: not archived: stopped by signal 15" ] ||
        fail "$1: standard error: $(cat "$work/term.err")"
    { printf '%s' "$original"; note ACT.LOG "$2" 23:59:02 no; crlf "ACT.LOG was NOT archived: stopped by signal 15"; } |
        expect_bytes act.log "log after $1"
}

# SIGTERM to ZEV alone (a scheduler's stop) while the archiver runs: the
# archiver gets it and has ended when ZEV ends; ZEV deletes nothing, the log
# and standard error say why, status 2.
cat >"$work/bin/slowterm" <<'SH'
#!/bin/bash
echo $$ >"$REC_OUT/archiver"
exec sleep 30
SH
chmod +x "$work/bin/slowterm"
printf 'slowterm\r\n' >zev.cfg
printf '%s' "$original" >act.log
rm -f "$work/archiver"
TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$ZEV" act.log >out 2>"$work/term.err" </dev/null &
zev_pid=$!
kill_on_exit "$zev_pid"
await -s "$work/archiver" "$zev_pid" "SIGTERM at the archiver"
archiver=$(cat "$work/archiver")
kill_on_exit "$archiver"
stopped_by_sigterm "SIGTERM at the archiver" slowterm
! kill -0 "$archiver" 2>/dev/null || fail "SIGTERM: the archiver runs on after ZEV"
ended "$archiver"

# Ctrl-C at many moments of a whole run with the built-in archiver.
rm -f zev.cfg
printf '%s' "$original" >"$work/original"
starts_with_original() { cmp -s -n ${#original} "$1" "$work/original"; }
for delay in 0 0.001 0.002 0.003 0.004 0.005 0.006 0.008 0.010 0.012 0.015 0.02 0.03 0.05; do
    rm -f ./*.zip act.log
    printf '%s' "$original" >act.log
    setsid env --default-signal=INT "$ZEV" act.log /p >out 2>&1 </dev/null &
    zev_pid=$!
    sleep "$delay"
    kill -INT -- "-$zev_pid" 2>/dev/null || true
    wait "$zev_pid" || true
    kept=no archived=no
    [ -f act.log ] && starts_with_original act.log && kept=yes
    for zip in ./*.zip; do
        [ -f "$zip" ] && unzip -p "$zip" ACT.LOG >entry && starts_with_original entry && archived=yes
    done
    [ "$kept" = yes ] || [ "$archived" = yes ] || fail "Ctrl-C after ${delay}s lost the log"
    ! ls | grep -q '\.zip\.' || fail "Ctrl-C after ${delay}s left a temporary file: $(ls)"
done

# Ctrl-C while the built-in archiver writes a large log: the archiver
# cancels, leaves no temporary file, and the log stays.
{ printf '%s' "$original"; head -c 20000000 /dev/urandom | base64; } >"$work/large"
for delay in 0.05 0.1 0.2; do
    rm -f ./*.zip
    cp "$work/large" act.log
    setsid env --default-signal=INT "$ZEV" act.log /p >out 2>&1 </dev/null &
    zev_pid=$!
    sleep "$delay"
    kill -INT -- "-$zev_pid" 2>/dev/null || true
    set +e
    wait "$zev_pid"
    rc=$?
    set -e
    ! ls | grep -q '\.zip\.' || fail "Ctrl-C in a large archive left a temporary file: $(ls)"
    if [ "$rc" -eq 2 ]; then
        starts_with_original act.log || fail "Ctrl-C in a large archive: the log changed"
        cmp -s -n "$(stat -c %s "$work/large")" act.log "$work/large" || fail "the large log was cut"
    fi
done

# Ctrl-C while the workers deflate a large log into an existing archive:
# the archiver stops its workers and dies of the signal, no temporary file
# is left, the old archive is as it was and the log stays.
rm -f ./*.zip
printf 'earlier\r\n' >act.log
TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /p >out </dev/null
cp 011593.zip "$work/old.zip"
{ printf '%s' "$original"; head -c 60000000 /dev/urandom | base64; } >"$work/large"
cp "$work/large" act.log
printf 'PKZIP -ex\r\n' >zev.cfg
TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" ZEV_PKZIP_WORKERS=2 \
    setsid env --default-signal=INT "$ZEV" act.log >out </dev/null &
zev_pid=$!
# Once the temporary archive has bytes, the deflated data is being written.
temp= tries=0
while [ -z "$temp" ] && [ $((tries += 1)) -le 2000 ]; do
    for file in 011593.zip.*; do [ -s "$file" ] && temp=$file; done
    [ -n "$temp" ] || sleep 0.01
done
[ -n "$temp" ] || fail "no temporary archive was written"
kill -INT -- "-$zev_pid"
set +e
wait "$zev_pid"
rc=$?
set -e
expect_status 2 "Ctrl-C in the workers' write"
tail -n 1 out | grep -qx $'Archive program failed   > killed by signal 2\r' || fail "Ctrl-C in the workers' write: $(tail -n 1 out)"
! ls | grep -q '\.zip\.' || fail "Ctrl-C in the workers' write left a temporary file: $(ls)"
cmp -s 011593.zip "$work/old.zip" || fail "Ctrl-C in the workers' write changed the old archive"
cmp -s -n "$(stat -c %s "$work/large")" act.log "$work/large" || fail "Ctrl-C in the workers' write: the log changed"

# SIGTERM while the archive is read back (the archive library held in a
# loop here, preloaded): the read ends, ZEV deletes nothing and says why,
# status 2, and no part of the read-back runs on after ZEV.
cc -shared -fPIC -O2 -o "$work/library_faults.so" "$E2E/tools/library_faults.c" -ldl ||
    fail "cannot build tools/library_faults.c"
printf '#!/bin/sh\ntar -cf "$1.tar" "$2"\n' >"$work/bin/tarit"
chmod +x "$work/bin/tarit"
printf 'tarit\r\n' >zev.cfg
rm -f ./011593* act.log
printf '%s' "$original" >act.log
LIBRARY_FAULT=loop TZ=UTC LD_PRELOAD="$FAKETIME_LIB $work/library_faults.so" FAKETIME="1993-01-15 23:59:02" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log >out 2>"$work/term.err" </dev/null &
zev_pid=$!
kill_on_exit "$zev_pid"
reader=
for _ in $(seq 1 500); do
    reader=$(pgrep -P "$zev_pid" || true)
    [ -z "$reader" ] || [ ! -e 011593.tar ] || break
    reader=
    sleep 0.02
done
[ -n "$reader" ] || fail "SIGTERM at the read-back: no read-back seen"
sleep 0.1
stopped_by_sigterm "SIGTERM at the read-back" tarit
! kill -0 "$reader" 2>/dev/null || fail "SIGTERM at the read-back: the read-back runs on after ZEV"
