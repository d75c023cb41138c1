#!/usr/bin/env bash
# The built-in PKZIP's speed, side by side in one run: ZEV /k /p against
# zip -q -j and pigz -6 on a board's activity log, on all cores and on one
# (taskset -c 0); the share of ZEV's run that reads the archive back (the
# read-back alone, build/tests/read_back, on ZEV's archive); the archives'
# sizes; ZEV's peak memory; and ZEV's own cost (a no-op archiver) on a
# 1 KB log and on the large one.
# Needs hyperfine, pigz, zip and taskset (bash tools/setup --tests).
# Usage: bench/archive_speed.sh [build/zev] [MB] [RUNS]
#        bench/archive_speed.sh --zip64 [build/zev]   a log over 4 GiB,
#                                                      through three readers
set -euo pipefail
here=$(dirname "$(realpath "$0")")
zip64=no
if [ "${1:-}" = --zip64 ]; then
    zip64=yes
    shift
fi
zev=$(realpath "${1:-build/zev}")
read_back=$(dirname "$zev")/tests/read_back
[ -x "$read_back" ] || { echo "missing $read_back: build the default preset" >&2; exit 1; }
mb=${2:-200}
runs=${3:-5}
for tool in hyperfine pigz zip unzip taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool: bash tools/setup --tests" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

if [ "$zip64" = yes ]; then
    # 4.5 GB: a realistic 100 MB log over and over, so that it is quick to make.
    "$here/make_log.sh" 100 >part.log
    mkdir big && for ((i = 0; i < 45; i++)); do cat part.log; done >big/act.log
    rm part.log
    cd big
    /usr/bin/time -f '%e s, peak %M KB' -o ../stats "$zev" act.log /k /p >/dev/null
    echo "ZEV on a $(stat -c %s act.log)-byte log: $(cat ../stats)"
    zip=$(ls ./*.zip)
    unzip -tq "$zip"
    python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); i = z.infolist()[0]
print("zipfile: %s %d bytes, %d deflated, extract version %d, %s" % (i.filename, i.file_size,
      i.compress_size, i.extract_version, "zip64 extra" if i.extra[:2] == b"\x01\x00" else "NO ZIP64 EXTRA"))
sys.exit(z.testzip() is not None)' "$zip"
    7z t "$zip" | grep -E '^(Everything is Ok|Size|Compressed)'
    unzip -p "$zip" ACT.LOG | cmp - act.log && echo "unzip -p: the log read back whole"
    exit 0
fi

mkdir large small
"$here/make_log.sh" "$mb" >large/act.log
"$here/make_log.sh" 1 >small/act.log
truncate -s 1000 small/act.log
# The no-op archiver: it makes no archive, so ZEV says so and ends with
# status 2 (hyperfine -i); what is left is ZEV's own cost.
printf 'true\r\n' | tee large/zev.cfg >small/zev.cfg
size=$(stat -c %s large/act.log)
cd large

# The mean wall seconds of hyperfine's runs of a command; its mean CPU
# seconds (user and system) in NAME.json.
wall() { # NAME PREPARE COMMAND [RUNS [HYPERFINE-OPTION]]
    hyperfine --style none ${5:-} --warmup 1 --runs "${4:-$runs}" --prepare "$2" --export-json "$1.json" "$3" \
        >/dev/null 2>>"$dir/hyperfine.log"
    jq -r '.results[0].mean' "$1.json"
}
cpu() { jq -r '.results[0].user + .results[0].system' "$1.json"; }
# (time notes a non-zero status on a line of its own before the figure.)
peak_kb() { /usr/bin/time -f %M -o peak "$@" >/dev/null || true; tail -n 1 peak; }
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.3f}" 'BEGIN { printf f, a / b }'; }

zev_cmd="$zev act.log /k /p"
zip_cmd="zip -q -j out.zip act.log"
pigz_cmd="pigz -6 -k -f act.log"
clean='rm -f ./*.zip act.log.gz'
declare -A t c
for where in all one; do
    pin=
    [ "$where" = one ] && pin="taskset -c 0 "
    t[zev_$where]=$(wall "zev_$where" "$clean" "$pin$zev_cmd")
    t[zip_$where]=$(wall "zip_$where" "$clean" "$pin$zip_cmd")
    t[pigz_$where]=$(wall "pigz_$where" "$clean" "$pin$pigz_cmd")
    for tool in zev zip pigz; do c[${tool}_$where]=$(cpu "${tool}_$where"); done
done
# The read-back alone, on the archive and the log of one more ZEV run.
eval "$clean"
$zev_cmd >/dev/null
archive=$(basename ./[0-9]*.zip)
for where in all one; do
    pin=
    [ "$where" = one ] && pin="taskset -c 0 "
    t[back_$where]=$(wall "back_$where" true "$pin$read_back ${archive%.zip} act.log")
done
eval "$clean"
zev_peak_all=$(peak_kb $zev_cmd)
eval "$clean"
zev_peak_one=$(peak_kb taskset -c 0 $zev_cmd)
zev_size=$(stat -c %s ./*.zip)
$zip_cmd
$pigz_cmd
zip_size=$(stat -c %s out.zip)
pigz_size=$(stat -c %s act.log.gz)
unzip -tq ./[0-9]*.zip >/dev/null && python3 -c 'import sys, zipfile
sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' ./[0-9]*.zip && 7z t ./[0-9]*.zip >/dev/null &&
    readers="unzip -t, Python's zipfile and 7z t accept ZEV's archive" ||
    readers="A READER REFUSED ZEV'S ARCHIVE"

# ZEV's own cost: the no-op archiver on the large log and on 1 KB, each
# log cut back to its size before each run (the run appends its note).
rm -f ./*.zip
truncate -s "$size" act.log
own_large=$(wall own_large "truncate -s $size act.log" "$zev act.log /k" 30 -i)
own_large_peak=$(peak_kb "$zev" act.log /k)
cd ../small
own_small=$(wall own_small "truncate -s 1000 act.log" "$zev act.log /k" 30 -i)
own_small_peak=$(peak_kb "$zev" act.log /k)

echo "A ${size}-byte activity log; $(nproc) cores online, load average$(uptime | sed 's/.*load average//');"
echo "means of $runs runs (hyperfine; 30 for ZEV alone), after one warm-up run."
printf '\n%-26s %12s %12s\n' "" "all cores" "one core"
for row in "ZEV /k /p:zev" "zip -q -j:zip" "pigz -6:pigz"; do
    printf '%-26s %11.3fs %11.3fs\n' "${row%%:*}" "${t[${row#*:}_all]}" "${t[${row#*:}_one]}"
done
printf '%-26s %11.3fs %11.3fs\n' "ZEV's read-back alone" "${t[back_all]}" "${t[back_one]}"
printf '%-26s %12s %12s\n' "read-back / ZEV's run" "$(ratio "${t[back_all]}" "${t[zev_all]}")" \
    "$(ratio "${t[back_one]}" "${t[zev_one]}")"
printf '%-26s %12s %12s\n' "ZEV / zip, wall" "$(ratio "${t[zev_all]}" "${t[zip_all]}")" \
    "$(ratio "${t[zev_one]}" "${t[zip_one]}")"
printf '%-26s %12s %12s\n' "ZEV / pigz, wall" "$(ratio "${t[zev_all]}" "${t[pigz_all]}")" \
    "$(ratio "${t[zev_one]}" "${t[pigz_one]}")"
printf '%-26s %12s %12s\n' "ZEV / zip, CPU seconds" "$(ratio "${c[zev_all]}" "${c[zip_all]}")" \
    "$(ratio "${c[zev_one]}" "${c[zip_one]}")"
printf '%-26s %10s KB %10s KB\n' "ZEV peak memory" "$zev_peak_all" "$zev_peak_one"
printf '\n%-26s %12s bytes, ZEV / zip %s, ZEV / pigz %s\n' "ZEV's archive" "$zev_size" \
    "$(ratio "$zev_size" "$zip_size" %.5f)" "$(ratio "$zev_size" "$pigz_size" %.5f)"
printf '%-26s %12s bytes\n' "zip's archive" "$zip_size" "pigz's gzip file" "$pigz_size"
echo "$readers"
printf '\nZEV alone (a no-op archiver): 1 KB log %.4fs, %s KB; %s-byte log %.4fs, %s KB; ratio %s\n' \
    "$own_small" "$own_small_peak" "$size" "$own_large" "$own_large_peak" \
    "$(ratio "$own_large" "$own_small")"
