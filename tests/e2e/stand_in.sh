# The built-in PKZIP: a real zip archive named for the day, holding the log
# with its note; a second run on the same day keeps both logs.
source "$(dirname "$0")/common.sh"

printf 'first day\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log /p
expect_status 0 "first run"
[ -f 011593.zip ] || fail "no 011593.zip"
unzip -tq 011593.zip >/dev/null || fail "the archive does not test clean"
unzip -p 011593.zip ACT.LOG >entry
{ printf 'first day\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_bytes entry "archived log"
note ACT.LOG PKZIP 23:59:02 no | expect_bytes act.log "new log"

printf 'later\r\n' >>act.log
cp act.log second
zev_at "1993-01-15 23:59:30" act.log /p
expect_status 0 "second run"
unzip -Z1 011593.zip | tr '\n' ' ' | grep -qx 'ACT.LOG ACT~2.LOG ' || fail "entries: $(unzip -Z1 011593.zip)"
unzip -p 011593.zip ACT.LOG | cmp -s - entry || fail "the first log was replaced"
unzip -p 011593.zip 'ACT~2.LOG' >entry2
{ cat second; note ACT.LOG PKZIP 23:59:30 no; } | expect_bytes entry2 "second archived log"

# A day's zip where another archiver put a log of that name, in another
# case or in a folder: the built-in PKZIP's entry takes the next free name,
# so that the zip holds no two entries named as the log (on a DOS disk,
# one would overwrite the other).
for earlier in act.log logs/ACT.LOG; do
    rm -f 011693.zip
    python3 -c 'import sys, zipfile; zipfile.ZipFile("011693.zip", "w").writestr(sys.argv[1], "earlier\r\n")' "$earlier"
    zev_at "1993-01-16 23:59:02" act.log /p /k
    expect_status 0 "a day's zip holding $earlier: $(tail -n 1 out)"
    [ "$(unzip -Z1 011693.zip | tr '\n' ' ')" = "$earlier ACT~2.LOG " ] ||
        fail "a day's zip holding $earlier: entries $(unzip -Z1 011693.zip)"
done
rm -f 011693.zip

# A name beyond ASCII, twice in a day: the second entry's base is cut for
# its ~2 at a character's start, and both are stored with the UTF-8 flag.
printf 'first\r\n' >caféé.log
zev_at "1995-03-01 10:00:00" caféé.log /p /k
zev_at "1995-03-01 10:00:30" caféé.log /p /k
expect_status 0 "a second run of caféé.log"
[ "$(zip_entries 030195.zip)" = "$(printf 'utf8 CAFéé.LOG\nutf8 CAFé~2.LOG')" ] ||
    fail "a second run of caféé.log: entries $(zip_entries 030195.zip)"
rm -f caféé.log 030195.zip

# Storing with -e0, and an archive name that has an extension.
printf 'stored\r\n' >act.log
printf 'PKZIP -e0\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "pkzip -e0"
unzip -Z -v 011593.zip 'ACT~3.LOG' | grep 'compression method: *none (stored)' >/dev/null || fail "-e0 did not store"

# A broken archive is left as it was, and the log is kept.
printf 'not a zip' >011594.zip
cp 011594.zip broken
printf 'log\r\n' >act.log
zev_at "1994-01-15 10:00:00" act.log /p
expect_status 2 "broken archive"
cmp -s 011594.zip broken || fail "the broken archive was changed"
grep -q "Archive program failed   > exit status 1" out || fail "no failure line: $(cat out)"
[ -f act.log ] || fail "the log was deleted"

# The compression levels, seen in the entry's option bits (bits 1 and 2 of
# the general purpose flags: normal 0, maximum 2, fast 4), and the entry
# still reads back whole.
flags_of_first_entry() { od -An -tu2 -j6 -N2 "$1" | tr -d ' '; }
# A board's log: lines alike in shape, differing in their figures.
seq 1 20000 | awk 'BEGIN { split("SYSOP GUEST ALICE BOB CAROL", who, " "); srand(7) }
    { printf "%02d:%02d Node %d: %s logged on at %d baud, %d minutes left\r\n",
        $1 % 24, $1 % 60, $1 % 7, who[1 + $1 % 5], 2400 * (1 + $1 % 4), int(rand() * 90) }' >"$work/text"
for row in "|0" "-en|0" "-ex|2" "-es|4" "-ef|0"; do
    option=${row%%|*} bits=${row#*|}
    rm -f ./*.zip
    cp "$work/text" act.log
    printf 'PKZIP %s\r\n' "$option" >zev.cfg
    zev_at "1993-01-15 23:59:02" act.log /k
    expect_status 0 "level '$option'"
    [ $(($(flags_of_first_entry 011593.zip) & 6)) -eq "$bits" ] ||
        fail "level '$option': option bits $(($(flags_of_first_entry 011593.zip) & 6)), expected $bits"
    unzip -p 011593.zip ACT.LOG >"$work/entry"
    cmp -s -n "$(stat -c %s "$work/text")" "$work/entry" "$work/text" ||
        fail "level '$option': the entry does not read back"
done
# The default is the normal level, not the slowest: smaller than fast, larger than maximum.
sizes=()
for option in -es "" -ex; do
    rm -f ./*.zip
    cp "$work/text" act.log
    printf 'PKZIP %s\r\n' "$option" >zev.cfg
    zev_at "1993-01-15 23:59:02" act.log /k
    sizes+=("$(stat -c %s 011593.zip)")
done
[ "${sizes[0]}" -gt "${sizes[1]}" ] && [ "${sizes[1]}" -gt "${sizes[2]}" ] || fail "level sizes ${sizes[*]}"

# A name beyond ASCII: valid UTF-8 is stored with the zip format's UTF-8
# flag (bit 11); other bytes as code page 437, without it.
rm -f ./*.zip zev.cfg
for row in "büro.log|BüRO.LOG|2048" $'b\x81ro.log|B\x81RO.LOG|0'; do
    IFS='|' read -r log entry flag <<<"$row"
    rm -f ./*.zip
    printf 'x\r\n' >"$log"
    zev_at "1993-01-15 23:59:02" "$log" /p
    expect_status 0 "name $entry"
    [ $(($(flags_of_first_entry 011593.zip) & 2048)) -eq "$flag" ] || fail "name $entry: flags $(flags_of_first_entry 011593.zip)"
    unzip -tq 011593.zip >/dev/null || fail "name $entry: the archive does not test clean"
done

# What a built-in PKZIP killed while it wrote left, its temporary file of
# the day's archive, goes with the next run's write; files of another
# shape stay, and so does a second name of another file.
rm -f ./*
printf 'log\r\n' >act.log
printf 'half an archive' >011593.zip.Ab12Cd
printf 'mine' >011593.zip.notes
printf 'theirs' >"$work/theirs"
ln "$work/theirs" 011593.zip.Zz99Yy
zev_at "1993-01-15 23:59:02" act.log /p /k
expect_status 0 "a killed run's temporary file"
[ ! -e 011593.zip.Ab12Cd ] || fail "a killed run's temporary file is still there"
[ -e 011593.zip.notes ] && [ -e 011593.zip.Zz99Yy ] || fail "a killed run's temporary file: $(ls)"
[ -z "$(ls | grep -E '^011593\.zip\.[A-Za-z0-9]{6}$' | grep -v Zz99Yy)" ] || fail "temporary files left: $(ls)"
