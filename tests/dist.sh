# What release.py dist makes, and each way that it fails:
#   dist.sh refuses_changes|refuses_folder|refuses_epoch|refuses_key|refuses_tools|sources|
#           unreadable_clone|failed_preset|failed_debian_build|no_package_source|make_key
# Each way that dist can fail is made to happen: it says why, and the folder keeps an earlier
# release as it was.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

# clone: a clone of the commit checked out, in $scratch/clone.
clone() {
    need git
    need /usr/lib/python3/dist-packages/debian/deb822.py
    git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
    git clone -q "$SOURCE_DIR" "$scratch/clone"
}

# An earlier release in $scratch/dist, which a failed release must leave as it was.
mkdir "$scratch/dist"
echo 'an earlier release' >"$scratch/dist/vowel_case_filter-0.9.0-win64.zip"
(cd "$scratch/dist" && sha256sum -- * >SHA256SUMS)
snapshot() { (cd "$1" && ls -lAR --time-style=+%s && find . -type f -exec sha256sum {} + | sort); }
earlier=$(snapshot "$scratch/dist")

# dist_refuses <what> <code> <what it names> [<variable>=<value>...] [-- <argument>...]: dist in
# the clone, with the variables in its environment and the arguments, fails with the refusal's
# code, naming what is wrong, and the earlier release in the folder is as it was. What it kept, it
# names; that is removed here, and its TMPDIR then holds nothing.
dist_refuses() {
    local what=$1 code=$2 named=$3 kept
    shift 3
    local variables=() arguments=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do variables+=("$1") && shift; done
    [ $# -eq 0 ] || { shift && arguments=("$@"); }
    rm -rf "$scratch/tmp" && mkdir "$scratch/tmp"
    ! (cd "$scratch/clone" && env TMPDIR="$scratch/tmp" "${variables[@]}" release/release.py dist --dist "$scratch/dist" \
        "${arguments[@]}") >"$scratch/log" 2>&1 || fail "dist made a release $what"
    grep -q "^error\[$code\]: " "$scratch/log" && sed -n '/^error\[/,$p' "$scratch/log" | grep -qF -- "$named" ||
        fail "dist $what says: $(cat "$scratch/log")"
    [ "$(snapshot "$scratch/dist")" = "$earlier" ] || fail "dist $what changed the earlier release: $(ls -A "$scratch/dist")"
    kept=$(tr -d '\n' <"$scratch/log" | tr -s ' ' | sed -n 's/.*what it made is kept in \([^ ]*\).*/\1/p')
    [ -z "$kept" ] || rm -rf "$kept"
    [ -z "$(ls -A "$scratch/tmp")" ] || fail "dist $what left in TMPDIR, unnamed: $(ls -A "$scratch/tmp")"
    echo "refused $what: $code, naming $named"
}

case $1 in
refuses_changes)
    # A tree whose tracked file has a change.
    clone
    echo 'a change' >>"$scratch/clone/README.md"
    dist_refuses "of a tree with changes" changes README.md
    # And one whose change is staged, but not committed.
    git -C "$scratch/clone" add README.md
    dist_refuses "of a tree with a staged change" changes README.md
    ;;
refuses_folder)
    # A folder that holds what no release wrote: a file, and a file that its sums do not list.
    clone
    echo 'mine' >"$scratch/dist/notes.txt"
    earlier=$(snapshot "$scratch/dist")
    dist_refuses "into a folder with a file of its own" folder notes.txt
    [ "$(cat "$scratch/dist/notes.txt")" = mine ] || fail "the folder's own file changed"
    # A folder of the user's under a name that the earlier sums list.
    rm "$scratch/dist/notes.txt"
    echo "$(printf '%064d' 0)  notes" >>"$scratch/dist/SHA256SUMS"
    mkdir "$scratch/dist/notes" && echo 'mine' >"$scratch/dist/notes/kept.txt"
    earlier=$(snapshot "$scratch/dist")
    dist_refuses "into a folder with a folder of its own" folder notes
    [ "$(cat "$scratch/dist/notes/kept.txt")" = mine ] || fail "the folder's own folder changed"
    ;;
refuses_epoch)
    # A SOURCE_DATE_EPOCH of the builder's that is not the commit's time.
    clone
    dist_refuses "with another clock" clock "SOURCE_DATE_EPOCH=1700000000" \
        SOURCE_DATE_EPOCH=1700000000
    ;;
refuses_key)
    # A key that is not there, and one that gpg cannot sign with.
    clone
    need_release_tools
    need gpg
    dist_refuses "with no key" key "$scratch/none.sec" -- --signing-key "$scratch/none.sec"
    echo 'not a key' >"$scratch/bad.sec"
    dist_refuses "with a key that cannot sign" key "$scratch/bad.sec" -- --signing-key "$scratch/bad.sec"
    ;;
refuses_tools)
    # git, which writes the source archive, missing from PATH, and mmdebstrap, which makes the
    # root, hidden in a mount namespace by a file that cannot be run: each named with its package,
    # before anything is made.
    clone
    mkdir "$scratch/bin"
    ln -s "$(command -v cmake)" "$scratch/bin/"
    dist_refuses "without git" tool "apt-get install $(tool_package git)" \
        PATH="$scratch/bin"
    need_release_tools
    need unshare
    unshare -rm true 2>/dev/null || skip "no user and mount namespace can be made here to hide a tool in"
    touch "$scratch/hidden"
    (cd "$scratch/clone" && unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
        "$scratch/hidden" "$(tool_path mmdebstrap)" release/release.py dist --dist "$scratch/dist") \
        >"$scratch/log" 2>&1 && fail "dist made a release without mmdebstrap"
    grep -q '^error\[tool\]: ' "$scratch/log" && grep -qF "apt-get install $(tool_package mmdebstrap)" "$scratch/log" ||
        fail "without mmdebstrap, dist says: $(cat "$scratch/log")"
    [ "$(snapshot "$scratch/dist")" = "$earlier" ] || fail "dist without mmdebstrap changed the earlier release"
    echo "refused without mmdebstrap, naming its package"
    ;;
make_key)
    # The maker of a signing key refuses a folder that holds one, keeping it, and names the
    # package of a tool that is missing.
    need gpg
    need gpg-agent
    mkdir "$scratch/key"
    "$SOURCE_DIR/release/release.py" key "$scratch/key" "test <test@example.org>" >"$scratch/log" 2>&1 ||
        fail "no key made: $(cat "$scratch/log")"
    grep -qx '[0-9A-F]\{40\}' "$scratch/log" || fail "release.py key printed no fingerprint: $(cat "$scratch/log")"
    before=$(snapshot "$scratch/key")
    ! "$SOURCE_DIR/release/release.py" key "$scratch/key" "test <test@example.org>" >"$scratch/log" 2>&1 ||
        fail "release.py key made a key over the one there"
    grep -q '^error\[exists\]: .*signing-key\.sec' "$scratch/log" || fail "over a key, release.py key says: $(cat "$scratch/log")"
    [ "$(snapshot "$scratch/key")" = "$before" ] || fail "release.py key changed the key that was there"
    mkdir "$scratch/bin" "$scratch/other"
    ln -s "$(command -v cmake)" "$(command -v gpg)" "$scratch/bin/"
    ! PATH=$scratch/bin "$SOURCE_DIR/release/release.py" key "$scratch/other" "test <test@example.org>" >"$scratch/log" 2>&1 ||
        fail "release.py key made a key without gpg-agent"
    grep -q '^error\[tool\]: ' "$scratch/log" && grep -qF "apt-get install $(tool_package gpg-agent)" "$scratch/log" ||
        fail "without gpg-agent, release.py key says: $(cat "$scratch/log")"
    [ -z "$(ls -A "$scratch/other")" ] || fail "release.py key left files without gpg-agent"
    echo "refuses a folder with a key, keeping it, and names gpg-agent's package when it is missing"
    ;;
sources)
    # Each static tarball's C library source: fetched by the release with apt from the root's
    # archives, or taken from a folder of Debian's source package, which is checked to be of its
    # version and whole; and, where none can be had, the tarballs that link it left out, as the
    # record says. The root holds each cross target's own libc6-dev that the archive serves at the
    # root's own version, whose source is the root's glibc-source; the others link their cross
    # compiler's copy, by the version that its package's Built-Using names.
    clone
    need_release_tools
    need gpgv
    need dpkg-query
    root=$(cd "$scratch/clone" && release/release.py root make --release 2>"$scratch/root.log") ||
        fail "no release root: $(tail -n 20 "$scratch/root.log")"
    # has <package>: whether the root holds it, by dpkg's record there.
    has() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }
    # As apt here reads the archive that the root was made from.
    apt=$scratch/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    cat "$root/etc/apt/sources.list" >"$apt/sources.list"
    options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Dir::State::status=/dev/null
        -o Debug::NoLocking=true -o APT::Sandbox::User="$(id -un)" -o APT::Architectures="$(targets arch | paste -sd,)")
    apt-get -q "${options[@]}" update >"$apt/log" 2>&1 || fail "apt cannot read the root's archive: $(tail -n 5 "$apt/log")"
    own=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' "libc6-dev:$(dpkg --print-architecture)")
    for target in $(targets --cross arch); do
        served=no held=no
        versions=$(apt-cache "${options[@]}" madison "libc6-dev:$target" | awk -F' [|] ' '{print $2}')
        ! grep -qxF "$own" <<<"$versions" || served=yes
        ! has "libc6-dev:$target" || held=yes
        [ "$served" = "$held" ] || fail "the archive serves libc6-dev:$target at $own: $served; the root holds it: $held"
    done
    echo "the root holds each cross target's own libc6-dev that the archive serves at $own: $(targets --cross arch | while read -r target; do ! has "libc6-dev:$target" || echo "$target"; done | paste -sd' ')"
    arch=
    for candidate in $(targets --cross arch); do
        has "libc6-dev:$candidate" || { arch=$candidate && break; }
    done
    [ -n "$arch" ] || skip "the archive serves every cross target's own libc6-dev, so no tarball links a cross compiler's"
    version=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Built-Using}' "libc6-dev-$arch-cross" | sed -n 's/.*glibc (= \([^)]*\)).*/\1/p')
    [ -n "$version" ] || fail "the root's libc6-dev-$arch-cross names no glibc it was built from"
    # A folder whose .dsc is of another version, lacks a file that it lists, or lists another file.
    mkdir "$scratch/sources"
    dsc=$scratch/sources/glibc_${version#*:}.dsc
    printf 'Format: 3.0 (quilt)\nSource: glibc\nVersion: 2.0-1\nChecksums-Sha256:\n %s 5 glibc_2.0.orig.tar.xz\n' \
        "$(printf '%064d' 0)" >"$dsc"
    dist_refuses "with a source of another version" sources "glibc 2.0-1" \
        -- --test-release --glibc-sources "$scratch/sources"
    sed -i "s/^Version: .*/Version: $version/" "$dsc"
    dist_refuses "with a .dsc whose files are missing" sources glibc_2.0.orig.tar.xz \
        -- --test-release --glibc-sources "$scratch/sources"
    printf 'other' >"$scratch/sources/glibc_2.0.orig.tar.xz"
    dist_refuses "with a .dsc whose file is another" sources "$scratch/sources/glibc_2.0.orig.tar.xz" \
        -- --test-release --glibc-sources "$scratch/sources"
    # Without a folder: a signed release, not a test release, with every target's tarball, each C
    # library source once, and no Left-Out; the record names each tarball's C library, which its
    # README names too, and whose source tar holds Debian's source of that version.
    mkdir "$scratch/key" && signing_key "$scratch/key"
    release=$scratch/release
    record=$PACKAGE-$PROJECT_VERSION.buildinfo
    (cd "$scratch/clone" && release/release.py dist --dist "$release" --signing-key "$scratch/key/signing-key.sec") \
        >"$scratch/log" 2>&1 || fail "dist failed: $(tail -n 30 "$scratch/log")"
    [ ! -e "$release/TEST-RELEASE.txt" ] && ! grep -q '^#.*TEST RELEASE' "$release/SHA256SUMS" || fail "dist made a test release"
    ! grep -q '^Left-Out:' "$release/$record" || fail "the record leaves out: $(sed -n '/^Left-Out:/,/^[^ ]/p' "$release/$record")"
    /usr/bin/python3 - "$release/$record" >"$scratch/libraries" <<'PYTHON' || fail "the record's C libraries: $(cat "$scratch/libraries")"
import sys
from debian.deb822 import BuildInfo
with open(sys.argv[1]) as file:
    record = BuildInfo(file)
for line in record["C-Libraries"].strip().splitlines():
    tarball, library = line.strip().split(": ", 1)
    name, version, source = library.replace(",", "").split()
    print(tarball, version, source)
PYTHON
    while read -r machine; do
        tarball=vowel_case_filter-$PROJECT_VERSION-$machine-linux.tar.gz
        [ -f "$release/$tarball" ] || fail "the release lacks $tarball"
        read -r _ glibc source < <(grep "^$tarball " "$scratch/libraries") || fail "the record names no C library of $tarball"
        [ "$source" = "glibc-source_$glibc.tar" ] && [ -f "$release/$source" ] || fail "the release lacks $source, the source of $tarball's C library"
        tar -xzOf "$release/$tarball" --wildcards '*/README.txt' | tr '\n' ' ' | grep -qF "as Debian built this version ($glibc), is $source," ||
            fail "$tarball's README does not name its C library's source, $source"
        # A tar of Debian's glibc-source holds debian/, one of a source package its .dsc.
        said=$(tar -xOf "$release/$source" "glibc-source_$glibc/debian/changelog" 2>/dev/null | sed -n '1s/^glibc (\([^)]*\)).*/\1/p' || true)
        [ -n "$said" ] || said=$(tar -xOf "$release/$source" "glibc-source_$glibc/glibc_${glibc#*:}.dsc" | sed -n 's/^Version: //p')
        [ "$said" = "$glibc" ] || fail "$source holds the source of glibc $said, not $glibc"
    done < <(targets machine)
    sources=$(find "$release" -maxdepth 1 -name 'glibc-source_*' -printf '%f\n')
    [ "$(grep -c . <<<"$sources")" = "$(cut -d' ' -f3 "$scratch/libraries" | sort -u | wc -l)" ] ||
        fail "the release holds other C library sources than its tarballs link: $sources"
    echo "a release with every tarball: $(cut -d' ' -f2 "$scratch/libraries" | sort | uniq -c | paste -sd, | tr -s ' ')"
    # The same source from a folder that holds it, as fetched: the same tar. Where the source
    # cannot be had (apt, a stand-in here, fetches no source): the tarballs that link it are left
    # out, and the record says why. Both releases are made while the first is verified; each run
    # of the program has a cache of its own, which shares the roots and apt's lists.
    # aside <name> <command>...: the command in the clone, in the background, its log <name>.log.
    aside() {
        local name=$1
        shift
        (cd "$scratch/clone" && "$@") >"$scratch/$name.log" 2>&1 &
        echo "$!" >"$scratch/$name.pid"
    }
    # outcome <name>: its exit status, in $status (wait reaches only this shell's own children).
    outcome() { status=0; wait "$(cat "$scratch/$1.pid")" || status=$?; }
    # cache_of <name>: a cache that shares the roots and the lists.
    cache_of() {
        mkdir -p "$scratch/$1/vowel_case_filter"
        ln -s "$XDG_CACHE_HOME/vowel_case_filter/roots" "$XDG_CACHE_HOME/vowel_case_filter/apt" "$scratch/$1/vowel_case_filter/"
        echo "$scratch/$1"
    }
    mkdir -p "$scratch/nosource"
    printf '#!/bin/bash\n[[ " $* " != *" source "* ]] || exit 100\nexec "%s" "$@"\n' "$(tool_path apt-get)" >"$scratch/nosource/apt-get"
    chmod +x "$scratch/nosource/apt-get"
    lacking=$(awk -v source="glibc-source_$version.tar" '$3 == source {print $1}' "$scratch/libraries")
    cp -r "$XDG_CACHE_HOME/vowel_case_filter/sources/glibc_${version#*:}" "$scratch/fetched"
    aside from-folder env XDG_CACHE_HOME="$(cache_of folder-cache)" release/release.py dist --dist "$scratch/from-folder" \
        --glibc-sources "$scratch/fetched"
    aside unsourced env XDG_CACHE_HOME="$(cache_of unsourced-cache)" PATH="$scratch/nosource:$PATH" \
        release/release.py dist --dist "$scratch/unsourced" --signing-key "$scratch/key/signing-key.sec"
    aside test env XDG_CACHE_HOME="$(cache_of test-cache)" PATH="$scratch/nosource:$PATH" \
        release/release.py dist --dist "$scratch/test" --test-release --signing-key "$scratch/key/signing-key.sec"
    (cd "$scratch/clone" && release/release.py verify --key "$scratch/key/signing-key.gpg" "$release") >"$scratch/log" 2>&1 ||
        fail "verify of the release failed: $(tail -n 30 "$scratch/log")"
    ! grep -q '^left out\|^not rebuilt' "$scratch/log" || fail "verify of the release says: $(grep '^left out\|^not rebuilt' "$scratch/log")"
    # Its last line names the release and the key by its fingerprint, as gpg reads it from the key.
    fingerprint=$(gpg --batch --with-colons --show-keys "$scratch/key/signing-key.gpg" 2>/dev/null | grep -m 1 '^fpr:' | cut -d: -f10)
    commit=$(git -C "$scratch/clone" rev-parse HEAD)
    [ "$(tail -n 1 "$scratch/log" | cut -d: -f1-2)" = "Verified: $PACKAGE $PROJECT_VERSION, commit $commit, signed by $fingerprint" ] ||
        fail "verify of the release ends: $(tail -n 1 "$scratch/log")"
    echo "verified: $(tail -n 1 "$scratch/log")"
    outcome from-folder
    [ "$status" = 0 ] || fail "dist with the source in a folder failed: $(tail -n 30 "$scratch/from-folder.log")"
    cmp "$release/glibc-source_$version.tar" "$scratch/from-folder/glibc-source_$version.tar" ||
        fail "glibc-source_$version.tar from a folder differs from the one fetched"
    echo "from a folder of its source, the same glibc-source_$version.tar"
    outcome unsourced
    [ "$status" = 0 ] || fail "dist without the source failed: $(tail -n 30 "$scratch/unsourced.log")"
    for tarball in $lacking; do
        [ ! -e "$scratch/unsourced/$tarball" ] || fail "the release holds $tarball, without its C library's source"
        grep -qx " $tarball: its C library's source, glibc $version's, cannot be had" "$scratch/unsourced/$record" ||
            fail "the record does not say why $tarball is left out: $(sed -n '/^Left-Out:/,/^[^ L]/p' "$scratch/unsourced/$record")"
    done
    # verify says so where it cannot have the source either, and finds them missing where it can;
    # both at once.
    aside without env XDG_CACHE_HOME="$(cache_of without-cache)" PATH="$scratch/nosource:$PATH" \
        release/release.py verify --key "$scratch/key/signing-key.gpg" "$scratch/unsourced"
    aside with env XDG_CACHE_HOME="$(cache_of with-cache)" release/release.py verify --key "$scratch/key/signing-key.gpg" "$scratch/unsourced"
    outcome without
    [ "$status" = 0 ] || fail "verify, without the source, of the release without it failed: $(tail -n 30 "$scratch/without.log")"
    for tarball in $lacking; do
        grep -q "^left out $tarball: " "$scratch/without.log" || fail "verify does not say that $tarball was left out: $(cat "$scratch/without.log")"
    done
    outcome with
    [ "$status" != 0 ] || fail "verify, with the source, passed a release that left out what it links: $(tail -n 30 "$scratch/with.log")"
    for tarball in $lacking; do
        grep -q "^MISSING  $tarball: " "$scratch/with.log" || fail "verify, with the source, does not find $tarball missing: $(cat "$scratch/with.log")"
    done
    echo "without glibc $version's source, left out: $(paste -sd' ' <<<"$lacking"); missing, to a verify that has it"
    # A test release, made without that source, says so in its signed first line and its
    # TEST-RELEASE.txt; check says so at its end.
    outcome test
    [ "$status" = 0 ] || fail "a test release without the source failed: $(tail -n 30 "$scratch/test.log")"
    [ "$(head -n 1 "$scratch/test/SHA256SUMS")" = "# $PACKAGE $PROJECT_VERSION, commit $commit: a TEST RELEASE, not for publication" ] &&
        [ -f "$scratch/test/TEST-RELEASE.txt" ] || fail "a test release begins its sums with: $(head -n 1 "$scratch/test/SHA256SUMS")"
    (cd "$scratch/clone" && release/release.py check --key "$scratch/key/signing-key.gpg" "$scratch/test") >"$scratch/log" 2>&1 &&
        tail -n 1 "$scratch/log" | grep -q ', a TEST RELEASE, not for publication$' || fail "check of the test release: $(tail -n 5 "$scratch/log")"
    echo "a test release says so in its signed first line, and check says so"
    ;;
unreadable_clone)
    # A clone of another user's, which git refuses to read: dist stops with git's own message.
    clone
    as_nobody_possible || skip "making a clone of another user's needs root"
    chmod -R a+rX "$scratch"
    ! (cd "$scratch/clone" && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch/home" \
        release/release.py dist --dist "$scratch/nobody-dist") >"$scratch/log" 2>&1 ||
        fail "dist made a release of a clone that git cannot read"
    grep -q 'dubious ownership' "$scratch/log" || fail "dist on another user's clone says: $(cat "$scratch/log")"
    [ ! -e "$scratch/nobody-dist" ] || fail "dist wrote into its folder"
    # So does the clock of every package's time stamps, which a build of that clone reads, rather
    # than fall back to another time.
    ! setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch/home" \
        cmake -DSOURCE_DIR="$scratch/clone" -P "$scratch/clone/packaging/epoch.cmake" >"$scratch/log" 2>&1 ||
        fail "another user's clone gives the time $(cat "$scratch/log")"
    grep -q 'dubious ownership' "$scratch/log" || fail "the epoch of another user's clone says: $(cat "$scratch/log")"
    echo "stopped with git's message: $(grep -m1 'dubious ownership' "$scratch/log")"
    ;;
failed_preset)
    # A commit whose i386 build fails: the release names the target (its Debian package's build,
    # which runs first, or its preset's) and its log's end, and the earlier release stays.
    clone
    need_release_tools
    printf '#if defined(__i386__)\n#error planted: this commit does not build for i386\n#endif\n' >>"$scratch/clone/src/vowel_case_filter.cpp"
    git -C "$scratch/clone" -c user.name=check -c user.email=check@example.org commit -qam 'A commit that i386 cannot build'
    dist_refuses "of a commit that a target cannot build" build i386 -- --test-release
    grep -q 'planted: this commit does not build for i386' "$scratch/log" || fail "the log's end is not shown: $(cat "$scratch/log")"
    ;;
failed_debian_build)
    # A commit whose Debian package fails its tests in the source package's build: the release
    # names dpkg-buildpackage and the end of its log, and the earlier release stays.
    clone
    need_release_tools
    sed -i '/^override_dh_auto_test:$/,/^endif$/d' "$scratch/clone/debian/rules"
    printf '\noverride_dh_auto_test:\n\techo planted: the tests of this commit fail; false\n' >>"$scratch/clone/debian/rules"
    git -C "$scratch/clone" -c user.name=check -c user.email=check@example.org commit -qam 'A commit whose tests fail'
    dist_refuses "of a commit whose Debian package fails its tests" build dpkg-buildpackage -- --test-release
    grep -q 'planted: the tests of this commit fail' "$scratch/log" || fail "the log's end is not shown: $(cat "$scratch/log")"
    ;;
no_package_source)
    # The source archive is the release's only source package: CPack's own, which would pack the
    # build folders and dist/ too, has no target.
    [ "$GENERATOR" = Ninja ] || skip "the targets are listed by Ninja, and this build uses $GENERATOR"
    targets=$(ninja -C "$BUILD_DIR" -t targets all) || fail "ninja cannot list the targets"
    grep -q '^source_archive: ' <<<"$targets" || fail "no source_archive target"
    ! grep -q '^package_source: ' <<<"$targets" || fail "CPack's package_source target is there"
    echo "source_archive, and no package_source"
    ;;
*) fail "unknown check $1" ;;
esac
