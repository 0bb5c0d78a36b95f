# The release, made twice from the commit checked out, and compared:
#   reproducible.sh release|source
# release: `cmake --build --preset release --target dist` makes the release in one clone, as a
# test release signed with a throwaway key, over a stale file of an earlier one; then
# release/verify.cmake, run from a second clone, rebuilds every artefact from the release's own
# source archive and compares. The second build varies what one machine can vary: the path and
# its length, the file system (tmpfs where there is one), the umask, the time zone, the locale,
# the clock (set behind the commit, while the first runs after it), the number of jobs, and the
# user (when run as root); neither sets SOURCE_DATE_EPOCH. The clock is faketime's; the files'
# times stay the kernel's (NO_FAKE_STAT), as on a machine whose clock is behind.
# source: the source archive, unpacked outside git, builds and passes its tests with the README's
# command, offline where a network namespace can be made.
. "$(dirname "$0")/lib.sh"
need git
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
[ -z "$(git -C "$SOURCE_DIR" status --porcelain --untracked-files=no)" ] ||
    echo "note: what is made is the last commit, without the uncommitted changes"
a=$scratch/a
git clone -q "$SOURCE_DIR" "$a"
commit=$(git -C "$a" rev-parse HEAD)
epoch=$(git -C "$a" log -1 --format=%ct)

case $1 in
release)
    need faketime
    need minisign
    need x86_64-w64-mingw32-g++-posix
    # A release builds every target: each cross compiler must be there.
    missing=$(cmake -P "$SOURCE_DIR/cmake/targets.cmake" |
        awk '$3 != "-" {print $2}' | while read -r triple; do
            tool_present "$triple-g++" || echo "g++-$triple"
        done | tr '\n' ' ')
    if [ -n "$missing" ]; then
        [ -z "${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-}" ] || fail "cross compilers not found: $missing"
        skip "a release builds every target; install the cross compilers with: apt-get install $missing"
    fi
    minisign -G -W -p "$scratch/key.pub" -s "$scratch/key.sec" >/dev/null || fail "minisign cannot make a key"
    mkdir "$a/dist"
    echo 'a file of an earlier release' >"$a/dist/vowel_case_filter-0.9.0-win64.zip"
    (cd "$a" && umask 022 && env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8 CMAKE_BUILD_PARALLEL_LEVEL=2 sh -c '
        cmake --preset release -DBUILD_TESTING=OFF -DVOWEL_CASE_FILTER_TEST_RELEASE=ON \
            -DVOWEL_CASE_FILTER_SIGNING_KEY="$1" && cmake --build --preset release --target dist' \
        sh "$scratch/key.sec") >"$scratch/dist.log" 2>&1 || fail "dist failed: $(tail -n 40 "$scratch/dist.log")"
    dist=$a/dist
    [ ! -e "$dist/vowel_case_filter-0.9.0-win64.zip" ] || fail "a file of an earlier release is left in dist/"

    # The build record names the commit, its time, and the installed version of each package.
    record=$dist/vowel_case_filter-$PROJECT_VERSION.buildinfo
    [ -f "$record" ] || fail "no build record: $(ls "$dist")"
    field() { sed -n "s/^$1: //p" "$record"; }
    [ "$(field Commit)" = "$commit" ] || fail "the record names commit $(field Commit), not $commit"
    [ "$(field Source-Date-Epoch)" = "$epoch" ] || fail "the record's epoch is not the commit's, $epoch"
    [ "$(field Debian-Release)" = "$(cat /etc/debian_version)" ] || fail "Debian-Release: $(field Debian-Release)"
    packages=$(sed -n '/^Installed-Build-Depends:$/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1 \2/p' "$record")
    for wanted in cmake ninja-build dpkg-dev rpm tar gzip strip-nondeterminism libc6-dev g++-12 binutils \
        g++-mingw-w64-x86-64-posix; do
        grep -q "^$wanted " <<<"$packages" || fail "the record does not name $wanted"
    done
    while read -r package version; do
        [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ] ||
            fail "the record says $package $version, but $(dpkg-query -W -f='${Version}' "$package") is installed"
    done <<<"$packages"
    sed -n '/^Checksums-Sha256:$/,$s/^ \([0-9a-f]*\) [0-9]* \(.*\)/\1  \2/p' "$record" >"$scratch/recorded"
    (cd "$dist" && sha256sum --quiet -c "$scratch/recorded") || fail "the record's checksums are not the files'"

    # The sums list every file but themselves and their signature.
    (cd "$dist" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\n' | LC_ALL=C sort) >"$scratch/files"
    [ "$(cut -d' ' -f3 "$dist/SHA256SUMS")" = "$(cat "$scratch/files")" ] ||
        fail "SHA256SUMS lists: $(cut -d' ' -f3 "$dist/SHA256SUMS")"
    # A test release says so, in its record and in a file that the sums list.
    [ -f "$dist/TEST-RELEASE.txt" ] || [ -z "$(field Test-Release | grep '^yes')" ] || fail "no TEST-RELEASE.txt"
    if [ -f "$dist/TEST-RELEASE.txt" ]; then
        field Test-Release | grep -q '^yes: not for publication' || fail "Test-Release: $(field Test-Release)"
    fi
    # Each static tarball's README names the file of the release that holds its C library's source;
    # it is there, or the test release names it as lacking.
    for tarball in "$dist"/vowel_case_filter-*-linux.tar.gz; do
        readme=$(tar -xzOf "$tarball" --wildcards '*/README.txt' | tr '\n' ' ')
        [[ $readme =~ (glibc-source_([^ ]+)\.tar) ]] || fail "$(basename "$tarball")'s README names no source"
        [ -f "$dist/${BASH_REMATCH[1]}" ] || grep -q "glibc ${BASH_REMATCH[2]}" "$dist/TEST-RELEASE.txt" ||
            fail "$(basename "$tarball") names ${BASH_REMATCH[1]}, which the release lacks"
    done

    # The second build, from another clone, as another user, under another clock.
    base=$scratch
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        base=$(mktemp -d /dev/shm/vowel_case_filter_check.XXXXXX)
        trap 'rm -rf "$scratch" "$base"' EXIT
    fi
    b=$base/a/much/longer/path/to/the/second/clone
    git clone -q "$SOURCE_DIR" "$b"
    cp -r "$dist" "$base/release"
    cp "$scratch/key.pub" "$base/key.pub"
    mkdir "$base/tmp"
    user=()
    if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
        chown -R nobody:nogroup "$base"
        user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$base")
    fi
    (cd "$b" && umask 002 && "${user[@]}" env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati LC_ALL=POSIX \
        TMPDIR="$base/tmp" CMAKE_BUILD_PARALLEL_LEVEL=16 NO_FAKE_STAT=1 faketime -f -9d \
        cmake -DPUBLIC_KEY="$base/key.pub" -P release/verify.cmake "$base/release") >"$scratch/verify.log" 2>&1 ||
        {
            cat "$scratch/verify.log"
            # The folder follows on the message's line, or on the next one.
            rebuilt=$(grep -A1 'The rebuilt files stay in:' "$scratch/verify.log" | tr -d ' \n' | sed 's/.*stayin://')
            if command -v diffoscope >/dev/null && [ -n "$rebuilt" ]; then
                for name in $(sed -n 's/^DIFFERS  \([^:]*\)$/\1/p' "$scratch/verify.log"); do
                    diffoscope --text - "$dist/$name" "$rebuilt/$name" | head -n 200 || true
                done
            fi
            fail "the release, rebuilt from its source archive, differs"
        }
    cat "$scratch/verify.log"
    ;;
source)
    mkdir "$scratch/unpacked"
    (cd "$a" && cmake -DARCHIVE="$scratch/source.tar.gz" -P release/release.cmake) ||
        fail "no source archive"
    tar -xzf "$scratch/source.tar.gz" -C "$scratch/unpacked"
    tree=$(echo "$scratch"/unpacked/vowel-case-filter-*)
    [ "$(cat "$tree/packaging/commit")" = "$commit $epoch" ] ||
        fail "the archive's packaging/commit says: $(cat "$tree/packaging/commit")"
    offline=()
    unshare -rn true 2>/dev/null && offline=(unshare -rn)
    (cd "$tree" && "${offline[@]}" env -u SOURCE_DATE_EPOCH cmake --workflow --preset dev >"$scratch/unpacked.log" 2>&1) ||
        fail "the source archive does not build and test: $(tail -n 40 "$scratch/unpacked.log")"
    echo "the source archive builds and passes its tests${offline:+, offline}"
    ;;
*) fail "unknown check $1" ;;
esac
