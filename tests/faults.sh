# A system call of the program fails, by strace's fault injection:
#   faults.sh read first|middle|end <errno>       a read of standard input
#   faults.sh write first|middle|last <fault>     a write of standard output (<errno> or retval=N)
#   faults.sh close output <errno>                the close of standard output
# A run without the fault says which call to hit and what came before it. The exit status must
# say what happened, the output must be exactly the mapped input up to the fault, and after a
# failed write nothing more may be read or written.
#   faults.sh missing_call                        a run that makes no call to fault is reported
#   faults.sh missed_fault                        a fault that lands on no call is tried again
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
native_only "tracing the program's system calls"
need strace
if [ "$1" = missing_call ]; then
    # A program that maps its input through a child of its own makes no read of its own to fault:
    # this script must say so, not end in silence.
    printf '#!/bin/sh\ntr aeiouAEIOU AEIOUaeiou\n' >"$scratch/wrapped"
    chmod +x "$scratch/wrapped"
    status=0
    FILTER=$scratch/wrapped EMULATOR='' bash "$0" read first EIO >"$scratch/log" 2>&1 || status=$?
    [ "$status" = 1 ] && grep -q '^FAILED: .*made no call' "$scratch/log" ||
        fail "status $status: $(cat "$scratch/log")"
    echo "reported: $(cat "$scratch/log")"
    exit 0
fi
if [ "$1" = missed_fault ]; then
    # An strace that moves its first fault past the program's last call, as a sanitizer's
    # start-up of another length can: the script must try again, and pass.
    mkdir "$scratch/bin"
    printf '#!/bin/bash\nif [[ " $* " == *" -e inject="* ]] && mkdir "%s" 2>/dev/null; then\n    exec "%s" "${@/when=[0-9]*/when=65535}"\nfi\nexec "%s" "$@"\n' \
        "$scratch/moved" "$(tool_path strace)" "$(tool_path strace)" >"$scratch/bin/strace"
    chmod +x "$scratch/bin/strace"
    PATH=$scratch/bin:$PATH bash "$0" read middle EIO >"$scratch/log" 2>&1 || fail "with the first fault missed: $(cat "$scratch/log")"
    [ -d "$scratch/moved" ] || fail "the stand-in strace moved no fault"
    # Tried again at least once: under a sanitizer the count may shift again between two runs.
    grep -q 'attempt [2-5])' "$scratch/log" || fail "the missed fault was not tried again: $(cat "$scratch/log")"
    echo "the first fault missed, tried again: $(tail -n 1 "$scratch/log")"
    exit 0
fi
syscall=$1 which=$2 fault=$3
case $fault in
retval=*) inject=$fault ;;
*) inject=error=$fault ;;
esac

# Three and a bit buffers of text, so that there is a middle read.
printf 'Hello, World! aeiou AEIOU y\n%.0s' $(seq 500) >"$scratch/text"
head -c $((3 * 4096 + 100)) "$scratch/text" >"$scratch/input"
swapped <"$scratch/input" >"$scratch/mapped"
size=$(wc -c <"$scratch/input")

traced() { # traced <trace file> [strace options...]
    local trace=$1
    shift
    local status=0
    traceable timeout 60 strace -o "$trace" -e trace=read,write,close "$@" "$FILTER" \
        <"$scratch/input" >"$scratch/out" 2>"$scratch/err" || status=$?
    echo $status
}

case $syscall:$which in
read:*) mine='^read(0,' ;;
write:*) mine='^write(1,' ;;
close:output) mine='^close(1)' ;;
*) fail "unknown fault $syscall $which" ;;
esac

# strace's "when" counts every call of the system call, the run-time's own start-up included. A
# sanitizer's start-up reads /proc/self/maps, whose length moves with the address-space layout,
# so the count can shift between two runs: a fault that lands on another descriptor is tried
# again, with a fresh clean run to count from.
for attempt in 1 2 3 4 5; do
    [ "$(traced "$scratch/clean")" = 0 ] || fail "the run without a fault failed"
    cmp -s "$scratch/out" "$scratch/mapped" || fail "the run without a fault gave wrong output"

    # The calls of this system call in the clean run, numbered as strace's "when" counts them.
    grep "^$syscall(" "$scratch/clean" >"$scratch/calls"
    numbers=$(grep -n "$mine" "$scratch/calls" | cut -d: -f1) ||
        fail "the run without a fault made no call $mine"
    count=$(wc -l <<<"$numbers")
    case $which in
    first | output) pick=1 ;;
    middle) pick=$(((count + 1) / 2)) ;;
    last | end) pick=$count ;;
    esac
    when=$(sed -n "${pick}p" <<<"$numbers")
    [ -n "$when" ] || fail "no call to fault in the clean run"
    # What the program had taken in and written before the faulted call.
    before=$(head -n $((when - 1)) "$scratch/calls")
    case $syscall in
    read) good=$(awk '/^read\(0,/ {sub(/.*= /, ""); s += $0} END {print s + 0}' <<<"$before") ;;
    write) good=$(awk '/^write\(1,/ {n++} END {print n + 0}' <<<"$before") ;;
    close) good=$size ;;
    esac

    status=$(traced "$scratch/faulted" -e inject="$syscall:$inject:when=$when")
    # The fault must land on the call picked: the same rank among this descriptor's calls as in
    # the clean run, not only a call of the same descriptor.
    # A fault that landed on no call of this descriptor has no rank: a miss, tried again, as one
    # on another rank is.
    rank=$(grep "$mine" "$scratch/faulted" | grep -n '(INJECTED)' | cut -d: -f1 || true)
    [ "$rank" = "$pick" ] && break
    [ "$attempt" -lt 5 ] || fail "strace's fault did not land on call $pick of $mine in 5 runs (it landed on ${rank:-none})"
done

case $fault in
retval=0)
    # A write that took nothing is tried again: every byte arrives and the run succeeds.
    want_status=0 want_bytes=$size ;;
*) want_status=1 want_bytes=$good ;;
esac
[ "$status" = "$want_status" ] || fail "exit status $status, want $want_status"
[ ! -s "$scratch/err" ] || fail "wrote on standard error: $(cat "$scratch/err")"
head -c "$want_bytes" "$scratch/mapped" >"$scratch/want"
cmp -s "$scratch/out" "$scratch/want" ||
    fail "output of $(wc -c <"$scratch/out") bytes is not the first $want_bytes bytes of the mapped input"
if [ "$syscall" = write ] && [ "$want_status" != 0 ]; then
    after=$(sed -n '/INJECTED/,$p' "$scratch/faulted" | tail -n +2)
    ! grep -q '^read(0,\|^write(1,' <<<"$after" ||
        fail "went on after the failed write: $(grep -m 3 '^read(0,\|^write(1,' <<<"$after")"
fi
echo "$syscall $which ($inject, call $when, attempt $attempt): exit $status, $want_bytes bytes out"
