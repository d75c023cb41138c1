# A board's user who plants names against ZEV: a user made for the test
# (and removed after it) owns the board's directory and plants, where ZEV
# looks, a link, a FIFO, a hard link, a trailing-dot or a capitalised twin:
# at the archive's name, at zev.cfg, at the log and at a kept name. Run by
# root, ZEV stops before anything at "Access denied"; run by the user
# itself, it never writes, runs or archives the decoy outside, never hangs
# and never dies of a signal. Root's own directory, also below /tmp, works.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "the suite makes a user: root only"; exit 77; }
command -v useradd >/dev/null && command -v setpriv >/dev/null || { echo "no useradd or setpriv"; exit 77; }
umask 022
zev_for_others
board_user=zevh$$
make_user "$board_user"
chmod 755 "$work/board"
chown "$board_user:$board_user" "$work/board"

# The decoy, outside the board's directory and the user's own (so that a
# link or a hard link to it can be made), whose first line would run the
# board's program as a zev.cfg.
cat >"$work/evil.sh" <<SH
#!/bin/sh
touch "$work/ran"
SH
chmod 755 "$work/evil.sh"
mkdir "$work/outside"
chown "$board_user:$board_user" "$work/outside"
printf '%s\r\nthe decoy: no run may read or write it\r\n' "$work/evil.sh" >"$work/outside/decoy"
chown "$board_user:$board_user" "$work/outside/decoy"
cp -p "$work/outside/decoy" "$work/decoy.before"

as_user() { setpriv --reuid="$board_user" --regid="$board_user" --clear-groups "$@"; }

# attack WHAT ZEV.CFG PLANT [SWITCH]: a board's directory with a log, the
# zev.cfg line (none when empty), and PLANT run as the user in it; then a
# run as root, which must stop at once, and a run as the user.
attack() {
    local what=$1 cfg=$2 plant=$3 switch=${4:-}
    rm -rf "$work/ran" "$work/board"/* "$work/board"/.[!.]* 2>/dev/null || true
    as_user sh -c "printf 'old\\r\\n' >act.log"
    [ -z "$cfg" ] || as_user sh -c "printf '%s\\r\\n' '$cfg' >zev.cfg"
    as_user sh -c "$plant" || fail "$what: the user could not plant it"
    local before
    before=$(ls -la --time-style=+%s.%N | grep -v " \.\.$" | sort)
    set +e
    timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        "$other_zev" act.log $switch >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    set -e
    expect_status 1 "$what, run by root"
    grep -q "^zev: $work/board: writable by $board_user: run ZEV as that user" "$work/err" ||
        fail "$what, run by root: standard error: $(cat "$work/err")"
    local after
    after=$(ls -la --time-style=+%s.%N | grep -v " \.\.$" | sort)
    [ "$after" = "$before" ] || fail "$what, run by root: the directory changed: $(diff <(echo "$before") <(echo "$after"))"
    set +e
    as_user timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        ZEV_WRITER_WAIT_MS=200 "$other_zev" act.log $switch >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    set -e
    [ "$rc" -le 2 ] || fail "$what, run by the user: exit status $rc (killed or hung): $(tail -n 1 "$work/out")"
    [ ! -e "$work/ran" ] || fail "$what: the board's program ran"
    cmp -s "$work/outside/decoy" "$work/decoy.before" || fail "$what: the decoy was written"
    [ "$(stat -c %Y "$work/outside/decoy")" = "$(stat -c %Y "$work/decoy.before")" ] ||
        fail "$what: the decoy was touched"
    local archive
    for archive in 0115*; do
        [ -f "$archive" ] && [ ! -L "$archive" ] || continue
        ! unzip -p "$archive" 2>/dev/null | grep -q 'the decoy' || fail "$what: $archive holds the decoy"
        ! tar -xOf "$archive" 2>/dev/null | grep -q 'the decoy' || fail "$what: $archive holds the decoy"
    done
    [ ! -f act.log ] || [ act.log -ef "$work/outside/decoy" ] || ! grep -q 'the decoy' act.log 2>/dev/null || fail "$what: the decoy's lines are in the log"
}

decoy=$work/outside/decoy
attacks=(
    "the archive's name, a link with a trailing dot|tar -cf|ln -s $decoy 011593."
    "the archive's name, a link in capitals|zip -q|ln -s $decoy 011593.ZIP"
    "the built-in PKZIP's archive, a link|PKZIP|ln -s $decoy 011593.zip"
    "the built-in PKZIP's archive, a FIFO|PKZIP|mkfifo 011593.zip"
    "the built-in PKZIP's archive, a hard link|PKZIP|ln $decoy 011593.zip"
    "zev.cfg, a link|PKZIP|rm zev.cfg; ln -s $decoy zev.cfg"
    "zev.cfg, a hard link|PKZIP|rm zev.cfg; ln $decoy zev.cfg"
    "zev.cfg, a FIFO|PKZIP|rm zev.cfg; mkfifo zev.cfg"
    "zev.cfg, a capitalised twin|PKZIP|printf '%s\\r\\n' $work/evil.sh >ZEV.CFG"
    "zev.cfg missing, a capitalised twin|PKZIP|rm zev.cfg; ln -s $decoy ZEV.CFG"
    "the log, a link|PKZIP|rm act.log; ln -s $decoy act.log"
    "the log, a hard link|PKZIP|rm act.log; ln $decoy act.log"
    "the log, a FIFO|PKZIP|rm act.log; mkfifo act.log"
    "the log, a capitalised twin|PKZIP|ln -s $decoy ACT.LOG"
    "a kept name, a link|PKZIP|ln -s $decoy act.log.zev-0"
    "a kept name, a hard link|PKZIP|ln $decoy act.log.zev-0"
    "a kept name, a FIFO|PKZIP|mkfifo act.log.zev-0"
)
for entry in "${attacks[@]}"; do
    IFS='|' read -r what cfg plant <<<"$entry"
    attack "$what" "$cfg" "$plant"
    attack "$what, /P" "$cfg" "$plant" /p
done

# The root refusal where the user may plant: the directory by group, and
# a sticky one open to all; a directory of root's alone, below /tmp (the
# test's own), works as ever.
printf 'old\r\n' >"$work/old"
root_run() { # DIR: a run by root there, in $rc
    set +e
    (cd "$1" && timeout 30 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        "$other_zev" act.log >"$work/out" 2>"$work/err" </dev/null)
    rc=$?
    set -e
}
mkdir "$work/group" "$work/sticky" "$work/clean"
chown "root:$board_user" "$work/group"
chmod 775 "$work/group"
chmod 1777 "$work/sticky"
for dir in group sticky clean; do
    cp "$work/old" "$work/$dir/act.log"
    printf '%s\r\n' "$work/evil.sh" >"$work/$dir/zev.cfg"
done
printf 'PKZIP\r\n' >"$work/clean/zev.cfg"
root_run "$work/group"
expect_status 1 "a directory the user's group may write"
grep -q "^zev: $work/group: writable by the group $board_user: " "$work/err" || fail "group: $(cat "$work/err")"
root_run "$work/sticky"
expect_status 1 "a sticky directory open to all"
grep -q "^zev: $work/sticky: writable by every user: " "$work/err" || fail "sticky: $(cat "$work/err")"
[ ! -e "$work/ran" ] || fail "the board's program ran as root"
root_run "$work/clean"
expect_status 0 "root's own directory below /tmp"
[ -f "$work/clean/011593.zip" ] || fail "root's own directory: no archive"
