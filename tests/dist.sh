# The release folder, and what the README tells a user to do with it:
#   dist.sh refuses_changes|refuses_folder|refuses_epoch|refuses_key|refuses_tools|
#           refuses_sources|unreadable_clone|failed_preset|no_package_source|verify_refuses|
#           downloads
# Each way that dist can fail is made to happen: it says why, and the folder keeps an earlier
# release as it was.
. "$(dirname "$0")/lib.sh"

# minisign_key <directory> [<name>]: a throwaway key pair, without a password, <name>.pub and
# <name>.sec (key.pub and key.sec) in <directory>.
minisign_key() {
    need minisign
    minisign -G -W -p "$1/${2:-key}.pub" -s "$1/${2:-key}.sec" >/dev/null || fail "minisign cannot make a key"
}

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
snapshot() { (cd "$1" && ls -lA --time-style=+%s && sha256sum -- *); }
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
    ;;
refuses_folder)
    # A folder that holds what no release wrote: a file, and a file that its sums do not list.
    clone
    echo 'mine' >"$scratch/dist/notes.txt"
    earlier=$(snapshot "$scratch/dist")
    dist_refuses "into a folder with a file of its own" "holds what no release of this project's wrote: notes.txt"
    [ "$(cat "$scratch/dist/notes.txt")" = mine ] || fail "the folder's own file changed"
    ;;
refuses_epoch)
    # A SOURCE_DATE_EPOCH of the builder's that is not the commit's time.
    clone
    dist_refuses "with another clock" "SOURCE_DATE_EPOCH=1700000000 is set, but a release has one clock" \
        SOURCE_DATE_EPOCH=1700000000
    ;;
refuses_key)
    # A key that is not there, and one that minisign cannot sign with.
    clone
    need_release_tools
    need minisign
    dist_refuses "with no key" "There is no signing key $scratch/none.sec" -- -DSIGNING_KEY="$scratch/none.sec"
    echo 'not a key' >"$scratch/bad.sec"
    dist_refuses "with a key that cannot sign" "minisign cannot sign with $scratch/bad.sec" -- -DSIGNING_KEY="$scratch/bad.sec"
    ;;
refuses_tools)
    # A cross compiler that is missing, hidden in a mount namespace by a file that cannot be run:
    # named with its package, before anything is built.
    clone
    need_release_tools
    need unshare
    unshare -rm true 2>/dev/null || skip "no user and mount namespace can be made here to hide a compiler in"
    triple=$(cmake -P "$SOURCE_DIR/cmake/targets.cmake" | awk '$3 != "-" {print $2; exit}')
    touch "$scratch/hidden"
    (cd "$scratch/clone" && unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
        "$scratch/hidden" "$(tool_path "$triple-g++")" cmake -DDIST="$scratch/dist" -P release/dist.cmake) \
        >"$scratch/log" 2>&1 && fail "dist made a release without $triple-g++"
    tr '\n' ' ' <"$scratch/log" | tr -s ' ' | grep -qF "A release needs $triple-g++, which was not found; install it with: apt-get install g++-$triple" ||
        fail "without $triple-g++, dist says: $(cat "$scratch/log")"
    [ "$(snapshot "$scratch/dist")" = "$earlier" ] || fail "dist without a compiler changed the earlier release"
    echo "refused without $triple-g++, naming g++-$triple"
    ;;
refuses_sources)
    # The C library's source of a cross target: missing (and no test release), of another version
    # under its name, and a .dsc without the files that it lists. The version is the one that the
    # target's libc.a was built from, by dpkg's own record of it.
    clone
    need_release_tools
    need dpkg-query
    triple=$(cmake -P "$SOURCE_DIR/cmake/targets.cmake" | awk '$3 != "-" {print $2; exit}')
    libc=$(realpath "$("$triple-g++" -print-file-name=libc.a)")
    owner=$(dpkg-query -S "$libc" | sed 's/: .*//')
    version=$(dpkg-query -W -f='${Built-Using}' "$owner" | sed -n 's/.*glibc (= \([^)]*\)).*/\1/p')
    [ -n "$version" ] || skip "$owner names no glibc it was built from"
    dist_refuses "without its C libraries' sources" "these cannot be had: " -- -DTEST_RELEASE=OFF
    mkdir "$scratch/sources"
    dsc=$scratch/sources/glibc_${version#*:}.dsc
    printf 'Format: 3.0 (quilt)\nSource: glibc\nVersion: 2.0-1\nChecksums-Sha256:\n %s 5 glibc_2.0.orig.tar.xz\n' \
        "$(printf '%064d' 0)" >"$dsc"
    dist_refuses "with a source of another version" "glibc_${version#*:}.dsc is the source of glibc 2.0-1, not of $version" \
        -- -DTEST_RELEASE=ON -DGLIBC_SOURCES="$scratch/sources"
    sed -i "s/^Version: .*/Version: $version/" "$dsc"
    dist_refuses "with a .dsc whose files are missing" "$scratch/sources lacks glibc_2.0.orig.tar.xz, which glibc_${version#*:}.dsc lists" \
        -- -DTEST_RELEASE=ON -DGLIBC_SOURCES="$scratch/sources"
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
    # verify.cmake on folders that are not this release: each fails with a message that names
    # what is wrong, before any rebuild, and changes nothing in the folder. The sums' comment lines
    # are read past, as sha256sum reads them.
    need minisign
    release=$scratch/release
    mkdir "$release"
    record=$PACKAGE-$PROJECT_VERSION.buildinfo
    make_release() {
        rm -rf "$release" && mkdir "$release"
        printf 'the bytes of a package\n' >"$release/${PACKAGE}_${PROJECT_VERSION}_amd64.deb"
        printf 'Version: %s\nCommit: 0000\n' "$PROJECT_VERSION" >"$release/$record"
        (cd "$release" && echo '# a comment' && sha256sum -- *) >"$scratch/sums" && mv "$scratch/sums" "$release/SHA256SUMS"
    }
    minisign_key "$scratch"
    minisign_key "$scratch" other
    comment="vowel_case_filter $PROJECT_VERSION SHA256SUMS"
    # refuses <what it is about> <expected message> [-D...]: verify fails, saying so, and the
    # folder is as it was.
    refuses() {
        local before
        before=$(snapshot "$release")
        ! cmake "${@:3}" -P "$SOURCE_DIR/release/verify.cmake" "$release" >"$scratch/log" 2>&1 ||
            fail "verify passed $1"
        grep -qF -- "$2" <(tr '\n' ' ' <"$scratch/log" | tr -s ' ') || fail "verify of $1 says: $(cat "$scratch/log")"
        [ "$before" = "$(snapshot "$release")" ] || fail "verify of $1 changed the folder"
        echo "refused $1: $2"
    }
    make_release
    rm "$release/SHA256SUMS"
    refuses "a folder without SHA256SUMS" "has no SHA256SUMS"
    make_release
    rm "$release/${PACKAGE}_${PROJECT_VERSION}_amd64.deb"
    refuses "a missing artefact" "missing: ${PACKAGE}_${PROJECT_VERSION}_amd64.deb"
    make_release
    printf 'x' | dd of="$release/${PACKAGE}_${PROJECT_VERSION}_amd64.deb" bs=1 seek=3 conv=notrunc status=none
    refuses "a changed byte" "changed since it was summed: ${PACKAGE}_${PROJECT_VERSION}_amd64.deb"
    make_release
    echo 'left from an earlier release' >"$release/vowel_case_filter-0.9.0-win64.zip"
    refuses "a file that SHA256SUMS does not list" "not in SHA256SUMS: vowel_case_filter-0.9.0-win64.zip"
    make_release
    minisign -S -s "$scratch/key.sec" -m "$release/SHA256SUMS" -t "$comment" >/dev/null
    refuses "a signature by another key" "does not verify with that key" -DPUBLIC_KEY="$scratch/other.pub"
    minisign -S -s "$scratch/key.sec" -m "$release/SHA256SUMS" >/dev/null
    refuses "a trusted comment that does not name the version" "not '$comment'" -DPUBLIC_KEY="$scratch/key.pub"
    minisign -S -s "$scratch/key.sec" -m "$release/SHA256SUMS" -t "$comment" >/dev/null
    refuses "a release of another commit" "The release is of commit 0000" -DPUBLIC_KEY="$(tail -n 1 "$scratch/key.pub")"
    # Without a key, it says that the signature is not checked, with an empty key as with none.
    for key in "" -DPUBLIC_KEY=; do
        refuses "a release of another commit, without a key${key:+ (empty)}" "The signature of SHA256SUMS is not checked: no key was given" $key
    done
    make_release
    mv "$release/$record" "$release/${PACKAGE}-0.9.0.buildinfo"
    (cd "$release" && rm SHA256SUMS && sha256sum -- * >"$scratch/sums") && mv "$scratch/sums" "$release/SHA256SUMS"
    refuses "a release of another version" "${PACKAGE}-0.9.0.buildinfo: it is a release of another version"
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
    (cd "$download" && sha256sum -- * >SHA256SUMS)
    # A file of the release that was not downloaded.
    echo "$(printf '%064d' 0)  vowel_case_filter-$PROJECT_VERSION-win64.zip" >>"$download/SHA256SUMS"
    minisign_key "$scratch"
    # Signed as dist.cmake signs, with the trusted comment that the README tells users to expect.
    comment=$(sed -n 's/^`Trusted comment: \(.*\)`, which names the version.*/\1/p' "$SOURCE_DIR/README.md")
    [ -n "$comment" ] || fail "the README shows no trusted comment"
    minisign -S -s "$scratch/key.sec" -m "$download/SHA256SUMS" -t "$comment" >/dev/null || fail "minisign cannot sign"
    key=$(tail -n 1 "$scratch/key.pub")
    section=$(sed -n '/^## Install$/,/^### From source$/p' "$SOURCE_DIR/README.md")
    commands=$(awk '/^ *```sh$/ {inside = 1; next} /^ *```$/ {inside = 0} inside' <<<"$section" | sed 's/^ *//')
    [ "$(wc -l <<<"$commands")" -ge 6 ] || fail "the README's install commands are now: $commands"
    mkdir "$scratch/home" "$scratch/root"
    rpm_root --root "$scratch/root" --initdb || fail "rpm --initdb failed"
    while read -r command; do
        case $command in
        "sha256sum "* | "tar "* | "install "*) run=$command ;;
        "minisign "*"'PUBLIC KEY'") run=${command/\'PUBLIC KEY\'/$key} ;;
        "apt install ./"*) run="apt-get install --simulate --no-download -q ${command#apt install }" ;;
        "apt-get install "*) run="apt-get install --simulate --no-download -q ${command#apt-get install }" ;;
        "rpm -i "*) run="rpm_root --root '$scratch/root' --nodeps ${command#rpm }" ;;
        # Run last, once what was installed has been checked.
        "rm -f ~/.local/"*) uninstall=$command && continue ;;
        # The rebuild needs a whole release; here its command gets past the sums and the
        # signature by the key given, as far as the build record, which these packages lack.
        "cmake -DPUBLIC_KEY='PUBLIC KEY' -P release/verify.cmake <release folder>")
            cp -r "$download" "$scratch/release"
            grep -v -- '-win64.zip$' "$download/SHA256SUMS" >"$scratch/release/SHA256SUMS"
            minisign -S -s "$scratch/key.sec" -m "$scratch/release/SHA256SUMS" -t "$comment" >/dev/null
            ! cmake -DPUBLIC_KEY="$key" -P "$SOURCE_DIR/release/verify.cmake" "$scratch/release" >"$scratch/log" 2>&1 &&
                grep -q 'Signature: good' "$scratch/log" && tr '\n' ' ' <"$scratch/log" | grep -q 'holds no build record' ||
                fail "'$command' said: $(cat "$scratch/log")"
            echo "ran, up to the build record: $command"
            continue
            ;;
        *) fail "the README's install commands hold one that this check does not know: $command" ;;
        esac
        (cd "$download" && HOME=$scratch/home && export HOME && eval "$run") >"$scratch/log" 2>&1 ||
            fail "'$command' failed: $(cat "$scratch/log")"
        [[ $command != "minisign "* ]] || grep -qx "Trusted comment: $comment" "$scratch/log" ||
            fail "'$command' printed: $(cat "$scratch/log")"
        echo "ran: $command"
    done <<<"$commands"
    for program in "$scratch/home/.local/bin/vowel_case_filter" "$scratch/root/usr/bin/vowel_case_filter"; do
        greets "$program" "$program"
    done
    [ -f "$scratch/home/.local/share/man/man1/vowel_case_filter.1" ] || fail "no manual page installed"
    [ -n "${uninstall:-}" ] || fail "the README does not say how to uninstall the tarball's program"
    (HOME=$scratch/home && export HOME && eval "$uninstall") || fail "'$uninstall' failed"
    left=$(cd "$scratch/home" && find . -type f)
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
    machines=$(cmake -P "$SOURCE_DIR/cmake/targets.cmake" | awk '$5 == "rpm" {print $4}' | paste -sd' ')
    listed=$(grep -oE 'Fedora, RHEL and openSUSE, on [a-z0-9_, ]+ and [a-z0-9_]+' <<<"$section" |
        sed 's/^.*, on //; s/,//g; s/ and / /')
    [ "$listed" = "$machines" ] || fail "the README offers the RPM on $listed; the targets with one are $machines"
    # A changed byte in a package fails the sums.
    debs=("$download"/*.deb)
    printf 'x' >>"${debs[0]}"
    ! (cd "$download" && sha256sum -c --ignore-missing SHA256SUMS) >/dev/null 2>&1 ||
        fail "a changed package passes the sums"
    ;;
*) fail "unknown check $1" ;;
esac
