# Names planted where the archive is made: a name that merely answers to
# the day's archive (a trailing dot, other capitals, a DOS shape) counts as
# taken, and the archiver gets the very word ZEV made, never the planted
# name: a link there never leads an archiver to a file outside. The decoy
# outside the directory stays byte for byte; every run archives the log.
source "$(dirname "$0")/common.sh"
printf 'decoy, outside the board\r\n' >"$work/decoy"
cp "$work/decoy" "$work/decoy.before"
mkdir "$work/elsewhere"

# planted WHAT ARCHIVER NAME MAKE: NAME made by MAKE beside the log, then a
# run with ARCHIVER; the archive it reports must be a new name and hold
# the log, and nothing outside changes.
planted() {
    local what=$1 archiver=$2 name=$3 make=$4 used
    rm -rf ./* "$work/elsewhere"/*
    printf '%s\r\n' "$archiver" >zev.cfg
    printf 'old\r\n' >act.log
    (eval "$make")
    local planted_was
    planted_was=$(stat -c '%F %s %Y' "$name"; readlink "$name" || true)
    zev_at "1993-01-15 23:59:02" act.log /k
    expect_status 0 "$what"
    used=$(grep '^Activity log archived to > ' out | tr -d '\r' | sed 's/.*> //')
    [ "$used" = 011593_2 ] || fail "$what: archived to $used, expected 011593_2 (011593 is taken by $name)"
    cmp -s "$work/decoy" "$work/decoy.before" || fail "$what: the decoy outside was written"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "$what: a file was made elsewhere: $(ls "$work/elsewhere")"
    [ "$(stat -c '%F %s %Y' "$name"; readlink "$name" || true)" = "$planted_was" ] || fail "$what: $name changed"
}
for archiver in "tar -cf" "zip -q"; do
    planted "$archiver, a link 011593. to a file outside" "$archiver" 011593. "ln -s '$work/decoy' 011593."
    planted "$archiver, a link 011593. to a directory outside" "$archiver" 011593. \
        "ln -s '$work/elsewhere' 011593."
    planted "$archiver, a link 011593.ZIP" "$archiver" 011593.ZIP "ln -s '$work/decoy' 011593.ZIP"
    planted "$archiver, a file 011593." "$archiver" 011593. "printf 'x' >011593."
done
# The last run's archive (zip's) holds the log.
[ "$(unzip -Z1 011593_2.zip)" = act.log ] || fail "the last run's archive: $(unzip -Z1 011593_2.zip)"

# The built-in PKZIP's archive planted as a link, a FIFO or a second name
# of a zip outside: refused (never a hang), the zip outside neither read
# into the new archive nor written, and the log says it was not archived.
mkdir -m 700 "$work/private"
printf 'secret\r\n' >"$work/private/secret.txt"
(cd "$work/private" && zip -q secret.zip secret.txt)
cp "$work/private/secret.zip" "$work/secret.before"
refused_archive() { # WHAT MAKE
    rm -rf ./*
    printf 'old\r\n' >act.log
    (eval "$2")
    set +e
    timeout 20 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log /p /k >out 2>err </dev/null
    rc=$?
    set -e
    expect_status 2 "$1"
    grep -q '^PKZIP: 011593.zip is not a plain file' out || fail "$1: $(tail -n 3 out)"
    grep -q '^Archive program failed   > ' out || fail "$1: $(tail -n 1 out)"
    grep -q '^ACT.LOG was NOT archived: ' act.log || fail "$1: the log does not say so"
    cmp -s "$work/private/secret.zip" "$work/secret.before" || fail "$1: the zip outside changed"
    [ ! -f 011593.zip ] || [ -L 011593.zip ] || [ "$(stat -c %h 011593.zip)" -gt 1 ] ||
        fail "$1: an archive was made: $(ls -l)"
}
refused_archive "a link 011593.zip" "ln -s '$work/private/secret.zip' 011593.zip"
refused_archive "a FIFO 011593.zip" "mkfifo 011593.zip"
refused_archive "a hard link 011593.zip" "ln '$work/private/secret.zip' 011593.zip"

# Kept files that no run of ZEV's made: one with holes (64 MiB, none of it
# on the disk), one of another user's. Each is left where it is and said
# on standard error; nothing of it reaches the log, and the run goes on.
rm -rf ./*
printf 'PKZIP\r\n' >zev.cfg
kept_planted() { # WHAT MAKE LINE
    rm -f act.log* 011593*
    printf 'old\r\n' >act.log
    (eval "$2")
    cp act.log.zev-0 "$work/kept.before"
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /k >out 2>err </dev/null
    rc=$?
    set -e
    expect_status 0 "$1"
    [ "$(cat err)" = "$3" ] || fail "$1: standard error: $(cat err)"
    [ "$(stat -c %s act.log)" -lt 4096 ] || fail "$1: the log grew to $(stat -c %s act.log) bytes"
    cmp -s act.log.zev-0 "$work/kept.before" || fail "$1: the kept file changed"
}
kept_planted "a sparse kept file" "truncate -s 64M act.log.zev-0" \
    "zev: act.log.zev-0: left alone: sparse (67108864 bytes not on the disk), no kept file of ZEV's"
if [ "$(id -u)" -eq 0 ]; then
    kept_planted "another user's kept file" "printf 'theirs\r\n' >act.log.zev-0; chown nobody act.log.zev-0" \
        "zev: act.log.zev-0: left alone: not the log owner's, no kept file of ZEV's"
fi

# The log swapped for a link to a secret the moment its note is written
# (an inotify racer): the built-in PKZIP archives the file the note went
# into, never the secret, and nothing is written into the secret.
cc -O2 -o "$work/swap_racer" "$E2E/tools/swap_racer.c" || fail "cannot build tools/swap_racer.c"
printf 'secret, outside the board\r\n' >"$work/secret"
rm -f zev.cfg
for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf ./* "$work/ready"
    printf 'old\r\n' >act.log
    ln -s "$work/secret" swap
    "$work/swap_racer" act.log swap "$work/ready" &
    racer=$!
    kill_on_exit "$racer"
    await -e "$work/ready" "$racer" "swap $try"
    zev_at "1993-01-15 23:59:02" act.log /p
    wait "$racer" || fail "swap $try: the racer failed"
    ended "$racer"
    [ -e swap ] && fail "swap $try: the log was not swapped"
    ! unzip -p 011593.zip 2>/dev/null | grep -q secret || fail "swap $try: the archive holds the secret"
    unzip -p 011593.zip ACT.LOG 2>/dev/null | grep -q '^old' || fail "swap $try: the archive does not hold the log"
    [ "$(cat "$work/secret")" = $'secret, outside the board\r' ] || fail "swap $try: the secret changed"
    [ -z "$(ls | grep 'zev-')" ] || fail "swap $try: left: $(ls -l | grep 'zev-')"
done
