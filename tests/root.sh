# The Debian roots that a release is built and rebuilt in, as release.py root makes and enters them:
#   root.sh refuses|cache|read_only|signed_archive|mmdebstrap_fails|stopped
#   refuses           an optional package without an architecture, before anything is made; an
#                     ordinary user without newuidmap or subordinate ids, at once, naming what lacks
#   cache             a root of other packages is another root; the same packages, the same root
#   read_only         a command in a root cannot change it, reaches no network, and has only the
#                     root's environment; its folder at /build is its own to write
#   signed_archive    an archive given by URL whose lists no Debian key signs is refused
#   mmdebstrap_fails  mmdebstrap's failure, and the SIGHUP that it sends its process group, are
#                     its own: named, with nothing left in the cache, and the caller's group unhurt
#   stopped           a root stopped while it is made leaves nothing mounted and nothing in the cache
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
need /usr/lib/python3/dist-packages/debian/deb822.py
program=$SOURCE_DIR/release/release.py
# make_root <cache> <package>...: a small root of the essential packages and those given.
make_root() {
    local cache=$1
    shift
    XDG_CACHE_HOME=$cache "$program" root make --variant essential "$@"
}
# cache_left <cache>: what a failed root leaves in the cache's roots, or mounts beneath it.
cache_left() {
    find "$1/vowel_case_filter/roots" -mindepth 1 -maxdepth 1 2>/dev/null
    grep -F " $1/" /proc/self/mountinfo || true
}

case $1 in
refuses)
    ! XDG_CACHE_HOME="$scratch/cache" "$program" root make 'libc6-dev?' >"$scratch/log" 2>&1 ||
        fail "root make took an optional package without an architecture"
    grep -qF "'libc6-dev?' is not <package>:<arch>?" "$scratch/log" || fail "root make, given libc6-dev?, says: $(cat "$scratch/log")"
    [ ! -e "$scratch/cache" ] || fail "root make made $scratch/cache before it refused libc6-dev?"
    echo "refused libc6-dev?, which names no architecture"
    as_nobody_possible || skip "running the program as another user needs root"
    ! grep -q '^nobody:' /etc/subuid 2>/dev/null || skip "nobody has subordinate ids here"
    setpriv --reuid=nobody --regid=nogroup --clear-groups unshare -r true 2>/dev/null || skip "nobody may make no user namespace here"
    # What nobody runs, where nobody may read it, whatever the mode of the clone's folders (a clone
    # under /root is 0700).
    mkdir -p "$scratch/tree/release" "$scratch/tree/cmake" "$scratch/bin"
    cp -r "$SOURCE_DIR/release/." "$scratch/tree/release/" && cp "$SOURCE_DIR/cmake/tools.txt" "$SOURCE_DIR/cmake/targets.cmake" "$scratch/tree/cmake/"
    for tool in mmdebstrap unshare true; do ln -s "$(tool_path "$tool")" "$scratch/bin/"; done
    chmod -R a+rX "$scratch"
    setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$scratch/tree/release/release.py" ||
        skip "nobody cannot reach $scratch, in TMPDIR"
    for case in "subordinate ids for nobody in /etc/subuid|$PATH" "newuidmap (apt-get install $(tool_package newuidmap))|$scratch/bin"; do
        IFS='|' read -r lacking path <<<"$case"
        ! setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent XDG_CACHE_HOME="$scratch/cache" \
            PATH="$path" "$scratch/tree/release/release.py" root make >"$scratch/log" 2>&1 ||
            fail "root make went on as nobody, lacking $lacking"
        grep -qF "Making a release's root as an ordinary user needs $lacking" "$scratch/log" ||
            fail "root make, lacking $lacking, says: $(cat "$scratch/log")"
        [ ! -e "$scratch/cache" ] || fail "root make made $scratch/cache before it refused"
        echo "refused, naming $lacking"
    done
    ;;
cache)
    need_release_tools
    first=$(make_root "$XDG_CACHE_HOME" hello) || fail "no root of hello"
    second=$(make_root "$XDG_CACHE_HOME" hello figlet) || fail "no root of hello and figlet"
    [ "$first" != "$second" ] || fail "a root of hello and figlet is the root of hello, $first"
    # Each list read whole: grep -q would stop reading early and fail the pipe.
    listed=$("$program" root list "$second") && grep -q '^figlet (= ' <<<"$listed" || fail "the root of hello and figlet has no figlet"
    listed=$("$program" root list "$first") && ! grep -q '^figlet ' <<<"$listed" || fail "the root of hello has figlet"
    again=$(make_root "$XDG_CACHE_HOME" hello 2>"$scratch/log") || fail "no root of hello, again"
    [ "$again" = "$first" ] && ! grep -q '^Making ' "$scratch/log" || fail "the root of hello, asked again, is made again: $again"
    echo "hello: $first; hello and figlet: $second; hello again, the first"
    ;;
read_only)
    need_release_tools
    need bwrap
    root=$(make_root "$XDG_CACHE_HOME" hello) || fail "no root"
    before=$(cd "$root" && find usr/bin | sort | sha256sum)
    mkdir "$scratch/build"
    SOURCE_DATE_EPOCH=1234 "$program" root run "$root" "$scratch/build" sh -c '
        touch /usr/bin/planted 2>/dev/null && echo "wrote /usr/bin"
        touch /build/written && umask >/build/umask && env | sort >/build/env && cat /proc/net/dev >/build/network
        hello >/build/hello' || fail "the command in the root failed"
    [ "$before" = "$(cd "$root" && find usr/bin | sort | sha256sum)" ] && [ ! -e "$root/usr/bin/planted" ] ||
        fail "a command in the root wrote into it"
    [ -f "$scratch/build/written" ] && [ "$(cat "$scratch/build/hello")" = 'Hello, world!' ] || fail "the command could not write /build"
    [ "$(cat "$scratch/build/umask")" = 0022 ] || fail "umask $(cat "$scratch/build/umask") in the root"
    expected="HOME=/build/home
LC_ALL=C
PATH=/usr/bin:/bin:/usr/sbin:/sbin
PWD=/build
SOURCE_DATE_EPOCH=1234
TZ=UTC0"
    [ "$(cat "$scratch/build/env")" = "$expected" ] || fail "the root's environment is: $(cat "$scratch/build/env")"
    interfaces=$(awk 'NR > 2 {sub(/:.*/, ""); print $1}' "$scratch/build/network")
    [ "$interfaces" = lo ] || fail "a command in the root reaches the network interfaces: $interfaces"
    echo "read-only but for /build, umask 0022, no network, only the root's variables"
    ;;
signed_archive)
    # An archive of the suite, served on loopback, whose Release no key signs: apt refuses it by
    # its signature, whatever it holds.
    need_release_tools
    need apt-ftparchive
    root=$(make_root "$XDG_CACHE_HOME" hello) || fail "no root"
    archive=$scratch/archive
    mkdir -p "$archive/dists/bookworm/main/binary-$(dpkg --print-architecture)" "$archive/pool"
    cp "$root"/var/cache/apt/archives/*.deb "$archive/pool/"
    (cd "$archive" && apt-ftparchive packages pool >"dists/bookworm/main/binary-$(dpkg --print-architecture)/Packages" &&
        cd dists/bookworm && apt-ftparchive -o APT::FTPArchive::Release::Suite=bookworm release . >../Release.new &&
        mv ../Release.new Release) || fail "apt-ftparchive cannot index the archive"
    serve_http "$archive" "the archive"
    trap 'kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
    ! XDG_CACHE_HOME=$scratch/cache "$program" root make --variant essential --archive "http://127.0.0.1:$port/" hello \
        >"$scratch/log" 2>&1 || fail "a root was made from an archive that no key signs"
    grep -q 'is not signed' "$scratch/log" || fail "an archive that no key signs is refused with: $(cat "$scratch/log")"
    echo "refused: $(grep -m 1 'is not signed' "$scratch/log")"
    ;;
mmdebstrap_fails)
    # A stand-in for mmdebstrap that fails as it does when its tarball cannot be written: it says
    # so and sends SIGHUP to its process group.
    need_release_tools
    mkdir "$scratch/bin"
    printf '#!/bin/bash\necho "E: creating tarball failed: No space left on device" >&2\nkill -HUP -- -"$(ps -o pgid= $$ | tr -d " ")"\nexit 1\n' \
        >"$scratch/bin/mmdebstrap"
    chmod +x "$scratch/bin/mmdebstrap"
    sleep 120 &
    neighbour=$!
    status=0
    PATH=$scratch/bin:$PATH make_root "$scratch/cache" hello >"$scratch/log" 2>&1 || status=$?
    kill -0 "$neighbour" 2>/dev/null || fail "a process beside the root's maker died with mmdebstrap"
    kill "$neighbour"
    [ "$status" = 1 ] || fail "root make exits with $status, not 1: $(cat "$scratch/log")"
    grep -q 'mmdebstrap cannot make the root' "$scratch/log" && grep -q 'creating tarball failed: No space left on device' "$scratch/log" ||
        fail "mmdebstrap's failure is reported as: $(cat "$scratch/log")"
    left=$(cache_left "$scratch/cache")
    [ -z "$left" ] || fail "a failed root left: $left"
    echo "named: $(grep -m 1 'creating tarball failed' "$scratch/log"); its neighbours live, and nothing is left"
    ;;
stopped)
    # A root stopped by SIGTERM once mmdebstrap is at work: nothing mounted, nothing in the cache.
    need_release_tools
    XDG_CACHE_HOME=$scratch/cache "$program" root make --variant essential hello figlet >"$scratch/log" 2>&1 &
    maker=$!
    for _ in $(seq 600); do
        [ -n "$(find "$scratch/cache/vowel_case_filter/roots" -mindepth 2 -maxdepth 3 -name usr 2>/dev/null)" ] && break
        sleep 0.1
    done
    kill -TERM "$maker"
    timeout 60 tail --pid="$maker" -f /dev/null || fail "root make did not end on SIGTERM"
    ! wait "$maker" || fail "a root stopped by SIGTERM was made: $(cat "$scratch/log")"
    left=$(cache_left "$scratch/cache")
    [ -z "$left" ] || fail "a stopped root left: $left"
    ! pgrep -f "$scratch/cache" >/dev/null || fail "processes of the stopped root live on: $(pgrep -af "$scratch/cache")"
    echo "stopped by SIGTERM: nothing mounted, nothing left in the cache"
    ;;
*) fail "unknown check $1" ;;
esac
