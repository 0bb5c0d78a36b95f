# A downloaded release, which may be hostile, as release.py check and verify take it in:
#   download.sh refusals|swapped|interrupted|rollback|readme
# A release of this commit that check passes, signed with a throwaway key, is spoiled in one way a
# row: check refuses each within a bound, saying why, changes nothing in the folder, and reads
# nothing past the refusal: a refusal before the signature is checked prints no "Signature".
#   refusals     names, types, sums, keys and signatures, as a forger or a broken mirror gives them
#   swapped      a listed file that becomes a link or a FIFO while the signature is checked
#   interrupted  check stopped by a signal leaves nothing in TMPDIR
#   rollback     verify of another commit's, version's or project's release says which, and what to do
#   readme       the README's commands for a release folder, as written, on this build's packages
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
need gpg
need gpgv
need /usr/lib/python3/dist-packages/debian/deb822.py
program=$SOURCE_DIR/release/release.py
commit=$(git -C "$SOURCE_DIR" rev-parse HEAD 2>/dev/null) || skip "$SOURCE_DIR is not a git checkout"
release=$scratch/release
record=$PACKAGE-$PROJECT_VERSION.buildinfo
deb=${PACKAGE}_${DEB_VERSION}_$TARGET_ARCH.deb
header="# $PACKAGE $PROJECT_VERSION, commit $commit"
mkdir "$scratch/key" "$scratch/other"
signing_key "$scratch/key"
signing_key "$scratch/other"
key=$scratch/key/signing-key.gpg
fingerprint=$(GNUPGHOME=$(mktemp -d "$scratch/gnupg.XXXXXX") gpg --batch --with-colons --show-keys "$key" | awk -F: '$1 == "fpr" {print $10; exit}')

# sums [<first line>, or - for none]: SHA256SUMS of the folder's files, signed by the key.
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
# checked <what> <command>...: the command passes on the release, and its last line names it.
checked() {
    "${@:2}" >"$scratch/log" 2>&1 || fail "$1 is refused: $(cat "$scratch/log")"
    tail -n 1 "$scratch/log" | grep -qF "$PACKAGE $PROJECT_VERSION, commit $commit, signed by $fingerprint" ||
        fail "$1 ends: $(tail -n 1 "$scratch/log")"
}
# refuses <what> <stage> <code> <what it names> [<argument>...]: check, with the arguments (the
# key's by default), fails within a bound, with exit status 1 and the refusal's code, naming what
# is wrong (a file, a number), and the folder is as it was. The stage is where it stops: before
# the signature is checked (none of it is read, and no "Signature" is printed), at the signature,
# or after it.
refuses() {
    local before status=0 arguments=("${@:5}")
    [ $# -gt 4 ] || arguments=(--key "$key")
    before=$(cd "$release" && ls -lA --time-style=+%s)
    timeout 60 "$program" check "${arguments[@]}" "$release" >"$scratch/log" 2>&1 || status=$?
    [ "$status" != 0 ] || fail "check passed $1"
    [ "$status" != 124 ] || fail "check of $1 did not end within 60 s"
    [ "$status" = 1 ] && grep -q "^error\[$3\]: " "$scratch/log" && sed -n '/^error\[/,$p' "$scratch/log" | grep -qF -- "$4" ||
        fail "check of $1 exits $status, saying: $(cat "$scratch/log")"
    case $2 in
    before) ! grep -q 'Signature' "$scratch/log" || fail "check of $1 read on to the signature: $(cat "$scratch/log")" ;;
    at) ! grep -q 'Signature: good' "$scratch/log" || fail "check of $1 took the signature: $(cat "$scratch/log")" ;;
    after) grep -q 'Signature: good' "$scratch/log" || fail "check of $1 did not get to the sums: $(cat "$scratch/log")" ;;
    esac
    [ "$before" = "$(cd "$release" && ls -lA --time-style=+%s)" ] || fail "check of $1 changed the folder"
    echo "refused $1, $2 the signature: $3${4:+, naming $4}"
}
# key_home: a new keyring.
key_home() {
    local home
    home=$(mktemp -d "$scratch/gnupg.XXXXXX")
    echo "$home"
}

case $1 in
refusals)
    make_release
    checked "the release" "$program" check --key "$key" "$release"
    # The key, as a file of the project's one key, armoured too; and no key at all.
    home=$(key_home)
    gpg --homedir "$home" --batch -q --import "$key" 2>/dev/null
    gpg --homedir "$home" --batch --armor --export >"$scratch/armoured.asc"
    checked "the release, with an armoured key" "$program" check --key "$scratch/armoured.asc" "$release"
    # Paths are data: a folder and a key whose names hold what a shell or CMake would split.
    cp -r "$release" "$scratch/re;lease" && cp "$key" "$scratch/semi;colon.gpg"
    checked "the release in a folder named re;lease, with a key named semi;colon.gpg" \
        "$SOURCE_DIR/release/release.py" check --key "$scratch/semi;colon.gpg" "$scratch/re;lease"
    refuses "a release without a key" before key "" --key ""
    refuses "a release with a key that is not there" before key "$scratch/none.gpg" --key "$scratch/none.gpg"
    cat "$key" "$scratch/other/signing-key.gpg" >"$scratch/both.gpg"
    refuses "a key file that holds two keys" before key "$scratch/both.gpg" --key "$scratch/both.gpg"
    gpg --homedir "$home" --batch -q --import "$scratch/other/signing-key.gpg" 2>/dev/null
    refuses "a keyring of gpg's" before key "$home/pubring.kbx" --key "$home/pubring.kbx"
    # Entries that are not regular files, or whose names are not plain, each alone, and listed in
    # the sums where they are files, as a forger would list them; none is read.
    while IFS='|' read -r what entry message; do
        make_release
        case $what in
        symlink) ln -s "$deb" "$release/$entry" ;;
        device) ln -s /dev/zero "$release/$entry" ;;
        sums) rm "$release/SHA256SUMS" && ln -s /etc/os-release "$release/SHA256SUMS" ;;
        fifo) mkfifo "$release/$entry" ;;
        directory) mkdir "$release/$entry" ;;
        name) printf 'x\n' >"$release/$(printf '%b' "$entry")" ;;
        esac
        if [ "$what" != name ] && [ "$what" != sums ]; then
            (cd "$release" && rm SHA256SUMS* && { echo "$header"; sha256sum -- "$deb" "$record"; echo "$(printf '%064d' 0)  $entry"; } >SHA256SUMS)
            sign_with "$scratch/key/signing-key.sec" "$release/SHA256SUMS"
        fi
        refuses "a folder with $what $entry" before entry "$message"
    done <<'ROWS'
symlink|other.deb|other.deb
device|zero.deb|zero.deb
sums|SHA256SUMS|SHA256SUMS
fifo|pipe.deb|pipe.deb
directory|folder.deb|folder.deb
name|x;SHA256SUMS|'x;SHA256SUMS'
name|.install.sh|'.install.sh'
name|-rf|'-rf'
name|a[1].deb|'a[1].deb'
name|two\nlines|'two\nlines'
ROWS
    make_release
    ln -s "$release" "$scratch/link"
    before=$(cd "$release" && ls -lA --time-style=+%s)
    ! "$program" check --key "$key" "$scratch/link" >"$scratch/log" 2>&1 || fail "check took a folder that is a symbolic link"
    grep -q "^error\[folder\]: " "$scratch/log" && grep -qF "$release" "$scratch/log" ||
        fail "check of a symbolic link to a release says: $(cat "$scratch/log")"
    echo "refused a folder that is a symbolic link, naming what it links to"
    rm "$release/SHA256SUMS"
    refuses "a folder without SHA256SUMS" before unsigned SHA256SUMS
    # Sums larger than any release's, which are not copied before they are refused.
    make_release
    truncate -s 2M "$release/SHA256SUMS"
    refuses "sums of 2 MiB" before too-large 2097152
    # Signatures that apt would not take: by another key, over changed sums, by a revoked key, by
    # an expired one, with SHA-1, and a good one with a SHA-1 one glued to it.
    make_release
    sign_with "$scratch/other/signing-key.sec" "$release/SHA256SUMS"
    refuses "a release signed by another key" at other-key ""
    make_release
    echo 'more' >>"$release/SHA256SUMS"
    refuses "sums changed after they were signed" at bad ""
    make_release
    home=$(key_home)
    gpg --homedir "$home" --batch -q --passphrase '' --quick-gen-key "revoked <revoked@example.org>" ed25519 sign never 2>/dev/null
    gpg --homedir "$home" --batch --yes -q --armor --detach-sign -o "$release/SHA256SUMS.asc" "$release/SHA256SUMS"
    sed 's/^:-----BEGIN/-----BEGIN/' "$home"/openpgp-revocs.d/*.rev | gpg --homedir "$home" --batch -q --import 2>/dev/null
    gpg --homedir "$home" --batch --export >"$scratch/revoked.gpg"
    refuses "a release signed by a key revoked since" at key-revoked "" --key "$scratch/revoked.gpg"
    gpgconf --homedir "$home" --kill all
    home=$(key_home)
    gpg --homedir "$home" --batch -q --faked-system-time 20250101T000000 --passphrase '' \
        --quick-gen-key "expired <expired@example.org>" ed25519 sign never 2>/dev/null
    gpg --homedir "$home" --batch --yes -q --faked-system-time 20260601T000000 --armor --detach-sign \
        -o "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null
    expired=$(gpg --homedir "$home" --batch --with-colons --list-keys | awk -F: '$1 == "fpr" {print $10; exit}')
    gpg --homedir "$home" --batch -q --faked-system-time 20260101T000000 --quick-set-expire "$expired" 1d 2>/dev/null
    gpg --homedir "$home" --batch --export >"$scratch/expired.gpg" 2>/dev/null
    refuses "a release signed after its key expired" at key-expired "" --key "$scratch/expired.gpg"
    gpgconf --homedir "$home" --kill all
    make_release
    home=$(key_home)
    gpg --homedir "$home" --batch -q --import "$scratch/key/signing-key.sec" 2>/dev/null
    gpg --homedir "$home" --batch --yes -q --digest-algo SHA1 --armor --detach-sign -o "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null
    refuses "a release signed with SHA-1" at weak-digest SHA-1
    cp "$release/SHA256SUMS.asc" "$scratch/sha1.asc"
    sign_with "$scratch/key/signing-key.sec" "$release/SHA256SUMS"
    cat "$scratch/sha1.asc" >>"$release/SHA256SUMS.asc"
    refuses "a good signature with a SHA-1 one beside it" at weak-digest SHA-1
    gpgconf --homedir "$home" --kill all
    # Signed again by the key and the next one, as while users move to it: either key takes it.
    make_release
    "$program" sign --signing-key "$scratch/key/signing-key.sec" --signing-key "$scratch/other/signing-key.sec" \
        --key "$key" "$release" >"$scratch/log" 2>&1 || fail "sign refuses the release: $(cat "$scratch/log")"
    checked "the release signed by the key and the next one" "$program" check --key "$key" "$release"
    "$program" check --key "$scratch/other/signing-key.gpg" "$release" >"$scratch/log" 2>&1 ||
        fail "the release signed by the key and the next one is refused by the next one: $(cat "$scratch/log")"
    echo "took the release signed by the key and the next one, with either key"
    # Signed sums that are not what they should be, each alone.
    while IFS='|' read -r what line message; do
        line=${line//@deb@/$deb} message=${message//@deb@/$deb}
        make_release
        # shellcheck disable=SC2059 # the row's line is the format, whose %s is the package's checksum
        (cd "$release" && { echo "$header"; sha256sum -- "$deb" "$record"; printf "$line\n" "$(sha256sum <"$deb" | cut -c1-64)"; } >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
        sign_with "$scratch/key/signing-key.sec" "$release/SHA256SUMS"
        refuses "sums that list $what" after sums "$message"
    done <<'ROWS'
a name after a NUL byte|%s\0  extra.sh|0x00
a name with a semicolon|%s  a;b.deb|'a;b.deb'
their own signature|%s  SHA256SUMS.asc|SHA256SUMS.asc
a name twice|%s  @deb@|@deb@
no checksum|not a checksum|'not a checksum'
ROWS
    make_release
    rm "$release/$deb"
    refuses "a missing artefact" after listing "$deb"
    make_release
    printf 'x' | dd of="$release/$deb" bs=1 seek=3 conv=notrunc status=none
    refuses "a changed byte" after changed "$deb"
    make_release
    echo 'left from an earlier release' >"$release/vowel_case_filter-0.9.0-win64.zip"
    refuses "a file that SHA256SUMS does not list" after listing vowel_case_filter-0.9.0-win64.zip
    # A listed file larger than any release's, which is not copied whole before it is refused.
    make_release
    truncate -s 300M "$release/$deb"
    sums
    refuses "a listed file of 300 MiB" after too-large 314572800
    # Whose release the signed sums name.
    make_release
    sums "$header (test build, not for publication)"
    refuses "sums that name more than the release" after sums ""
    make_release
    sums -
    refuses "sums that name no release" after sums ""
    make_release
    sums "# other-project $PROJECT_VERSION, commit $commit"
    refuses "a release of another project" after project other-project
    # A test release says so in its last line.
    make_release
    sums "$header: a TEST RELEASE, not for publication"
    checked "a test release" "$program" check --key "$key" "$release"
    tail -n 1 "$scratch/log" | grep -q ', a TEST RELEASE, not for publication$' || fail "check of a test release ends: $(tail -n 1 "$scratch/log")"
    # A TMPDIR inside the download, where check would write.
    make_release
    mkdir "$scratch/inside" && cp -r "$release"/. "$scratch/inside"
    release=$scratch/inside
    TMPDIR=$release refuses "a release whose folder holds TMPDIR" before tmpdir "$release"
    ;;
swapped)
    # A listed file swapped, while gpgv runs, for a link to /dev/zero and for a FIFO: check opens each
    # once, without following a link or waiting on a FIFO, and refuses it; nothing fills TMPDIR.
    for swap in "ln -sf /dev/zero" "rm -f @ && mkfifo"; do
        make_release
        mkdir -p "$scratch/bin" "$scratch/tmp"
        printf '#!/bin/bash\n%s "%s"\nexec "%s" "$@"\n' "${swap//@/$release/$deb}" "$release/$deb" "$(tool_path gpgv)" >"$scratch/bin/gpgv"
        chmod +x "$scratch/bin/gpgv"
        status=0
        PATH=$scratch/bin:$PATH TMPDIR=$scratch/tmp timeout 60 "$program" check --key "$key" "$release" >"$scratch/log" 2>&1 || status=$?
        [ "$status" != 0 ] && [ "$status" != 124 ] || fail "with $deb swapped ($swap), check exits with $status: $(cat "$scratch/log")"
        grep -q "^error\[entry\]: .*$deb" "$scratch/log" || fail "with $deb swapped ($swap), check says: $(cat "$scratch/log")"
        [ -z "$(ls -A "$scratch/tmp")" ] || fail "with $deb swapped ($swap), check left: $(ls -A "$scratch/tmp")"
        echo "swapped ($swap): $(grep -F "refused: $deb: " "$scratch/log")"
    done
    ;;
interrupted)
    # check stopped by SIGINT or SIGTERM while gpgv runs (a stand-in that waits): it ends, and
    # leaves nothing in its TMPDIR.
    make_release
    mkdir -p "$scratch/bin"
    printf '#!/bin/bash\ntouch "%s/started"\nsleep 30\n' "$scratch" >"$scratch/bin/gpgv"
    chmod +x "$scratch/bin/gpgv"
    for signal in INT TERM; do
        rm -rf "$scratch/tmp" "$scratch/started" && mkdir "$scratch/tmp"
        PATH=$scratch/bin:$PATH TMPDIR=$scratch/tmp "$program" check --key "$key" "$release" >"$scratch/log" 2>&1 &
        checking=$!
        for _ in $(seq 100); do [ -e "$scratch/started" ] && break; sleep 0.1; done
        [ -e "$scratch/started" ] || fail "check never ran gpgv: $(cat "$scratch/log")"
        kill -"$signal" "$checking"
        status=0
        timeout 20 tail --pid="$checking" -f /dev/null || fail "check did not end on SIG$signal"
        wait "$checking" || status=$?
        [ "$status" != 0 ] || fail "check stopped by SIG$signal exits with 0"
        [ -z "$(ls -A "$scratch/tmp")" ] || fail "check stopped by SIG$signal left: $(ls -A "$scratch/tmp")"
        echo "stopped by SIG$signal: exit status $status, nothing left in TMPDIR"
    done
    ;;
rollback)
    # verify, from a clone, of releases that are not of its commit, version and project: each is
    # named, with what to do; and the last line of check names what was checked.
    need git
    git clone -q "$SOURCE_DIR" "$scratch/clone"
    git -C "$scratch/clone" -c user.name=check -c user.email=check@example.org commit -q --allow-empty -m 'A newer commit'
    newer=$(git -C "$scratch/clone" rev-parse HEAD)
    program=$scratch/clone/release/release.py
    git -C "$scratch/clone" checkout -q -b side "$commit"
    git -C "$scratch/clone" -c user.name=check -c user.email=check@example.org commit -q --allow-empty -m 'A side line'
    side=$(git -C "$scratch/clone" rev-parse HEAD)
    git -C "$scratch/clone" checkout -q "$newer"
    # verifies <what> <code> [<commit>]: verify fails, after the signature, with that code, and
    # names the commit where one is given, which the user is to check out.
    verifies() {
        ! timeout 60 "$program" verify --key "$key" "$release" >"$scratch/log" 2>&1 || fail "verify passed $1"
        grep -q 'Signature: good' "$scratch/log" || fail "verify of $1 did not check the signature: $(cat "$scratch/log")"
        grep -q "^error\[$2\]: " "$scratch/log" && { [ -z "${3:-}" ] || grep -q "check out $3 " "$scratch/log"; } ||
            fail "verify of $1 says: $(cat "$scratch/log")"
        echo "refused $1: $2"
    }
    make_release
    verifies "an older commit's release" older-release "$commit"
    sums "# $PACKAGE $PROJECT_VERSION, commit $side"
    verifies "the release of another line of history" other-line "$side"
    sums "# $PACKAGE $PROJECT_VERSION, commit $newer"
    git -C "$scratch/clone" checkout -q "$commit"
    verifies "a newer commit's release" newer-release "$newer"
    sums "# $PACKAGE $PROJECT_VERSION, commit $(printf '%040d' 0)"
    verifies "the release of a commit that the clone lacks" unknown-commit
    sums "# $PACKAGE 0.9.0, commit $commit"
    verifies "a release that names another version of the commit" version
    sums "# other-project $PROJECT_VERSION, commit $commit"
    verifies "a release of another project" project
    ;;
readme)
    # The README's commands for a release folder, run as written, in a clone with the key where the
    # README says a clone has it, on this build's packages in a scratch folder that stands in for
    # the download. A package is installed into a scratch root, or simulated; the tarball into a
    # scratch home.
    native_only "installing this machine's packages"
    need rpm
    need git
    download=$scratch/download
    mkdir "$download"
    cp "$BUILD_DIR/debian-check/$deb" "$BUILD_DIR"/package-check-rpm/*.rpm "$BUILD_DIR"/vowel_case_filter-*-linux.tar.gz \
        "$download/" || fail "no packages: run the checks package.debian.build and package.rpm.build first"
    release=$download
    sums
    git clone -q "$SOURCE_DIR" "$scratch/clone"
    cp "$key" "$scratch/clone/release/vowel-case-filter.gpg"
    mkdir "$scratch/home" "$scratch/root"
    section=$(sed -n '/^### A release folder$/,/^### From source$/p' "$SOURCE_DIR/README.md")
    commands=$(awk '/^ *```sh$/ {inside = 1; next} /^ *```$/ {inside = 0} inside' <<<"$section" | sed 's/^ *//')
    rpm_root --root "$scratch/root" --initdb || fail "rpm --initdb failed"
    ran=0
    while read -r command; do
        where=$download
        case $command in
        "tar "* | "install "*) run=$command ;;
        "release/release.py check <release folder>") run=${command/<release folder>/$download} where=$scratch/clone ;;
        # The rebuild needs a whole release; here it gets past the signature and the sums, as far
        # as the build record, which these packages lack.
        "release/release.py verify <release folder>")
            ! (cd "$scratch/clone" && eval "${command/<release folder>/$download}") >"$scratch/log" 2>&1 &&
                grep -q 'Signature: good' "$scratch/log" && grep -q '^error\[record\]: ' "$scratch/log" ||
                fail "'$command' said: $(cat "$scratch/log")"
            echo "ran, up to the build record: $command"
            continue
            ;;
        "apt install ./"*) run="apt-get install --simulate --no-download -q ${command#apt install }" ;;
        "apt-get install "*) run="apt-get install --simulate --no-download -q ${command#apt-get install }" ;;
        "rpm -i "*) run="rpm_root --root '$scratch/root' --nodeps ${command#rpm }" ;;
        # Run last, once what was installed has been checked.
        "rm -f ~/.local/"*) uninstall=$command && continue ;;
        *) fail "the README's commands for a release folder hold one that this check does not know: $command" ;;
        esac
        (cd "$where" && HOME=$scratch/home && export HOME && eval "$run") >"$scratch/log" 2>&1 ||
            fail "'$command' failed: $(cat "$scratch/log")"
        if [[ $command == "release/release.py check "* ]]; then
            tail -n 1 "$scratch/log" | grep -qF "$PACKAGE $PROJECT_VERSION, commit $commit, signed by $fingerprint" ||
                fail "'$command' ends: $(tail -n 1 "$scratch/log")"
        fi
        ran=$((ran + 1))
        echo "ran: $command"
    done <<<"$commands"
    [ "$ran" -ge 5 ] || fail "the README's commands for a release folder are now: $commands"
    for program in "$scratch/home/.local/bin/vowel_case_filter" "$scratch/root/usr/bin/vowel_case_filter"; do
        greets "$program" "$program"
    done
    [ -f "$scratch/home/.local/share/man/man1/vowel_case_filter.1" ] || fail "no manual page installed"
    [ -n "${uninstall:-}" ] || fail "the README does not say how to uninstall the tarball's program"
    (HOME=$scratch/home && export HOME && eval "$uninstall") || fail "'$uninstall' failed"
    left=$(cd "$scratch/home" && find . -type f)
    [ -z "$left" ] || fail "left after '$uninstall': $left"
    ;;
*) fail "unknown check $1" ;;
esac
