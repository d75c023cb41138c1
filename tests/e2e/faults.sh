# Faults made for real: for each, the message, the status, and the log's
# bytes before and after (only the note, or the part of it that fitted,
# may have been added; nothing is archived or deleted).
source "$(dirname "$0")/common.sh"
make_recorder
[ "$(id -u)" -eq 0 ] || { echo "the fault suite needs root (mount namespaces, tmpfs)"; exit 77; }

before=$'a line of the log\r\n'

# check_fault WHAT STATUS MESSAGE LOG [ADDED]: after a run, the last line
# is MESSAGE's fatal report, and LOG holds what it held plus ADDED.
check_fault() {
    local what=$1 status=$2 message=$3 log=$4 added=${5:-}
    expect_status "$status" "$what"
    mask_address out | tail -n 1 >last
    printf '%s in module ZEV      at address SSSS:OOOO\r\n' "$message" | expect_bytes last "$what: message"
    if [ -n "$log" ]; then
        { printf '%s' "$before"; printf '%s' "$added"; } | expect_bytes "$log" "$what: log bytes"
    fi
    [ ! -e "$work/rec.args" ] || fail "$what: a command ran"
    [ -z "$(ls | grep -i '\.zip$')" ] || fail "$what: something was archived"
}

# fault WHAT STATUS MESSAGE ARGS...: a run on a log holding $before.
fault() {
    local what=$1 status=$2 message=$3
    shift 3
    printf '%s' "$before" >act.log
    zev_at "1993-01-15 23:59:02" "$@"
    check_fault "$what" "$status" "$message" act.log
}

printf 'rec\r\n' >zev.cfg
fault "empty name" 1 "Bad file name or number" /k
fault "missing directory" 1 "Path not found" 'nodir\act.log'
fault "second dot" 1 "Bad file name" act.log.bak
fault "two dots" 1 "Bad file name" a..b
fault "leading dot" 1 "Bad file name" .log
fault "long base before a dot" 1 "Bad file name" activityl.og
fault "above the root" 1 "Bad file name" '..\..\..\..\act.log'
fault "over 129 bytes" 1 "Bad file name" "$(printf 'abcdefgh\\%.0s' $(seq 1 14))act.log"
for c in '<' '>' '|' '+' '=' ',' ';' '[' ']' '*' '?' '"' ':'; do
    fault "character $c" 1 "Bad file name" "act${c}x.log"
done
fault "relative on another drive" 1 "Device unavailable" 'd:act.log'
fault "absolute on another drive" 1 "File not found" 'd:\act.log'
rm -f zev.cfg
fault "missing zev.cfg" 1 "File not found" act.log
printf 'rec\r\n' >zev.cfg

printf '%s' "$before" >act.log
chmod 444 act.log
zev_at "1993-01-15 23:59:02" act.log
check_fault "read-only log" 1 "Path/File access error" act.log
chmod 644 act.log

mkdir dir.log
zev_at "1993-01-15 23:59:02" dir.log
check_fault "directory as log" 1 "Path/File access error" ""
rmdir dir.log

# A board holds the log open and locked (an fcntl lock) while ZEV runs.
printf '%s' "$before" >act.log
"$BOARD" lock act.log "$work/locked" &
holder=$!
kill_on_exit "$holder"
await -e "$work/locked" "$holder" "the locking board"
zev_at "1993-01-15 23:59:02" act.log
kill "$holder"
wait "$holder" 2>/dev/null || true
check_fault "locked log" 1 "Permission denied" act.log

# The working directory removed under ZEV: a relative name is not looked
# for anywhere else.
mkdir gone
set +e
(cd gone && rmdir ../gone && exec "$ZEV" act.log /p) >out </dev/null
rc=$?
set -e
check_fault "removed working directory" 1 "Path not found" ""
[ ! -e /act.log ] || fail "removed working directory: a log was made in /"

# A character device is no log: nothing is written to it.
zev_at "1993-01-15 23:59:02" /dev/full
check_fault "device as log" 1 "Path/File access error" ""

# A full disk: a tiny tmpfs in a private mount namespace. The log's last
# page has room for part of the note only; a second log has none at all.
# Either way no part of a note, which would claim an archive, is left.
cat >"$work/full_disk.sh" <<'SH'
set -euo pipefail
cd "$1"
mkdir disk
mount -t tmpfs -o size=64k,mode=755 tmpfs disk
cd disk
head -c 4000 /dev/zero | tr '\0' 'x' >part.log
head -c 4096 /dev/zero | tr '\0' 'y' >none.log
dd if=/dev/zero of=filler bs=4096 2>/dev/null || true
shift
for log in part.log none.log; do
    cp "$log" "../$log.before"
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$@" "$log" /p >"../$log.out" </dev/null
    echo $? >"../$log.rc"
    set -e
    cp "$log" "../$log.after"
done
ls >../listing
SH
FAKETIME_LIB=$FAKETIME_LIB unshare --mount --propagation private bash "$work/full_disk.sh" "$PWD" "$ZEV" ||
    fail "cannot make a full disk in a private mount namespace as root"
for log in part.log none.log; do
    rc=$(cat "$log.rc")
    cp "$log.out" out
    before=$(cat "$log.before")
    name=$(echo "$log" | tr a-z A-Z)
    check_fault "full disk ($log)" 1 "Disk full" "$log.after" ""
done
grep -qx filler listing || fail "the disk was not filled"
