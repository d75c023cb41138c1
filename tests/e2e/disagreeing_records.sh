# Archives whose own records disagree, made by an archiver that exits 0: a
# zip whose local header names another file than its central directory
# does, or whose records give other sizes or another CRC, and a zip and a
# tar with two entries named as the log. None is proof that it holds the
# log: the run ends with status 2, the log kept whole and saying why. The
# honest zips of the same log, with data descriptors, zip64's fields or
# written to a pipe, hold it.
source "$(dirname "$0")/common.sh"
command -v python3 >/dev/null || fail "python3 is missing"
# No file that a run which went wrong writes grows past 64 MiB (1 KiB
# blocks), so that it cannot fill the machine's disk.
ulimit -f 65536

# forge KIND ARCHIVE LOG: the log archived as ARCHIVE.zip (ARCHIVE.tar),
# then made to disagree as KIND says.
cat >"$work/bin/forge" <<'SH'
#!/bin/bash
exec python3 - "$@" <<'PY'
import io, struct, sys, tarfile, warnings, zipfile
kind, archive, log = sys.argv[1:]
data = open(log, "rb").read()
older = b"an older log\r\n"
if kind == "tar-twice":
    with tarfile.open(archive + ".tar", "w") as tar:
        for body in (data, older):
            entry = tarfile.TarInfo("ACT.LOG")
            entry.size = len(body)
            tar.addfile(entry, io.BytesIO(body))
    sys.exit(0)
out = io.BytesIO()
warnings.simplefilter("ignore")  # zipfile's "Duplicate name"
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("ACT.LOG", data)
    if kind == "zip-twice":
        z.writestr("ACT.LOG", older)
zip = bytearray(out.getvalue())
central = zip.rfind(b"PK\x01\x02")
if kind == "name":
    zip[30:37] = b"OLD.LOG"  # the local header's name
elif kind == "size":
    struct.pack_into("<I", zip, central + 24, len(data) + 1)  # the directory's
elif kind == "crc":
    zip[central + 16] ^= 1  # the directory's
open(archive + ".zip", "wb").write(zip)
PY
SH
# Honest zips: written to a pipe (a data descriptor after each entry's
# data), with zip64's fields too, and bsdtar's.
printf '#!/bin/bash\nzip -q - "$2" >"$1.zip"\n' >"$work/bin/piped"
printf '#!/bin/bash\nzip -q -fz - "$2" >"$1.zip"\n' >"$work/bin/piped64"
printf '#!/bin/bash\nbsdtar --format zip -cf "$1.zip" "$2"\n' >"$work/bin/bsdzip"
chmod +x "$work/bin/forge" "$work/bin/piped" "$work/bin/piped64" "$work/bin/bsdzip"

# case: zev.cfg | the reason
forged=(
    "forge name|cannot read 011593.zip: the local header of entry 1 gives another name"
    "forge size|cannot read 011593.zip: the local header of entry 1 gives another size"
    "forge crc|cannot read 011593.zip: the local header of entry 1 gives another CRC"
    "forge zip-twice|cannot read 011593.zip: two entries named ACT.LOG"
    "forge tar-twice|cannot read 011593.tar: two entries named ACT.LOG"
)
for c in "${forged[@]}"; do
    IFS='|' read -r archiver why <<<"$c"
    rm -f 011593*
    printf '%s\r\n' "$archiver" >zev.cfg
    printf 'line 1\r\nline 2\r\n' >act.log
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 2 "$archiver"
    [ "$(tail -n 1 out | tr -d '\r')" = "Archive program failed   > $why" ] ||
        fail "$archiver: last line $(tail -n 1 out)"
    {
        printf 'line 1\r\nline 2\r\n'
        note ACT.LOG "$archiver" 23:59:02 no
        crlf "ACT.LOG was NOT archived: $why"
    } | expect_bytes act.log "$archiver: the log"
done

honest=("zip -q" "zip -q -fd" "zip -q -fz" piped piped64)
! command -v bsdtar >/dev/null || honest+=(bsdzip)
for archiver in "${honest[@]}"; do
    rm -f 011593*
    printf '%s\r\n' "$archiver" >zev.cfg
    printf 'line 1\r\nline 2\r\n' >act.log
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 0 "$archiver: $(tail -n 1 out)"
    unzip -p 011593.zip act.log >got
    { printf 'line 1\r\nline 2\r\n'; note ACT.LOG "$archiver" 23:59:02 no; } |
        expect_bytes got "$archiver: the archived log"
    note ACT.LOG "$archiver" 23:59:02 no | expect_bytes act.log "$archiver: the new log"
done
