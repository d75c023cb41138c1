# Shared by the tests under wine: a wine prefix of this test's own, made
# fresh and ended with its own wineserver, never anyone else's.
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}

# wine_start: makes the prefix ($WINEPREFIX) and starts its wineserver.
wine_start() {
    if [ ! -x "$WINE" ] || [ ! -x "$WINESERVER" ]; then
        echo "wine is missing ($WINE): run bash tools/setup --windows" >&2
        exit 1
    fi
    export WINEDEBUG=-all WINEARCH=win64
    # No Mono or Gecko to install: console programs need neither.
    export WINEDLLOVERRIDES="mscoree=;mshtml="
    WINEPREFIX=$(mktemp -d /tmp/zevwineXXXXXX)
    export WINEPREFIX
    if ! "$WINE" wineboot -i >"$WINEPREFIX.boot" 2>&1; then
        cat "$WINEPREFIX.boot" >&2
        echo "wineboot -i failed" >&2
        exit 1
    fi
    rm -f "$WINEPREFIX.boot"
}

# wine_end: ends this prefix's wineserver (and so its programs) and removes it.
wine_end() {
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
