#!/usr/bin/env bash
# The built-in PKZIP's speed, side by side in one run: ZEV /k /p against
# zip -q -j and pigz -6 on a board's activity log, on all cores and on one
# (taskset -c 0), the minimum and the median of the runs; the same without
# the read-back, two ways: ZEV's run less the read-back alone
# (build/tests/read_back on ZEV's archive), and the built-in PKZIP alone
# (build/tests/pkzip) plus ZEV alone (a no-op archiver); the target counts
# the larger. What each step costs: the read-back, the built-in PKZIP and
# its syncs (the same under eatmydata), ZEV alone on a 1 KB log and on the
# large one; the archives' sizes; ZEV's peak memory; the load average
# before and after; which targets are met. Each "without" figure and the
# figures it is made from come from one hyperfine run (all the commands of
# a row, all cores or one), and hyperfine's own comparison of that run is
# printed below the table.
# The limit beside them: the same deflate alone (build/tests/deflate_alone)
# on all cores, writing and syncing its output; ZEV without /K (the log
# deleted and made anew, from a copy before each run, synced first as a
# board's log written over the day is); ZEV and pigz on a
# 1 MB log. LOG is the generator: board (make_log.sh, the default) or mail
# (make_mail_log.sh, long repeated names and paths, few numbers).
# Needs hyperfine, pigz, zip, taskset and eatmydata (bash tools/setup --tests).
# Usage: bench/archive_speed.sh [build/zev] [MB] [RUNS] [LOG]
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
pkzip=$(dirname "$zev")/tests/pkzip
deflate=$(dirname "$zev")/tests/deflate_alone
for tool in "$read_back" "$pkzip" "$deflate"; do
    [ -x "$tool" ] || { echo "missing $tool: build the default preset" >&2; exit 1; }
done
mb=${2:-200}
runs=${3:-5}
case ${4:-board} in
board) make_log=$here/make_log.sh ;;
mail) make_log=$here/make_mail_log.sh ;;
*) echo "LOG is board or mail" >&2; exit 1 ;;
esac
for tool in hyperfine pigz zip unzip taskset eatmydata jq /usr/bin/time; do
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

mkdir large small mb
"$make_log" "$mb" >large/act.log
cp large/act.log "$dir/orig.log"
"$make_log" 1 >small/act.log
cp small/act.log mb/act.log
cp small/act.log "$dir/orig1.log"
truncate -s 1000 small/act.log
# The no-op archiver: it makes no archive, so ZEV says so and ends with
# status 2 (hyperfine -i); what is left is ZEV's own cost.
printf 'true\r\n' | tee large/zev.cfg >small/zev.cfg
size=$(stat -c %s large/act.log)
cd large

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# hyperfine's runs of a command, into NAME.json; prints their median.
wall() { # NAME PREPARE COMMAND [RUNS [HYPERFINE-OPTION]]
    hyperfine --style none ${5:-} --warmup 1 --runs "${4:-$runs}" --prepare "$2" --export-json "$1.json" "$3" \
        >/dev/null 2>>"$dir/hyperfine.log"
    jq -r '.results[0].median' "$1.json"
}
# (time notes a non-zero status on a line of its own before the figure.)
peak_kb() { /usr/bin/time -f %M -o peak "$@" >/dev/null 2>&1 || true; tail -n 1 peak; }
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.3f}" 'BEGIN { printf f, a / b }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
# met RATIO TARGET: whether a ratio is within its target.
met() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "NOT MET") }'; }

zev_cmd="$zev act.log /k /p"
zip_cmd="zip -q -j out.zip act.log"
pigz_cmd="pigz -6 -k -f act.log"
pkzip_cmd="$pkzip alone.zip act.log"
del_cmd="$zev act.log /p"
alone_cmd="$deflate 7 768 $(nproc) act.log alone.raw"
clean='rm -f ./*.zip act.log.gz alone.raw'
# The log as made: cut back to its size after a run appended its note, or
# copied again after a run without /K made it anew.
restore="if [ \$(stat -c %s act.log) -ge $size ]; then truncate -s $size act.log; else cp $dir/orig.log act.log; fi"
declare -A t m c
# The archive's name, today's: a first run of ZEV makes it.
eval "$clean"
$zev_cmd >/dev/null
archive=$(basename ./[0-9]*.zip)
back_cmd="$read_back ${archive%.zip} act.log"
# ZEV alone: the no-op archiver, the log cut back to its size before each
# run (the run appends its note); it fails, hence -i and the check below.
own_cmd="$zev act.log /k"
truncate -s "$size" act.log
# Every command of a row in one hyperfine run, in this order, each with its
# own preparation: each figure that is another less one ("without") is
# taken from the same run as the figures it comes from. The read-back
# reads the archive and the log of the last ZEV run before it.
names=(zev back zip pigz pkzip nosync own del alone)
for where in all one; do
    pin=
    [ "$where" = one ] && pin="taskset -c 0 "
    hyperfine --style basic -i --warmup 1 --runs "$runs" --export-json "$where.json" \
        --prepare "$clean; $restore" -n zev "$pin$zev_cmd" \
        --prepare true -n back "$pin$back_cmd" \
        --prepare "$clean; $restore" -n zip "$pin$zip_cmd" \
        --prepare "$clean; $restore" -n pigz "$pin$pigz_cmd" \
        --prepare "$clean; $restore" -n pkzip "$pin$pkzip_cmd" \
        --prepare "$clean; $restore" -n nosync "${pin}eatmydata $pkzip_cmd" \
        --prepare "$restore" -n own "$pin$own_cmd" \
        --prepare "$clean; cp $dir/orig.log act.log; sync act.log" -n del "$pin$del_cmd" \
        --prepare "$clean; $restore" -n alone "$pin$alone_cmd" \
        >"$dir/hyperfine.$where" 2>>"$dir/hyperfine.log"
    for ((i = 0; i < ${#names[@]}; i++)); do
        name=${names[$i]}
        t[${name}_$where]=$(jq -r ".results[$i].median" "$where.json")
        m[${name}_$where]=$(jq -r ".results[$i].min" "$where.json")
        c[${name}_$where]=$(jq -r ".results[$i].user + .results[$i].system" "$where.json")
        [ "$name" = own ] || [ "$(jq -r ".results[$i].exit_codes | map(select(. != 0)) | length" "$where.json")" = 0 ] ||
            { echo "$name failed ($where): $(cat "$dir/hyperfine.log")" >&2; exit 1; }
    done
    # ZEV's run without the read-back, and the sync's share of PKZIP's.
    t[bare_$where]=$(less "${t[zev_$where]}" "${t[back_$where]}")
    m[bare_$where]=$(less "${m[zev_$where]}" "${m[back_$where]}")
    t[sync_$where]=$(less "${t[pkzip_$where]}" "${t[nosync_$where]}")
    m[sync_$where]=$(less "${m[pkzip_$where]}" "${m[nosync_$where]}")
    t[parts_$where]=$(less "${t[pkzip_$where]}" "-${t[own_$where]}")
    m[parts_$where]=$(less "${m[pkzip_$where]}" "-${m[own_$where]}")
    t[without_$where]=$(awk -v a="${t[bare_$where]}" -v b="${t[parts_$where]}" 'BEGIN { print (a > b ? a : b) }')
done
eval "$clean"
eval "$restore"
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
own_large=${t[own_all]}
rm -f ./*.zip
truncate -s "$size" act.log
own_large_peak=$(peak_kb "$zev" act.log /k)
cd ../small
own_small=$(wall own_small "truncate -s 1000 act.log" "$zev act.log /k" 30 -i)
own_small_peak=$(peak_kb "$zev" act.log /k)
# A 1 MB log, as most boards' daily logs: ZEV /k /p against pigz -6.
cd ../mb
hyperfine --style none --warmup 3 --runs 30 --export-json mb.json \
    --prepare "rm -f ./*.zip act.log.gz; cp $dir/orig1.log act.log" -n zev "$zev act.log /k /p" \
    --prepare "rm -f ./*.zip act.log.gz" -n pigz "pigz -6 -k -f act.log" >/dev/null 2>>"$dir/hyperfine.log"
mb_zev=$(jq -r '.results[0].median' mb.json)
mb_pigz=$(jq -r '.results[1].median' mb.json)

echo "A ${size}-byte activity log; $(nproc) cores online; load average $load_before before,"
echo "$(cut -d' ' -f1-3 /proc/loadavg) after. $runs runs of each (hyperfine; 30 for ZEV alone on 1 KB), after one"
echo "warm-up run; on all cores and on one, every command in one hyperfine run, so that each figure less"
echo "another is taken from the same run as the other."
printf '\n%-34s %19s   %19s\n' "seconds" "all cores" "one core"
printf '%-34s %9s %9s   %9s %9s\n' "" min median min median
row() { # LABEL NAME
    printf '%-34s %9.3f %9.3f   %9.3f %9.3f\n' "$1" "${m[$2_all]}" "${t[$2_all]}" "${m[$2_one]}" "${t[$2_one]}"
}
row "ZEV /k /p" zev
row "zip -q -j" zip
row "pigz -6" pigz
row "ZEV /p (the log deleted)" del
row "the deflate alone, written, synced" alone
row "ZEV /k /p less the read-back" bare
row "the built-in PKZIP plus ZEV alone" parts
echo "what ZEV's run is made of:"
row "  the read-back alone" back
row "  the built-in PKZIP alone" pkzip
row "    of it, its syncs" sync
printf '%-34s %9s %9.3f\n' "  ZEV alone (a no-op archiver)" "" "$own_large"

printf '\n%-34s %19s   %19s\n' "ratios, median (min)" "all cores" "one core"
ratios() { # LABEL NAME OTHER
    printf '%-34s %9s %-9s   %9s %-9s\n' "$1" "$(ratio "${t[$2_all]}" "${t[$3_all]}")" \
        "($(ratio "${m[$2_all]}" "${m[$3_all]}"))" "$(ratio "${t[$2_one]}" "${t[$3_one]}")" \
        "($(ratio "${m[$2_one]}" "${m[$3_one]}"))"
}
ratios "ZEV / pigz" zev pigz
ratios "ZEV / zip" zev zip
ratios "ZEV / the deflate alone" zev alone
ratios "ZEV /p / ZEV /k /p" del zev
ratios "less the read-back / pigz" bare pigz
ratios "PKZIP plus ZEV alone / pigz" parts pigz
ratios "PKZIP plus ZEV alone / zip" parts zip
ratios "read-back / ZEV's run" back zev
printf '%-34s %9s %9s   %9s\n' "ZEV / zip, CPU seconds" "$(ratio "${c[zev_all]}" "${c[zip_all]}")" "" \
    "$(ratio "${c[zev_one]}" "${c[zip_one]}")"
printf '%-34s %9s KB %17s KB\n' "ZEV peak memory" "$zev_peak_all" "$zev_peak_one"
printf '\n%-34s %12s bytes, ZEV / zip %s, ZEV / pigz %s\n' "ZEV's archive" "$zev_size" \
    "$(ratio "$zev_size" "$zip_size" %.5f)" "$(ratio "$zev_size" "$pigz_size" %.5f)"
printf '%-34s %12s bytes\n' "zip's archive" "$zip_size" "pigz's gzip file" "$pigz_size"
echo "$readers"
for where in all one; do
    echo
    label="all cores"
    [ "$where" = one ] && label="one core"
    echo "hyperfine's comparison, $label:"
    sed -n '/^Summary/,$p' "$dir/hyperfine.$where" | tail -n +2
done
printf '\nA 1 MB log: ZEV /k /p %.4fs, pigz -6 %.4fs, ratio %s\n' "$mb_zev" "$mb_pigz" \
    "$(ratio "$mb_zev" "$mb_pigz")"
printf 'ZEV alone (a no-op archiver): 1 KB log %.4fs, %s KB; %s-byte log %.4fs, %s KB; ratio %s\n' \
    "$own_small" "$own_small_peak" "$size" "$own_large" "$own_large_peak" \
    "$(ratio "$own_large" "$own_small")"

# The targets, on the medians.
echo
echo "targets (medians):"
echo "  archive / zip's <= 0.99: $(met "$(ratio "$zev_size" "$zip_size" %.5f)" 0.99)"
echo "  ZEV / pigz on all cores <= 0.6: $(met "$(ratio "${t[zev_all]}" "${t[pigz_all]}")" 0.6)"
echo "  ZEV / zip on one core <= 0.55: $(met "$(ratio "${t[zev_one]}" "${t[zip_one]}")" 0.55)"
echo "  ZEV / the deflate alone on all cores <= 1.3: $(met "$(ratio "${t[zev_all]}" "${t[alone_all]}")" 1.3)"
echo "  a 1 MB log, ZEV / pigz <= 1.0: $(met "$(ratio "$mb_zev" "$mb_pigz")" 1.0)"
echo "  ZEV /p / ZEV /k /p on all cores <= 1.05: $(met "$(ratio "${t[del_all]}" "${t[zev_all]}")" 1.05)"
echo "  peak memory < 32 MB: $(met "$(( zev_peak_all > zev_peak_one ? zev_peak_all : zev_peak_one ))" 31999)"
