#!/usr/bin/env bash
# ZEV's memory and time when it archives logs of growing size with the
# built-in PKZIP: the peak resident size must not grow with the log.
# Usage: bench/archive_memory.sh build/zev [MB...]   (default 10 50 200)
set -euo pipefail
zev=$(realpath "${1:-build/zev}")
shift || true
sizes=("${@:-10 50 200}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf '%8s %12s %10s\n' "log MB" "peak RSS KB" "seconds"
for mb in ${sizes[*]}; do
    rm -f ./*.zip
    head -c $((mb * 1000000 * 3 / 4)) /dev/urandom | base64 -w 76 | sed 's/$/\r/' >act.log
    /usr/bin/time -f '%M %e' -o stats "$zev" act.log /p >/dev/null
    read -r rss seconds <stats
    printf '%8s %12s %10s\n' "$mb" "$rss" "$seconds"
done
