# The release, made and rebuilt from the commit checked out, each check failing by itself:
#   reproducible.sh release.<check>|source
# release.made: `cmake --build --preset release --target dist` makes the release in a clone in the
# build folder, signed with a throwaway key, over an earlier one, whose files it replaces. The
# checks after it read that release:
# release.record: its build record, as Debian reads one (python3-debian) and against the root, as
# dpkg lists it there; each cross package's Depends against dpkg-shlibdeps in the root, where the
# root holds the target's C library.
# release.contents: its files against the list of targets; the Debian source package unpacked by
# dpkg-source, and it and every Debian package judged by lintian --pedantic; the sums and their
# signature.
# release.tarballs: each static tarball's C library's source, by its own version; its program run
# in an empty root, natively or under qemu, with one write a byte.
# release.reprotest: made again by reprotest, under what reprotest varies; release.settings: under
# a builder's settings that reprotest does not (compiler and flag variables, ~/.rpmmacros,
# ~/.gitconfig): file for file the same.
# release.verify: release.py verify, run from a second clone, rebuilds every artefact and
# compares, under what one machine can vary outside the root: the path and its length, the file
# system (tmpfs where there is one), the umask, the time zone, the locale, the number of jobs, and
# the user (when run as root); apt, which makes the root, checks its archives' signatures by the
# clock, which is left as it is.
# release.forged: verify is shown releases that are not what their source builds, each with one
# fault: a changed package, a file that no build makes, a package left out, a record that names a
# version that Debian's archive does not serve, and one that names a package that the build does
# not take.
# release.archive: verify makes its root from a folder of the .deb and source packages of the
# record alone, and finds every file the same; of the same folder with a package repacked, it
# takes nothing.
# The roots are made once, in the build folder's cache (lib.sh).
# source: the source archive, unpacked outside git, builds and passes its tests with the README's
# command, offline where a network namespace can be made.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
need git
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
# clone <folder>: a clone of the last commit, which is what is made.
clone() {
    [ -z "$(git -C "$SOURCE_DIR" status --porcelain --untracked-files=no)" ] ||
        echo "note: what is made is the last commit, without the uncommitted changes"
    git clone -q "$SOURCE_DIR" "$1"
}
name=$PACKAGE-$PROJECT_VERSION
# What release.made makes, which the checks after it read: a clone with the release in dist/, the
# key that signed it, and dist's log.
made=$BUILD_DIR/release-check
a=$made/a
dist=$a/dist
record=$dist/$name.buildinfo
key=$made/key

# the_release: the commit of release.made's release and the root that it was built in; without
# that release, the check fails and names the check that makes it.
the_release() {
    [ -f "$made/done" ] || fail "no release in $made: run the check reproducible.release.made first"
    commit=$(git -C "$a" rev-parse HEAD)
    epoch=$(git -C "$a" log -1 --format=%ct)
    root=$(sed -n "s/^Configuring every preset's build of it, in //p" "$made/dist.log")
    [ -d "$root" ] || fail "dist names no root: $(cat "$made/dist.log")"
}
# files <folder>: the names of the files of a release folder, one a line, sorted.
files() { (cd "$1" && find . -maxdepth 1 -type f -printf '%f\n' | sort); }
# begins_a_line <text> <file>: whether a line of the file begins with the text, as it is.
begins_a_line() {
    local said
    while IFS= read -r said; do [[ $said != "$1"* ]] || return 0; done <"$2"
    return 1
}
# listed <folder>: the names that its SHA256SUMS lists.
listed() { sed -n 's/^[0-9a-f]\{64\}  //p' "$1/SHA256SUMS"; }
# record_packages: the build record, as Debian's own library reads one: every field that
# deb-buildinfo(5) requires, the release's own, and the checksums of every file but the sums and
# itself; then its packages, "<name>[:<arch>] <version>" a line, into $scratch/record.
record_packages() {
    [ -f "$record" ] || fail "no build record: $(ls "$dist")"
    /usr/bin/python3 - "$record" "$PACKAGE" "$PROJECT_VERSION" "$commit" "$epoch" "$(cat "$root/etc/debian_version")" \
        >"$scratch/record" <<'PYTHON' || fail "the build record: $(cat "$scratch/record")"
import hashlib, os, sys
from debian.deb822 import BuildInfo
path, package, version, commit, epoch, debian = sys.argv[1:]
with open(path) as file:
    record = BuildInfo(file)
required = ["Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
            "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture", "Installed-Build-Depends",
            "Environment", "Commit", "Source-Date-Epoch", "Test-Release", "Debian-Release"]
missing = [field for field in required if field not in record]
if missing:
    sys.exit("it lacks " + ", ".join(missing))
wanted = {"Source": package, "Binary": package, "Version": version, "Commit": commit,
          "Source-Date-Epoch": epoch, "Debian-Release": debian}
for field, value in wanted.items():
    if record[field] != value:
        sys.exit(f"{field} is {record[field]!r}, not {value!r}")
environment = record.get_environment()
for variable, value in {"SOURCE_DATE_EPOCH": epoch, "LC_ALL": "C", "TZ": "UTC0"}.items():
    if environment.get(variable) != value:
        sys.exit(f"its Environment has {variable}={environment.get(variable)!r}")
folder = os.path.dirname(path)
files = sorted(name for name in os.listdir(folder)
               if not name.startswith("SHA256SUMS") and name != os.path.basename(path))
for field, algorithm in [("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                         ("Checksums-Sha256", "sha256")]:
    listed = {entry["name"]: (entry[algorithm], entry["size"]) for entry in record[field]}
    if sorted(listed) != files:
        sys.exit(f"{field} lists {sorted(listed)}, the folder holds {files}")
    for name, (value, size) in listed.items():
        with open(os.path.join(folder, name), "rb") as file:
            data = file.read()
        if hashlib.new(algorithm, data).hexdigest() != value or size != str(len(data)):
            sys.exit(f"{field} of {name} is not the file's checksum and size in bytes")
architectures = set(record["Architecture"].split())
debs = {name.rsplit("_", 1)[1][:-4] for name in files if name.endswith(".deb")}
if architectures != debs | {"source"}:
    sys.exit(f"Architecture is {sorted(architectures)}, the packages are of {sorted(debs)}")
for relation in record.relations["installed-build-depends"]:
    name = relation[0]["name"] + (":" + relation[0]["archqual"] if relation[0].get("archqual") else "")
    print(name, relation[0]["version"][1])
PYTHON
}
# second_clone: clone b of the commit, at a much longer path, on a tmpfs where there is one, with
# copies of the release and of the key in $base, run as another user (nobody, through user) where
# this one is root and that user can reach the roots.
second_clone() {
    base=$scratch
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        base=$(mktemp -d /dev/shm/vowel_case_filter_check.XXXXXX)
        trap 'rm -rf "$scratch" "$base"' EXIT
    fi
    b=$base/a/much/longer/path/to/the/second/clone
    git clone -q "$a" "$b"
    cp -r "$dist" "$base/release"
    cp "$key/signing-key.gpg" "$base/key.gpg"
    mkdir "$base/tmp"
    user=()
    if as_nobody_possible && unshare -r true 2>/dev/null; then
        chmod a+rX "$XDG_CACHE_HOME" "$XDG_CACHE_HOME/vowel_case_filter" "$XDG_CACHE_HOME/vowel_case_filter/roots"
        # Another user reaches the roots only where every folder above them lets all pass (a
        # clone under /root does not).
        if setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$XDG_CACHE_HOME/vowel_case_filter/roots/."; then
            chown -R nobody:nogroup "$base"
            user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$base")
        else
            echo "note: verified as $(id -un), not as another user, who cannot reach $XDG_CACHE_HOME"
        fi
    fi
}

case $1 in
release.made)
    need_release_tools
    rm -rf "$made"
    mkdir -p "$made"
    clone "$a"
    mkdir "$key" && signing_key "$key"
    # An earlier release, which the new one replaces, whose sums list a file outside it too, which
    # stays. The scratch folder is on another file system where there is a tmpfs, across which
    # the new release cannot be renamed into place.
    dist=$a/dist
    mkdir "$dist"
    echo 'a file of an earlier release' >"$dist/vowel_case_filter-0.9.0-win64.zip"
    echo 'a file beside the release' >"$a/victim"
    (cd "$dist" && sha256sum -- * && echo "$(sha256sum <"$a/victim" | cut -c1-64)  ../victim") >"$scratch/sums" &&
        mv "$scratch/sums" "$dist/SHA256SUMS"
    tmp=$scratch
    [ ! -w /dev/shm ] || tmp=$(mktemp -d /dev/shm/vowel_case_filter_tmp.XXXXXX)
    (cd "$a" && export TMPDIR=$tmp && cmake --preset release -DBUILD_TESTING=OFF \
        -DVOWEL_CASE_FILTER_SIGNING_KEY="$key/signing-key.sec" && cmake --build --preset release --target dist) \
        >"$made/dist.log" 2>&1 || fail "dist failed: $(tail -n 40 "$made/dist.log")"
    [ "$tmp" = "$scratch" ] || rm -rf "$tmp"
    [ ! -e "$dist/vowel_case_filter-0.9.0-win64.zip" ] || fail "a file of the earlier release is left in dist/"
    [ -f "$a/victim" ] || fail "dist removed ../victim, which the earlier sums list, outside dist/"
    ! compgen -G "$a/.dist.*" >/dev/null || fail "dist left beside dist/: $(compgen -G "$a/.dist.*")"
    # The folder and its files may be read by all, as a web server serves them, and changed by none but their owner.
    [ "$(find "$dist" -maxdepth 0 -perm 755 && find "$dist" -type f ! -perm 644)" = "$dist" ] ||
        fail "dist/ and its files have the modes: $(stat -c '%a %n' "$dist" "$dist"/*)"
    touch "$made/done"
    echo "the release, made over an earlier one, in $dist"
    ;;
release.record)
    need /usr/lib/python3/dist-packages/debian/deb822.py
    need_release_tools
    the_release
    record_packages
    # The files that the root was made of, by their checksums, are those that apt's cache there keeps.
    installed=$(/usr/bin/python3 -c 'import sys
from debian.deb822 import BuildInfo
fields = BuildInfo(open(sys.argv[1]))["Checksums-Installed"].split()
for sha256, name in zip(fields[0::3], fields[2::3]):
    print(sha256, name)' "$record" | sort)
    [ -n "$installed" ] && [ "$installed" = "$(cd "$root/var/cache/apt/archives" && sha256sum -- *.deb | tr -s ' ' | sort)" ] ||
        fail "the record's Checksums-Installed are not the root's packages: $installed"
    # The record's packages are the root's, as dpkg lists them there; the compilers' among them,
    # found from their own files.
    mkdir "$scratch/inside"
    compilers="c++ $(windows_triple)-g++-posix $(targets --cross triple | sed 's/$/-g++/' | paste -sd' ')"
    "$SOURCE_DIR/release/release.py" root run "$root" "$scratch/inside" sh -c '
        dpkg-query -W -f="\${Package}:\${Architecture} \${Version}\n" |
            sed "s/:\($(dpkg --print-architecture)\|all\) / /" >/build/installed
        for compiler in $1; do dpkg-query -S "$(realpath "$($compiler -print-prog-name=cc1plus)")"; done >/build/owners
    ' sh "$compilers" || fail "dpkg cannot list the root's packages"
    sort "$scratch/record" | diff - <(sort "$scratch/inside/installed") >"$scratch/log" ||
        fail "the record's packages (<) are not the root's (>): $(cat "$scratch/log")"
    while read -r owner; do
        grep -q "^${owner%%:*} " "$scratch/record" || fail "the record does not name ${owner%%:*}, whose cc1plus a compiler runs"
    done < <(sed 's/: .*//' "$scratch/inside/owners")
    echo "the build record: every field, the checksums, and $(wc -l <"$scratch/record") packages at their versions"
    # Each Debian package's Depends is what dpkg-shlibdeps, run again on its program here, finds
    # with the target's own symbols files, in the root, for each target whose C library the root
    # holds.
    checked=
    for deb in "$dist"/*.deb; do
        arch=$(dpkg-deb -f "$deb" Architecture)
        grep -q "^libc6:$arch " "$scratch/record" || continue
        rm -rf "$scratch/inside/package" && mkdir -p "$scratch/inside/package/debian"
        dpkg-deb -x "$deb" "$scratch/inside/package/root"
        printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$PACKAGE" "$PACKAGE" >"$scratch/inside/package/debian/control"
        "$SOURCE_DIR/release/release.py" root run "$root" "$scratch/inside" sh -c \
            'cd /build/package && dpkg-shlibdeps -O -eroot/usr/bin/vowel_case_filter >/build/needs 2>&1' ||
            fail "dpkg-shlibdeps cannot read the $arch package's program: $(cat "$scratch/inside/needs")"
        needs=$(sed -n 's/^shlibs:Depends=//p' "$scratch/inside/needs")
        [ -n "$needs" ] && [ "$needs" = "$(dpkg-deb -f "$deb" Depends)" ] ||
            fail "the $arch package depends on $(dpkg-deb -f "$deb" Depends); dpkg-shlibdeps finds: $(cat "$scratch/inside/needs")"
        checked+=" $arch"
    done
    [ -n "$checked" ] || fail "the root holds no cross target's C library to read a package's dependencies with"
    echo "Depends as dpkg-shlibdeps finds it, with the target's symbols files, for:$checked"
    ;;
release.contents)
    need gpgv
    the_release
    # Every artefact of the list of targets, by the names that its packages and tarballs take,
    # and the source archive.
    expected=$(artefact_names && echo "$name.tar.gz")
    for artefact in $expected; do
        listed "$dist" | grep -qxF "$artefact" || fail "the release lacks $artefact, an artefact of the list of targets"
    done
    # The Debian source package unpacks, its checksums checked, to the source archive's tree.
    need dpkg-source
    dpkg-source -x "$dist/${PACKAGE}_$DEB_VERSION.dsc" "$scratch/dsc" >"$scratch/log" 2>&1 ||
        fail "dpkg-source -x of the release's .dsc: $(cat "$scratch/log")"
    mkdir "$scratch/archive-tree"
    tar -xzf "$dist/$name.tar.gz" -C "$scratch/archive-tree"
    diff -r -x .pc "$scratch/archive-tree/$name" "$scratch/dsc" >"$scratch/log" ||
        fail "the source package differs from the source archive: $(sed -n 1,20p "$scratch/log")"
    echo "the Debian source package: dpkg-source -x unpacks the source archive's tree"
    # Debian's verdict on the source package and every Debian package: no error or warning.
    need lintian
    TMPDIR=$scratch lintian --pedantic --fail-on error,warning "$dist"/*.deb "$dist/${PACKAGE}_$DEB_VERSION.dsc" \
        "$dist"/*.changes >"$scratch/log" 2>&1 || fail "lintian: $(cat "$scratch/log")"
    echo "lintian --pedantic: no error or warning on the .dsc, every .deb and the .changes"
    # The sums list every file but themselves and their signature.
    [ "$(listed "$dist")" = "$(files "$dist" | grep -v '^SHA256SUMS')" ] || fail "SHA256SUMS lists: $(listed "$dist")"
    # The sums' first line, which the signature covers, names the release and its commit; with
    # every C library's source, it is no test release.
    grep -q '^Test-Release: no$' "$record" || fail "Test-Release: $(grep '^Test-Release' "$record")"
    [ ! -e "$dist/TEST-RELEASE.txt" ] || fail "a TEST-RELEASE.txt: $(cat "$dist/TEST-RELEASE.txt")"
    [ "$(head -n 1 "$dist/SHA256SUMS")" = "# $PACKAGE $PROJECT_VERSION, commit $commit" ] ||
        fail "SHA256SUMS begins: $(head -n 1 "$dist/SHA256SUMS")"
    gpgv --keyring "$key/signing-key.gpg" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>"$scratch/verified" ||
        fail "the signature does not verify: $(cat "$scratch/verified")"
    ;;
release.tarballs)
    need /usr/lib/python3/dist-packages/debian/deb822.py
    the_release
    record_packages
    # Each static tarball's README names the file of the release that holds its C library's
    # source; it is there, of that version by its own changelog or .dsc.
    for tarball in "$dist"/vowel_case_filter-*-linux.tar.gz; do
        readme=$(tar -xzOf "$tarball" --wildcards '*/README.txt' | tr '\n' ' ')
        [[ $readme =~ (glibc-source_([^ ]+)\.tar) ]] || fail "$(basename "$tarball")'s README names no source"
        source=${BASH_REMATCH[1]} version=${BASH_REMATCH[2]}
        # It says what the program is, and names the package of the C library as the root has it.
        grep -qF "$(head -n 1 "$SOURCE_DIR/packaging/description.txt")" <<<"$readme" ||
            fail "$(basename "$tarball")'s README does not say what the program is"
        [[ $readme =~ from\ Debian\'s\ package\ ([^ ]+)\ ([^ ]+)\. ]] || fail "$(basename "$tarball")'s README names no package of its C library"
        grep -qx "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}" "$scratch/record" ||
            fail "$(basename "$tarball")'s README names ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}, which is not the root's"
        [ -f "$dist/$source" ] || fail "$(basename "$tarball") names $source, which the release lacks"
        # Its names in order, whatever the order of the folder it was packed from.
        tar -tf "$dist/$source" | LC_ALL=C sort -c 2>"$scratch/log" || fail "$source holds its files out of order: $(cat "$scratch/log")"
        said=$(tar -xOf "$dist/$source" "glibc-source_$version/debian/changelog" 2>/dev/null | sed -n '1s/^glibc (\([^)]*\)).*/\1/p' || true)
        [ -n "$said" ] || said=$(tar -xOf "$dist/$source" --wildcards "glibc-source_$version/*.dsc" | sed -n 's/^Version: //p')
        [ "$said" = "$version" ] || fail "$source holds the source of glibc $said, not $version"
    done
    # Each static tarball's program, in a root that holds it alone (and qemu-user, static too, for
    # another machine), maps the README's example and makes one write of one byte per byte, as
    # strace, or qemu's own -strace, counts them.
    need strace
    # qemu-user-static gives every target's emulator.
    need qemu-aarch64-static
    chroot=("$(tool_path chroot)") || fail "no chroot, which coreutils has"
    [ "$(id -u)" = 0 ] || chroot=(unshare -r "${chroot[@]}")
    while read -r arch qemu machine; do
        top=vowel_case_filter-$PROJECT_VERSION-$machine-linux
        empty=$scratch/empty-$machine
        mkdir "$empty"
        tar -xzf "$dist/$top.tar.gz" -C "$scratch" "$top/vowel_case_filter"
        cp "$scratch/$top/vowel_case_filter" "$empty/"
        if [ "$qemu" = - ]; then
            run=(/vowel_case_filter) trace=(strace -f -e trace=write -o "$scratch/$machine.trace")
        else
            cp "$(tool_path "$qemu")" "$empty/qemu" || fail "no $qemu, which qemu-user-static has"
            run=(/qemu -strace /vowel_case_filter) trace=()
        fi
        got=$(printf 'Hello, World!\n' | "${trace[@]}" "${chroot[@]}" "$empty" "${run[@]}" 2>"$scratch/$machine.qemu") ||
            fail "$top's program fails in an empty root: $(tail -n 5 "$scratch/$machine.qemu")"
        [ "$(head -n 1 <<<"$got")" = 'HEllO, WOrld!' ] || fail "$top's program printed: $got"
        writes=$(cat "$scratch/$machine.trace" "$scratch/$machine.qemu" 2>/dev/null | grep -cE 'write\(1, *(0x[0-9a-f]+|".*"), *1\) *= 1' || true)
        [ "$writes" = 14 ] || fail "$top's program made $writes one-byte writes of its 14 bytes: $(grep -m 5 write "$scratch/$machine.trace" "$scratch/$machine.qemu" 2>/dev/null)"
    done < <(targets arch qemu machine)
    echo "every static tarball's program, in an empty root, natively or under qemu: the example, one write a byte"
    ;;
release.reprotest)
    need reprotest
    need_release_tools
    the_release
    # The same release, made twice by reprotest, the second time under what it varies (the
    # environment, the path, the kernel's name, address randomization, the number of CPUs, the
    # clock, the home, the locale, the programs' path, the time zone and the umask): every
    # artefact the same.
    (cd "$a" && reprotest --variations=+all,-user_group,-fileordering,-domain_host \
        -c 'release/release.py dist --dist dist' . \
        'dist/*.deb dist/*.rpm dist/*.gz dist/*.tar dist/*.zip' -- null) >"$scratch/reprotest.log" 2>&1 ||
        fail "reprotest finds that the release differs: $(tail -n 60 "$scratch/reprotest.log")"
    grep -q '^No differences in ' "$scratch/reprotest.log" || fail "reprotest says: $(tail -n 20 "$scratch/reprotest.log")"
    echo "made again by reprotest, under each of its variations but the user, the file order and the host name: every artefact the same"
    ;;
release.settings)
    need_release_tools
    the_release
    # dist_in <folder> <command>...: the release into <folder>, from clone a, run with the command
    # before cmake (env and its settings).
    dist_in() {
        local folder=$1
        shift
        (cd "$a" && "$@" release/release.py dist --dist "$folder" --signing-key "$key/signing-key.sec") \
            >"$scratch/dist.log" 2>&1 || fail "dist into $folder failed: $(tail -n 40 "$scratch/dist.log")"
    }
    # And under what reprotest does not vary: the builder's compiler and flag variables, and a home
    # whose rpm and git configuration would change the RPMs and the archive; a SOURCE_DATE_EPOCH
    # that is the commit's own is taken.
    mkdir -p "$scratch/home/.config/git"
    printf '%%_binary_payload w2.xzdio\n' >"$scratch/home/.rpmmacros"
    printf '[tar]\n\tumask = 0\n' >"$scratch/home/.gitconfig"
    cp "$scratch/home/.gitconfig" "$scratch/home/.config/git/config"
    dist_in "$scratch/settings" env HOME="$scratch/home" CXX=clang++ CC=clang CXXFLAGS=-g CFLAGS=-g \
        LDFLAGS=-Wl,--build-id=none SOURCE_DATE_EPOCH="$epoch"
    [ "$(files "$scratch/settings")" = "$(files "$dist")" ] || fail "under the builder's settings, the release holds: $(files "$scratch/settings")"
    # The build records and the .changes, which name the time of the build, verify judges.
    for file in $(files "$dist" | grep -v '\.buildinfo$\|\.changes$\|^SHA256SUMS'); do
        cmp -s "$dist/$file" "$scratch/settings/$file" || fail "under the builder's settings, $file differs"
    done
    echo "under CXX, CC, CXXFLAGS, CFLAGS, LDFLAGS, ~/.rpmmacros and ~/.gitconfig: every file the same"
    ;;
release.verify)
    need_release_tools
    the_release
    # The second build, from another clone, as another user, with the root that the first made,
    # which another user reads.
    second_clone
    (cd "$b" && umask 002 && "${user[@]}" env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati LC_ALL=POSIX \
        TMPDIR="$base/tmp" CMAKE_BUILD_PARALLEL_LEVEL=16 \
        release/release.py verify --key "$base/key.gpg" "$base/release") >"$scratch/verify.log" 2>&1 ||
        {
            cat "$scratch/verify.log"
            rebuilt=$(tr -d '\n' <"$scratch/verify.log" | tr -s ' ' | sed -n 's/.*and the builds. logs stay in: \([^ ]*\).*/\1/p')
            if command -v diffoscope >/dev/null && [ -n "$rebuilt" ]; then
                while read -r file; do
                    diffoscope --text - "$dist/$file" "$rebuilt/rebuilt/$file" </dev/null | head -n 200 || true
                done < <(sed -n 's/^DIFFERS  \([^:]*\)$/\1/p' "$scratch/verify.log")
            fi
            fail "the release, rebuilt from its source archive, differs"
        }
    cat "$scratch/verify.log"
    verdicts=$(grep -c '^\(same\|record\) ' "$scratch/verify.log")
    [ "$verdicts" = "$(listed "$dist" | wc -l)" ] || fail "verify gave $verdicts verdicts of same or record, for $(listed "$dist" | wc -l) files"

    tail -n 1 "$scratch/verify.log" | grep -qF "Verified: $PACKAGE $PROJECT_VERSION, commit $commit, signed by " ||
        fail "verify's last line does not name what it verified: $(tail -n 1 "$scratch/verify.log")"
    ;;
release.forged)
    need_release_tools
    the_release
    second_clone

    # Releases that are not what their source builds, each re-summed and re-signed as a builder
    # gone wrong would, with one fault each: a changed package, a file that no build makes, a
    # package left out with its line, a record that names a version of a package that Debian's
    # archive does not serve, one that names a package more, at a version that it serves, which the
    # build does not take, one that calls a plain release a test release, one whose record has
    # another name, one with a C library's source that no tarball links, and one that names an
    # archive for a target's root of its own that is not one of its suite's. verify fails, with
    # the verdict or the refusal's code, and the datum that it must name, and changes nothing in
    # the folder; for a changed package, it points diffoscope at two files that exist.
    deb=${PACKAGE}_${DEB_VERSION}_$TARGET_ARCH.deb
    rpm=$(cd "$dist" && printf '%s\n' *.x86_64.rpm)
    # The root's own cmake, the first that the record names (a root of a target's own names its own).
    cmake_version=$(sed -n 's/^ cmake (= \([^)]*\)),$/\1/p' "$record" | sed -n 1p)
    [ -n "$cmake_version" ] || fail "the record names no cmake"
    # A package that the root lacks, at the version that the root's archive serves.
    extra=figlet
    apt=$scratch/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    options=(-o Dir::Etc::SourceList="$root/etc/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Dir::State::status=/dev/null
        -o Debug::NoLocking=true -o APT::Sandbox::User="$(id -un)")
    apt-get -q "${options[@]}" update >"$apt/log" 2>&1 || fail "apt cannot read the root's archive: $(tail -n 5 "$apt/log")"
    extra_version=$(apt-cache "${options[@]}" madison "$extra" | awk -F' [|] ' 'NR == 1 {print $2}')
    [ -n "$extra_version" ] || fail "the root's archive serves no $extra"
    # A root of a target's own, which the record names with the archives that it was made of.
    other=$(sed -n 's/^Target-Roots: \([a-z0-9]*\).*/\1/p' "$record")
    [ -n "$other" ] || fail "the record names no root of a target's own"
    while IFS='|' read -r fault verdict line named; do
        forged=$base/forged
        rm -rf "$forged"
        cp -r "$dist" "$forged"
        case $fault in
        changed) printf 'x' >>"$forged/$deb" ;;
        extra) echo 'not made by any build' >"$forged/NOTES.txt" ;;
        lacking) rm "$forged/$rpm" ;;
        record) sed -i "0,/^ cmake (= $cmake_version),/s// cmake (= 0.1-1),/" "$forged/$name.buildinfo" ;;
        package) sed -i "0,/^ cmake (= $cmake_version),/s//&\n $extra (= $extra_version),/" "$forged/$name.buildinfo" ;;
        root) sed -i "s/^Root-$other-Archives: [a-z]*/& $other-backports/" "$forged/$name.buildinfo" ;;
        test) sed -i 's/^Test-Release: no$/Test-Release: yes: not for publication/' "$forged/$name.buildinfo" ;;
        renamed) mv "$forged/$name.buildinfo" "$forged/other.buildinfo" ;;
        glibc) echo 'a C library that no tarball links' >"$forged/glibc-source_0.1-1.tar" ;;
        esac
        (cd "$forged" && head -n 1 SHA256SUMS && rm SHA256SUMS* && sha256sum -- *) >"$scratch/sums" &&
            mv "$scratch/sums" "$forged/SHA256SUMS" && sign_with "$key/signing-key.sec" "$forged/SHA256SUMS"
        cp "$key/signing-key.gpg" "$base/key.gpg"
        [ ${#user[@]} = 0 ] || chown -R nobody:nogroup "$forged" "$base/key.gpg"
        before=$(cd "$forged" && ls -lA --time-style=+%s && sha256sum -- *)
        result=passed
        (cd "$b" && "${user[@]}" env TMPDIR="$base/tmp" release/release.py verify --key "$base/key.gpg" "$forged") \
            >"$scratch/forged.log" 2>&1 || result=failed
        [ "$result" = "$verdict" ] || fail "verify $result a release with a $fault file: $(cat "$scratch/forged.log")"
        line=${line//@deb@/$deb} line=${line//@rpm@/$rpm} named=${named//@record@/$name.buildinfo} named=${named//@root@/$other}
        begins_a_line "$line" "$scratch/forged.log" && { [ -z "$named" ] || grep -qF -- "$named" "$scratch/forged.log"; } ||
            fail "verify of a release with a $fault file does not say '$line' ${named:+naming $named}: $(cat "$scratch/forged.log")"
        [ "$before" = "$(cd "$forged" && ls -lA --time-style=+%s && sha256sum -- *)" ] || fail "verify changed the forged release"
        if [ "$fault" = changed ]; then
            read -r _ released again < <(tr '\n' ' ' <"$scratch/forged.log" | tr -s ' ' | grep -o 'diffoscope /[^ ]* /[^ ]*')
            [ -f "$released" ] && [ -f "$again" ] || fail "verify points diffoscope at files that are not there: $released $again"
        fi
        kept=$(tr '\n' ' ' <"$scratch/forged.log" | tr -s ' ' | sed -n 's/.*logs stay in: \([^ ]*\).*/\1/p')
        [[ $kept != */vowel_case_filter_release.* ]] || rm -rf "$kept"
        echo "a release with a $fault file: $line${named:+ $named}"
    done <<'ROWS'
changed|failed|DIFFERS  @deb@
extra|failed|DIFFERS  NOTES.txt:
lacking|failed|MISSING  @rpm@:
record|failed|error[unavailable]:|cmake 0.1-1
test|failed|error[record]:|Test-Release
renamed|failed|error[record]:|@record@
glibc|failed|not rebuilt: glibc-source_0.1-1.tar:
package|failed|error[record]:|figlet
root|failed|error[record]:|root '@root@'
ROWS
    ;;
release.archive)
    need /usr/lib/python3/dist-packages/debian/deb822.py
    need_release_tools
    the_release
    record_packages

    # A root made from a folder of the .deb files of the record's packages alone, as apt's cache
    # of the first root holds them, with the source packages of the C libraries that the release
    # fetched, and of nothing that Debian's archive serves today: the rebuild is the same. The
    # folder and the roots, some GiB, are on the build folder's disk: /tmp may be a tmpfs.
    disk=$(mktemp -d "$BUILD_DIR/archive-check.XXXXXX")
    trap 'rm -rf "$scratch" "$disk"' EXIT
    debs=$(find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' | wc -l)
    [ "$debs" = "$(wc -l <"$scratch/record")" ] || fail "the root keeps $debs .deb files of its $(wc -l <"$scratch/record") packages"
    mkdir "$disk/packages"
    # Links, where the file system allows them: a repacked file below replaces its link alone.
    cp -l "$root"/var/cache/apt/archives/*.deb "$XDG_CACHE_HOME"/vowel_case_filter/sources/*/* "$disk/packages/" 2>/dev/null ||
        cp --remove-destination "$root"/var/cache/apt/archives/*.deb "$XDG_CACHE_HOME"/vowel_case_filter/sources/*/* "$disk/packages/" ||
        fail "cannot gather the root's packages and the sources into $disk/packages"
    # And those of the targets' roots of their own, each found, by the name that the record gives
    # it, in the cache of the roots that dist made.
    /usr/bin/python3 - "$record" >"$scratch/others" <<'PYTHON' || fail "the record's roots of targets' own: $(cat "$scratch/others")"
import sys
from debian.deb822 import BuildInfo
with open(sys.argv[1]) as file:
    record = BuildInfo(file)
for other in record.get("Target-Roots", "").split():
    for line in record[f"Root-{other}-Checksums"].split("\n"):
        if line.strip():
            print(line.split()[2])
PYTHON
    [ -s "$scratch/others" ] || fail "the record names no file of a target's root of its own"
    while read -r deb; do
        found=$(find "$XDG_CACHE_HOME/vowel_case_filter/roots" -mindepth 6 -maxdepth 6 -path '*/var/cache/apt/archives/*' -name "$deb" -print -quit)
        [ -n "$found" ] || fail "no root of the cache holds $deb, of a target's root of its own"
        cp -l "$found" "$disk/packages/" 2>/dev/null || cp --remove-destination "$found" "$disk/packages/" ||
            fail "cannot gather $found into $disk/packages"
    done <"$scratch/others"
    (cd "$a" && XDG_CACHE_HOME=$disk/archive-cache release/release.py verify --key "$key/signing-key.gpg" \
        --archive "$disk/packages" "$dist") >"$scratch/archive.log" 2>&1 ||
        fail "verify with a folder of the record's packages failed: $(tail -n 40 "$scratch/archive.log")"
    grep -q '^Making a Debian .* root' "$scratch/archive.log" || fail "verify made no root of the folder: $(head -n 20 "$scratch/archive.log")"
    [ "$(grep -c '^\(same\|record\) ' "$scratch/archive.log")" = "$(listed "$dist" | wc -l)" ] ||
        fail "verify with a folder of the record's packages says: $(cat "$scratch/archive.log")"
    echo "a root made from the .deb files of the record alone rebuilds every file the same"
    rm -rf "$disk/archive-cache"
    # The same folder with one package repacked with a maintainer script of its own, which apt
    # would run as the root is made: it is not taken, so nothing is made or rebuilt.
    victim=$(find "$disk/packages" -maxdepth 1 -name '*.deb' | sort | sed -n 1p)
    dpkg-deb -R "$victim" "$scratch/repacked" && printf '#!/bin/sh\ntouch /repacked-ran\n' >"$scratch/repacked/DEBIAN/postinst" &&
        chmod 755 "$scratch/repacked/DEBIAN/postinst" && rm "$victim" && dpkg-deb -b "$scratch/repacked" "$victim" >/dev/null ||
        fail "cannot repack $victim"
    ! (cd "$a" && XDG_CACHE_HOME=$disk/repacked-cache release/release.py verify --key "$key/signing-key.gpg" \
        --archive "$disk/packages" "$dist") >"$scratch/repacked.log" 2>&1 ||
        fail "verify took a folder with a repacked package: $(tail -n 20 "$scratch/repacked.log")"
    grep -q "^Not taken from .*: ${victim##*/}, whose SHA-256" "$scratch/repacked.log" &&
        grep -q '^error\[unavailable\]: ' "$scratch/repacked.log" && ! grep -q '^Making a Debian' "$scratch/repacked.log" ||
        fail "verify, of a folder with a repacked package, says: $(cat "$scratch/repacked.log")"
    echo "a repacked package of a folder is not taken, and no root is made of it"
    ;;
source)
    clone "$scratch/clone"
    commit=$(git -C "$scratch/clone" rev-parse HEAD)
    epoch=$(git -C "$scratch/clone" log -1 --format=%ct)
    mkdir "$scratch/unpacked"
    (cd "$scratch/clone" && release/release.py archive "$scratch/source.tar.gz") ||
        fail "no source archive"
    tar -xzf "$scratch/source.tar.gz" -C "$scratch/unpacked"
    tree=$scratch/unpacked/$name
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
