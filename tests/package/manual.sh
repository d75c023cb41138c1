# The manual page: no message from mandoc's lint (style included), from
# groff's warnings or from man-db's, and the sections a sysop looks for.
source "$(dirname "$0")/common.sh"
page=$1

# quiet NAME COMMAND...: COMMAND must succeed and say nothing.
quiet() {
    local name=$1
    shift
    "$@" >"$tmp/said" 2>&1 || { cat "$tmp/said" >&2; fail "$name: exit status"; }
    [ ! -s "$tmp/said" ] || { cat "$tmp/said" >&2; fail "$name warned"; }
}
quiet mandoc mandoc -Tlint -W style "$page"
quiet groff groff -ww -z -man "$page"
if command -v man >/dev/null; then
    man --warnings --local-file "$page" >/dev/null 2>"$tmp/man.err" || fail "man: exit status"
    [ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err" >&2; fail "man warned"; }
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no section $section"
done
echo "manual page: ok"
