# The manual page: no message from mandoc's lint (style included), from
# groff's warnings or from man-db's, the sections a sysop looks for, and
# in MESSAGES every text of ZEV's message table (each used from there
# alone: no copy of one elsewhere in the code).
source "$(dirname "$0")/common.sh"
page=$1
messages=$2
source_dir=$3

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
for section in MESSAGES; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no section $section"
done

# The table's texts, one per line (a definition may run over two lines).
tr '\n' ' ' <"$messages" | grep -o 'char [a-z_]*\[\] = *"[^"]*"' | sed 's/^[^"]*"//; s/"$//' >"$tmp/table"
[ "$(wc -l <"$tmp/table")" -ge 20 ] || fail "the message table has only $(wc -l <"$tmp/table") texts"
# The MESSAGES section's bold lines, as printed.
sed -n '/^\.SH MESSAGES/,/^\.SH /p' "$page" | sed -n 's/^\.B //p' |
    sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/^"\(.*\)"$/\1/' >"$tmp/listed"
while IFS= read -r text; do
    grep -qxF -- "$text" "$tmp/listed" || fail "MESSAGES does not list \"$text\""
    # Written once: no other quoted copy in the program's code (comments aside).
    copies=$(grep -rnF --include='*.cpp' --include='*.h' -e "\"$text\"" "$source_dir"/host \
        "$source_dir"/run "$source_dir"/dos "$source_dir"/note | grep -v '/dos/messages\.h:' |
        sed 's|//.*||' | grep -F -e "\"$text\"" || true)
    [ -z "$copies" ] || fail "\"$text\" is written again: $copies"
done <"$tmp/table"
echo "manual page: ok"
