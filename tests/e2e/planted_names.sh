# Names planted where the archive is made: a name that merely answers to
# the day's archive (a trailing dot, other capitals, a DOS shape) counts as
# taken, and the archiver gets the very word ZEV made, never the planted
# name: a link there never leads an archiver to a file outside. The decoy
# outside the directory stays byte for byte; every run archives the log.
source "$(dirname "$0")/common.sh"
printf 'decoy, outside the board\r\n' >"$work/decoy"
cp "$work/decoy" "$work/decoy.before"
mkdir "$work/elsewhere"

# planted WHAT ARCHIVER NAME MAKE: NAME made by MAKE beside the log, then a
# run with ARCHIVER; the archive it reports must be a new name and hold
# the log, and nothing outside changes.
planted() {
    local what=$1 archiver=$2 name=$3 make=$4 used
    rm -rf ./* "$work/elsewhere"/*
    printf '%s\r\n' "$archiver" >zev.cfg
    printf 'old\r\n' >act.log
    (eval "$make")
    zev_at "1993-01-15 23:59:02" act.log /k
    expect_status 0 "$what"
    used=$(grep '^Activity log archived to > ' out | tr -d '\r' | sed 's/.*> //')
    [ "$used" = 011593_2 ] || fail "$what: archived to $used, expected 011593_2 (011593 is taken by $name)"
    cmp -s "$work/decoy" "$work/decoy.before" || fail "$what: the decoy outside was written"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "$what: a file was made elsewhere: $(ls "$work/elsewhere")"
    [ -L "$name" ] || [ ! -e "$name" ] || [ -f "$name" ] || fail "$what: $name changed"
}
for archiver in "tar -cf" "zip -q"; do
    planted "$archiver, a link 011593. to a file outside" "$archiver" 011593. "ln -s '$work/decoy' 011593."
    planted "$archiver, a link 011593. to a directory outside" "$archiver" 011593. \
        "ln -s '$work/elsewhere' 011593."
    planted "$archiver, a link 011593.ZIP" "$archiver" 011593.ZIP "ln -s '$work/decoy' 011593.ZIP"
    planted "$archiver, a file 011593." "$archiver" 011593. "printf 'x' >011593."
done
# The last run's archive (zip's) holds the log.
[ "$(unzip -Z1 011593_2.zip)" = act.log ] || fail "the last run's archive: $(unzip -Z1 011593_2.zip)"
