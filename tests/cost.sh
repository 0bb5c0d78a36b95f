# What each byte costs, in the figures that do not move with the machine's load:
# cost.sh writes_per_byte|instructions_per_byte
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
native_only "counting the program's system calls and instructions"

case $1 in
writes_per_byte)
    need strace
    # One write(2) of one byte per byte, the input read a buffer at a time, and no other system
    # call in the loop, from the first write to the read that finds the input's end: start-up
    # (the streams' first use among it) and exit, whose calls vary with a sanitizer or a preloaded
    # library, are outside it.
    head -c 8192 /dev/urandom >"$scratch/input"
    traceable strace -o "$scratch/trace" "$FILTER" <"$scratch/input" >/dev/null
    one_byte='^write(1, ".*", 1) *= 1$'
    first=$(grep -n -m 1 "$one_byte" "$scratch/trace" | cut -d: -f1)
    last=$(grep -n '^read(0, ' "$scratch/trace" | tail -n 1 | cut -d: -f1)
    [ -n "$first" ] && [ -n "$last" ] || fail "the program wrote no byte, or never read standard input"
    sed -n "$first,${last}p" "$scratch/trace" >"$scratch/loop"
    writes=$(grep -c "$one_byte" "$scratch/loop" || true)
    all_writes=$(grep -c '^write(' "$scratch/trace" || true)
    reads=$(grep -c '^read(0, ' "$scratch/trace" || true)
    [ "$writes" = 8192 ] && [ "$all_writes" = 8192 ] ||
        fail "8192 bytes took $writes one-byte writes to standard output while reading and $all_writes writes in all"
    [ "$reads" -le 3 ] || fail "8192 bytes took $reads reads of standard input"
    others=$({ grep -v -e '^read(0, ' -e "$one_byte" "$scratch/loop" || true; } | sed 's/(.*//' | sort | uniq -c | tr -s ' \n' ' ')
    [ -z "$others" ] || fail "8192 bytes took system calls besides the reads and writes:$others"
    echo "8192 bytes: $writes writes of one byte, $reads reads, no other system call between them"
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
