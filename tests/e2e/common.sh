# Shared by the end-to-end scripts: a fresh directory, a fixed clock, and
# the exact bytes ZEV prints.
set -euo pipefail
ZEV=$(realpath "$1")
FAKETIME_LIB=${FAKETIME_LIB:-/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1}
[ -r "$FAKETIME_LIB" ] || { echo "libfaketime is missing: $FAKETIME_LIB" >&2; exit 1; }
work=$(mktemp -d /tmp/zev-e2e.XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# zev_at WHEN ARGS...: runs ZEV with the clock stopped at WHEN (UTC), input
# and output redirected; the report goes to ./out, the status to $rc.
zev_at() {
    local when=$1
    shift
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZEV" "$@" >out </dev/null
    rc=$?
    set -e
}

# Lines ended by CR LF.
crlf() { [ $# -eq 0 ] || printf '%s\r\n' "$@"; }

banner() {
    crlf "" "ZEV V1.1 - Activity log archiver" "" \
        "From the sysop's desk of the Lantern Hill BBS" "" \
        "If ZEV keeps your logs tidy, a small donation would be welcome:" "" \
        "    Lantern Hill BBS" "    Box 1187, Station B" "    Cedar Ford, Anyshire 00000" "" \
        "Every donation encourages further free programs." ""
}

# expect_bytes FILE WHAT < expected: FILE must hold exactly the expected bytes.
expect_bytes() {
    local file=$1 what=$2
    cat >"$work/.expected"
    if ! cmp -s "$work/.expected" "$file"; then
        echo "--- expected ($what)" >&2
        od -c "$work/.expected" | head -60 >&2
        echo "--- got" >&2
        od -c "$file" | head -60 >&2
        fail "$what"
    fi
}

expect_status() { [ "$rc" -eq "$1" ] || fail "$2: exit status $rc, expected $1"; }

# The fatal report with its address masked.
mask_address() { sed -E 's/at address [0-9A-F]{4}:[0-9A-F]{4}/at address SSSS:OOOO/' "$1"; }
