# The release zip (CPack): ZEV.EXE and PKZIP.EXE side by side with the
# README and the examples; unpacked anywhere, ZEV.EXE finds its PKZIP.EXE.
source "$(dirname "$0")/common.sh"
build=$(dirname "$ZEV")
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
zip=$work/pkg/zev-1.1-win64.zip
[ -f "$zip" ] || fail "no $zip: $(ls "$work/pkg")"
unzip -Z1 "$zip" | grep -v '/$' | sort >listing
printf '%s\n' zev-1.1-win64/CHANGELOG.md zev-1.1-win64/LICENSE zev-1.1-win64/PKZIP.EXE \
    zev-1.1-win64/README.md zev-1.1-win64/ZEV.EXE zev-1.1-win64/examples/zev.cfg.7zip \
    zev-1.1-win64/examples/zev.cfg.infozip zev-1.1-win64/examples/zev.cfg.pkzip |
    expect_bytes listing "the release's files"

# Unpacked outside the build, with the ready-made zev.cfg for PKZIP.
(cd "$work" && unzip -q "$zip")
ZEV=$work/zev-1.1-win64/ZEV.EXE
cp "$work/zev-1.1-win64/examples/zev.cfg.pkzip" zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "the unpacked ZEV.EXE"
{ printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_entry 011593.zip ACT.LOG "the unpacked ZEV.EXE: archive"
