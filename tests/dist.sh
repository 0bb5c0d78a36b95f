# The release folder, and what the README tells a user to do with it:
#   dist.sh refuses_changes|refuses_folder|refuses_epoch|refuses_key|refuses_tools|
#           refuses_sources|unreadable_clone|failed_preset|no_package_source|verify_refuses|
#           make_key|root_refuses|downloads
# Each way that dist can fail is made to happen: it says why, and the folder keeps an earlier
# release as it was.
. "$(dirname "$0")/lib.sh"

# clone: a clone of the commit checked out, in $scratch/clone.
clone() {
    need git
    git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
    git clone -q "$SOURCE_DIR" "$scratch/clone"
}

# An earlier release in $scratch/dist, which a failed release must leave as it was.
mkdir "$scratch/dist"
echo 'an earlier release' >"$scratch/dist/vowel_case_filter-0.9.0-win64.zip"
(cd "$scratch/dist" && sha256sum -- * >SHA256SUMS)
snapshot() { (cd "$1" && ls -lAR --time-style=+%s && find . -type f -exec sha256sum {} + | sort); }
earlier=$(snapshot "$scratch/dist")

# dist_refuses <what> <expected message> [<variable>=<value>...] [-- <-D argument>...]: dist in
# the clone, with the variables in its environment and the arguments, fails, saying so, and the
# earlier release in the folder is as it was. What it kept, it names; that is removed here.
dist_refuses() {
    local what=$1 message=$2 kept
    shift 2
    local variables=() arguments=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do variables+=("$1") && shift; done
    [ $# -eq 0 ] || { shift && arguments=("$@"); }
    ! (cd "$scratch/clone" && env "${variables[@]}" cmake -DDIST="$scratch/dist" "${arguments[@]}" \
        -P release/dist.cmake) >"$scratch/log" 2>&1 || fail "dist made a release $what"
    grep -qF -- "$message" <(tr '\n' ' ' <"$scratch/log" | tr -s ' ') || fail "dist $what says: $(cat "$scratch/log")"
    [ "$(snapshot "$scratch/dist")" = "$earlier" ] || fail "dist $what changed the earlier release: $(ls -A "$scratch/dist")"
    kept=$(tr -d '\n' <"$scratch/log" | tr -s ' ' | sed -n 's/.*what it made is kept in \([^ ]*\).*/\1/p')
    [ -z "$kept" ] || rm -rf "$kept"
    echo "refused $what: $message"
}

case $1 in
refuses_changes)
    # A tree whose tracked file has a change.
    clone
    echo 'a change' >>"$scratch/clone/README.md"
    dist_refuses "of a tree with changes" "these tracked files have changes; commit them or undo them: M README.md"
    # And one whose change is staged, but not committed.
    git -C "$scratch/clone" add README.md
    dist_refuses "of a tree with a staged change" "these tracked files have changes; commit them or undo them: M README.md"
    ;;
refuses_folder)
    # A folder that holds what no release wrote: a file, and a file that its sums do not list.
    clone
    echo 'mine' >"$scratch/dist/notes.txt"
    earlier=$(snapshot "$scratch/dist")
    dist_refuses "into a folder with a file of its own" "holds what no release of this project's wrote: notes.txt"
    [ "$(cat "$scratch/dist/notes.txt")" = mine ] || fail "the folder's own file changed"
    # A folder of the user's under a name that the earlier sums list.
    rm "$scratch/dist/notes.txt"
    echo "$(printf '%064d' 0)  notes" >>"$scratch/dist/SHA256SUMS"
    mkdir "$scratch/dist/notes" && echo 'mine' >"$scratch/dist/notes/kept.txt"
    earlier=$(snapshot "$scratch/dist")
    dist_refuses "into a folder with a folder of its own" "holds what no release of this project's wrote: notes"
    [ "$(cat "$scratch/dist/notes/kept.txt")" = mine ] || fail "the folder's own folder changed"
    ;;
refuses_epoch)
    # A SOURCE_DATE_EPOCH of the builder's that is not the commit's time.
    clone
    dist_refuses "with another clock" "SOURCE_DATE_EPOCH=1700000000 is set, but a release has one clock" \
        SOURCE_DATE_EPOCH=1700000000
    ;;
refuses_key)
    # A key that is not there, and one that gpg cannot sign with.
    clone
    need_release_tools
    need gpg
    dist_refuses "with no key" "There is no signing key $scratch/none.sec" -- -DSIGNING_KEY="$scratch/none.sec"
    echo 'not a key' >"$scratch/bad.sec"
    dist_refuses "with a key that cannot sign" "gpg cannot read a secret key in $scratch/bad.sec" -- -DSIGNING_KEY="$scratch/bad.sec"
    ;;
refuses_tools)
    # git, which writes the source archive, missing from PATH, and mmdebstrap, which makes the
    # root, hidden in a mount namespace by a file that cannot be run: each named with its package,
    # before anything is made.
    clone
    mkdir "$scratch/bin"
    ln -s "$(command -v cmake)" "$(command -v mktemp)" "$scratch/bin/"
    dist_refuses "without git" "A release, made from a git checkout, needs git, which was not found; install it with: apt-get install git" \
        PATH="$scratch/bin"
    need_release_tools
    need unshare
    unshare -rm true 2>/dev/null || skip "no user and mount namespace can be made here to hide a tool in"
    touch "$scratch/hidden"
    (cd "$scratch/clone" && unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
        "$scratch/hidden" "$(tool_path mmdebstrap)" cmake -DDIST="$scratch/dist" -P release/dist.cmake) \
        >"$scratch/log" 2>&1 && fail "dist made a release without mmdebstrap"
    tr '\n' ' ' <"$scratch/log" | tr -s ' ' | grep -qF "A release needs mmdebstrap, which was not found; install it with: apt-get install mmdebstrap" ||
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
    bash "$SOURCE_DIR/release/make_key.sh" "$scratch/key" "test <test@example.org>" >"$scratch/log" 2>&1 ||
        fail "no key made: $(cat "$scratch/log")"
    grep -qx '[0-9A-F]\{40\}' "$scratch/log" || fail "make_key.sh printed no fingerprint: $(cat "$scratch/log")"
    before=$(snapshot "$scratch/key")
    ! bash "$SOURCE_DIR/release/make_key.sh" "$scratch/key" "test <test@example.org>" >"$scratch/log" 2>&1 ||
        fail "make_key.sh made a key over the one there"
    grep -q "signing-key.sec is there already: a key is made once" "$scratch/log" || fail "over a key, make_key.sh says: $(cat "$scratch/log")"
    [ "$(snapshot "$scratch/key")" = "$before" ] || fail "make_key.sh changed the key that was there"
    mkdir "$scratch/bin" "$scratch/other"
    ln -s "$(command -v cmake)" "$(command -v awk)" "$(command -v gpg)" "$(command -v dirname)" "$scratch/bin/"
    ! PATH=$scratch/bin "$BASH" "$SOURCE_DIR/release/make_key.sh" "$scratch/other" "test <test@example.org>" >"$scratch/log" 2>&1 ||
        fail "make_key.sh made a key without gpg-agent"
    grep -qx "A key is made with gpg-agent; install it with: apt-get install $(tool_package gpg-agent)" "$scratch/log" ||
        fail "without gpg-agent, make_key.sh says: $(cat "$scratch/log")"
    [ -z "$(ls -A "$scratch/other")" ] || fail "make_key.sh left files without gpg-agent"
    echo "refuses a folder with a key, keeping it, and names gpg-agent's package when it is missing"
    ;;
root_refuses)
    # An optional package that names no architecture, which root.sh refuses before it makes
    # anything; and, without root, it stops at once, naming what an ordinary user lacks:
    # newuidmap, or subordinate ids.
    need mmdebstrap
    ! XDG_CACHE_HOME="$scratch/cache" bash "$SOURCE_DIR/release/root.sh" make bookworm apt -- 'libc6-dev?' >"$scratch/log" 2>&1 ||
        fail "root.sh took an optional package without an architecture"
    grep -qF "'libc6-dev?' is not <package>:<arch>?" "$scratch/log" || fail "root.sh, given libc6-dev?, says: $(cat "$scratch/log")"
    [ ! -e "$scratch/cache" ] || fail "root.sh made $scratch/cache before it refused libc6-dev?"
    echo "refused libc6-dev?, which names no architecture"
    as_nobody_possible || skip "running root.sh as another user needs root"
    ! grep -q '^nobody:' /etc/subuid 2>/dev/null || skip "nobody has subordinate ids here"
    setpriv --reuid=nobody --regid=nogroup --clear-groups unshare -r true 2>/dev/null || skip "nobody may make no user namespace here"
    mkdir "$scratch/bin"
    for tool in mmdebstrap sort grep id unshare true; do ln -s "$(tool_path "$tool")" "$scratch/bin/"; done
    chmod -R a+rX "$scratch"
    for case in "subordinate ids for nobody in /etc/subuid|$PATH" "newuidmap (apt-get install $(tool_package newuidmap))|$scratch/bin"; do
        IFS='|' read -r lacking path <<<"$case"
        ! setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent XDG_CACHE_HOME="$scratch/cache" \
            PATH="$path" "$BASH" "$SOURCE_DIR/release/root.sh" make bookworm apt -- >"$scratch/log" 2>&1 ||
            fail "root.sh went on as nobody, lacking $lacking"
        grep -qF "Making a release's root as an ordinary user needs $lacking" "$scratch/log" ||
            fail "root.sh, lacking $lacking, says: $(cat "$scratch/log")"
        [ ! -e "$scratch/cache" ] || fail "root.sh made $scratch/cache before it refused"
        echo "refused, naming $lacking"
    done
    ;;
refuses_sources)
    # The C library's source of a cross target that links its cross compiler's copy, as the root
    # lacks the target's own libc6-dev: of another version under its name, a .dsc without the files
    # that it lists or with another file, a whole one, and none. The version is the one that the
    # copy's libc.a was built from, by dpkg's record of it in the release's root.
    clone
    need_release_tools
    need dpkg-query
    # The root's, which may be of another Debian release than this machine.
    printf 'include("%s/release/release.cmake")\nvowel_case_filter_root_packages(packages)\n%s\n%s\n' "$scratch/clone" \
        'vowel_case_filter_root(root ${VOWEL_CASE_FILTER_RELEASE_SUITE} "" ${packages})' \
        'execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${root})' >"$scratch/root.cmake"
    root=$(cmake -P "$scratch/root.cmake") || fail "no root: $root"
    # has <package>: whether the root holds it, by dpkg's record there.
    has() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }
    # It holds each cross target's own libc6-dev that the archive serves at the version of its
    # own, and no other, as apt here reads the archive that the root was made from.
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
    owner=libc6-dev-$arch-cross
    version=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Built-Using}' "$owner" | sed -n 's/.*glibc (= \([^)]*\)).*/\1/p')
    [ -n "$version" ] || fail "the root's $owner names no glibc it was built from"
    mkdir "$scratch/sources"
    dsc=$scratch/sources/glibc_${version#*:}.dsc
    printf 'Format: 3.0 (quilt)\nSource: glibc\nVersion: 2.0-1\nChecksums-Sha256:\n %s 5 glibc_2.0.orig.tar.xz\n' \
        "$(printf '%064d' 0)" >"$dsc"
    dist_refuses "with a source of another version" "glibc_${version#*:}.dsc is the source of glibc 2.0-1, not of $version" \
        -- -DTEST_RELEASE=ON -DGLIBC_SOURCES="$scratch/sources"
    sed -i "s/^Version: .*/Version: $version/" "$dsc"
    dist_refuses "with a .dsc whose files are missing" "$scratch/sources lacks glibc_2.0.orig.tar.xz, which glibc_${version#*:}.dsc lists" \
        -- -DTEST_RELEASE=ON -DGLIBC_SOURCES="$scratch/sources"
    printf 'other' >"$scratch/sources/glibc_2.0.orig.tar.xz"
    dist_refuses "with a .dsc whose file is another" "$scratch/sources/glibc_2.0.orig.tar.xz is not the file that glibc_${version#*:}.dsc lists: its SHA-256 differs" \
        -- -DTEST_RELEASE=ON -DGLIBC_SOURCES="$scratch/sources"
    # A whole .dsc, of the version, with the files that it lists: the release is not a test
    # release, and its source tar holds the .dsc and each file.
    sed -i "s/^ [0-9a-f]\{64\} / $(sha256sum <"$scratch/sources/glibc_2.0.orig.tar.xz" | cut -c1-64) /" "$dsc"
    (cd "$scratch/clone" && cmake -DDIST="$scratch/dist" -DTEST_RELEASE=OFF -DGLIBC_SOURCES="$scratch/sources" \
        -P release/dist.cmake) >"$scratch/log" 2>&1 || fail "dist with a whole .dsc failed: $(tail -n 30 "$scratch/log")"
    [ ! -e "$scratch/dist/TEST-RELEASE.txt" ] || fail "dist with every source made a test release"
    names=$(tar -tf "$scratch/dist/glibc-source_$version.tar") || fail "the release holds no glibc-source_$version.tar"
    for file in "glibc_${version#*:}.dsc" glibc_2.0.orig.tar.xz; do
        grep -qx "glibc-source_$version/$file" <<<"$names" || fail "glibc-source_$version.tar lacks $file: $names"
    done
    echo "a folder with a whole .dsc: a release that is not a test release, whose source tar holds the .dsc and its file"
    # Without that folder, a signed release that is not a test release leaves out each tarball
    # whose C library's source cannot be had, says why in its record, and verifies; it keeps those
    # that link the target's own libc6-dev, whose source is the root's glibc-source.
    need gpgv
    mkdir "$scratch/key" && signing_key "$scratch/key"
    (cd "$scratch/clone" && cmake -DDIST="$scratch/dist" -DSIGNING_KEY="$scratch/key/signing-key.sec" \
        -P release/dist.cmake) >"$scratch/log" 2>&1 || fail "dist without the cross targets' sources failed: $(tail -n 30 "$scratch/log")"
    record=$scratch/dist/$PACKAGE-$PROJECT_VERSION.buildinfo
    [ ! -e "$scratch/dist/TEST-RELEASE.txt" ] && ! grep -q '^#.*TEST RELEASE' "$scratch/dist/SHA256SUMS" ||
        fail "dist without TEST_RELEASE made a test release"
    while read -r target qemu machine; do
        tarball=vowel_case_filter-$PROJECT_VERSION-$machine-linux.tar.gz
        if [ "$qemu" = - ] || has "libc6-dev:$target"; then
            [ -f "$scratch/dist/$tarball" ] || fail "the release lacks $tarball, whose C library's source it holds"
        else
            [ ! -e "$scratch/dist/$tarball" ] || fail "the release holds $tarball, without its C library's source"
            grep -qx " $tarball: its C library's source, glibc $version's, cannot be had" "$record" ||
                fail "the record does not say why $tarball is left out: $(sed -n '/^Left-Out:/,/^[^ L]/p' "$record")"
        fi
    done < <(targets arch qemu machine)
    (cd "$scratch/clone" && cmake -DPUBLIC_KEY="$scratch/key/signing-key.gpg" -P release/verify.cmake "$scratch/dist") \
        >"$scratch/log" 2>&1 || fail "verify of the release without the cross targets' tarballs failed: $(tail -n 30 "$scratch/log")"
    machine=$(targets arch machine | awk -v arch="$arch" '$1 == arch {print $2}')
    grep -q "^left out vowel_case_filter-$PROJECT_VERSION-$machine-linux.tar.gz: " "$scratch/log" ||
        fail "verify does not say which tarballs were left out: $(cat "$scratch/log")"
    echo "without the cross targets' C library sources: a signed release, not a test release, without their tarballs, which verifies"
    ;;
unreadable_clone)
    # A clone of another user's, which git refuses to read: dist stops with git's own message.
    clone
    as_nobody_possible || skip "making a clone of another user's needs root"
    chmod -R a+rX "$scratch"
    ! (cd "$scratch/clone" && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch/home" \
        cmake -DDIST="$scratch/nobody-dist" -P release/dist.cmake) >"$scratch/log" 2>&1 ||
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
    # A commit whose i386 build fails: the release names the preset and its log's end, and the
    # earlier release stays.
    clone
    need_release_tools
    printf '#if defined(__i386__)\n#error planted: this commit does not build for i386\n#endif\n' >>"$scratch/clone/src/vowel_case_filter.cpp"
    git -C "$scratch/clone" -c user.name=check -c user.email=check@example.org commit -qam 'A commit that i386 cannot build'
    dist_refuses "of a commit that a target cannot build" "linux-i386, whose build failed" -- -DTEST_RELEASE=ON
    grep -q 'planted: this commit does not build for i386' "$scratch/log" || fail "the log's end is not shown: $(cat "$scratch/log")"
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
verify_refuses)
    # verify.cmake on folders that are not this release, some of them hostile: each fails with a
    # message that names what is wrong, before any rebuild, without a hang, and changes nothing in
    # the folder. A release of this clone's commit, signed with a throwaway key, is made and then
    # spoiled in one way a row.
    need gpgv
    release=$scratch/release
    record=$PACKAGE-$PROJECT_VERSION.buildinfo
    deb=${PACKAGE}_${PROJECT_VERSION}_amd64.deb
    commit=$(git -C "$SOURCE_DIR" rev-parse HEAD 2>/dev/null) || skip "$SOURCE_DIR is not a git checkout"
    header="# $PACKAGE $PROJECT_VERSION, commit $commit"
    mkdir "$scratch/key" && signing_key "$scratch/key"
    mkdir "$scratch/other" && signing_key "$scratch/other"
    # sums [<first line>, or - for none]: SHA256SUMS of the folder's files, signed.
    sums() {
        (cd "$release" && rm -f SHA256SUMS SHA256SUMS.asc && { [ "${1-}" = - ] || echo "${1-$header}"; } && sha256sum -- *) >"$scratch/sums"
        mv "$scratch/sums" "$release/SHA256SUMS"
        sign_with "$scratch/key/signing-key.sec" "$release/SHA256SUMS"
    }
    make_release() {
        rm -rf "$release" && mkdir "$release"
        printf 'the bytes of a package\n' >"$release/$deb"
        printf 'Version: %s\nCommit: %s\n' "$PROJECT_VERSION" "$commit" >"$release/$record"
        sums
    }
    # refuses <what it is about> <expected message> [-D...]: verify fails within a bound, saying
    # so, and the folder is as it was.
    refuses() {
        local before
        before=$(cd "$release" && ls -lA --time-style=+%s)
        ! timeout 120 cmake "${@:3}" -P "$SOURCE_DIR/release/verify.cmake" "$release" >"$scratch/log" 2>&1 ||
            fail "verify passed $1"
        grep -q 'Terminated\|Killed' "$scratch/log" && fail "verify of $1 did not end"
        grep -qF -- "$2" <(tr '\n' ' ' <"$scratch/log" | tr -s ' ') || fail "verify of $1 says: $(cat "$scratch/log")"
        [ "$before" = "$(cd "$release" && ls -lA --time-style=+%s)" ] || fail "verify of $1 changed the folder"
        echo "refused $1: $2"
    }
    key=-DPUBLIC_KEY=$scratch/key/signing-key.gpg
    make_release
    for given in "" -DPUBLIC_KEY= -DPUBLIC_KEY=OFF; do
        refuses "a release without a key ${given:-(none)}" "The release is not verified: no key was given" $given
    done
    refuses "a release with a key that is not there" "there is no key file '$scratch/none.gpg'" -DPUBLIC_KEY="$scratch/none.gpg"
    refuses "a signature by another key" "does not verify with the key $scratch/other/signing-key.gpg" -DPUBLIC_KEY="$scratch/other/signing-key.gpg"
    echo 'more' >>"$release/SHA256SUMS"
    refuses "sums changed after they were signed" "not verified: the signature of SHA256SUMS does not verify" "$key"
    rm "$release/SHA256SUMS"
    refuses "a folder without SHA256SUMS" "not verified: $release has no SHA256SUMS" "$key"
    # Entries that are not regular files, or whose names are not plain, each alone; none is read.
    while IFS='|' read -r what entry message; do
        make_release
        case $what in
        symlink) ln -s "$deb" "$release/$entry" ;;
        device) ln -s /dev/zero "$release/$entry" ;;
        fifo) mkfifo "$release/$entry" ;;
        directory) mkdir "$release/$entry" ;;
        name) printf 'x\n' >"$release/$(printf -- "$entry")" ;;
        esac
        # Listed in the sums too, where it is a file, as a forger would list it.
        [ "$what" = name ] || (cd "$release" && rm SHA256SUMS* && { echo "$header"; sha256sum -- "$deb" "$record"; echo "$(printf '%064d' 0)  $entry"; } >SHA256SUMS) && sign_with "$scratch/key/signing-key.sec" "$release/SHA256SUMS"
        refuses "a folder with $what $entry" "$message" "$key"
    done <<'ROWS'
symlink|other.deb|other.deb: a symbolic link, not a regular file
device|zero.deb|zero.deb: a symbolic link, not a regular file
fifo|pipe.deb|pipe.deb: a FIFO, not a regular file
directory|folder.deb|folder.deb: a directory, not a regular file
name|x;SHA256SUMS|x\;SHA256SUMS: not a plain file name
name|.install.sh|.install.sh: not a plain file name
name|-rf|-rf: not a plain file name
name|a[1].deb|a\[1\].deb: not a plain file name
name|two\nlines|$'two\nlines': not a plain file name
ROWS
    # Signed sums that are not what they should be, each alone.
    make_release
    (cd "$release" && { echo "$header"; sha256sum -- "$deb" "$record"; echo "$(sha256sum <"$deb" | cut -c1-64)  a;b.deb"; } >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS) && sign_with "$scratch/key/signing-key.sec" "$release/SHA256SUMS"
    refuses "sums that list a name with a semicolon" "lists a\;b.deb: not a plain file name" "$key"
    make_release
    rm "$release/$deb"
    refuses "a missing artefact" "missing: $deb" "$key"
    make_release
    printf 'x' | dd of="$release/$deb" bs=1 seek=3 conv=notrunc status=none
    refuses "a changed byte" "changed since it was summed: $deb" "$key"
    make_release
    echo 'left from an earlier release' >"$release/vowel_case_filter-0.9.0-win64.zip"
    refuses "a file that SHA256SUMS does not list" "not in SHA256SUMS: vowel_case_filter-0.9.0-win64.zip" "$key"
    # Whose release the signed sums name, and the record.
    while IFS='|' read -r what first message; do
        make_release
        sums "$first"
        refuses "sums that name $what" "$message" "$key"
    done <<ROWS
another commit|# $PACKAGE $PROJECT_VERSION, commit 0000|The release is of $PACKAGE $PROJECT_VERSION, commit 0000, and this clone is of $PROJECT_VERSION, commit $commit
another version|# $PACKAGE 0.9.0, commit $commit|The release is of $PACKAGE 0.9.0
more than this release|$header (test build, not for publication)|SHA256SUMS does not begin with the line that names its release and commit
no release|-|SHA256SUMS does not begin with the line that names its release
ROWS
    make_release
    rm "$release/$record"
    sums
    refuses "a release without its record" "holds no build record, $record" "$key"
    make_release
    printf 'Installed-Build-Depends:\n cmake (= 1;2)\n' >>"$release/$record"
    sums
    refuses "a record with a semicolon" "$record holds a character" "$key"
    make_release
    sed -i 's/^Commit: .*/Commit: 0000/' "$release/$record"
    sums
    refuses "a record of another commit" "$record is not the record of commit $commit" "$key"
    ;;
downloads)
    # The README's commands for a downloaded release, run as written on this build's packages in
    # a scratch folder that stands in for the download, with a throwaway key in the key's place.
    # A package is installed into a scratch root, or simulated; the tarball into a scratch home.
    native_only "installing this machine's packages"
    need rpm
    download=$scratch/download
    mkdir "$download"
    cp "$BUILD_DIR"/package-check/*.deb "$BUILD_DIR"/package-check-rpm/*.rpm "$BUILD_DIR"/vowel_case_filter-*-linux.tar.gz \
        "$download/" || fail "no packages: run the checks package.deb.build and package.rpm.build first"
    debs=("$download"/*.deb)
    commit=$(git -C "$SOURCE_DIR" rev-parse HEAD 2>/dev/null) || skip "$SOURCE_DIR is not a git checkout"
    first="# $PACKAGE $PROJECT_VERSION, commit $commit"
    (cd "$download" && echo "$first" && sha256sum -- *) >"$scratch/sums" && mv "$scratch/sums" "$download/SHA256SUMS"
    # A file of the release that was not downloaded.
    echo "$(printf '%064d' 0)  vowel_case_filter-$PROJECT_VERSION-win64.zip" >>"$download/SHA256SUMS"
    # Signed as dist.cmake signs, with the key where the README has the user keep it; the first
    # line names the release as the README says it does.
    mkdir "$scratch/key" && signing_key "$scratch/key"
    sign_with "$scratch/key/signing-key.sec" "$download/SHA256SUMS"
    mkdir "$scratch/home" "$scratch/root"
    cp "$scratch/key/signing-key.gpg" "$scratch/home/vowel-case-filter.gpg"
    said=$(tr '\n' ' ' <"$SOURCE_DIR/README.md" | grep -o 'such as `# [^`]*`' | sed 's/^such as `//; s/`$//')
    [ "${said/<commit>/$commit}" = "$first" ] || fail "the README says that SHA256SUMS begins '$said', not '$first'"
    section=$(sed -n '/^## Install$/,/^### From source$/p' "$SOURCE_DIR/README.md")
    commands=$(awk '/^ *```sh$/ {inside = 1; next} /^ *```$/ {inside = 0} inside' <<<"$section" | sed 's/^ *//')
    [ "$(wc -l <<<"$commands")" -ge 6 ] || fail "the README's install commands are now: $commands"
    rpm_root --root "$scratch/root" --initdb || fail "rpm --initdb failed"
    while read -r command; do
        case $command in
        "sha256sum "* | "tar "* | "install "*) run=$command ;;
        "gpgv "*" && sha256sum "*) run=$command && check=$command ;;
        "apt install ./"*) run="apt-get install --simulate --no-download -q ${command#apt install }" ;;
        "apt-get install "*) run="apt-get install --simulate --no-download -q ${command#apt-get install }" ;;
        "rpm -i "*) run="rpm_root --root '$scratch/root' --nodeps ${command#rpm }" ;;
        # Run last, once what was installed has been checked.
        "rm -f ~/.local/"*) uninstall=$command && continue ;;
        # The rebuild needs a whole release; here its command gets past the signature and the
        # sums, as far as the build record, which these packages lack.
        'cmake -DPUBLIC_KEY="$HOME/vowel-case-filter.gpg" -P release/verify.cmake <release folder>')
            cp -r "$download" "$scratch/release"
            grep -v -- '-win64.zip$' "$download/SHA256SUMS" >"$scratch/release/SHA256SUMS"
            sign_with "$scratch/key/signing-key.sec" "$scratch/release/SHA256SUMS"
            ! (cd "$SOURCE_DIR" && HOME=$scratch/home && export HOME && eval "${command/<release folder>/$scratch/release}") >"$scratch/log" 2>&1 &&
                grep -q 'Signature: good' "$scratch/log" && tr '\n' ' ' <"$scratch/log" | grep -q 'holds no build record' ||
                fail "'$command' said: $(cat "$scratch/log")"
            echo "ran, up to the build record: $command"
            continue
            ;;
        *) fail "the README's install commands hold one that this check does not know: $command" ;;
        esac
        (cd "$download" && HOME=$scratch/home && export HOME && eval "$run") >"$scratch/log" 2>&1 ||
            fail "'$command' failed: $(cat "$scratch/log")"
        [[ $command != "gpgv "* ]] || grep -qx "${debs[0]##*/}: OK" "$scratch/log" ||
            fail "'$command' printed: $(cat "$scratch/log")"
        echo "ran: $command"
    done <<<"$commands"
    for program in "$scratch/home/.local/bin/vowel_case_filter" "$scratch/root/usr/bin/vowel_case_filter"; do
        greets "$program" "$program"
    done
    [ -f "$scratch/home/.local/share/man/man1/vowel_case_filter.1" ] || fail "no manual page installed"
    [ -n "${uninstall:-}" ] || fail "the README does not say how to uninstall the tarball's program"
    (HOME=$scratch/home && export HOME && eval "$uninstall") || fail "'$uninstall' failed"
    left=$(cd "$scratch/home" && find . -type f ! -name vowel-case-filter.gpg)
    [ -z "$left" ] || fail "left after '$uninstall': $left"
    # What the README says the packages depend on is what they say: the Debian package's Depends,
    # and the newest C library version that the RPM asks for, on every line that names it. The
    # machines that it names for the RPM are those of the list of targets that have one.
    section=$(tr '\n' ' ' <<<"$section" | tr -s ' ')
    debs=("$download"/*.deb)
    depends=$(dpkg-deb -f "${debs[0]}" Depends)
    grep -qF "with dependencies on \`$depends\`" <<<"$section" ||
        fail "the README gives other dependencies than the package's, $depends"
    rpms=("$download"/*.rpm)
    glibc=$(rpm -qp --requires "${rpms[0]}" | sed -n 's/^libc\.so\.6(GLIBC_\([0-9.]*\)).*/\1/p' | sort -V | tail -n 1)
    said=$(grep -oE 'glibc [0-9.]+[0-9]|GLIBC_[0-9.]+[0-9]' <<<"$section" | sed 's/^glibc \|^GLIBC_//' | sort -u)
    [ "$said" = "$glibc" ] || fail "the README names the C library versions $said; the RPM requires $glibc"
    machines=$(targets rpm machine | sed -n 's/^rpm //p' | paste -sd' ')
    listed=$(grep -oE 'Fedora, RHEL and openSUSE, on [a-z0-9_, ]+ and [a-z0-9_]+' <<<"$section" |
        sed 's/^.*, on //; s/,//g; s/ and / /')
    [ "$listed" = "$machines" ] || fail "the README offers the RPM on $listed; the targets with one are $machines"
    # The README's check fails on a changed package, and, with sums whose signature fails, checks
    # no file at all.
    [ -n "${check:-}" ] || fail "the README gives no line that checks the signature and the sums"
    printf 'x' >>"${debs[0]}"
    ! (cd "$download" && HOME=$scratch/home && export HOME && eval "$check") >/dev/null 2>&1 ||
        fail "a changed package passes '$check'"
    echo "$(printf '%064d' 1)  forged.deb" >>"$download/SHA256SUMS"
    ! (cd "$download" && HOME=$scratch/home && export HOME && eval "$check") >"$scratch/log" 2>&1 ||
        fail "sums whose signature fails pass '$check'"
    ! grep -q ': OK$' "$scratch/log" || fail "with a failed signature, '$check' checked files: $(cat "$scratch/log")"
    ;;
*) fail "unknown check $1" ;;
esac
