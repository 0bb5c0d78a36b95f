# What each byte costs, in the figures that do not move with the machine's load:
# cost.sh writes_per_byte|instructions_per_byte
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
native_only "counting the program's system calls and instructions"

case $1 in
writes_per_byte)
    need strace
    # One write(2) of one byte per byte, the input read a buffer at a time, and no other system
    # call in the loop: every call is traced, and those of start-up and exit are what a run on
    # empty input makes.
    head -c 8192 /dev/urandom >"$scratch/input"
    : >"$scratch/empty"
    traceable strace -o "$scratch/trace" "$FILTER" <"$scratch/input" >/dev/null
    traceable strace -o "$scratch/empty.trace" "$FILTER" <"$scratch/empty" >/dev/null
    writes=$(grep -c '^write(1, ".*", 1) *= 1$' "$scratch/trace" || true)
    all_writes=$(grep -c '^write(' "$scratch/trace" || true)
    reads=$(grep -c '^read(0, ' "$scratch/trace" || true)
    [ "$writes" = 8192 ] && [ "$all_writes" = 8192 ] ||
        fail "8192 bytes took $writes one-byte writes to standard output and $all_writes writes in all"
    [ "$reads" -le 3 ] || fail "8192 bytes took $reads reads of standard input"
    calls() { grep -c -v '^+++ \|^--- ' "$1"; }
    # The reads of the input and a margin for a sanitizer's start-up, whose calls vary a little.
    others=$(($(calls "$scratch/trace") - $(calls "$scratch/empty.trace") - writes))
    [ "$others" -le 16 ] || fail "8192 bytes took $others system calls besides the writes and start-up: $(
        grep -v '^write(1, ' "$scratch/trace" | sed 's/(.*//' | sort | uniq -c | sort -rn | head -n 5 | tr -s ' \n' ' ')"
    echo "8192 bytes: $writes writes of one byte, $reads reads, $others calls besides the writes and start-up"
    ;;
instructions_per_byte)
    # Measured at 239.5 per byte, start-up excluded, with g++ 12 and glibc 2.36. The margin takes
    # a toolchain update; a second write or a second pass over each byte goes well past it.
    limit=250
    case $BUILD_TYPE in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *) skip "instruction counts mean something only for an optimised build, not $BUILD_TYPE" ;;
    esac
    need valgrind
    count() {
        valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind.out" "$FILTER" \
            <"$1" >/dev/null 2>"$scratch/valgrind.log" || fail "valgrind: $(cat "$scratch/valgrind.log")"
        sed -n 's/^summary: //p' "$scratch/callgrind.out"
    }
    bytes=65536
    head -c $bytes /dev/urandom >"$scratch/input"
    : >"$scratch/empty"
    with_input=$(count "$scratch/input")
    empty=$(count "$scratch/empty")
    per_byte=$(awk -v a="$with_input" -v b="$empty" -v n=$bytes 'BEGIN {printf "%.1f", (a - b) / n}')
    awk -v x="$per_byte" -v limit=$limit 'BEGIN {exit !(x <= limit)}' ||
        fail "$per_byte user-space instructions per byte, more than $limit"
    echo "$per_byte user-space instructions per byte, start-up excluded (at most $limit)"
    ;;
*) fail "unknown check $1" ;;
esac
