# Threads refused (a user's process limit, prlimit --nproc): the built-in
# PKZIP's deflate and the read-back go on with the threads they get, down
# to none at all; with no process left for the archiver, the run ends
# through the fatal stop and the log says it was not archived. Never an
# abort. Run as a user id of this test's own, so that no other process
# counts against its limit.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "another user's limits need root"; exit 77; }
command -v prlimit >/dev/null && command -v setpriv >/dev/null || { echo "no prlimit or setpriv"; exit 77; }
zev_for_others
user=$((60000 + $$ % 5000))
# A log of many deflate blocks, so that the deflate and the read-back would
# each want many threads.
seq 1 400000 | awk '{ printf "board line %d of a long night, user %d logged in\r\n", $1, $1 % 97 }' >"$work/big"

# run_with LIMIT: ZEV /k /p as that user, at most LIMIT processes and threads.
run_with() {
    rm -f ./*.zip
    cp "$work/big" act.log
    chown "$user" . act.log
    set +e
    # The leak sanitizer checks from a thread of its own, which it would not
    # get: off for a sanitized ZEV.
    setpriv --reuid="$user" --regid="$user" --clear-groups prlimit --nproc="$1" env TZ=UTC \
        LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$other_zev" act.log /k /p \
        >out 2>err </dev/null
    rc=$?
    set -e
}

for limit in 2 3 5; do
    run_with "$limit"
    expect_status 0 "at most $limit"
    unzip -tq 011593.zip >/dev/null || fail "at most $limit: the archive does not test clean"
    unzip -p 011593.zip ACT.LOG | cmp -s -n "$(stat -c %s "$work/big")" - "$work/big" ||
        fail "at most $limit: the archived log differs"
done
run_with 1
expect_status 1 "no process for the archiver"
grep -q $'^ACT.LOG was NOT archived: ' act.log || fail "no process for the archiver: the log does not say so"
[ -z "$(ls ./*.zip 2>/dev/null)" ] || fail "no process for the archiver: an archive was left"
