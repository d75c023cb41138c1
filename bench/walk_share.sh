#!/usr/bin/env bash
# The share of the CPU that the walk to each block's final header takes in
# the built-in PKZIP (pkzip/deflate_join.cpp), by perf's samples: one
# build's, or two builds' side by side in interleaved rounds, on a board's
# log (bench/make_log.sh). Needs perf and a build with tests.
# Usage: bench/walk_share.sh PKZIP-TOOL [OTHER-PKZIP-TOOL] [MB] [ROUNDS]
#   e.g. bench/walk_share.sh /tmp/old/build/tests/pkzip build/tests/pkzip 200 3
set -euo pipefail
here=$(dirname "$(realpath "$0")")
tools=("$(realpath "${1:?usage: walk_share.sh PKZIP [PKZIP] [MB] [ROUNDS]}")")
shift
if [ $# -gt 0 ] && [ -x "$1" ]; then
    tools+=("$(realpath "$1")")
    shift
fi
mb=${1:-200}
rounds=${2:-3}
command -v perf >/dev/null || { echo "missing perf" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$here/make_log.sh" "$mb" >act.log
echo "log: $mb MB, $(nproc) cores online; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
walk='walk_codes|build_steps|fast_steps|short_code|make_step|final_block|join_ready|whole_blocks|walk_block|stored_block|fixed_block|dynamic_block|namespace\)::build$|namespace\)::reversed'
for round in $(seq "$rounds"); do
    for tool in "${tools[@]}"; do
        rm -f out.zip
        perf record -q -F 2000 -o perf.data "$tool" out.zip act.log >/dev/null 2>&1
        perf report -i perf.data --no-children --sort symbol -q 2>/dev/null >report
        share=$(grep -E "$walk" report | awk '{ s += $1 } END { printf "%.2f", s }')
        deflate=$(perf report -i perf.data --no-children --sort dso -q 2>/dev/null |
            awk '/libdeflate/ { printf "%.2f", $1 }')
        printf 'round %d  %-50s walk %6s%%  libdeflate %6s%%\n' "$round" "$tool" "$share" "$deflate"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
