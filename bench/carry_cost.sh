#!/usr/bin/env bash
# The carry's time and peak memory against the size of the late data: an
# archiver (tar -cf) that appends late lines to the log once the archive is
# made, as a board would, so that the rotation carries them into the new
# log; LF-ended lines (CR LF) and CR-only records, 1 MB to 1 GB. The time
# should grow with the late data alone, the memory stay flat. Times from
# hyperfine (ZEV in delete mode beside the same run in keep mode, which
# carries nothing), memory from /usr/bin/time.
# Needs hyperfine and jq (bash tools/setup --tests).
# Usage: bench/carry_cost.sh [build/zev] [RUNS] [MB...]   (default 3, 1 10 100 1000)
set -euo pipefail
zev=$(realpath "${1:-build/zev}")
runs=${2:-3}
shift 2 || shift $#
sizes=("${@:-1 10 100 1000}")
for tool in hyperfine jq tar; do
    command -v "$tool" >/dev/null || { echo "missing $tool: bash tools/setup --tests" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir bin run
printf '#!/bin/sh\ntar -cf "$@" && cat "$LATE" >>"$2"\n' >bin/late
chmod +x bin/late
export PATH="$dir/bin:$PATH"
printf 'late\r\n' >run/zev.cfg
printf '%-8s %8s %14s %14s %12s\n' "lines" "late MB" "delete, s" "keep, s" "peak MB"
for mb in ${sizes[*]}; do
    for ending in crlf cr; do
        # Records of 100 bytes and their line end.
        if [ "$ending" = crlf ]; then
            yes 'board line xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' |
                sed 's/$/\r/' | head -c $((mb * 1000000)) >late.dat || true
        else
            yes 'board line xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' |
                tr '\n' '\r' | head -c $((mb * 1000000)) >late.dat || true
        fi
        export LATE=$dir/late.dat
        (cd run && hyperfine -N --style none --runs "$runs" --export-json ../result.json \
            --prepare "sh -c 'rm -f act.log act.log.zev-* ./[0-9]* && printf \"old\\r\\n\" >act.log'" \
            "$zev act.log" "$zev act.log /k" >/dev/null 2>>../hyperfine.log)
        (cd run && rm -f act.log act.log.zev-* ./[0-9]* && printf 'old\r\n' >act.log &&
            /usr/bin/time -f '%M' -o ../peak "$zev" act.log >/dev/null)
        printf '%-8s %8s %14.3f %14.3f %12.1f\n' "$ending" "$mb" "$(jq '.results[0].median' result.json)" \
            "$(jq '.results[1].median' result.json)" "$(echo "$(tail -n 1 peak) / 1024" | bc -l)"
    done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
