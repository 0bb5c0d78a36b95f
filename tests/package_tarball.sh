# The static tarball of this build: package_tarball.sh listing|install|static|runs <tarball> <link>
# <machine>, where <link> is static or static-pie.
. "$(dirname "$0")/lib.sh"
tarball=$2 link=$3 machine=$4
[ -f "$tarball" ] || fail "no $tarball: the build makes it"
top=$(basename "$tarball" .tar.gz)
[ "$top" = "vowel_case_filter-$PROJECT_VERSION-$machine-linux" ] || fail "the tarball is named $top"
tar -xzf "$tarball" -C "$scratch"
program=$scratch/$top/vowel_case_filter

case $1 in
listing)
    # One folder, owned by root, with fixed modes and one time; gzip without a name or time.
    listing=$(tar -tvzf "$tarball" | awk '{print $1, $2, $NF}')
    expected="drwxr-xr-x 0/0 $top/
-rw-r--r-- 0/0 $top/COPYING.LIB
-rw-r--r-- 0/0 $top/LICENSE
-rw-r--r-- 0/0 $top/README.txt
-rw-r--r-- 0/0 $top/changelog
-rwxr-xr-x 0/0 $top/vowel_case_filter
-rw-r--r-- 0/0 $top/vowel_case_filter.1"
    [ "$listing" = "$expected" ] || fail "the tarball holds:
$listing"
    times=$(tar -tvzf "$tarball" | awk '{print $4, $5}' | sort -u | wc -l)
    [ "$times" = 1 ] || fail "the entries have $times different times"
    header=$(od -An -tx1 -N8 "$tarball" | tr -d ' ')
    [ "${header:6:10}" = 0000000000 ] || fail "gzip recorded a name or a time: $header"
    cmp -s "$scratch/$top/LICENSE" "$SOURCE_DIR/LICENSE" || fail "LICENSE differs from the source's"
    cmp -s "$scratch/$top/changelog" "$SOURCE_DIR/packaging/changelog" ||
        fail "changelog differs from the source's"
    grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$scratch/$top/COPYING.LIB" &&
        grep -q 'Version 2.1' "$scratch/$top/COPYING.LIB" || fail "COPYING.LIB is not the LGPL 2.1"
    readme=$scratch/$top/README.txt
    grep -q "^vowel_case_filter $PROJECT_VERSION for Linux on $machine, statically linked" "$readme" ||
        fail "README.txt begins: $(head -n 1 "$readme")"
    # Every machine that it names is this one.
    named=$(tr '\n' ' ' <"$readme" | grep -oE 'Linux (on|for) [^ ,.]+' | awk '{print $3}' | sort -u)
    [ "$named" = "$machine" ] || fail "README.txt names the machines: $named"
    # The C library's version is the compiler's, and its package the one that holds its libc.a.
    macros=$($CXX_COMPILER -dM -E -x c++ -include features.h /dev/null)
    glibc=$(sed -n 's/^#define __GLIBC__ //p' <<<"$macros").$(sed -n 's/^#define __GLIBC_MINOR__ //p' <<<"$macros")
    grep -q "The GNU C Library $glibc is linked into it" <(tr '\n' ' ' <"$readme") ||
        fail "README.txt does not name the C library's version, $glibc: $(grep -A1 'GNU C Library' "$readme")"
    grep -q "$PACKAGE-$PROJECT_VERSION.tar.gz" "$readme" || fail "README.txt names no source archive"
    grep -q '^\.TH VOWEL_CASE_FILTER 1 ' "$scratch/$top/vowel_case_filter.1" || fail "no manual page"
    echo "$listing"
    ;;
install)
    # The README's install commands, run as written in the unpacked folder, for all users into a
    # scratch root and for oneself into a scratch home: the program installed runs, and is
    # executable by all; the manual page is readable by all and executable by none.
    commands=$(sed -n 's/^    \(install .*\)$/\1/p' "$scratch/$top/README.txt")
    [ "$(wc -l <<<"$commands")" = 4 ] || fail "README.txt's install commands are now: $commands"
    root=$scratch/root
    while read -r command; do
        (cd "$scratch/$top" && HOME=$scratch/home && export HOME && eval "${command//\/usr\/local/$root/usr/local}") ||
            fail "'$command' failed"
    done <<<"$commands"
    for prefix in "$root/usr/local" "$scratch/home/.local"; do
        [ "$(stat -c %a "$prefix/bin/vowel_case_filter")" = 755 ] ||
            fail "$prefix/bin/vowel_case_filter has mode $(stat -c %a "$prefix/bin/vowel_case_filter")"
        [ "$(stat -c %a "$prefix/share/man/man1/vowel_case_filter.1")" = 644 ] ||
            fail "the manual page has mode $(stat -c %a "$prefix/share/man/man1/vowel_case_filter.1")"
        greets "$prefix/bin/vowel_case_filter" "the program installed as README.txt says"
    done
    echo "README.txt's install commands install a program that runs, and its manual page"
    ;;
static)
    # What the tarball's name promises, read from the program's ELF headers rather than from the
    # flags: no dynamic loader or library, the type of a static or a static position-independent
    # executable, and no symbol table.
    need readelf
    elf=$(readelf -lhdSW "$program")
    ! grep -q 'INTERP\|(NEEDED)' <<<"$elf" || fail "it asks for a dynamic loader or a library"
    type=$(sed -n 's/^ *Type: *\([A-Z]*\) .*/\1/p' <<<"$elf")
    case $link in
    static-pie)
        [ "$type" = DYN ] && grep -q '(FLAGS_1).*PIE' <<<"$elf" && grep -q '(FLAGS).*BIND_NOW' <<<"$elf" ||
            fail "not position-independent with BIND_NOW: $(grep 'Type:\|FLAGS' <<<"$elf")"
        ;;
    static) [ "$type" = EXEC ] || fail "not a static executable: type $type" ;;
    *) fail "unknown link $link" ;;
    esac
    ! grep -q ' \.symtab ' <<<"$elf" || fail "not stripped: it has a symbol table"
    grep -q 'GNU_RELRO' <<<"$elf" || fail "no RELRO segment"
    writable_and_executable "$elf"
    echo "-$link: type $type, no loader, no library, stripped"
    ;;
runs)
    # In a root that holds the program alone (and, for another machine, qemu-user, which is
    # static too): every byte value, and the exit status when the output is full.
    root=$scratch/root
    mkdir "$root"
    cp "$program" "$root/vowel_case_filter"
    run_in_root=(/vowel_case_filter)
    if [ -n "${EMULATOR:-}" ]; then
        [ -n "${QEMU:-}" ] || fail "this build runs its programs under $EMULATOR, and names no qemu"
        cp "$QEMU" "$root/qemu"
        run_in_root=(/qemu /vowel_case_filter)
    fi
    chroot=("$(tool_path chroot)") || fail "no chroot, which coreutils has"
    if [ "$(id -u)" != 0 ]; then
        unshare -r true 2>/dev/null || skip "an empty root needs root or a user namespace"
        chroot=(unshare -r "${chroot[@]}")
    fi
    printf "$(printf '\\%03o' $(seq 0 255))" >"$scratch/bytes"
    [ "$(wc -c <"$scratch/bytes")" = 256 ] || fail "the input is not 256 bytes"
    "${chroot[@]}" "$root" "${run_in_root[@]}" <"$scratch/bytes" >"$scratch/out" ||
        fail "in an empty root it exits with $?"
    cmp "$scratch/out" <(swapped <"$scratch/bytes") || fail "in an empty root, the mapping differs"
    status=0
    "${chroot[@]}" "$root" "${run_in_root[@]}" <"$scratch/bytes" >/dev/full || status=$?
    [ "$status" = 1 ] || fail "into a full device it exits with $status, not 1"
    echo "in a root of its own: all 256 byte values as tr maps them; 1 into /dev/full"
    ;;
*) fail "unknown check $1" ;;
esac
