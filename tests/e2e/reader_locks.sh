# A lock holds up a run only when its holder may change what it locks.
# Users made for the test (and removed after it): a reader, who may only
# read the board's directory and its 0644 log; the board's own user; and a
# writer, whom ACL entries let write them. Each takes a lock, flock on the
# directory or a POSIX or OFD read lock on the log, and root's run (in a
# directory of root's) or the board's own run follows: a reader's lock is
# named on standard error and the run archives and rotates the log; a lock
# of a user who may write holds the run up as ever, and so does one whose
# holder cannot be told.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "the suite makes users: root only"; exit 77; }
for tool in useradd setpriv setfacl /usr/bin/python3 unshare; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done
umask 022
# No file that a run which went wrong writes grows past 64 MiB (1 KiB
# blocks), so that it cannot fill the machine's disk.
ulimit -f 65536
zev_for_others
reader=zevr$$ board_user=zevb$$ writer=zevw$$
for user in "$reader" "$board_user" "$writer"; do make_user "$user"; done

# The two boards: root's, and one owned by the board's user. The writer
# may write the board's directory, and each log, by an ACL entry.
mkdir "$work/root"
chown "$board_user:$board_user" "$work/board"
setfacl -m "u:$writer:rwx" "$work/board"

fresh_board() { # DIR OWNER: the log, 0644 but for the writer's entry, and zev.cfg
    rm -rf "${1:?}"/*
    printf 'old\r\n' >"$1/act.log"
    printf 'PKZIP\r\n' >"$1/zev.cfg"
    chown "$2:$2" "$1/act.log" "$1/zev.cfg"
    chmod 644 "$1/act.log"
    setfacl -m "u:$writer:rw" "$1/act.log"
}

# hold KIND USER PATH: USER holds a lock on PATH until killed (flock, the
# turn's kind, on a directory, also as "fork-flock": taken by a process
# that is gone, its child keeping it; a POSIX or OFD read lock on a file),
# taken through a descriptor for reading alone; the holder's pid in $holder.
hold() {
    rm -f "$work/locked"
    setpriv --reuid="$2" --regid="$2" --clear-groups /usr/bin/python3 -c 'import fcntl, os, struct, sys, time
kind, path = sys.argv[1:]
fd = os.open(path, os.O_RDONLY)
if kind.endswith("flock"):
    fcntl.flock(fd, fcntl.LOCK_EX)
elif kind == "posix":
    fcntl.lockf(fd, fcntl.LOCK_SH)
else:  # F_OFD_SETLK
    fcntl.fcntl(fd, 37, struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0))
told, tell = os.pipe()
if kind == "fork-flock" and os.fork() != 0:
    os.read(told, 1)  # the child has said who it is
    os._exit(0)
print(os.getpid(), flush=True)
os.write(tell, b".")
time.sleep(600)' "$1" "$3" >"$work/locked" &
    local taker=$!
    kill_on_exit "$taker"
    await -s "$work/locked" "$taker" "the $1 lock of $2"
    holder=$(cat "$work/locked")
    [ "$holder" = "$taker" ] || {
        wait "$taker"
        ended "$taker"
        kill_on_exit "$holder"
    }
}

# Ends the holder, and waits until it is gone (a forked one is no child of
# this shell's), so that the next case meets no lock of it.
let_go() {
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    timeout 10 tail --pid="$holder" -f /dev/null || fail "the holder $holder did not end"
    ended "$holder"
}

# run_zev USER DIR PROC: USER's run in DIR, with /proc as it is ("seen"),
# mounted to hide other users' processes ("hidepid"), with /proc/locks
# showing no lock ("unlisted", as for a lock held from another machine),
# or missing ("none").
run_zev() {
    local user=$1 dir=$2 proc=$3 mount=true
    [ "$proc" = hidepid ] && mount="mount -t proc -o hidepid=2 proc /proc"
    [ "$proc" = unlisted ] && mount="mount --bind /dev/null /proc/locks"
    [ "$proc" = none ] && mount="mount -t tmpfs none /proc"
    # A sanitized ZEV's leak check at its end, run as the board's user, now
    # and then aborts in the C library ("The futex facility returned an
    # unexpected error code"; none in 300 runs without it): off there.
    local leaks=
    [ "$user" = root ] || leaks=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    set +e
    (cd "$dir" && unshare --mount --propagation private sh -c "$mount && exec \"\$@\"" sh \
        setpriv --reuid="$user" --regid="$user" --clear-groups timeout 120 \
        env ZEV_TURN_WAIT_MS=300 TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 ${leaks:+ASAN_OPTIONS="$leaks"} "$other_zev" act.log \
        >"$work/out" 2>"$work/err" </dev/null)
    rc=$?
    set -e
}

# Each case: the run's user, whose lock, its kind, how /proc is, and
# whether the run goes on.
declare -A users=([root]=root [board]=$board_user [reader]=$reader [writer]=$writer)
cases=(
    "root|reader|flock|seen|goes"
    "root|reader|posix|seen|goes"
    "root|reader|ofd|seen|goes"
    "root|reader|fork-flock|seen|goes"
    "root|root|fork-flock|seen|held"
    "root|root|flock|seen|held"
    "root|writer|posix|seen|held"
    "root|writer|ofd|seen|held"
    "board|reader|flock|seen|goes"
    "board|reader|posix|seen|goes"
    # The reader's descriptors are not the board's to look into, nor are
    # root's processes, any of which may hold an OFD lock, or a flock whose
    # taker is gone.
    "board|reader|ofd|seen|held"
    "board|reader|fork-flock|seen|held"
    "board|board|flock|seen|held"
    "board|board|posix|seen|held"
    "board|writer|flock|seen|held"
    "board|writer|posix|seen|held"
    "board|reader|flock|hidepid|held"
    "board|reader|posix|hidepid|held"
    "root|reader|flock|unlisted|held"
    "root|reader|posix|unlisted|held"
    "board|reader|flock|none|held"
    "board|reader|posix|none|held"
)
# The address sanitizer cannot start without /proc.
asan=no
! readelf -d "$ZEV" 2>/dev/null | grep libasan >/dev/null || asan=yes
for entry in "${cases[@]}"; do
    IFS='|' read -r runner whose kind proc outcome <<<"$entry"
    [ "$proc:$asan" != none:yes ] || continue
    what="$runner's run, the $whose's $kind lock, /proc $proc"
    dir=$work/board
    [ "$runner" = root ] && dir=$work/root
    fresh_board "$dir" "${users[$runner]}"
    locked=$dir/act.log
    [[ "$kind" == *flock ]] && locked=$dir
    hold "$kind" "${users[$whose]}" "$locked"
    run_zev "${users[$runner]}" "$dir" "$proc"
    let_go
    if [ "$outcome" = goes ]; then
        expect_status 0 "$what"
        # The holder by its command's name, whatever python3 is here.
        named="(pid $holder) of $reader, who may only read it"
        if [[ "$kind" == *flock ]]; then
            [[ "$(cat "$work/err")" == "zev: $dir: its turn is held by "*" $named: the run takes its spare turn (.zev-turn) instead" ]] ||
                fail "$what: standard error: $(cat "$work/err")"
        else
            [[ "$(cat "$work/err")" == "zev: act.log: locked by "*" $named: the note goes in all the same" ]] ||
                fail "$what: standard error: $(cat "$work/err")"
        fi
        unzip -p "$dir/011593.zip" ACT.LOG >"$work/entry" && cmp -s -n 5 "$work/entry" <(printf 'old\r\n') ||
            fail "$what: the archive does not hold the old log"
        [ ! -e "$dir/.zev-turn" ] || fail "$what: the spare turn's file was left"
        head -n 1 "$dir/act.log" | grep -q '^ACT.LOG archived to 011593 with PKZIP ' ||
            fail "$what: the log was not rotated: $(head -c 80 "$dir/act.log")"
    else
        expect_status 1 "$what"
        [ "$(mask_address "$work/out" | tail -n 1)" = $'Permission denied in module ZEV      at address SSSS:OOOO\r' ] ||
            fail "$what: $(tail -n 1 "$work/out")"
        if [[ "$kind" == *flock ]]; then
            grep -q "^zev: $dir: its turn was held for 300 ms by another ZEV run, or by a lock on the directory" "$work/err" ||
                fail "$what: standard error: $(cat "$work/err")"
        else
            [ "$(cat "$work/err")" = "zev: act.log: locked by another program" ] ||
                fail "$what: standard error: $(cat "$work/err")"
        fi
        printf 'old\r\n' | expect_bytes "$dir/act.log" "$what: the log"
        [ ! -e "$dir/011593.zip" ] || fail "$what: an archive was made"
    fi
done

# Two runs of root's beside a reader's lock on the turn still take turns,
# by the spare one: the second's archiver starts only once the first's has
# ended, and the spare turn's file is gone after them.
fresh_board "$work/root" root
printf 'old\r\n' >"$work/root/two.log"
cat >"$work/bin/slowzip" <<SH
#!/bin/sh
echo "start \$2" >>"$work/order"
sleep 1
echo "end \$2" >>"$work/order"
exec zip -q "\$@"
SH
chmod 755 "$work/bin/slowzip"
printf 'slowzip\r\n' >"$work/root/zev.cfg"
rm -f "$work/order"
hold flock "$reader" "$work/root"
side_run() { # LOG: root's run on LOG in its directory, its status in $work/LOG.rc
    (cd "$work/root" && env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        ZEV_TURN_WAIT_MS=20000 "$ZEV" "$1" >"$work/$1.out" 2>"$work/$1.err" </dev/null
    echo $? >"$work/$1.rc")
}
side_run act.log &
first=$!
sleep 0.3
side_run two.log &
second=$!
wait "$first" "$second"
let_go
for log in act.log two.log; do
    [ "$(cat "$work/$log.rc")" = 0 ] || fail "two runs beside a reader's lock: $log: status $(cat "$work/$log.rc"): $(cat "$work/$log.err")"
done
order=$(tr '\n' ' ' <"$work/order")
[ "$order" = "start act.log end act.log start two.log end two.log " ] ||
    fail "two runs beside a reader's lock worked at once: $order"
[ ! -e "$work/root/.zev-turn" ] || fail "two runs beside a reader's lock: the spare turn's file was left"
