# Shared by the packaging scripts: a scratch directory and a real run.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_runs ZEV: the program archives a log with the built-in PKZIP.
expect_runs() {
    local board=$tmp/board archive
    rm -rf "$board" && mkdir "$board"
    printf 'a call\r\n' >"$board/act.log"
    (cd "$board" && "$1" act.log /p </dev/null >out) || fail "$1 exit status $?"
    archive=$(cd "$board" && ls [0-9][0-9][0-9][0-9][0-9][0-9].zip) || fail "no archive from $1"
    unzip -Z1 "$board/$archive" | grep -x ACT.LOG >/dev/null || fail "ACT.LOG not in $archive"
}
