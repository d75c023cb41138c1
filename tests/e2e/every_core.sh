# The built-in PKZIP deflates with libdeflate in blocks on every core: its
# archives read back through unzip, Python's zipfile and 7-Zip at every
# size around the blocks' edges and at every level, hold the same bytes
# whatever the number of workers, and carry the entry header libzip's own
# deflate gives. ZEV_PKZIP_WORKERS sets the number of workers (0: libzip's
# own deflate).
PKZIP_ALONE=$(realpath "$2") # the built-in PKZIP on its own
source "$(dirname "$0")/common.sh"
block=524288 # deflate_block_size

readers_accept() { # ZIP
    unzip -tq "$1" >/dev/null || fail "$1: unzip -t"
    python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$1" ||
        fail "$1: Python's zipfile"
    7z t "$1" >/dev/null || fail "$1: 7z t"
}

# Each entry's method and option bits, and its headers' fields but for the
# compressed size and the offsets.
entry_fields() { # ZIP
    python3 - "$1" <<'PY'
import struct, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
for i in archive.infolist():
    archive.fp.seek(i.header_offset)
    local = struct.unpack('<IHHHHHIIIHH', archive.fp.read(30))
    print(i.filename, i.compress_type, i.flag_bits & 6, i.flag_bits, i.create_system, i.create_version,
          i.extract_version, i.date_time, i.external_attr, i.internal_attr, i.CRC, i.file_size, i.extra,
          local[:7], local[8:])
PY
}

# A board's log, lines alike in shape and differing in their figures, now
# and then a line of noise.
awk 'BEGIN { split("SYSOP GUEST ALICE BOB CAROL", who, " "); srand(11)
    for (n = 1; n <= 60000; n++) {
        printf "%02d:%02d Node %d: %s read message #%d, %d minutes left\r\n",
            n % 24, n % 60, n % 7, who[1 + n % 5], int(rand() * 99999), int(rand() * 90)
        if (n % 50 == 0) { for (i = 0; i < 60; i++) printf "%c", 33 + int(rand() * 90); printf "\r\n" }
    } }' >"$work/text"
[ "$(stat -c %s "$work/text")" -gt $((5 * block + 17)) ] || fail "the sample log is too short"

# Every size around the blocks' edges, at every level and stored.
sizes=(0 1 $((block - 1)) $block $((block + 1)) $((2 * block)) $((5 * block + 17)))
files=()
for size in "${sizes[@]}"; do
    head -c "$size" "$work/text" >"s$size.log"
    files+=("s$size.log")
done
for row in "-e0|0|0" "-es|8|4" "-ef|8|0" "-en|8|0" "-ex|8|2"; do
    IFS='|' read -r option method bits <<<"$row"
    rm -f all.zip
    ZEV_PKZIP_WORKERS=3 "$PKZIP_ALONE" "$option" all.zip "${files[@]}" >out ||
        fail "$option: status $?: $(cat out)"
    readers_accept all.zip
    for size in "${sizes[@]}"; do
        unzip -p all.zip "S$size.LOG" | cmp -s - "s$size.log" || fail "$option: S$size.LOG does not read back"
    done
    entry_fields all.zip | awk -v m="$method" -v b="$bits" '$2 != m || $3 != b { bad = 1; print }
        END { exit bad }' >bad || fail "$option: method or option bits, expected $method and $bits: $(cat bad)"
done

# The same archive whatever the number of workers, and without the knob.
for ((i = 0; i < 12; i++)); do cat "$work/text"; done >big.log
truncate -s 6000000 big.log
rm -f one.zip
ZEV_PKZIP_WORKERS=1 "$PKZIP_ALONE" one.zip big.log >out || fail "one worker: $(cat out)"
readers_accept one.zip
for workers in 2 7 32 ""; do
    rm -f many.zip
    ZEV_PKZIP_WORKERS=$workers "$PKZIP_ALONE" many.zip big.log >out ||
        fail "workers '$workers': $(cat out)"
    cmp -s one.zip many.zip || fail "workers '$workers': not the archive one worker made"
done

# The entry as libzip's own deflate writes it, but for the deflated data:
# the same method, option bits, time, attributes and versions.
head -c 1000000 "$work/text" >mid.log
touch -d "1993-01-14 22:10:00" mid.log
chmod 640 mid.log
for option in -es -ef -en -ex; do
    rm -f own.zip workers.zip
    ZEV_PKZIP_WORKERS=0 "$PKZIP_ALONE" "$option" own.zip mid.log >out || fail "$option, libzip: $(cat out)"
    ZEV_PKZIP_WORKERS=2 "$PKZIP_ALONE" "$option" workers.zip mid.log >out || fail "$option, workers: $(cat out)"
    [ "$(entry_fields own.zip)" = "$(entry_fields workers.zip)" ] ||
        fail "$option: entry $(entry_fields workers.zip), libzip's own $(entry_fields own.zip)"
done

# Through ZEV: a large log archived on every core in the stand-in's child.
cp big.log act.log
zev_at "1993-01-15 23:59:02" act.log /k /p
expect_status 0 "a large log"
readers_accept 011593.zip
unzip -p 011593.zip ACT.LOG | cmp -s - act.log || fail "the large log does not read back"

# The local header's CRC not the central directory's: no archive of the
# log, whichever of the two a reader goes by.
cat >"$work/bin/localcrc" <<SH
#!/bin/bash
"$PKZIP_ALONE" "\$1.zip" "\$2" >/dev/null && python3 - "\$1.zip" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[14] ^= 0xFF
open(sys.argv[1], "wb").write(data)
PY
SH
chmod +x "$work/bin/localcrc"
# A log whose deflated entry is long enough to be read back in pieces.
for ((i = 0; i < 80; i++)); do cat "$work/text"; done >act.log
rm -f ./*.zip
printf 'localcrc\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 2 "a local header's CRC of its own"
[ "$(tail -n 1 out | tr -d '\r')" = \
    "Archive program failed   > cannot read 011593.zip: the local header of entry 1 gives another CRC" ] ||
    fail "a local header's CRC of its own: $(tail -n 1 out)"
rm -f zev.cfg ./*.zip

# The archive's write-back starts as it is written: the temporary file is
# sent on to the disk every few megabytes, all before its sync; a refused
# write-back costs nothing but time.
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
    head -c 10000000 /dev/urandom >noise.log
    for inject in "" "sync_file_range:error=EIO"; do
        rm -f wb.zip
        # The leak sanitizer cannot run under ptrace: off for a sanitized PKZIP.
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            strace -qq -f -o trace -e trace=openat,sync_file_range,fsync ${inject:+-e "inject=$inject"} \
            "$PKZIP_ALONE" wb.zip noise.log >out || fail "write-back '$inject': $(cat out)"
        readers_accept wb.zip
        unzip -p wb.zip NOISE.LOG | cmp -s - noise.log || fail "write-back '$inject': it does not read back"
        # The temporary file's descriptor, its write-backs and its sync, in order.
        awk '/openat\(.*"wb\.zip\.[^"]+"/ { sub(/.*= /, ""); fd = $1 }
            fd != "" && $0 ~ "sync_file_range\\(" fd "," { if (synced) late = 1; n++ }
            fd != "" && $0 ~ "fsync\\(" fd "\\)" { synced = 1 }
            END { print n + 0, synced + 0, late + 0 }' trace >seen
        read -r sent synced late <seen
        [ "$sent" -ge 2 ] && [ "$synced" = 1 ] && [ "$late" = 0 ] ||
            fail "write-back '$inject': $sent write-backs, synced $synced, after the sync $late"
    done
else
    echo "strace cannot trace here: the write-back is not checked"
fi
