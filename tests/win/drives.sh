# Logs on another drive letter: wine's D: is a directory of this test. The
# archive is made in the working directory (on Z:), the log found on D: by
# its DOS name whatever its spelling, and a drive that is not there stops
# the run before anything is written.
source "$(dirname "$0")/common.sh"
mkdir -p "$work/ddrive/LOGS"
ln -s "$work/ddrive" "$WINEPREFIX/dosdevices/d:"
printf 'PKZIP\r\n' >zev.cfg

# HOW|NAME|HOST FILE: a full name; a relative one, on D:'s current
# directory (its root), deleted by ZEV's own DEL (wine's cmd.exe finds no
# file by such a name).
for row in 'zev_at|D:\LOGS\ACT.LOG|LOGS/Act.Log' 'zev_stand_in_at|d:act.log|act.log'; do
    how=${row%%|*} row=${row#*|}
    name=${row%%|*} host=$work/ddrive/${row#*|}
    rm -f ./*.zip
    printf 'board line\r\n' >"$host"
    "$how" "1993-01-15 23:59:02" "$name"
    expect_status 0 "$name"
    shown=$(printf '%s' "$name" | tr a-z A-Z)
    tail -n 1 out | grep -qxF "Deleting                 > $shown"$'\r' || fail "$name: $(tail -n 2 out)"
    base=${shown##*[\\:]}
    { printf 'board line\r\n'; note "$shown" PKZIP 23:59:02 no; } | expect_entry 011593.zip "$base" "$name: archive"
    # The new log is where the old one was, with its spelling.
    note "$shown" PKZIP 23:59:02 no | expect_bytes "$host" "$name: new log"
    [ "$(find "$work/ddrive" -type f)" = "$host" ] || fail "$name: files on D: $(find "$work/ddrive" -type f)"
    rm "$host"
done

# No drive Q:: a relative name there has no device; nothing is written.
zev_at "1993-01-15 23:59:02" 'Q:ACT.LOG'
expect_status 1 "no drive Q:"
mask_address out | tail -n 1 | grep -qx "Device unavailable in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "no drive Q:: $(tail -n 1 out)"
