# The release zip (CPack): ZEV.EXE and PKZIP.EXE side by side with the
# README for Windows, the licence and the examples, every text in CR LF;
# unpacked anywhere, ZEV.EXE finds its PKZIP.EXE, nightly.bat runs it in
# the log's folder and ends with its exit code, and both programs carry
# the project's version ($ZEV_VERSION, from CMake) in their version
# resource.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/version_resource.sh"
[ -n "${ZEV_VERSION:-}" ] || fail "ZEV_VERSION is not set"
build=$(dirname "$ZEV")
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
top=zev-$ZEV_VERSION-win64
zip=$work/pkg/$top.zip
[ -f "$zip" ] || fail "no $zip: $(ls "$work/pkg")"
unzip -Z1 "$zip" | grep -v '/$' | sort >listing
printf "$top/%s\n" LICENSE.txt PKZIP.EXE README-WINDOWS.txt ZEV.EXE examples/nightly.bat \
    examples/zev.cfg.7zip examples/zev.cfg.infozip examples/zev.cfg.pkzip |
    expect_bytes listing "the release's files"
(cd "$work" && unzip -q "$zip")
release=$work/$top

# Every text (all but the programs): lines ended by CR LF alone, no CR
# without its LF, no NUL.
while read -r entry; do
    case $entry in *.EXE) continue ;; esac
    file=$work/$entry
    lines=$(wc -l <"$file")
    [ "$lines" -gt 0 ] || fail "$entry: empty"
    [ "$(grep -c $'\r$' "$file")" -eq "$lines" ] || fail "$entry: a line without CR LF"
    [ "$(tr -cd '\r' <"$file" | wc -c)" -eq "$lines" ] || fail "$entry: a CR without its LF"
    [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "$entry: the last line has no line end"
    [ "$(tr -d '\0' <"$file" | wc -c)" -eq "$(wc -c <"$file")" ] || fail "$entry: a NUL byte"
done <listing

# The README is Windows' own: its version, every file of the zip by its
# Windows name, the nightly task, and no Linux.
readme=$release/README-WINDOWS.txt
head -n 1 "$readme" | grep -qxF "ZEV $ZEV_VERSION for Windows"$'\r' || fail "README: $(head -n 1 "$readme")"
while read -r entry; do
    name=${entry#"$top"/}
    grep -qF "${name//\//\\}" "$readme" || fail "README does not name ${name//\//\\}"
done <listing
grep -qF "$top\\" "$readme" || fail "README does not name the folder $top"
grep -qE '^ +schtasks /create .*/tr C:\\ZEV\\nightly\.bat /sc daily ' "$readme" || fail "README: no daily schtasks line"
for word in cron systemd linux journalctl /etc/; do
    ! grep -qiF -e "$word" "$readme" || fail "README speaks of Linux: $(grep -iF -e "$word" "$readme" | head -n 1)"
done
for text in /usr/ /srv/ ./zev 'zev ' '/ is' 'is /' '$ '; do
    ! grep -qF -e "$text" "$readme" || fail "README speaks of Linux: $(grep -F -e "$text" "$readme" | head -n 1)"
done

# Both programs' version resources, as shipped (stripped), field by field,
# with the licence's own copyright line.
# The licence's own copyright line.
copyright=$(grep -m 1 '^Copyright (c) [0-9]' "$release/LICENSE.txt" | tr -d '\r')
[ -n "$copyright" ] || fail "LICENSE.txt: no copyright line"
numbers=$ZEV_VERSION
while [ "$(tr -cd . <<<"$numbers" | wc -c)" -lt 3 ]; do numbers+=.0; done
for row in 'ZEV|Activity log archiver' "PKZIP|ZEV's built-in PKZIP-compatible archiver"; do
    name=${row%%|*} description=${row#*|}
    version_resource "$release/$name.EXE" >version.got
    printf '%s\n' "FILEVERSION=$numbers" "PRODUCTVERSION=$numbers" "CompanyName=the ZEV authors" \
        "FileDescription=$description" "FileVersion=$ZEV_VERSION" "InternalName=$name" \
        "LegalCopyright=$copyright" "OriginalFilename=$name.EXE" "ProductName=ZEV" "ProductVersion=$ZEV_VERSION" |
        expect_bytes version.got "$name.EXE's version resource"
done

# Unpacked outside the build, with the ready-made zev.cfg for PKZIP.
ZEV=$release/ZEV.EXE
cp "$release/examples/zev.cfg.pkzip" zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "the unpacked ZEV.EXE"
{ printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "the unpacked ZEV.EXE: archive"

# nightly.bat as Task Scheduler runs it: from a folder of its own (as
# System32 is), with LOGDIR set at its top as the README says (a folder
# with a blank in its name, which the batch file quotes). It goes to
# the log's folder, appends ZEV's report to zev.out there, and ends with
# ZEV's exit code; without the log's folder it ends with 1 and runs
# nothing.
# nightly_at WHEN BATCH: that run, with the clock stopped at WHEN; the
# status to $rc.
nightly_at() {
    set +e
    (cd "$work/system32" && env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$1" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$WINE" cmd /C "$(winepath_of "$2")" </dev/null >"$work/console" 2>&1)
    rc=$?
    set -e
}
# with_logdir DIR < batch > batch: the batch file with LOGDIR=DIR (its
# Windows name), CR LF kept.
with_logdir() {
    local line
    while IFS= read -r line; do
        case $line in
        'set LOGDIR='*) printf 'set LOGDIR=%s\r\n' "$(winepath_of "$1")" ;;
        *) printf '%s\n' "$line" ;;
        esac
    done
}
mkdir "$work/system32" "$work/BBS LOGS"
logs="$work/BBS LOGS"
earlier=$'an earlier run\r\n'
printf '@exit /b 12\r\n' >"$logs/fails.cmd"
# WHERE|ZEV.CFG|STATUS|LAST LINE OF THE REPORT|THE LINE ON STANDARD ERROR:
# the batch file where the zip has it (ZEV.EXE in the folder above) and
# copied beside ZEV.EXE; a good run, a failing archiver, no zev.cfg (ZEV's
# own fatal stop). Standard error follows the report in zev.out.
for row in "examples|PKZIP|0|Deleting                 > ACT.LOG|" \
    "beside|fails.cmd|2|Archive program failed   > exit status 12|zev: ACT.LOG: not archived: exit status 12" \
    "beside||1|File not found in module ZEV      at address SSSS:OOOO|zev: zev.cfg: no such file in $(winepath_of "$logs")"; do
    IFS='|' read -r where cfg status last diagnosis <<<"$row"
    batch=$release/examples/nightly.bat
    [ "$where" = beside ] && batch=$release/nightly.bat
    with_logdir "$logs" <"$release/examples/nightly.bat" >"$work/nightly.tmp"
    mv "$work/nightly.tmp" "$batch"
    rm -f "$logs"/*.zip "$logs/zev.cfg"
    [ -z "$cfg" ] || printf '%s\r\n' "$cfg" >"$logs/zev.cfg"
    printf 'old\r\n' >"$logs/act.log"
    printf '%s' "$earlier" >"$logs/zev.out"
    nightly_at "1993-01-15 23:55:00" "$batch"
    what="nightly.bat $where, zev.cfg '$cfg'"
    expect_status "$status" "$what ($(cat "$work/console"))"
    [ -z "$(ls -A "$work/system32")" ] || fail "$what: made in the starting folder: $(ls -A "$work/system32")"
    head -c ${#earlier} "$logs/zev.out" | cmp -s - <(printf '%s' "$earlier") || fail "$what: zev.out not appended to"
    grep -qxF $'Source file name         > ACT.LOG\r' "$logs/zev.out" || fail "$what: zev.out: $(cat "$logs/zev.out")"
    mask_address "$logs/zev.out" >"$work/masked"
    if [ -n "$diagnosis" ]; then
        tail -n 1 "$work/masked" | grep -qxF "$diagnosis"$'\r' || fail "$what: zev.out ends $(tail -n 2 "$logs/zev.out")"
        sed -i '$d' "$work/masked"
    fi
    tail -n 1 "$work/masked" | grep -qxF "$last"$'\r' || fail "$what: zev.out ends $(tail -n 2 "$logs/zev.out")"
    case $status in
    0)
        { printf 'old\r\n'; note ACT.LOG PKZIP 23:55:00 no; } | expect_entry "$logs/011593.zip" ACT.LOG "$what: archive"
        note ACT.LOG PKZIP 23:55:00 no | expect_bytes "$logs/act.log" "$what: new log"
        ;;
    2)
        [ ! -e "$logs/011593.zip" ] || fail "$what: archived"
        { printf 'old\r\n'; note ACT.LOG "$cfg" 23:55:00 no; crlf "ACT.LOG was NOT archived: exit status 12"; } |
            expect_bytes "$logs/act.log" "$what: log"
        ;;
    1) printf 'old\r\n' | expect_bytes "$logs/act.log" "$what: log untouched" ;;
    esac
done

# zev.out in bounds: one over 1 MB becomes zev.old (replacing the one
# before) and the night's report starts a new zev.out; one of 1 MB just
# grows.
with_logdir "$logs" <"$release/examples/nightly.bat" >"$release/nightly.bat"
printf 'PKZIP\r\n' >"$logs/zev.cfg"
for size in 1000001 1000000; do
    what="nightly.bat with a zev.out of $size bytes"
    rm -f "$logs"/*.zip "$logs/zev.old"
    printf 'old\r\n' >"$logs/act.log"
    printf 'an older zev.old' >"$logs/zev.old"
    head -c "$size" /dev/zero | tr '\0' x >"$work/zev.out.before"
    cp "$work/zev.out.before" "$logs/zev.out"
    nightly_at "1993-01-15 23:55:00" "$release/nightly.bat"
    expect_status 0 "$what ($(cat "$work/console"))"
    if [ "$size" -gt 1000000 ]; then
        cmp -s "$logs/zev.old" "$work/zev.out.before" || fail "$what: zev.old is not the old zev.out"
        ! grep -q xxxxxxxx "$logs/zev.out" || fail "$what: the new zev.out holds the old one"
        grep -qxF $'Source file name         > ACT.LOG\r' "$logs/zev.out" || fail "$what: no report"
    else
        printf 'an older zev.old' | expect_bytes "$logs/zev.old" "$what: zev.old"
        cmp -s -n "$size" "$logs/zev.out" "$work/zev.out.before" || fail "$what: not appended to"
        grep -qxF $'Source file name         > ACT.LOG\r' "$logs/zev.out" || fail "$what: no report"
    fi
done

# No log's folder: status 1, no ZEV run, nothing made where it started.
with_logdir "$work/NO LOGS" <"$release/examples/nightly.bat" >"$release/nightly.bat"
nightly_at "1993-01-15 23:55:00" "$release/nightly.bat"
expect_status 1 "nightly.bat without the log's folder"
[ -z "$(ls -A "$work/system32")" ] || fail "no log's folder: made in the starting folder: $(ls -A "$work/system32")"
[ ! -e "$work/NO LOGS" ] || fail "no log's folder: it was made"
