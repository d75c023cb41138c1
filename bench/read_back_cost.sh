#!/usr/bin/env bash
# The read-back's peak memory and time: on honest archives of a large log
# (the built-in PKZIP's, zip's, a tar.gz) and on hostile ones made to cost
# it (1 GiB of zeros before the log in a tar.gz, 64 MiB of deflate marks in
# a zip, 4,000 directory entries over one entry, a gzip in a gzip in a
# gzip), each beside the time of reading the log once more (cat), in one
# hyperfine run; the memory from /usr/bin/time (the read-back's child
# process included). Memory should stay under 32 MB, time under a read of
# the log (the hostile ones) or near it (the honest ones).
# Needs hyperfine, jq, zip, python3 (bash tools/setup --tests) and the
# read_back tool of a build with tests (build/tests/read_back).
# Usage: bench/read_back_cost.sh [build/tests/read_back] [MB] [RUNS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
reader=$(realpath "${1:-build/tests/read_back}")
zev=$(dirname "$(dirname "$reader")")/zev
mb=${2:-200}
runs=${3:-5}
for tool in hyperfine jq zip python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool: bash tools/setup --tests" >&2; exit 1; }
done
[ -x "$reader" ] && [ -x "$zev" ] || { echo "no $reader or $zev: build with tests" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$here/make_log.sh" "$mb" >act.log
# Honest archives: the built-in PKZIP's (ZEV's own run, which notes the
# log first), then zip's and a tar.gz of the noted log.
"$zev" act.log /k /p >/dev/null
mv ./[0-9]*.zip builtin.zip
zip -q -j zip.zip act.log
tar -czf tgz.tgz act.log
python3 "$here/../tests/e2e/tools/hostile_archives.py" "$dir" act.log

# row NAME FILE: the read-back of FILE as the day's archive, beside cat.
printf '%-34s %10s %10s %10s %s\n' "archive" "KB" "peak MB" "seconds" "cat act.log, seconds"
row() {
    local ext=${2#*.}
    rm -rf run && mkdir run && cp "$2" "run/011593.$ext" && ln act.log run/act.log
    (cd run && /usr/bin/time -f '%M' -o ../peak "$reader" 011593 act.log >../said || true)
    (cd run && hyperfine -N --style none --warmup 1 --runs "$runs" --export-json ../result.json \
        "$reader 011593 act.log" "cat act.log" -i >/dev/null 2>>../hyperfine.log)
    printf '%-34s %10s %10.1f %10.3f %.3f   (%s)\n' "$1" "$(($(stat -c %s "$2") / 1024))" \
        "$(echo "$(tail -n 1 peak) / 1024" | bc -l)" "$(jq '.results[0].median' result.json)" \
        "$(jq '.results[1].median' result.json)" "$(head -c 60 said)"
}
row "the built-in PKZIP's zip" builtin.zip
row "zip -q -j" zip.zip
row "tar -czf" tgz.tgz
row "1 GiB of zeros in a tar.gz" zeros.tgz
row "64 MiB of deflate marks" marks.zip
row "4,000 entries over one" entries.zip
row "a gzip in a gzip in a gzip" nested.tgz
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); log: $mb MB"
