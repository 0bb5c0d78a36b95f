# The static tarball of this build: package_tarball.sh listing|install|static|runs|failing_tool
# <tarball> <link> <machine>, where <link> is static or static-pie. failing_tool builds it again
# with a strip that fails: the build stops, naming it, and leaves no tarball.
# shellcheck source=lib.sh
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
    cmp -s "$scratch/$top/changelog" "$SOURCE_DIR/debian/changelog" ||
        fail "changelog differs from the source's"
    grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$scratch/$top/COPYING.LIB" &&
        grep -q 'Version 2.1' "$scratch/$top/COPYING.LIB" || fail "COPYING.LIB is not the LGPL 2.1"
    readme=$scratch/$top/README.txt
    # The C library that the linker takes, as it reports it (--trace) when the program's own link
    # is run again: README.txt names the Debian package that holds it, at its version there.
    [ "$GENERATOR" = Ninja ] || skip "the link is read from Ninja, and this build uses $GENERATOR"
    need dpkg-query
    linking=$(ninja -C "$BUILD_DIR" -t commands vowel_case_filter_static | tail -n 1)
    [[ $linking == *" -o static/vowel_case_filter"* ]] || fail "the static program's link is: $linking"
    (cd "$BUILD_DIR" && eval "${linking% && :} -Wl,--trace -o '$scratch/traced'") >"$scratch/trace" 2>&1 ||
        fail "the link, run again, fails: $(tail -n 5 "$scratch/trace")"
    libc=$(grep -o '[^()]*/libc\.a' "$scratch/trace" | head -n 1)
    [ -n "$libc" ] || fail "the linker reports no libc.a: $(head -n 20 "$scratch/trace")"
    owner=$(dpkg-query -S "$(realpath "$libc")" | sed 's/: .*//')
    [ -n "$owner" ] || fail "no package holds $libc"
    version=$(dpkg-query -W -f='${Version}' "$owner")
    grep -qF "from Debian's package ${owner%":$(dpkg --print-architecture)"} $version." <(tr '\n' ' ' <"$readme") ||
        fail "README.txt does not name $owner $version, which holds the libc.a that the linker takes ($libc): $(grep -A1 'GNU C Library' "$readme")"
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
    # What the tarball's name promises, as file(1) reads the program: linked statically, or as a
    # static position-independent executable, with no loader; and, from its ELF headers, for a
    # static PIE immediate binding, read-only relocations, and no symbol table.
    need file
    need readelf
    kind=$(file -b "$program")
    ! grep -q 'dynamically linked\|interpreter' <<<"$kind" || fail "it asks for a dynamic loader: $kind"
    case $link in
    static-pie) grep -q 'pie executable.*static-pie linked' <<<"$kind" || fail "not a static PIE: $kind" ;;
    static) grep -q 'executable.*statically linked' <<<"$kind" && ! grep -q 'pie' <<<"$kind" || fail "not a static executable: $kind" ;;
    *) fail "unknown link $link" ;;
    esac
    elf=$(readelf -lhdSW "$program")
    [ "$link" != static-pie ] || grep -q '(FLAGS).*BIND_NOW' <<<"$elf" || fail "a static PIE without BIND_NOW"
    ! grep -q ' \.symtab ' <<<"$elf" || fail "not stripped: it has a symbol table"
    grep -q 'GNU_RELRO' <<<"$elf" || fail "no RELRO segment"
    writable_and_executable "$elf"
    echo "-$link: $kind"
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
    printf '%b' "$(printf '\\0%03o' $(seq 0 255))" >"$scratch/bytes"
    [ "$(wc -c <"$scratch/bytes")" = 256 ] || fail "the input is not 256 bytes"
    "${chroot[@]}" "$root" "${run_in_root[@]}" <"$scratch/bytes" >"$scratch/out" ||
        fail "in an empty root it exits with $?"
    cmp "$scratch/out" <(swapped <"$scratch/bytes") || fail "in an empty root, the mapping differs"
    status=0
    "${chroot[@]}" "$root" "${run_in_root[@]}" <"$scratch/bytes" >/dev/full || status=$?
    [ "$status" = 1 ] || fail "into a full device it exits with $status, not 1"
    echo "in a root of its own: all 256 byte values as tr maps them; 1 into /dev/full"
    ;;
failing_tool)
    native_only "building this machine's tarball again"
    printf '#!/bin/sh\necho "planted: this strip fails" >&2\nexit 1\n' >"$scratch/strip"
    chmod +x "$scratch/strip"
    cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DVOWEL_CASE_FILTER_HARDEN=ON \
        -DCMAKE_STRIP="$scratch/strip" >"$scratch/log" 2>&1 || fail "configuring failed: $(tail -n 20 "$scratch/log")"
    ! cmake --build "$scratch/build" --target tarball >"$scratch/log" 2>&1 || fail "the tarball was built with a strip that fails"
    tr -s ' \n' ' ' <"$scratch/log" | grep -q "$scratch/strip .* failed (1): planted: this strip fails" ||
        fail "a strip that fails stops the build with: $(tail -n 20 "$scratch/log")"
    ! ls "$scratch/build"/*.tar.gz >/dev/null 2>&1 || fail "a tarball was left: $(ls "$scratch/build"/*.tar.gz)"
    echo "a strip that fails stops the build, naming it, and leaves no tarball"
    ;;
*) fail "unknown check $1" ;;
esac
