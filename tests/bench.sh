# bench.sh <bench.py> <program> <floor> <bench_live>: a short run of the benchmark, whose table must
# show the program passing each byte on at once and plain tr holding its output back, whose time ×
# floor figures are hyperfine's records worked out again, and whose pictures gnuplot draws from the records with the numbers that the table prints: each command's
# bars its time × floor for each output, each curve its round trips' p50 and p99. Its report of
# the same records without gnuplot: the tables all the same, a word naming its package, no picture.
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
short=(--program "$2" --floor "$3" --live "$4" --bytes 10000 --runs 2 --samples 50 --burst 9000)
table=$("$1" "${short[@]}" --records "$scratch/records" 2>"$scratch/log") || fail "the benchmark failed: $(cat "$scratch/log")"
echo "$table"
cat "$scratch/log"
grep -q '^| vowel_case_filter | .* | yes |$' <<<"$table" || fail "no immediate row for the program"
grep -q '^| tr | .* | \*\*no\*\* |$' <<<"$table" || fail "tr is not shown holding back"
# row <name>: the cells of the command's row, one a line.
row() { grep -F "| $1 | " <<<"$table" | head -n 1 | sed 's/^| //; s/ |$//' | awk -F' [|] ' '{for (i = 1; i <= NF; i++) print $i}'; }
names=("vowel_case_filter" "floor: read 4 KiB, write(2) per byte" "stdbuf -o0 tr" "tr")
# Each command's time × floor for each output, worked out from hyperfine's own records: the median
# of its times over the median of the floor's, to the table's three places.
for name in "${names[@]}"; do
    worked=$(for number in 0 1 2; do
        /usr/bin/python3 -c 'import json, statistics, sys
times = {result["command"]: result["times"] for result in json.load(open(sys.argv[1]))["results"]}
print(f"{statistics.median(times[sys.argv[2]]) / statistics.median(times[sys.argv[3]]):.3f}")' \
            "$scratch/records/throughput.$number.json" "$name" "${names[1]}"
    done)
    [ "$worked" = "$(row "$name" | sed -n '3p; 5p; 7p')" ] ||
        fail "the table gives $name the time × floor $(row "$name" | sed -n '3p; 5p; 7p' | paste -sd' '); hyperfine's records, $(paste -sd' ' <<<"$worked")"
done
if command -v gnuplot >/dev/null; then
    for picture in time_ratios round_trip; do
        grep -q '<svg' "$scratch/records/$picture.svg" 2>/dev/null || fail "no picture $picture.svg"
    done
    for name in "${names[@]}"; do
        grep -qF ">$name<" "$scratch/records/time_ratios.svg" || fail "no bars for $name"
    done
    for name in vowel_case_filter 'stdbuf -o0 tr' 'cat (reference)'; do
        grep -qF ">$name<" "$scratch/records/round_trip.svg" || fail "no curve for $name"
    done
    # The bars: the data file's columns that the script plots, for each command, are the table's
    # time × floor for each output, to the table's three places.
    grep -q "using 2:xtic(1) title '/dev/null', .* using 3:xtic(1) title 'file', .* using 4:xtic(1) title 'pipe to cat'" \
        "$scratch/records/plots.gp" || fail "the bars plot other columns: $(grep time_ratios.dat "$scratch/records/plots.gp")"
    for name in "${names[@]}"; do
        drawn=$(awk -v name="\"$name\"" 'index($0, name " ") == 1 {n = split(substr($0, length(name) + 2), v, " "); for (i = 1; i <= n; i++) printf "%.3f\n", v[i]}' \
            "$scratch/records/time_ratios.dat")
        [ "$drawn" = "$(row "$name" | sed -n '3p; 5p; 7p')" ] || fail "the bars of $name draw $drawn; the table says $(row "$name" | sed -n '3p; 5p; 7p')"
    done
    # The curves: at the shares 0.5 and 0.99, each curve's round trip is the table's p50 and p99.
    index=0
    while read -r name; do
        drawn=$(awk -v block="$index" 'BEGIN {RS = ""} NR == block + 1' "$scratch/records/round_trip.dat" |
            awk '{v[NR] = $1} END {printf "%.1f / %.1f", v[int(0.5 * NR) + 1], v[int(0.99 * NR) + 1]}')
        [ "$drawn" = "$(row "$name" | sed -n '8p')" ] || fail "the curve of $name draws $drawn; the table says $(row "$name" | sed -n '8p')"
        index=$((index + 1))
    done < <(grep -o "index [0-9]* using 1:2 with lines lw 2 title '[^']*'" "$scratch/records/plots.gp" | sed "s/.* title '\(.*\)'$/\1/")
    [ "$index" -gt 0 ] || fail "no curves in the script"
elif [ -n "${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-}" ]; then
    fail "gnuplot not found (package gnuplot-nox), and every tool is required"
fi
# Without gnuplot on PATH, the report of the same records: the tables still, and a word naming its
# package.
mkdir "$scratch/bin"
cp -r "$scratch/records" "$scratch/none"
table=$(PATH=$scratch/bin "$1" "${short[@]}" --records "$scratch/none" --report-only 2>"$scratch/log") ||
    fail "without gnuplot: $(cat "$scratch/log")"
grep -q '^| vowel_case_filter | ' <<<"$table" || fail "without gnuplot, no table"
grep -q 'gnuplot-nox' "$scratch/log" || fail "without gnuplot, nothing names it: $(cat "$scratch/log")"
! ls "$scratch/none"/*.svg >/dev/null 2>&1 || fail "without gnuplot, something was drawn"
