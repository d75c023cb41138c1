# Shared by the end-to-end scripts under wine: the Linux scripts' fresh
# directory, expected texts and byte checks, with ZEV.EXE (its PKZIP.EXE
# beside it) run in a wine prefix of this script's own.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
wine_start
trap 'wine_end; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# The Windows name of a Linux path, on wine's drive Z: (the root).
winepath_of() { printf 'Z:%s' "${1//\//\\}"; }

# zev_at WHEN ARGS...: runs ZEV.EXE with the clock stopped at WHEN (UTC),
# input and output redirected; the report goes to ./out, the status to $rc.
zev_at() {
    local when=$1
    shift
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB${ZEV_WINE_PRELOAD:+ $ZEV_WINE_PRELOAD}" FAKETIME="$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$WINE" "$ZEV" "$@" >out </dev/null
    rc=$?
    set -e
}

# zev_stand_in_at WHEN ARGS...: the same with COMSPEC not set, so that
# ZEV's own stand-in interpreter runs the commands (cmd.exe starts ZEV).
zev_stand_in_at() {
    local when=$1
    shift
    set +e
    env TZ=UTC LD_PRELOAD="$FAKETIME_LIB${ZEV_WINE_PRELOAD:+ $ZEV_WINE_PRELOAD}" FAKETIME="$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$WINE" cmd /C "set COMSPEC=& $(winepath_of "$ZEV") $*" >out </dev/null
    rc=$?
    set -e
}

# The lines PKZIP.EXE prints for one file added.
pkzip_lines() { # ENTRY ARCHIVE
    crlf "  Adding: $1  (deflating)" "PKZIP: $2 done."
}

# The archive is whole by Info-ZIP's own test, and ENTRY holds the bytes.
expect_entry() { # ARCHIVE ENTRY WHAT < expected
    unzip -tq "$1" >/dev/null || fail "$3: unzip -t $1 failed"
    unzip -p "$1" "$2" >"$work/.entry" || fail "$3: no $2 in $1"
    expect_bytes "$work/.entry" "$3"
}
