#!/usr/bin/env bash
# The read-back of the built-in PKZIP's archive, two builds side by side:
# their read_back tools on the same archive of a board's log, in
# interleaved rounds (one run of each per round), on all cores and on one
# (taskset -c 0); the median and the minimum of the wall time, the median
# of the CPU time (user and system) and of the peak memory, from
# /usr/bin/time, and the load average before and after.
# Usage: bench/read_back_speed.sh OLD-read_back NEW-read_back [MB] [ROUNDS]
#   e.g. bench/read_back_speed.sh /tmp/old/build/tests/read_back build/tests/read_back 200 11
set -euo pipefail
here=$(dirname "$(realpath "$0")")
old=$(realpath "${1:?usage: read_back_speed.sh OLD NEW [MB] [ROUNDS]}")
new=$(realpath "${2:?usage: read_back_speed.sh OLD NEW [MB] [ROUNDS]}")
mb=${3:-200}
rounds=${4:-11}
zev=$(dirname "$(dirname "$new")")/zev
[ -x "$old" ] && [ -x "$new" ] && [ -x "$zev" ] || { echo "no $old, $new or $zev" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$here/make_log.sh" "$mb" >act.log
"$zev" act.log /k /p >/dev/null
mv ./[0-9]*.zip 011593.zip
echo "log: $mb MB, archive: $(($(stat -c %s 011593.zip) / 1024)) KB, $(nproc) cores online"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# median FILE: the middle of the numbers in FILE.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g "$1" | head -n 1; }

printf '%-10s %-5s %12s %12s %12s %12s  %s\n' cores build "median s" "min s" "CPU s" "peak MB" said
for cores in all one; do
    pin=()
    [ "$cores" = one ] && pin=(taskset -c 0)
    rm -f ./*.times
    for round in $(seq "$rounds"); do
        for build in old new; do
            tool=$old
            [ "$build" = new ] && tool=$new
            "${pin[@]}" /usr/bin/time -f '%e %U %S %M' -o stats "$tool" 011593 act.log >said || true
            read -r wall user system peak <stats
            echo "$wall" >>"$build.wall.times"
            echo "$user + $system" | bc -l >>"$build.cpu.times"
            echo "$peak / 1024" | bc -l >>"$build.peak.times"
            head -c 40 said >"$build.said"
        done
    done
    for build in old new; do
        printf '%-10s %-5s %12.3f %12.3f %12.3f %12.1f  %s\n' "$cores" "$build" \
            "$(median "$build.wall.times")" "$(minimum "$build.wall.times")" \
            "$(median "$build.cpu.times")" "$(median "$build.peak.times")" "$(cat "$build.said")"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
