# Real archivers, and archivers that end with status 0 but archive nothing
# or the wrong thing: the log goes only when an archive of the day that the
# archiver made holds it whole. A second run on one day never destroys the
# first one's archive.
source "$(dirname "$0")/common.sh"

# entry ARCHIVE NAME: the bytes of the entry NAME.
entry() {
    case $1 in
    *.zip) unzip -p "$1" "$2" ;;
    *.7z) 7z x -so "$1" "$2" 2>/dev/null ;;
    *) tar -xzOf "$1" "$2" ;;
    esac
}

# Real archivers, in keep and in delete mode.
# case: zev.cfg | the archive it makes | the log's name in it
real=(
    "PKZIP|011593.zip|ACT.LOG"
    "zip -q|011593.zip|act.log"
    "tar -czf|011593|act.log"
    "7z a|011593.7z|act.log"
)
for c in "${real[@]}"; do
    IFS='|' read -r archiver archive name <<<"$c"
    for keep in yes no; do
        what="$archiver, kept: $keep"
        rm -f 011593*
        printf '%s\r\n' "$archiver" >zev.cfg
        printf 'line 1\r\nline 2\r\n' >act.log
        args=(act.log)
        [ "$keep" = yes ] && args+=(/k)
        zev_at "1993-01-15 23:59:02" "${args[@]}"
        expect_status 0 "$what"
        { printf 'line 1\r\nline 2\r\n'; note ACT.LOG "$archiver" 23:59:02 "$keep"; } >expected
        entry "$archive" "$name" >got
        expect_bytes got "$what: the archived log" <expected
        if [ "$keep" = yes ]; then
            expect_bytes act.log "$what: the kept log" <expected
        else
            note ACT.LOG "$archiver" 23:59:02 no | expect_bytes act.log "$what: the new log"
        fi
    done
done

# Archivers that lie: status 0, and no archive of the log. The log stays
# whole and says why; nothing is deleted; the status is 2.
printf 'another file\r\n' >"$work/other.txt"
cat >"$work/bin/zipother" <<SH
#!/bin/bash
zip -qj "\$1.zip" "$work/other.txt"
SH
cat >"$work/bin/zippart" <<'SH'
#!/bin/bash
head -c 5 "$2" >part && zip -qjm "$1.zip" part
SH
cat >"$work/bin/wrapper" <<'SH'
#!/bin/bash
zip -q "$@" --no-such-option 2>/dev/null
echo done
SH
printf '#!/bin/bash\necho not an archive >"$1.arj"\n' >"$work/bin/arjish"
# The log whole, under a wrong CRC, which every reader refuses.
cat >"$work/bin/badcrc" <<'SH'
#!/bin/bash
zip -qj "$1.zip" "$2" && python3 - "$1.zip" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[14] ^= 0xFF                          # the local header's CRC
data[data.rfind(b"PK\x01\x02") + 16] ^= 0xFF  # the central directory's
open(sys.argv[1], "wb").write(data)
PY
SH
# The archive cut short before its central directory, as a full disk or a
# killed zip leaves it; every unzip refuses it.
cat >"$work/bin/cutzip" <<'SH'
#!/bin/bash
zip -qj "$1.zip" "$2" && python3 - "$1.zip" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(data[:data.rfind(b"PK\x01\x02")])
PY
SH
chmod +x "$work/bin/zipother" "$work/bin/zippart" "$work/bin/wrapper" "$work/bin/arjish" "$work/bin/badcrc" \
    "$work/bin/cutzip"
# case: zev.cfg | the reason
liars=(
    "true|no archive 011593 was made"
    "echo|no archive 011593 was made"
    "wrapper|no archive 011593 was made"
    "zipother|011593.zip does not hold ACT.LOG"
    "zippart|011593.zip does not hold ACT.LOG"
    "arjish|cannot read 011593.arj"
    "badcrc|cannot read 011593.zip"
    "cutzip|cannot read 011593.zip"
)
for c in "${liars[@]}"; do
    IFS='|' read -r archiver why <<<"$c"
    for keep in yes no; do
        what="$archiver, kept: $keep"
        rm -f 011593*
        printf '%s\r\n' "$archiver" >zev.cfg
        printf 'line 1\r\nline 2\r\n' >act.log
        args=(act.log)
        [ "$keep" = yes ] && args+=(/k)
        zev_at "1993-01-15 23:59:02" "${args[@]}"
        expect_status 2 "$what"
        [ "$(tail -n 1 out | tr -d '\r')" = "Archive program failed   > $why" ] ||
            fail "$what: last line $(tail -n 1 out)"
        {
            printf 'line 1\r\nline 2\r\n'
            note ACT.LOG "$archiver" 23:59:02 "$keep"
            crlf "ACT.LOG was NOT archived: $why"
        } | expect_bytes act.log "$what: the log"
        [ "$(ls -A | grep -v -e '^011593' -e '^out$' -e '^zev.cfg$' -e '^act.log$' -e '^expected$' -e '^got$')" = "" ] ||
            fail "$what: files left: $(ls -A)"
    done
done

# Two runs on one day, the same log twice and two logs: every line of both
# runs is in an archive, and the second run names the free name it used.
# case: zev.cfg | the second archive
for c in "zip -q|011593_2.zip" "7z a|011593_2.7z" "tar -czf|011593_2"; do
    IFS='|' read -r archiver second <<<"$c"
    first=${second/_2/}
    for logs in "act act" "act door"; do
        set -- $logs
        what="$archiver, $1 then $2"
        rm -f 011593* act.log door.log
        printf '%s\r\n' "$archiver" >zev.cfg
        printf '%s first run\r\n' "$1" >"$1.log"
        zev_at "1993-01-15 23:59:02" "$1.log"
        expect_status 0 "$what: the first run"
        printf '%s second run\r\n' "$2" >>"$2.log"
        zev_at "1993-01-15 23:59:30" "$2.log"
        expect_status 0 "$what: the second run"
        grep -q "^Activity log archived to > 011593_2"$'\r'"$" out ||
            fail "$what: the second report names $(grep 'archived to' out)"
        upper=$(echo "$2.log" | tr a-z A-Z)
        grep -q "^$upper archived to 011593_2 with " "$2.log" || fail "$what: the new log's note: $(head -n 1 "$2.log")"
        entry "$first" "$1.log" | grep "^$1 first run" >/dev/null || fail "$what: the first run's lines are gone"
        entry "$second" "$2.log" | grep "^$2 second run" >/dev/null || fail "$what: the second run's lines are not archived"
    done
done

# A log whose name begins with a dash is no option to the archiver: with
# 7z, -sdel would have it delete every file it archived; the archive holds
# the log, and every other file of the directory stays.
rm -f ./* 2>/dev/null || true
printf '7z a\r\n' >zev.cfg
printf 'a dashed log\r\n' >./-sdel
printf 'keep me\r\n' >other.txt
zev_at "1993-01-15 23:59:02" -sdel /k
expect_status 0 "a log named -sdel"
[ -f other.txt ] && [ -f zev.cfg ] && [ -f ./-sdel ] || fail "a log named -sdel: files gone: $(ls -A)"
7z l -ba 011593.7z | grep -q -- '-sdel$' || fail "a log named -sdel: $(7z l -ba 011593.7z)"
