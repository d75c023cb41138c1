# A board that runs as its own user: ZEV run as root gives the new log the
# old log's owner, group and mode, and the built-in PKZIP's new archive no
# permission that the log lacks, and the log's owner.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "changing owners needs root"; exit 77; }
umask 022
zev_for_others # the board's user must reach its log and ZEV

# A set-user-ID, set-group-ID or sticky bit of the old log is not given
# to the new one, which root made: the permission bits alone.
for mode in 640 600 664 6777 4755 2664 1666; do
    rm -f ./*
    printf 'old\r\n' >act.log
    chown nobody:nogroup act.log
    chmod "$mode" act.log
    zev_at "1993-01-15 23:59:02" act.log /p
    expect_status 0 "mode $mode"
    got=$(stat -c '%U:%G %a' act.log)
    expected="nobody:nogroup $(printf '%o' $((8#$mode & 8#777)))"
    [ "$got" = "$expected" ] || fail "mode $mode: the new log is $got, expected $expected"
    archive_mode=$(printf '%o' $((8#$mode & 8#644)))
    got=$(stat -c '%U:%G %a' 011593.zip)
    [ "$got" = "nobody:nogroup $archive_mode" ] || fail "mode $mode: the archive is $got, expected nobody:nogroup $archive_mode"
    # The board can go on writing its new log.
    setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'printf "board\r\n" >>act.log' ||
        fail "mode $mode: the board cannot write its new log"
done

# An archive that exists keeps its own mode and owner.
printf 'second\r\n' >>act.log
chmod 600 011593.zip
chown root:root 011593.zip
zev_at "1993-01-15 23:59:30" act.log /p
expect_status 0 "existing archive"
got=$(stat -c '%U:%G %a' 011593.zip)
[ "$got" = "root:root 600" ] || fail "existing archive: it is now $got"

# A sticky directory, and a log of another user's that ZEV's user may
# write but not remove: the delete fails, and the run says so (or, where
# it cannot see root's processes, which may write the log, it cannot tell
# whether another program writes it).
rm -f ./*
printf 'old\r\n' >act.log
chmod 666 act.log
chmod 1777 .
set +e
setpriv --reuid=nobody --regid=nogroup --clear-groups env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" \
    FAKETIME="1993-01-15 23:59:02" "$other_zev" act.log /p >"$work/nobody.out" </dev/null
rc=$?
set -e
expect_status 2 "log ZEV may not remove"
tail -n 1 "$work/nobody.out" |
    grep -qE $'^Delete failed            > .*(Permission denied|Operation not permitted|cannot be seen\\))\r$' ||
    fail "log ZEV may not remove: $(tail -n 2 "$work/nobody.out")"
{ printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; crlf "ACT.LOG was NOT deleted."; } |
    expect_bytes act.log "log ZEV may not remove"
unzip -tq 011593.zip >/dev/null || fail "log ZEV may not remove: no archive"
