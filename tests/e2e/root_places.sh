# Run as root, ZEV works only where no other user can plant names: the
# working directory and the log's root's alone, every directory above them
# root's (or sticky and root's, as /tmp). Anything else stops the run before
# zev.cfg is read: "Access denied", status 1, and standard error says to run
# ZEV as the board's user; nothing is run, written or made.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "the check is for root's runs"; exit 77; }
umask 022
chmod 755 "$work"
# The board's program, which a planted zev.cfg would have root run.
cat >"$work/evil.sh" <<SH
#!/bin/sh
touch "$work/ran"
SH
chmod 755 "$work/evil.sh"

# refused WHAT DIR LINE [LOG]: a run in DIR (on LOG, act.log unless given)
# stops with the line on standard error; the log and the directory are as
# they were, and the board's program did not run.
refused() {
    local what=$1 dir=$2 line=$3 log=${4:-act.log} before
    before=$(cd "$dir" && ls -la --time-style=+ | sort)
    set +e
    (cd "$dir" && env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        "$ZEV" "$log" >"$work/out" 2>"$work/err" </dev/null)
    rc=$?
    set -e
    expect_status 1 "$what"
    mask_address "$work/out" | tail -n 1 | grep -qx $'Access denied in module ZEV      at address SSSS:OOOO\r' ||
        fail "$what: $(tail -n 1 "$work/out")"
    [ "$(cat "$work/err")" = "$line" ] || fail "$what: standard error: $(cat "$work/err")"
    [ ! -e "$work/ran" ] || fail "$what: the board's program ran as root"
    [ "$(cd "$dir" && ls -la --time-style=+ | sort)" = "$before" ] || fail "$what: the directory changed"
}
# works WHAT DIR: a run there archives and rotates as ever.
works() {
    set +e
    (cd "$2" && env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        "$ZEV" act.log >"$work/out" 2>"$work/err" </dev/null)
    rc=$?
    set -e
    expect_status 0 "$1"
    [ -f "$2/011593.zip" ] || fail "$1: no archive"
}
# place DIR OWNER MODE: a board's directory with a log and a zev.cfg that
# names the board's program.
place() {
    mkdir -p "$1"
    printf 'old\r\n' >"$1/act.log"
    printf '%s\r\n' "$work/evil.sh" >"$1/zev.cfg"
    chown "$2" "$1"
    chmod "$3" "$1"
}

advice="run ZEV as the board's user (crontab -u, or User= in the service)"
place "$work/owned" nobody:nogroup 755
refused "owned by the board's user" "$work/owned" \
    "zev: $work/owned: writable by nobody: run ZEV as that user (crontab -u nobody, or User= in the service)"
place "$work/group" root:nogroup 775
refused "writable by the board's group" "$work/group" "zev: $work/group: writable by the group nogroup: $advice"
place "$work/sticky" root:root 1777
refused "sticky and open to all" "$work/sticky" "zev: $work/sticky: writable by every user: $advice"
# A directory above, of the board's: it could swap the one below.
place "$work/above/logs" root:root 755
chown nobody:nogroup "$work/above"
refused "a directory above of the board's" "$work/above/logs" \
    "zev: $work/above: writable by nobody: run ZEV as that user (crontab -u nobody, or User= in the service)"
# The log's own directory counts as the working one does.
place "$work/clean" root:root 755
place "$work/clean/theirs" nobody:nogroup 755
refused "the log's directory of the board's" "$work/clean" \
    "zev: $work/clean/theirs: writable by nobody: run ZEV as that user (crontab -u nobody, or User= in the service)" \
    theirs/act.log

# Root's alone, below the sticky /tmp: it works as ever.
printf 'PKZIP\r\n' >"$work/clean/zev.cfg"
works "root's alone, below /tmp" "$work/clean"
