#!/usr/bin/env bash
# The rotation's cost in delete mode, with a no-op archiver so that only
# ZEV's own work counts: on a 1 KB log against a large one (it should not
# grow with the log), and with late lines written by the "board" while the
# archiver runs (it should grow with them alone).
# Needs hyperfine and jq (bash tools/setup --tests).
# Usage: bench/rotation_cost.sh [build/zev] [MB] [RUNS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
zev=$(realpath "${1:-build/zev}")
mb=${2:-1000}
runs=${3:-200}
for tool in hyperfine jq; do
    command -v "$tool" >/dev/null || { echo "missing $tool: bash tools/setup --tests" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir bin run
"$here/make_log.sh" "$mb" >large.log
"$here/make_log.sh" 1 >small.log
truncate -s 1000 small.log
sync # the logs on the disk, so that no run pays for their write-back
# The no-op archiver, and one that appends late lines as a board would
# while it runs (their bytes taken from a file made beforehand).
printf '#!/bin/sh\nexit 0\n' >bin/noop
printf '#!/bin/sh\ncat "$LATE" >>"$2"\n' >bin/late
chmod +x bin/noop bin/late
export PATH="$dir/bin:$PATH"

# The mean wall seconds of hyperfine's runs, each on a fresh log: a hard
# link to the large one (cheap at any size, since the rotation only moves
# names and the note adds a few bytes), or a copy of a small one.
mean() { # HOW(ln|cp) LOG ARCHIVER [SWITCH]
    printf '%s\r\n' "$3" >run/zev.cfg
    (cd run && hyperfine -N --style none --warmup 5 --runs "$runs" --export-json ../result.json \
        --prepare "sh -c 'rm -f act.log act.log.zev-* ./*.zip && $1 $dir/$2 act.log'" \
        "$zev act.log ${4:-}" >/dev/null 2>>../hyperfine.log)
    jq -r '.results[0].mean' result.json
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# A first pass of each warms the caches that the fresh logs left cold.
mean ln large.log noop >/dev/null
mean ln small.log noop >/dev/null
small=$(mean ln small.log noop)
large=$(mean ln large.log noop)
printf 'ZEV alone, delete mode (no-op archiver): 1 KB log %.4fs, %s-byte log %.4fs, ratio %s\n' \
    "$small" "$(stat -c %s large.log)" "$large" "$(ratio "$large" "$small")"

# Keep mode pays for the board's appends but rotates nothing: the
# difference is the rotation's, the carry of the late lines above all.
for late_mb in 0 1 10 100; do
    "$here/make_log.sh" "$late_mb" 7 >late.lines
    export LATE=$dir/late.lines
    kept=$(mean cp small.log late /k)
    rotated=$(mean cp small.log late)
    printf 'late lines %3d MB: keep mode %.4fs, delete mode %.4fs, the rotation %.4fs\n' \
        "$late_mb" "$kept" "$rotated" "$(awk -v a="$rotated" -v b="$kept" 'BEGIN { print a - b }')"
done
