#!/bin/bash
# The Debian roots that a release is built in and rebuilt in, made by mmdebstrap from Debian's
# archive, cached, and entered in namespaces of their own:
#   root.sh make <suite> <variant> [<archive>...] -- [<package>[:<arch>][=<version>]|<package>:<arch>?...]
#       prints the folder of a root of that suite, of mmdebstrap's variant, with those packages
#       and what they depend on; a package of another architecture adds that architecture, and
#       one that ends in ? goes in where the archives serve it at a version that the root can
#       take (a library of the same version as the root's own), and is left out where not.
#       Made once and cached in ~/.cache/vowel_case_filter/roots (XDG_CACHE_HOME), keyed by all
#       that makes it, so that a second use downloads nothing; the packages that made it stay in its
#       /var/cache/apt/archives. The archives are Debian's (the suite, its updates and security),
#       or else each one given: a folder of .deb files, or the URL of an archive that serves the
#       suite (a snapshot of Debian's). apt reads a folder's copy in /tmp, as large as the folder.
#   root.sh unavailable <suite> [<archive>...] -- <package>[:<arch>]=<version>...
#       prints "<package> <version>" for each that the archives do not serve.
#   root.sh list <root>
#       its packages, "<package>[:<arch>] (= <version>)" a line, sorted, as a build record names
#       them: with the architecture of each that is not the root's own.
#   root.sh run <root> <folder> <command>...
#       runs the command as the root's root user, in a mount and PID namespace of its own (and a
#       user namespace, for an ordinary user), with the root read-only but for <folder> at /build,
#       a scratch /tmp and /var/tmp, umask 022 and only the variables that environment prints:
#       nothing of this machine's programs, home or settings.
#   root.sh environment
#       those variables, NAME=value a line: PATH, HOME=/build/home, LC_ALL=C, TZ=UTC0 and the
#       caller's SOURCE_DATE_EPOCH.
# Making a root needs root, or user namespaces with this user's subordinate ids (mmdebstrap's
# unshare mode, newuidmap from uidmap); without either it stops at once, saying which.
set -euo pipefail
export LC_ALL=C
# chroot is an administrator's program, which an ordinary user's PATH leaves out.
PATH=$PATH:/usr/sbin:/sbin
fail() {
    printf '%s\n' "$*" >&2
    exit 1
}
usage="usage: root.sh make <suite> <variant> [<archive>...] -- [<package>...] [<package>:<arch>?...]
       root.sh unavailable <suite> [<archive>...] -- <package>[:<arch>]=<version>...
       root.sh list <root>
       root.sh run <root> <folder> <command>...
       root.sh environment"
[ $# -ge 1 ] || fail "$usage"
action=$1
shift
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vowel_case_filter/roots

# sources <suite> <archive>...: the apt lines of the archives, one a line; Debian's where none is
# given. A folder of .deb files is made a flat archive, in a folder of the cache named by its
# contents.
sources() {
    local suite=$1 archive index
    shift
    if [ $# -eq 0 ]; then
        echo "deb http://deb.debian.org/debian $suite main"
        echo "deb http://deb.debian.org/debian $suite-updates main"
        echo "deb http://deb.debian.org/debian-security $suite-security main"
        return
    fi
    for archive in "$@"; do
        if [[ $archive == *://* ]]; then
            echo "deb [check-valid-until=no] $archive $suite main"
        elif [ -d "$archive" ]; then
            archive=$(cd "$archive" && pwd)
            index=$cache/archives/$(cd "$archive" && find . -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | sha256sum | cut -c1-16)
            if [ ! -f "$index/Packages" ]; then
                mkdir -p "$index"
                find "$archive" -maxdepth 1 -name '*.deb' -exec ln -sf -t "$index" {} +
                (cd "$index" && dpkg-scanpackages --multiversion . /dev/null >Packages.new 2>/dev/null && mv Packages.new Packages) ||
                    fail "dpkg-scanpackages cannot index the .deb files of $archive"
            fi
            echo "deb [trusted=yes] copy:$index ./"
        else
            fail "the archive '$archive' is neither a URL nor a folder"
        fi
    done
}

# The variables of a command in a root, sorted by name.
environment() {
    echo HOME=/build/home
    echo LC_ALL=C
    echo PATH=/usr/bin:/bin:/usr/sbin:/sbin
    [ -z "${SOURCE_DATE_EPOCH:-}" ] || echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
    echo TZ=UTC0
}

# packages <root>: its packages, as list prints them.
packages() {
    local native
    native=$(dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Architecture}' dpkg)
    dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package} ${Architecture} ${Version}\n' |
        awk -v native="$native" '$1 == "ii" {
            name = ($3 == native || $3 == "all") ? $2 : $2 ":" $3
            print name " (= " $4 ")" }' | sort
}

# architectures <package>...: this machine's architecture, then each other one that a package
# names, comma-separated, as mmdebstrap and apt take them.
architectures() {
    local native
    native=$(dpkg --print-architecture)
    { echo "$native"; printf '%s\n' "$@" | sed -n 's/^[^:=?]*:\([a-z0-9]*\).*/\1/p' | { grep -vx "$native" || true; } | sort -u; } | paste -sd,
}

# What this user may do: as root, anything; otherwise, a user namespace, and for mmdebstrap, one
# with subordinate ids.
namespaces() {
    [ "$(id -u)" = 0 ] && return
    unshare -r true 2>/dev/null ||
        fail "A release's root needs root privileges or user namespaces, and this kernel allows this user none: run as root"
    [ "$1" = run ] && return
    command -v newuidmap >/dev/null ||
        fail "Making a release's root as an ordinary user needs newuidmap (apt-get install uidmap), or root privileges"
    grep -q "^$(id -un):" /etc/subuid 2>/dev/null ||
        fail "Making a release's root as an ordinary user needs subordinate ids for $(id -un) in /etc/subuid (usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $(id -un)), or root privileges"
}

case $action in
make)
    suite=$1 variant=$2
    shift 2
    archives=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do archives+=("$1") && shift; done
    [ $# -gt 0 ] || fail "$usage"
    shift
    listed=() optional=()
    for package in "$@"; do
        if [[ $package == *\? ]]; then
            [[ $package =~ ^[a-z0-9][a-z0-9+.-]*:[a-z0-9]+\?$ ]] || fail "root.sh: '$package' is not <package>:<arch>?"
            optional+=("${package%\?}")
        else
            listed+=("$package")
        fi
    done
    packages=$(printf '%s\n' "${listed[@]}" | sort -u)
    optional=$(printf '%s\n' "${optional[@]}" | sort -u)
    command -v mmdebstrap >/dev/null || fail "A release's root is made by mmdebstrap, which was not found; install it with: apt-get install mmdebstrap"
    # A root of exactly these versions that is there already, however it was made, is the one.
    if [ -n "$packages" ] && [ -z "$optional" ] && ! grep -qv = <<<"$packages"; then
        wanted=$(sed 's/=\(.*\)/ (= \1)/' <<<"$packages" | sort)
        for list in "$cache"/*.list; do
            if [ -f "$list" ] && [ "$(cat "$list")" = "$wanted" ]; then
                echo "${list%.list}"
                exit 0
            fi
        done
    fi
    namespaces make
    lines=$(sources "$suite" "${archives[@]}")
    # Every .deb file that made the root stays in its /var/cache/apt/archives.
    options=(--variant="$variant" --architectures="$(architectures "$@")" --skip=cleanup/apt/cache --skip=essential/unlink)
    # Each optional package is tried alone, and none may remove what is there: one that the root
    # cannot take at its version (a library older than the root's own) is left out.
    if [ -n "$optional" ]; then
        options+=(--customize-hook="for package in $(paste -sd' ' <<<"$optional"); do
            chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -q -y --no-install-recommends --no-remove \"\$package\" >/dev/null 2>&1 ||
                echo \"Left out of the root: \$package, which the archives do not serve at a version that it can take\" >&2
        done")
    fi
    key=$(printf '%s\n' "$suite" "${options[*]}" "$lines" "$packages" | sha256sum | cut -c1-16)
    root=$cache/$suite-$key
    # One maker at a time for each root; the next one finds it made.
    mkdir -p "$cache"
    exec 9>"$root.lock"
    flock 9
    if [ ! -f "$root.list" ]; then
        rm -rf "$root" "$root.making"
        mkdir "$root.making"
        echo "Making a Debian $suite root ($variant) of $(grep -c . <<<"$packages") packages$([ -z "$optional" ] || echo " (and $(grep -c . <<<"$optional") where the archives serve them)") and their dependencies, in $root" >&2
        mode=root
        [ "$(id -u)" = 0 ] || mode=unshare
        mapfile -t mirrors <<<"$lines"
        # apt reads a folder of .deb files as a user of its own, or as the namespace's root, which
        # is not this user and may not enter their home: it reads a copy, in /tmp, for the while.
        copies=()
        trap 'rm -rf "${copies[@]}"' EXIT
        # A folder is a flat archive, of no suite: mmdebstrap then finds the essential packages in
        # every archive (an empty suite), as it finds none by the suite's name from 1.5 on.
        named=$suite
        for i in "${!mirrors[@]}"; do
            [[ ${mirrors[i]} == *" copy:"* ]] || continue
            index=${mirrors[i]#* copy:}
            copies+=("$(mktemp -d /tmp/vowel_case_filter_debs.XXXXXX)")
            chmod 755 "${copies[-1]}"
            cp -L "${index% ./}"/* "${copies[-1]}" && chmod 644 "${copies[-1]}"/* ||
                fail "the .deb files of ${index% ./} cannot be copied to ${copies[-1]}"
            mirrors[i]="deb [trusted=yes] copy:${copies[-1]} ./"
            named=
        done
        started=$(date +%s)
        # mmdebstrap hands apt a descriptor by its number, which one inherited from the caller (a
        # build tool's pipe) can shadow: none but the lock's goes on.
        for fd in /proc/$$/fd/*; do
            fd=${fd##*/}
            [ "$fd" -le 2 ] || [ "$fd" = 9 ] || eval "exec $fd>&-"
        done
        # In a user namespace, the root's own ids make mmdebstrap's scratch folder, and must reach
        # it: in /tmp, not in a TMPDIR that only this user may enter.
        tmp=${TMPDIR:-/tmp}
        [ "$mode" = root ] || tmp=/tmp
        TMPDIR=$tmp mmdebstrap --mode="$mode" "${options[@]}" \
            ${packages:+--include="$(paste -sd, <<<"$packages")"} "$named" "$root.making/root.tar" "${mirrors[@]}" \
            >"$root.making/log" 2>&1 || fail "mmdebstrap cannot make the root: $(grep -v "^Get:" "$root.making/log" | tail -n 30)"
        grep '^Left out of the root: ' "$root.making/log" >&2 || true
        mkdir "$root.making/root"
        # An ordinary user unpacks as the root of a user namespace, owning every file, without the
        # device nodes, which run binds from this machine's /dev.
        if [ "$mode" = root ]; then
            tar -xpf "$root.making/root.tar" -C "$root.making/root" --numeric-owner
        else
            unshare -r tar -xf "$root.making/root.tar" -C "$root.making/root" --no-same-owner --exclude='./dev/*'
        fi
        rm "$root.making/root.tar"
        for entry in build dev/shm; do mkdir -p "$root.making/root/$entry"; done
        for device in null zero full random urandom tty; do
            [ -e "$root.making/root/dev/$device" ] || touch "$root.making/root/dev/$device"
        done
        mv "$root.making/root" "$root"
        rm -rf "$root.making"
        packages "$root" >"$root.list.new" && mv "$root.list.new" "$root.list"
        echo "Made it in $(($(date +%s) - started)) s; it takes $(du -sh "$root" | cut -f1) of disk" >&2
    fi
    echo "$root"
    ;;
unavailable)
    suite=$1
    shift
    archives=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do archives+=("$1") && shift; done
    [ $# -gt 1 ] || fail "$usage"
    shift
    apt=$(mktemp -d)
    trap 'rm -rf "$apt"' EXIT
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    sources "$suite" "${archives[@]}" >"$apt/sources.list"
    # The lists' signatures are checked, but not their dates against this machine's clock: the
    # versions asked for are exact, so a list that seems stale or early changes nothing.
    options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=true
        -o APT::Sandbox::User="$(id -un)" -o Acquire::Check-Date=false -o Acquire::Check-Valid-Until=false
        -o APT::Architectures="$(architectures "$@")")
    apt-get -q "${options[@]}" update >"$apt/log" 2>&1 || fail "apt cannot read the archives: $(tail -n 20 "$apt/log")"
    # What the archives serve, "<package> <version>" a line, from their package lists as data, which
    # apt may keep compressed.
    apt-get "${options[@]}" indextargets --format '$(FILENAME)' 'Created-By: Packages' |
        while read -r list; do [ ! -f "$list" ] || /usr/lib/apt/apt-helper cat-file "$list"; done |
        awk -v native="$(dpkg --print-architecture)" '
            function served() { if (p != "") print (a == native || a == "all" ? p : p ":" a), v; p = "" }
            /^Package: / {p = $2} /^Architecture: / {a = $2} /^Version: / {v = $2} /^$/ {served()} END {served()}' |
        sort -u >"$apt/served"
    printf '%s\n' "$@" | sed 's/=/ /' | sort -u | comm -23 - "$apt/served"
    ;;
list) packages "$1" ;;
run)
    root=$1 build=$2
    shift 2
    [ -d "$root/usr" ] && [ -d "$build" ] || fail "$usage"
    command -v mount >/dev/null || fail "Entering a release's root needs mount; install it with: apt-get install mount"
    namespaces run
    flags=(--mount --pid --fork)
    [ "$(id -u)" = 0 ] || flags+=(--map-root-user)
    unshare "${flags[@]}" bash -c '
        set -e
        root=$1 build=$2
        mapfile -t variables <<<"$3"
        shift 3
        mount --bind "$root" "$root"
        mount -o remount,bind,ro "$root"
        mount -t proc proc "$root/proc"
        for device in null zero full random urandom tty; do mount --bind "/dev/$device" "$root/dev/$device"; done
        for scratch in tmp var/tmp dev/shm; do mount -t tmpfs tmpfs "$root/$scratch"; done
        mount --bind "$build" "$root/build"
        exec chroot "$root" /usr/bin/env -i "${variables[@]}" sh -c "umask 022 && mkdir -p /build/home && cd /build && exec \"\$@\"" sh "$@"
    ' sh "$root" "$build" "$(environment)" "$@"
    ;;
environment) environment ;;
*) fail "$usage" ;;
esac
