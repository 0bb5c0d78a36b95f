# smoke.sh <harness> <program> <floor>: one short round of the benchmark, whose table must show
# the program passing each byte on at once and plain tr holding its output back, and whose
# pictures gnuplot draws; without gnuplot they are skipped, naming its package, and the tables
# are printed all the same.
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
short=(--filter "$2" --floor "$3" --rounds 1)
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
