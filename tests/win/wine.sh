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
    # With real_appends=yes, the prefix's wineserver and every program in it
    # append as Windows does (tools/real_appends.c, preloaded): what is to
    # preload for each, in ZEV_WINE_PRELOAD.
    ZEV_WINE_PRELOAD=
    if [ "${real_appends:-no}" = yes ]; then
        ZEV_WINE_PRELOAD=$WINEPREFIX/real_appends.so
        cc -shared -fPIC -O2 -U_FORTIFY_SOURCE -o "$ZEV_WINE_PRELOAD" \
            "$(dirname "${BASH_SOURCE[0]}")/tools/real_appends.c" -ldl || {
            echo "cannot build tools/real_appends.c" >&2
            exit 1
        }
        export LD_PRELOAD=$ZEV_WINE_PRELOAD
    fi
    # The prefix's server stays to the end (wine_end): a program that
    # starts a new one checks the prefix's age by its files' times, which
    # the tests' stopped clock (faketime) shifts, and updates the prefix
    # then, with the test's programs already at work in it.
    "$WINESERVER" -p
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
