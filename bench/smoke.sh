# smoke.sh <harness> <program> <floor>: two short rounds of the benchmark, whose table must show
# the program passing each byte on at once and plain tr holding its output back, and whose
# pictures gnuplot draws; without gnuplot they are skipped, naming its package, and the tables
# are printed all the same.
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
short=(--filter "$2" --floor "$3" --rounds 2)
table=$("$1" "${short[@]}" --bytes 10000 --samples 50 --plots "$scratch" 2>"$scratch/log")
echo "$table"
cat "$scratch/log"
grep -q '^| vowel_case_filter | .* | yes |$' <<<"$table" || fail "no immediate row for the program"
grep -q '^| tr | .* | \*\*no\*\* |$' <<<"$table" || fail "tr is not shown holding back"
if command -v gnuplot >/dev/null; then
    for picture in time_ratios round_trip; do
        grep -q '<svg' "$scratch/$picture.svg" 2>/dev/null || fail "no picture $picture.svg"
    done
    # Each command of the table has its bars, and each with round trips its curve, named in the key.
    for name in vowel_case_filter 'floor: read 4 KiB, write(2) per byte' 'stdbuf -o0 tr' tr; do
        grep -qF ">$name<" "$scratch/time_ratios.svg" || fail "no bars for $name"
    done
    for name in vowel_case_filter 'stdbuf -o0 tr' 'cat (reference)'; do
        grep -qF ">$name<" "$scratch/round_trip.svg" || fail "no curve for $name"
    done
    # What gnuplot draws is what the table prints: for each command's bars, the columns of the
    # data that its plot command reads are the median, minimum and maximum of its time × floor
    # for each kind of output; for each curve, its points at the shares 0.5 and 0.99 are the
    # round trip's p50 and p99.
    awk -F' [|] ' '/^[|] / && $3 ~ /^[0-9.]+ [(]/ {
        name = substr($1, 3); printf "%s|%s|%s|%s\n", name, $3, $5, $7 }' <<<"$table" >"$scratch/ratios"
    grep -o "using [0-9]*:[0-9]*:[0-9]*\(:xtic(1)\)\{0,1\} title '[^']*'" "$scratch/plots.gp" |
        sed "s/^using \([0-9]*:[0-9]*:[0-9]*\).* title '\(.*\)'$/\2|\1/" >"$scratch/bars"
    [ "$(wc -l <"$scratch/bars")" = "$(wc -l <"$scratch/ratios")" ] ||
        fail "the bars are drawn for: $(cut -d'|' -f1 "$scratch/bars" | paste -sd,)"
    while IFS='|' read -r name columns; do
        row=$(awk -F'|' -v name="$name" '$1 == name' "$scratch/ratios")
        [ -n "$row" ] || fail "the table has no row for the bars of $name"
        IFS=: read -r median low high <<<"$columns"
        mismatch=$(awk -v row="$row" -v m="$median" -v l="$low" -v h="$high" -v name="$name" '
            BEGIN { split(row, cells, "|") }
            { sink = NR + 1; cell = cells[sink]; gsub(/[()–]/, " ", cell); split(cell, want, " ")
              # Column 1 is the quoted name of the output, which may hold spaces.
              match($0, /^"[^"]*" /); kind = substr($0, 1, RLENGTH - 1); split(substr($0, RLENGTH + 1), v, " ")
              # The table rounds to 3 places what the data holds to 6: they agree within half a unit
              # of the last place of the table.
              got = sprintf("%.6f %.6f %.6f", v[m - 1], v[l - 1], v[h - 1])
              wanted = sprintf("%s %s %s", want[1], want[2], want[3])
              off = 0
              for (i = 1; i <= 3; i++) { d = v[i == 1 ? m - 1 : i == 2 ? l - 1 : h - 1] - want[i]; if (d < 0) d = -d; if (d > 0.0005 + 1e-9) off = 1 }
              if (off) printf "the bars of %s for %s draw %s, the table says %s\n", name, kind, got, wanted }
            ' "$scratch/time_ratios.dat")
        [ -z "$mismatch" ] || fail "the bars are not the table's: $mismatch"
    done <"$scratch/bars"
    index=0
    while read -r name; do
        row=$(awk -F' [|] ' -v name="$name" 'substr($1, 3) == name {print $8}' <<<"$table")
        [ -n "$row" ] || fail "the table has no round trip for the curve of $name"
        drawn=$(awk -v block="$index" 'BEGIN {RS = ""} NR == block + 1' "$scratch/round_trip.dat" |
            awk '$2 == "0.500000" {p50 = $1} $2 == "0.990000" {p99 = $1} END {print p50, p99}')
        # Within half a unit of the table's one decimal place, as it rounds what the data holds.
        awk -v drawn="$drawn" -v row="$row" 'BEGIN { split(drawn, d, " "); split(row, t, " / ")
            for (i = 1; i <= 2; i++) { x = d[i] - t[i]; if (x < 0) x = -x; if (x > 0.05 + 1e-9) exit 1 } }' ||
            fail "the curve of $name draws p50 and p99 $drawn, the table says $row"
        index=$((index + 1))
    done < <(grep -o "index [0-9]* using 1:2 with lines lw 2 title '[^']*'" "$scratch/plots.gp" | sed "s/.* title '\(.*\)'$/\1/")
    [ "$index" -gt 0 ] || fail "no curves in the script"
elif [ -n "${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-}" ]; then
    fail "gnuplot not found (package gnuplot-nox), and every tool is required"
fi
# Without gnuplot on PATH: the tables still, and a word naming the package.
mkdir "$scratch/bin"
for tool in tr cat stdbuf; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
mkdir "$scratch/none"
table=$(PATH=$scratch/bin "$1" "${short[@]}" --bytes 1000 --samples 10 --plots "$scratch/none" \
    2>"$scratch/log") || fail "without gnuplot: $(cat "$scratch/log")"
grep -q '^| vowel_case_filter | ' <<<"$table" || fail "without gnuplot, no table"
grep -q 'gnuplot-nox' "$scratch/log" || fail "without gnuplot, nothing names it: $(cat "$scratch/log")"
[ -z "$(ls -A "$scratch/none")" ] || fail "without gnuplot, something was drawn"
