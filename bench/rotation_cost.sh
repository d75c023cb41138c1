#!/usr/bin/env bash
# The rotation's cost in delete mode: ZEV in delete mode against ZEV in
# keep mode (/k), with the same real archiver (tar -cf, stored, so that the
# read-back has a true archive to read), in one hyperfine run each, so
# that the difference is the rotation's alone. On a 1 KB log against a
# large one (it should not grow with the log), and with late lines written
# by the "board" while the archiver runs (it should grow with them alone).
# Needs hyperfine and jq (bash tools/setup --tests).
# Usage: bench/rotation_cost.sh [build/zev] [MB] [RUNS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
zev=$(realpath "${1:-build/zev}")
mb=${2:-200}
runs=${3:-30}
for tool in hyperfine jq tar; do
    command -v "$tool" >/dev/null || { echo "missing $tool: bash tools/setup --tests" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir bin run
"$here/make_log.sh" "$mb" >large.log
"$here/make_log.sh" 1 >small.log
truncate -s 1000 small.log
# The archiver, and one that appends late lines as a board would once the
# archive is made (their bytes taken from a file made beforehand).
printf '#!/bin/sh\nexec tar -cf "$@"\n' >bin/archive
printf '#!/bin/sh\ntar -cf "$@" && cat "$LATE" >>"$2"\n' >bin/late
chmod +x bin/archive bin/late
export PATH="$dir/bin:$PATH"

# pair LOG ARCHIVER: hyperfine's runs of keep mode and of delete mode, in
# that order in one run, each on a fresh copy of LOG on the disk (so that
# no run pays for another's write-back); prints their mean wall seconds.
pair() {
    printf '%s\r\n' "$2" >run/zev.cfg
    (cd run && hyperfine -N --style none --warmup 3 --runs "$runs" --export-json ../result.json \
        --prepare "sh -c 'rm -f act.log act.log.zev-* ./[0-9]* && cp $dir/$1 act.log && sync'" \
        "$zev act.log /k" "$zev act.log" >/dev/null 2>>../hyperfine.log)
    jq -r '.results[0].mean, .results[1].mean' result.json | paste -sd' '
}
less() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a - b }'; }

echo "Each line: keep mode and delete mode in one hyperfine run ($runs runs each, means);"
echo "the rotation is delete mode less keep mode."
pair small.log archive >/dev/null # warms the caches that the fresh logs left cold
read -r small_kept small_rotated < <(pair small.log archive)
read -r large_kept large_rotated < <(pair large.log archive)
small=$(less "$small_rotated" "$small_kept")
large=$(less "$large_rotated" "$large_kept")
printf '1 KB log: keep mode %.4fs, delete mode %.4fs, the rotation %ss\n' "$small_kept" "$small_rotated" "$small"
printf '%s-byte log: keep mode %.4fs, delete mode %.4fs, the rotation %ss\n' "$(stat -c %s large.log)" \
    "$large_kept" "$large_rotated" "$large"
awk -v a="$large" -v b="$small" 'BEGIN { if (b > 0) printf "the rotation, large log / 1 KB log: %.3f\n", a / b }'

# Keep mode pays for the board's appends but rotates nothing: the
# difference is the rotation's, the carry of the late lines above all.
for late_mb in 0 1 10 100; do
    "$here/make_log.sh" "$late_mb" 7 >late.lines
    export LATE=$dir/late.lines
    read -r kept rotated < <(pair small.log late)
    printf 'late lines %3d MB: keep mode %.4fs, delete mode %.4fs, the rotation %ss\n' \
        "$late_mb" "$kept" "$rotated" "$(less "$rotated" "$kept")"
done
