# The release folder, and what the README tells a user to do with it:
#   dist.sh refuses_changes|no_package_source|verify_refuses|downloads
. "$(dirname "$0")/lib.sh"

# minisign_key <directory> [<name>]: a throwaway key pair, without a password, <name>.pub and
# <name>.sec (key.pub and key.sec) in <directory>.
minisign_key() {
    need minisign
    minisign -G -W -p "$1/${2:-key}.pub" -s "$1/${2:-key}.sec" >/dev/null || fail "minisign cannot make a key"
}

case $1 in
refuses_changes)
    # In a clone whose tracked file has a change, dist stops, naming the file, and writes nothing:
    # the folder it would empty keeps what it held.
    need git
    git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout (package git)"
    git clone -q "$SOURCE_DIR" "$scratch/clone"
    echo 'a change' >>"$scratch/clone/README.md"
    mkdir "$scratch/dist"
    echo 'an earlier release' >"$scratch/dist/kept"
    ! cmake -DDIST="$scratch/dist" -P "$scratch/clone/release/dist.cmake" >"$scratch/log" 2>&1 ||
        fail "dist made a release of a tree with changes"
    grep -q 'README.md' "$scratch/log" || fail "the changed file is not named: $(cat "$scratch/log")"
    [ "$(ls "$scratch/dist")" = kept ] || fail "dist wrote into its folder: $(ls "$scratch/dist")"
    echo "refused, naming README.md; nothing written"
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
    # what is wrong, before any rebuild, and changes nothing in the folder.
    need minisign
    release=$scratch/release
    mkdir "$release"
    record=vowel_case_filter-$PROJECT_VERSION.buildinfo
    make_release() {
        rm -rf "$release" && mkdir "$release"
        printf 'the bytes of a package\n' >"$release/vowel-case-filter_${PROJECT_VERSION}_amd64.deb"
        printf 'Version: %s\nCommit: 0000\n' "$PROJECT_VERSION" >"$release/$record"
        (cd "$release" && sha256sum -- * >SHA256SUMS)
    }
    minisign_key "$scratch"
    minisign_key "$scratch" other
    comment="vowel_case_filter $PROJECT_VERSION SHA256SUMS"
    # refuses <what it is about> <expected message> [-D...]: verify fails, saying so, and the
    # folder is as it was.
    refuses() {
        local before after
        before=$(cd "$release" && ls -lA --time-style=+%s && sha256sum -- *)
        ! cmake "${@:3}" -P "$SOURCE_DIR/release/verify.cmake" "$release" >"$scratch/log" 2>&1 ||
            fail "verify passed $1"
        grep -qF -- "$2" <(tr '\n' ' ' <"$scratch/log" | tr -s ' ') || fail "verify of $1 says: $(cat "$scratch/log")"
        after=$(cd "$release" && ls -lA --time-style=+%s && sha256sum -- *)
        [ "$before" = "$after" ] || fail "verify of $1 changed the folder"
        echo "refused $1: $2"
    }
    make_release
    rm "$release/SHA256SUMS"
    refuses "a folder without SHA256SUMS" "has no SHA256SUMS"
    make_release
    rm "$release/vowel-case-filter_${PROJECT_VERSION}_amd64.deb"
    refuses "a missing artefact" "missing: vowel-case-filter_${PROJECT_VERSION}_amd64.deb"
    make_release
    printf 'x' | dd of="$release/vowel-case-filter_${PROJECT_VERSION}_amd64.deb" bs=1 seek=3 conv=notrunc status=none
    refuses "a changed byte" "changed since it was summed: vowel-case-filter_${PROJECT_VERSION}_amd64.deb"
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
    make_release
    mv "$release/$record" "$release/vowel_case_filter-0.9.0.buildinfo"
    rm "$release/SHA256SUMS"
    (cd "$release" && sha256sum -- * >SHA256SUMS)
    refuses "a release of another version" "vowel_case_filter-0.9.0.buildinfo: it is a release of another version"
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
