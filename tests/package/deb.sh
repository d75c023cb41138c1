# The .deb: lintian without an error or a warning, Debian's layout and
# modes, a stripped and hardened program that runs, and one version in the
# package, its changelogs and the manual page.
source "$(dirname "$0")/common.sh"
build=$1 source=$2 version=$3

# A umask that hides nothing: the package's modes must not come from it.
(umask 077 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.out" 2>&1) ||
    { cat "$tmp/cpack.out" >&2; fail "cpack"; }
deb=$tmp/out/zev_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$tmp/out")"

echo "lintian $(lintian --version):"
lintian --tag-display-limit 0 --display-info --pedantic --fail-on error,warning "$deb" ||
    fail "lintian found an error or a warning"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zev ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
for lib in libc6 libstdc++6 libzip4 libtinfo6 libarchive13; do
    field Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done

{
    echo "-rwxr-xr-x root/root ./usr/bin/zev"
    echo "-rw-r--r-- root/root ./usr/share/man/man1/zev.1.gz"
    for f in README.md CHANGELOG.md copyright changelog.gz; do
        echo "-rw-r--r-- root/root ./usr/share/doc/zev/$f"
    done
    # Every example but the batch file, which is for Windows alone.
    for f in "$source"/examples/*; do
        case $f in *.bat) continue ;; esac
        echo "-rw-r--r-- root/root ./usr/share/doc/zev/examples/${f##*/}"
    done
    for d in usr usr/bin usr/share usr/share/doc usr/share/doc/zev usr/share/doc/zev/examples \
        usr/share/man usr/share/man/man1; do
        echo "drwxr-xr-x root/root ./$d/"
    done
} | sort -k3 >"$tmp/expected"
dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' | sort -k3 >"$tmp/got"
diff -u "$tmp/expected" "$tmp/got" >&2 || fail "package contents"

root=$tmp/root
dpkg-deb --extract "$deb" "$root"
zev=$root/usr/bin/zev
sections=$(readelf --section-headers --wide "$zev")
for s in .symtab .debug_info .comment; do
    ! grep -qF " $s " <<<"$sections" || fail "the program keeps $s"
done
readelf --file-header "$zev" | grep 'Type: *DYN' >/dev/null || fail "not a position-independent executable"
readelf --program-headers "$zev" | grep GNU_RELRO >/dev/null || fail "no RELRO"
readelf --dynamic "$zev" | grep 'FLAGS.*BIND_NOW' >/dev/null || fail "no BIND_NOW"
symbols=$(nm --dynamic "$zev")
grep -q ' __stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -qE ' __[a-z]+_chk' <<<"$symbols" || fail "no fortified calls"
expect_runs "$zev"

zcat "$root/usr/share/man/man1/zev.1.gz" | cmp -s - "$source/doc/zev.1" || fail "manual page differs"
grep -q "^\.TH ZEV 1 .*\"ZEV $version\"" "$source/doc/zev.1" || fail "manual page is not for $version"
zcat "$root/usr/share/doc/zev/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog --file "$tmp/changelog" --show-field Version)" = "$version" ] ||
    fail "Debian changelog is not for $version"
[ "$(grep -m1 '^## ' "$source/CHANGELOG.md" | cut -d' ' -f2)" = "$version" ] ||
    fail "CHANGELOG.md does not start with $version"

# Debian's machine-readable format, parsed strictly, with the licence's
# text as LICENSE has it.
/usr/bin/python3 - "$root/usr/share/doc/zev/copyright" "$source/LICENSE" <<'PY' || fail "copyright"
import sys
from debian import copyright
c = copyright.Copyright(open(sys.argv[1]), strict=True)
licence = c.find_files_paragraph("usr/bin/zev").license
text = licence.text or next(p.license.text for p in c.all_license_paragraphs()
                            if p.license.synopsis == licence.synopsis)
words = lambda s: " ".join(s.split())
mit = open(sys.argv[2]).read()
if words(text) != words(mit[mit.index("Permission"):]):
    sys.exit("the licence text differs from LICENSE")
PY
echo "package $(basename "$deb"): ok"
