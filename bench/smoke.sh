# smoke.sh <harness> <program> <floor>: one short round of the benchmark, whose table must show
# the program passing each byte on at once and plain tr holding its output back.
set -euo pipefail
table=$("$1" --filter "$2" --floor "$3" --rounds 1 --bytes 10000 --samples 50)
echo "$table"
grep -q '^| vowel_case_filter | .* | yes |$' <<<"$table" || { echo "no immediate row for the program"; exit 1; }
grep -q '^| tr | .* | \*\*no\*\* |$' <<<"$table" || { echo "tr is not shown holding back"; exit 1; }
