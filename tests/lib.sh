# Shared by the check scripts. CTest gives them FILTER (the built program), EMULATOR (the script
# that runs it when it was built for another machine; empty otherwise), SOURCE_DIR, BUILD_DIR,
# BUILD_TYPE and PROJECT_VERSION.
set -euo pipefail
# A command that fails outside a test ends the check; this names it, where it would end in silence.
# shellcheck disable=SC2154 # status is set first in the trap itself
trap 'status=$?; printf "FAILED: %s, line %s: %s (exit status %s)\n" "${BASH_SOURCE[0]##*/}" "$LINENO" "$BASH_COMMAND" "$status" >&2; exit "$status"' ERR
# Every tool's output is read in the C locale, whose messages and field names are not translated;
# a check that needs another locale says so where it runs the tool.
export LC_ALL=C
# What the checks make once and keep, the release's roots among them, is the build folder's.
export XDG_CACHE_HOME=$BUILD_DIR/cache

fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}

# Exit code 77 is reported by CTest as a skip.
skip() {
    printf 'SKIPPED: %s\n' "$*"
    exit 77
}

# shellcheck source=tools.sh
. "$(dirname "${BASH_SOURCE[0]}")/tools.sh"

# need <tool>: a check whose tool is missing is skipped and names its package, from
# cmake/tools.txt; where every tool must be there (CI sets VOWEL_CASE_FILTER_REQUIRE_TOOLS), it
# fails. A tool is a command, or a file by its absolute path.
need() {
    local package
    package=$(tool_package "$1") || fail "cmake/tools.txt names no package for $1"
    tool_present "$1" && return
    [ -z "${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-}" ] || fail "$1 not found (package $package)"
    skip "$1 not found; install it with: apt-get install $package"
}

# rpm_root <rpm arguments>...: rpm on a scratch root, which it enters with chroot: as root, or
# else in a user namespace where this user is root; where neither can be, the check is skipped.
rpm_root() {
    if [ "$(id -u)" = 0 ]; then
        rpm "$@"
    elif unshare -r true 2>/dev/null; then
        unshare -r rpm "$@"
    else
        skip "rpm installs into a scratch root with chroot, which needs root or a user namespace"
    fi
}

native_only() {
    [ -z "${EMULATOR:-}" ] || skip "$1 means nothing under an emulator ($EMULATOR)"
}

# LeakSanitizer cannot run under ptrace: a sanitizer build traced by strace checks no leaks.
traceable() {
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$@"
}

# artefact_names: the Debian packages, with the .buildinfo and .changes of their builds, the
# tarballs and RPMs that a release holds for the targets, the zip and the Debian source package,
# a name a line, as a release names them.
artefact_names() {
    targets arch machine rpm | while read -r arch machine rpm; do
        printf '%s\n' "${PACKAGE}_${DEB_VERSION}_$arch".{deb,buildinfo,changes}
        echo "vowel_case_filter-$PROJECT_VERSION-$machine-linux.tar.gz"
        [ "$rpm" = - ] || echo "$PACKAGE-$PROJECT_VERSION-$RPM_RELEASE.$machine.rpm"
    done
    echo "vowel_case_filter-$PROJECT_VERSION-$(windows_zip_suffix).zip"
    echo "${PACKAGE}_$PROJECT_VERSION.orig.tar.gz" "${PACKAGE}_$DEB_VERSION.debian.tar.xz" "${PACKAGE}_$DEB_VERSION.dsc" | tr ' ' '\n'
}

# need_release_tools: what dist needs of this machine, which builds in a Debian root of its own
# making: mmdebstrap, bwrap, apt-ftparchive, python3-debian and python3-apt, and, as an ordinary user, user
# namespaces with subordinate ids, without which the check is skipped.
need_release_tools() {
    need mmdebstrap
    need bwrap
    need apt-ftparchive
    need /usr/lib/python3/dist-packages/debian/deb822.py
    need /usr/lib/python3/dist-packages/apt/__init__.py
    [ "$(id -u)" = 0 ] && return
    need newuidmap
    unshare -r true 2>/dev/null || skip "a release's root needs root or user namespaces, which this kernel does not give"
    grep -q "^$(id -un):" /etc/subuid 2>/dev/null || skip "a release's root needs root or subordinate ids for $(id -un) in /etc/subuid"
}

# as_nobody_possible: whether this user can run a program as the user nobody, as root can; root
# in a user namespace of an ordinary user's (unshare -r) cannot.
as_nobody_possible() {
    [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null
}

# signing_key <directory>: a throwaway key, made as release.py key makes one, in
# <directory>/signing-key.sec, signing-key.rev and signing-key.gpg.
signing_key() {
    need gpg
    need gpg-agent
    "$SOURCE_DIR/release/release.py" key "$1" "vowel_case_filter test key <test@example.org>" >/dev/null ||
        fail "release.py key cannot make a key"
}

# sign_with <secret key> <file>: <file>.asc, the file's detached signature by that key, as dist
# signs SHA256SUMS.
sign_with() {
    local home
    home=$(mktemp -d "$scratch/gnupg.XXXXXX")
    gpg --homedir "$home" --batch -q --import "$1" 2>/dev/null &&
        gpg --homedir "$home" --batch --yes --armor --detach-sign --output "$2.asc" "$2" 2>/dev/null ||
        fail "gpg cannot sign $2"
    gpgconf --homedir "$home" --kill all
}

# on_target <program> [<argument>...]: runs a program of this build, through the emulator where
# it was built for another machine.
on_target() {
    if [ -n "${EMULATOR:-}" ]; then
        "$EMULATOR" "$@"
    else
        "$@"
    fi
}

# Runs the program under test with the given arguments.
filter() {
    on_target "$FILTER" "$@"
}

# compiled_with <flag>...: the build's compile command of the program (the target
# vowel_case_filter's object, not the static tarball's) gives each flag.
compiled_with() {
    local commands=$BUILD_DIR/compile_commands.json flags flag
    [ -f "$commands" ] || fail "no $commands to read the compiler flags from"
    flags=$(grep '"command"' "$commands" | grep -F -- '-o CMakeFiles/vowel_case_filter.dir/src/vowel_case_filter.cpp.')
    [ "$(wc -l <<<"$flags")" = 1 ] || fail "not one compile command of the program: $flags"
    for flag in "$@"; do
        grep -q -- "$flag" <<<"$flags" || fail "the program is compiled without $flag"
    done
}

# writable_and_executable <program headers, as readelf -lW prints them>: fails if a segment, the
# stack's among them, is both writable and executable.
writable_and_executable() {
    local both
    both=$(awk '$1 ~ /^(LOAD|GNU_STACK)$/ && $0 ~ / RWE /' <<<"$1")
    [ -z "$both" ] || fail "a segment is both writable and executable: $both"
}

# hardened <program>: what Debian's hardening-check reads of it, a position-independent
# executable with read-only relocations and immediate binding, and no segment both writable and
# executable.
hardened() {
    local report line
    report=$(hardening-check "$1" 2>/dev/null || true)
    for line in 'Position Independent Executable: yes' 'Read-only relocations: yes' 'Immediate binding: yes'; do
        grep -qF "$line" <<<"$report" || fail "hardening-check does not say '$line' of $1: $report"
    done
    writable_and_executable "$(readelf -lW "$1")"
}

# greets <program> <what it is>: the program, run as this build's programs run, prints the README's
# example swapped.
greets() {
    local got
    got=$(printf 'Hello, World!\n' | on_target "$1")
    [ "$got" = 'HEllO, WOrld!' ] || fail "$2 printed: $got"
}

# The expected mapping, by an independent tool.
swapped() {
    LC_ALL=C tr aeiouAEIOU AEIOUaeiou
}

# A scratch directory, removed when the script ends however it ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vowel_case_filter_check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# serve_http <folder> <what>: the folder over HTTP on loopback, in the background (pid $server),
# at the port in $port; the caller stops it when the check ends. A link to a folder is read again
# at each request.
serve_http() {
    /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$scratch/server.log" 2>&1 &
    server=$!
    for _ in $(seq 300); do grep -q 'Serving HTTP' "$scratch/server.log" && break; sleep 0.1; done
    port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$scratch/server.log" | head -n 1)
    [ -n "$port" ] || { kill "$server" 2>/dev/null; fail "$2 is not served: $(cat "$scratch/server.log")"; }
}

# Puts the program under test on PATH by its installed name, as the README and the manual page
# call it; under an emulator, through a wrapper that starts it there.
program_on_path() {
    mkdir -p "$scratch/bin"
    if [ -n "${EMULATOR:-}" ]; then
        printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$EMULATOR" "$FILTER" >"$scratch/bin/vowel_case_filter"
        chmod +x "$scratch/bin/vowel_case_filter"
    else
        ln -s "$FILTER" "$scratch/bin/vowel_case_filter"
    fi
    PATH=$scratch/bin:$PATH
}
