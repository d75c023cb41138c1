# Root's run on a log named by a path that a board's user could steer: an
# ACL entry that lets the user write the log's directory or one above it,
# and a link of the user's on the typed path, re-pointed while ZEV waits
# for its turn or by a racer with no wait at all. Each stops the run at
# once with "Access denied", status 1: nothing is created, appended to,
# archived or rotated, neither where the path led when it was checked nor
# where the user points it. A user is made for the test and removed after.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "the suite makes a user: root only"; exit 77; }
command -v useradd >/dev/null && command -v setpriv >/dev/null && command -v setfacl >/dev/null &&
    command -v flock >/dev/null && [ -x /usr/bin/python3 ] || { echo "no useradd, setpriv, setfacl, flock or python3"; exit 77; }
[ -n "${ZEV_PRIVATE_SHM:-}" ] || { echo "no mount namespace of its own"; exit 77; }
umask 022
chmod 755 "$work"
mkdir "$work/o"
# Everything the runs may write is on a small file system of the test's
# own, so that a run that went wrong cannot fill the machine's disk.
d=$work/d
mkdir "$d"
mount -t tmpfs -o size=16m,mode=755 tmpfs "$d"
trap 'cd /; umount "$d"; clean_up' EXIT
user=zevp$$
make_user "$user"
# As the user: a command, not a function, so that $! of one run in the
# background is the user's own process.
as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
advice_user="run ZEV as that user (crontab -u $user, or User= in the service)"
advice_board="run ZEV as the board's user (crontab -u, or User= in the service)"

# snapshot DIR: every name in it with its size, mode and time.
snapshot() { (cd "$1" && ls -la --time-style=+%s.%N | grep -v " \.\.$" | sort); }

# refused WHAT DIR LINE ARGS...: a run by root in DIR stops at once with
# LINE on standard error and changes nothing there.
refused() {
    local what=$1 dir=$2 line=$3 before
    shift 3
    before=$(snapshot "$dir")
    set +e
    (cd "$dir" && timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        "$ZEV" "$@" >"$work/o/out" 2>"$work/o/err" </dev/null)
    rc=$?
    set -e
    expect_status 1 "$what"
    mask_address "$work/o/out" | tail -n 1 | grep -qx $'Access denied in module ZEV      at address SSSS:OOOO\r' ||
        fail "$what: $(tail -n 1 "$work/o/out")"
    [ "$(cat "$work/o/err")" = "$line" ] || fail "$what: standard error: $(cat "$work/o/err")"
    [ "$(snapshot "$dir")" = "$before" ] || fail "$what: $dir changed"
}
# logs DIR: a directory of root's with a log.
logs() {
    mkdir -p "$1"
    printf 'old\r\n' >"$1/act.log"
}

# An ACL entry counts as the bits do: the user's on the log's own
# directory (root's, 0755), the user's group's on a directory above.
logs "$d/acl/logs"
setfacl -m "u:$user:rwx" "$d/acl/logs"
refused "an ACL entry of the user's on the log's directory" "$d/acl/logs" \
    "zev: $d/acl/logs: writable by $user: $advice_user" act.log /p
refused "the same, the log named by its path" "$d" \
    "zev: $d/acl/logs: writable by $user: $advice_user" acl/logs/act.log /p
setfacl -b "$d/acl/logs"
setfacl -m "g:$user:rwx" "$d/acl"
refused "an ACL entry of the user's group on a directory above" "$d/acl/logs" \
    "zev: $d/acl: writable by the group $user: $advice_board" act.log /p
# An ACL whose mask takes the write away lets no one else write.
setfacl -m "m::rx" "$d/acl"
(cd "$d/acl/logs" && timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    "$ZEV" act.log /p >"$work/o/out" 2>"$work/o/err" </dev/null) || fail "masked ACL: $(cat "$work/o/err")"
[ -f "$d/acl/logs/011593.zip" ] || fail "masked ACL: no archive"

# The user's link on the typed path: $d/home is the user's, its logs a
# link to root's directory, which resolves to a place of root's alone.
mkdir "$d/root" "$d/home" "$d/secret"
printf 'zip -q\r\n' >"$d/root/zev.cfg"
logs "$d/rootlogs"
chown "$user:$user" "$d/home"
"${as_user[@]}" ln -s "$d/rootlogs" "$d/home/logs"
# Where the user would point it: a root-only log, which root's archive
# must never show the user.
chmod 700 "$d/secret"
printf 'root only\r\n' >"$d/secret/act.log"
chmod 600 "$d/secret/act.log"
secret_before=$(snapshot "$d/secret")
rootlogs_before=$(snapshot "$d/rootlogs")
link_line="zev: $d/home: writable by $user: $advice_user"
refused "a link on the typed path in the user's directory" "$d/root" "$link_line" \
    "$d/home/logs/act.log"

# The same while the user holds the turn of root's directory: the run
# must not wait for it and then follow the link the user re-points.
# (the lock's descriptor held by the process killed after, no child's)
"${as_user[@]}" bash -c "exec 9<'$d/rootlogs' && flock 9 && exec sleep 60" &
holder=$!
kill_on_exit "$holder"
sleep 0.3
set +e
(cd "$d/root" && timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
    ZEV_TURN_WAIT_MS=20000 "$ZEV" "$d/home/logs/act.log" >"$work/o/out" 2>"$work/o/err" </dev/null) &
run=$!
set -e
sleep 1
"${as_user[@]}" ln -sfn "$d/secret" "$d/home/logs"
wait "$run" && rc=0 || rc=$?
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
ended "$holder"
expect_status 1 "the link re-pointed while the run waits for its turn"
[ "$(cat "$work/o/err")" = "$link_line" ] || fail "re-pointed while waiting: standard error: $(cat "$work/o/err")"
[ ! -e "$d/root/011593.zip" ] || fail "re-pointed while waiting: root's zip was made"

# A racer with no wait: the user flips the link, each time in one step,
# between root's directory and the root-only one.
"${as_user[@]}" ln -sfn "$d/rootlogs" "$d/home/logs"
# (one process that forks nothing, so that the machine's process ids are
# not run through and given again to other tests' processes)
"${as_user[@]}" /usr/bin/python3 -c 'import os, sys
link, temp, targets = sys.argv[1], sys.argv[2], sys.argv[3:]
while True:
    for target in targets:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        os.symlink(target, temp)
        os.rename(temp, link)' "$d/home/logs" "$d/home/t" "$d/secret" "$d/rootlogs" &
racer=$!
kill_on_exit "$racer"
for i in $(seq 10); do
    refused "a link flipped by a racer, run $i" "$d/root" "$link_line" "$d/home/logs/act.log"
done
kill "$racer"
wait "$racer" 2>/dev/null || true
ended "$racer"
[ "$(snapshot "$d/secret")" = "$secret_before" ] || fail "the root-only directory changed"
[ "$(snapshot "$d/rootlogs")" = "$rootlogs_before" ] || fail "root's log directory changed"
[ "$(cat "$d/secret/act.log")" = $'root only\r' ] || fail "the root-only log was written"

# Links of root's alone on the way lead where they led: the run works.
rm -f "$d/home/logs" "$d/home/t"
ln -s "$d/rootlogs" "$d/rootlink"
ln -s ../rootlogs "$d/root/up"
for typed in "$d/rootlink/act.log" "up/act.log" "../root/up/act.log"; do
    rm -f "$d/root/011593.zip"
    (cd "$d/root" && timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        "$ZEV" "$typed" /k >"$work/o/out" 2>"$work/o/err" </dev/null) || fail "$typed: $(cat "$work/o/err")"
    # (grep reads it all: one that stops at the first line would end unzip early)
    unzip -Z1 "$d/root/011593.zip" | grep 'act\.log$' >/dev/null || fail "$typed: the archive does not hold the log"
done
echo "root's run on a typed path: every way the user could steer it refused"
