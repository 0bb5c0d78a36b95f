# The project's apt repository, as a user of a fresh Debian release adds and uses it:
#   apt_repository.sh <Debian release's codename>
# In a minimal root of that release (release.py root, as the check on fresh machines makes one),
# with the repository served on loopback, the README's commands for Debian and Ubuntu run as
# written, with the repository's address for its placeholder and, in a clone of the user's, this
# check's key where the README says that a clone has it; apt refreshes with --error-on=any, as
# only then does a bad signature fail. Version 1.0.0 is this build's Debian package; 1.0.1 is a
# scratch commit's, with a changelog entry of its own, published into the same repository. Then:
#   - 1.0.0 installs and runs, and man shows its page; apt-get source fetches its source package,
#     the release's, and unpacks it, and the README's build-dep and dpkg-buildpackage build it,
#     the same bytes where the build packages are the same; 1.0.1 comes with the README's
#     upgrade, and 1.0.0 still installs by its version;
#   - the repository made again from the same releases is the same bytes but its signatures, made
#     at the time of signing, and check-repository passes both;
#   - each tampered repository is refused, with apt's own words for it, by check-repository, and
#     by publish as the earlier repository, and the installed version stays: an edited InRelease, another key's signature, an edited
#     Packages, an edited copy of it by its hash, a swapped package of the same size and of
#     another, no signatures, an edited .dsc and .orig.tar.gz, which apt-get source refuses;
#   - the older repository, validly signed, served again: apt keeps the newer lists;
#   - the move to a new key, as HACKING says it: releases signed again and the repository by both
#     keys, then by the new one alone, which apt takes with the old key and the README's line for
#     the new one, and check-repository with the new one;
#   - the README's command removes the program.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
native_only "making a root of this machine's own architecture"
release=${1:?usage: apt_repository.sh <Debian codename>}
[ "$(id -u)" = 0 ] || skip "making and entering a root to install packages in needs root"
need_release_tools
need git
need gpg
need gpgv
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"
commit=$(git -C "$SOURCE_DIR" rev-parse HEAD 2>/dev/null) || skip "$SOURCE_DIR is not a git checkout"
need dpkg-buildpackage
need dh
deb=$BUILD_DIR/debian-check/${PACKAGE}_${DEB_VERSION}_$TARGET_ARCH.deb
[ -f "$deb" ] || fail "no $deb: run the check package.debian.build first"
program=$scratch/clone/release/release.py

# The releases: 1.0.0, this build's package, of this commit; 1.0.1, of a scratch commit.
mkdir "$scratch/key" "$scratch/other"
signing_key "$scratch/key"
signing_key "$scratch/other"
git clone -q "$SOURCE_DIR" "$scratch/clone"
next=1.0.1
next_deb=$next-1
{
    printf '%s (%s) unstable; urgency=medium\n\n  * A next version, to upgrade to.\n\n -- %s  %s\n\n' "$PACKAGE" "$next_deb" \
        "$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$scratch/clone/debian/changelog" | head -n 1)" "$(date -R)"
    cat "$SOURCE_DIR/debian/changelog"
} >"$scratch/changelog" && mv "$scratch/changelog" "$scratch/clone/debian/changelog"
git -C "$scratch/clone" -c user.name=check -c user.email=check@example.org commit -qam "Version $next"
# Built as Debian builds it, without its tests, which the build of 1.0.0 ran: into $scratch.
(cd "$scratch/clone" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b -d) \
    >"$scratch/build.log" 2>&1 || fail "version $next does not build: $(tail -n 20 "$scratch/build.log")"
# folder <version> <commit> <file>...: a release folder of the files, signed.
folder() {
    mkdir "$scratch/release-$1"
    cp "${@:3}" "$scratch/release-$1/"
    (cd "$scratch/release-$1" && echo "# $PACKAGE $1, commit $2" && sha256sum -- *) >"$scratch/sums"
    mv "$scratch/sums" "$scratch/release-$1/SHA256SUMS"
    sign_with "$scratch/key/signing-key.sec" "$scratch/release-$1/SHA256SUMS"
}
# 1.0.0's source package, as the check package.debian.build made it.
sources=("$BUILD_DIR/debian-check/${PACKAGE}_$PROJECT_VERSION.orig.tar.gz" "$BUILD_DIR/debian-check/${PACKAGE}_$DEB_VERSION.debian.tar.xz"
    "$BUILD_DIR/debian-check/${PACKAGE}_$DEB_VERSION.dsc")
ls "${sources[@]}" >/dev/null 2>&1 || fail "no source package in $BUILD_DIR/debian-check: run the check package.debian.build first"
folder "$PROJECT_VERSION" "$commit" "$deb" "${sources[@]}"
folder "$next" "$(git -C "$scratch/clone" rev-parse HEAD)" "$scratch/${PACKAGE}_${next_deb}_$TARGET_ARCH.deb"
# publish <output> <release>... [--earlier <repository>]: the repository, by the clone's program.
publish() {
    local output=$1
    shift
    "$program" publish --signing-key "$scratch/key/signing-key.sec" --key "$scratch/key/signing-key.gpg" \
        --output "$output" "$@" >"$scratch/publish.log" 2>&1 || fail "publish failed: $(cat "$scratch/publish.log")"
}
publish "$scratch/first" "$scratch/release-$PROJECT_VERSION"
publish "$scratch/second" --earlier "$scratch/first" "$scratch/release-$next"
publish "$scratch/again" --earlier "$scratch/first" "$scratch/release-$next"
diff -r --exclude=InRelease --exclude=Release.gpg "$scratch/second" "$scratch/again" >"$scratch/log" ||
    fail "the repository made twice differs: $(cat "$scratch/log")"
# checked <key> <repository>...: check-repository, with the key, passes each repository of the
# releases.
checked() {
    local key=$1 made
    for made in "${@:2}"; do
        "$program" check-repository --key "$key" "$scratch/$made" "$scratch/release-$PROJECT_VERSION" \
            "$scratch/release-$next" >"$scratch/log" 2>&1 || fail "check-repository with $key refuses $made: $(cat "$scratch/log")"
    done
}
checked "$scratch/key/signing-key.gpg" second again
echo "the repository of $PROJECT_VERSION and $next, made twice the same bytes but its signatures, passes check-repository"

# Served on loopback, from the folder that $scratch/served links to, read again at each request.
ln -s "$scratch/first" "$scratch/served"
serve_http "$scratch/served" "the repository"
serve() { ln -sfn "$1" "$scratch/served"; }
work=$BUILD_DIR/apt-$release
trap 'kill "$server" 2>/dev/null; rm -rf --one-file-system "$work" "$scratch"' EXIT

# The root: a minimal one of the release, with apt answering yes, DNS, and a clone of the user's
# that holds the key.
minbase=$("$SOURCE_DIR/release/release.py" root make --suite "$release" --variant minbase 2>"$scratch/root.log") ||
    fail "release.py root: $(tail -n 20 "$scratch/root.log")"
rm -rf --one-file-system "$work"
mkdir -p "$work"
cp -a "$minbase" "$work/root"
echo 'APT::Get::Assume-Yes "true";' >"$work/root/etc/apt/apt.conf.d/90yes"
cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
install -D -m 0644 "$scratch/key/signing-key.gpg" "$work/root/clone/release/vowel-case-filter.gpg"
# in_root <command>: as root in the root, in the clone, its output in $scratch/log.
in_root() {
    unshare -m --propagation private bash -c '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
            exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
                DEBIAN_FRONTEND=noninteractive MANWIDTH=80 sh -c "cd /clone && $2"
    ' sh "$work/root" "$1" >"$scratch/log" 2>&1
}
installed() { in_root "dpkg-query -W -f='\${Version}' $PACKAGE" && cat "$scratch/log"; }
candidate() { in_root "apt-cache policy $PACKAGE" && sed -n 's/^ *Candidate: //p' "$scratch/log"; }
in_root "apt-get update -q && apt-get install -q --no-install-recommends man-db dpkg-dev" || fail "man-db and dpkg-dev do not install: $(tail -n 20 "$scratch/log")"

# The README's commands, block by block, with the repository's address and apt refreshing so
# that a bad signature fails.
blocks=$(sed -n '/^### Debian and Ubuntu$/,/^### /p' "$SOURCE_DIR/README.md" |
    awk '/^```sh$/ {inside = 1; block++; next} /^```$/ {inside = 0; next}
        inside { if (sub(/\\$/, "")) { line = line $0; next } print block "\t" line $0; line = "" }')
[ "$(cut -f1 <<<"$blocks" | sort -u | wc -l)" = 3 ] || fail "the README's Debian and Ubuntu section has not three blocks of commands: $blocks"
readme() {
    local command
    while IFS=$'\t' read -r _ command; do
        command=${command//<repository address>/http://127.0.0.1:$port}
        command=${command//apt-get update/apt-get update --error-on=any}
        in_root "$command" || fail "the README's '$command' failed: $(tail -n 20 "$scratch/log")"
        echo "ran: $command"
    done < <(awk -F'\t' -v block="$1" '$1 == block' <<<"$blocks")
}
readme 1
[ "$(installed)" = "$DEB_VERSION" ] || fail "the README's commands installed $(installed)"
in_root "printf 'Hello, World!\n' | vowel_case_filter" && [ "$(cat "$scratch/log")" = 'HEllO, WOrld!' ] ||
    fail "the program installed from the repository printed: $(cat "$scratch/log")"
in_root "man vowel_case_filter | head -n 1" && grep -q '^VOWEL_CASE_FILTER(1)' "$scratch/log" ||
    fail "man shows no page: $(cat "$scratch/log")"
echo "$PROJECT_VERSION installed from the repository; it runs, and man shows its page"
# Its source package, fetched by its checksums and unpacked by dpkg-source, is the release's.
readme 3
for file in "${sources[@]}"; do
    cmp -s "$file" "$work/root/clone/${file##*/}" || fail "apt-get source fetched no ${file##*/} of the release's"
done
[ -f "$work/root/clone/$PACKAGE-$PROJECT_VERSION/debian/changelog" ] || fail "apt-get source unpacked nothing: $(tail -n 20 "$scratch/log")"
# Built by the README's lines: the same bytes as the release's package where the root's build
# packages are those that built it, as the two builds' records list them.
rebuilt=$work/root/clone/${deb##*/}
[ -f "$rebuilt" ] || fail "the README's build of the source package made no ${deb##*/}"
/usr/bin/python3 - "${deb%.deb}.buildinfo" "${rebuilt%.deb}.buildinfo" >"$scratch/same" <<'PYTHON' ||
import sys
from debian.deb822 import BuildInfo
release, rebuild = ({entry.strip() for entry in BuildInfo(open(path))["Installed-Build-Depends"].split(",")}
                    for path in sys.argv[1:])
print("same" if release == rebuild else ", ".join(sorted(rebuild - release)[:8]))
PYTHON
    fail "the builds' records: $(cat "$scratch/same")"
if [ "$(cat "$scratch/same")" = same ]; then
    cmp "$deb" "$rebuilt" || fail "built from the repository's source package with the release's build packages, another ${deb##*/}"
    echo "apt-get source, build-dep and dpkg-buildpackage: the release's source package, and the same ${deb##*/}"
else
    echo "apt-get source, build-dep and dpkg-buildpackage: the release's source package, built with other build packages than the release's: $(cat "$scratch/same")"
fi
serve "$scratch/second"
readme 2
[ "$(installed)" = "$next_deb" ] || fail "the README's upgrade left $(installed)"
in_root "apt-get install -q --allow-downgrades $PACKAGE=$DEB_VERSION" && [ "$(installed)" = "$DEB_VERSION" ] ||
    fail "$PACKAGE=$DEB_VERSION does not install from the repository of $next: $(tail -n 20 "$scratch/log")"
in_root "apt-get install -q $PACKAGE" && [ "$(installed)" = "$next_deb" ] || fail "$next does not install again: $(tail -n 20 "$scratch/log")"
echo "upgraded to $next as the README says; $DEB_VERSION installs by its version"

# Tampered repositories, each a copy of the second, after the second's own lists: refused, and
# nothing changes. An edited index is fetched by a user who has none of the repository's lists.
index=dists/stable/main/binary-$TARGET_ARCH
pool=pool/main/${PACKAGE:0:1}/$PACKAGE/${PACKAGE}_${next_deb}_$TARGET_ARCH.deb
sources_pool=pool/main/${PACKAGE:0:1}/$PACKAGE
# Each row: what is tampered with, what fetches it, and apt's words for its refusal (gpgv's in
# Debian 12, sqv's in Debian 13), any one of them.
while IFS='|' read -r tamper fetch word; do
    serve "$scratch/second"
    in_root "apt-get update -q --error-on=any" || fail "the second repository is refused: $(tail -n 20 "$scratch/log")"
    rm -rf "$scratch/tampered" && cp -r "$scratch/second" "$scratch/tampered"
    (
        cd "$scratch/tampered"
        case $tamper in
        InRelease) sed -i 's/^Label: vowel-case-filter$/Label: vowel-case-filteR/' dists/stable/InRelease ;;
        key)
            home=$(mktemp -d "$scratch/gnupg.XXXXXX")
            gpg --homedir "$home" --batch -q --import "$scratch/other/signing-key.sec" 2>/dev/null
            gpg --homedir "$home" --batch --yes -q --clearsign -o dists/stable/InRelease dists/stable/Release
            gpg --homedir "$home" --batch --yes -q --armor --detach-sign -o dists/stable/Release.gpg dists/stable/Release
            gpgconf --homedir "$home" --kill all
            ;;
        Packages)
            for file in "$index/Packages" "$index"/by-hash/SHA256/*; do sed -i 's/^Priority: optional$/Priority: required/' "$file"; done ;;
        by-hash) for file in "$index"/by-hash/SHA256/*; do sed -i 's/^Priority: optional$/Priority: required/' "$file"; done ;;
        same-size) printf 'x' | dd of="$pool" bs=1 seek=100 conv=notrunc status=none ;;
        other-size) printf 'more' >>"$pool" ;;
        dsc) sed -i 's/^Standards-Version: /Standards-Version:  /' "$sources_pool/${PACKAGE}_$DEB_VERSION.dsc" ;;
        orig) printf 'x' | dd of="$sources_pool/${PACKAGE}_$PROJECT_VERSION.orig.tar.gz" bs=1 seek=100 conv=notrunc status=none ;;
        unsigned) rm dists/stable/InRelease dists/stable/Release.gpg ;;
        esac
    ) || fail "the repository cannot be tampered with: $tamper"
    serve "$scratch/tampered"
    fetch=${fetch//@version@/$DEB_VERSION}
    ! in_root "apt-get clean && $fetch" || fail "apt took a repository with $tamper tampered with: $(tail -n 20 "$scratch/log")"
    grep -qE "$word" "$scratch/log" || fail "apt refuses a repository with $tamper tampered with, saying: $(tail -n 20 "$scratch/log")"
    [ "$(installed)" = "$next_deb" ] || fail "with $tamper tampered with, $(installed) is installed"
    ! "$program" check-repository --key "$scratch/key/signing-key.gpg" "$scratch/tampered" "$scratch/release-$PROJECT_VERSION" \
        "$scratch/release-$next" >"$scratch/check.log" 2>&1 || fail "check-repository took it: $(cat "$scratch/check.log")"
    ! "$program" publish --signing-key "$scratch/key/signing-key.sec" --key "$scratch/key/signing-key.gpg" \
        --earlier "$scratch/tampered" --output "$scratch/tampered" "$scratch/release-$next" >"$scratch/check.log" 2>&1 ||
        fail "publish took it as the earlier repository: $(cat "$scratch/check.log")"
    echo "refused by apt, check-repository and publish, $tamper: $word"
done <<'ROWS'
InRelease|apt-get update -q --error-on=any|BADSIG|Message has been manipulated
key|apt-get update -q --error-on=any|NO_PUBKEY|Missing key
Packages|rm -f /var/lib/apt/lists/127.0.0.1* && apt-get update -q --error-on=any|Hash Sum mismatch
by-hash|rm -f /var/lib/apt/lists/127.0.0.1* && apt-get update -q --error-on=any|Hash Sum mismatch
same-size|apt-get install -q --reinstall vowel-case-filter|Hash Sum mismatch
other-size|apt-get install -q --reinstall vowel-case-filter|unexpected size
unsigned|apt-get update -q --error-on=any|is no longer signed
dsc|rm -rf /tmp/source && mkdir /tmp/source && cd /tmp/source && apt-get source -q vowel-case-filter=@version@|Hash Sum mismatch|unexpected size
orig|rm -rf /tmp/source && mkdir /tmp/source && cd /tmp/source && apt-get source -q vowel-case-filter=@version@|Hash Sum mismatch
ROWS
# The first repository, older and validly signed, served again: the lists stay the newer ones.
serve "$scratch/first"
in_root "apt-get update -q" || true
[ "$(candidate)" = "$next_deb" ] || fail "the older repository served again, apt offers $(candidate): $(tail -n 20 "$scratch/log")"
echo "the older repository served again: apt still offers $next"
# Moving to a new key: the releases signed again and the repository published by the key and
# the next one, which apt takes with the user's key, and with the next one put in its place by the
# README's line; then by the next one alone, which the user's new key takes.
for version in "$PROJECT_VERSION" "$next"; do
    "$program" sign --signing-key "$scratch/key/signing-key.sec" --signing-key "$scratch/other/signing-key.sec" \
        --key "$scratch/key/signing-key.gpg" "$scratch/release-$version" >"$scratch/log" 2>&1 ||
        fail "sign refuses the release of $version: $(cat "$scratch/log")"
done
"$program" publish --signing-key "$scratch/key/signing-key.sec" --signing-key "$scratch/other/signing-key.sec" \
    --key "$scratch/key/signing-key.gpg" --earlier "$scratch/second" --output "$scratch/moving" "$scratch/release-$next" \
    >"$scratch/log" 2>&1 || fail "publish by two keys failed: $(cat "$scratch/log")"
"$program" publish --signing-key "$scratch/other/signing-key.sec" --key "$scratch/other/signing-key.gpg" \
    --earlier "$scratch/moving" --output "$scratch/moved" "$scratch/release-$next" >"$scratch/log" 2>&1 ||
    fail "publish by the next key alone failed: $(cat "$scratch/log")"
serve "$scratch/moving"
in_root "apt-get update -q --error-on=any" || fail "the repository signed by two keys is refused: $(tail -n 20 "$scratch/log")"
install -m 0644 "$scratch/other/signing-key.gpg" "$work/root/clone/release/vowel-case-filter.gpg"
command=$(awk -F'\t' '$1 == 1 {print $2; exit}' <<<"$blocks")
[[ $command == "install "*" release/vowel-case-filter.gpg "* ]] || fail "the README's first line puts no key in place: $command"
in_root "$command && apt-get update -q --error-on=any" || fail "with the next key, the repository signed by two is refused: $(tail -n 20 "$scratch/log")"
serve "$scratch/moved"
in_root "apt-get update -q --error-on=any && apt-get install -q --reinstall $PACKAGE" ||
    fail "with the next key, the repository signed by it alone is refused: $(tail -n 20 "$scratch/log")"
checked "$scratch/other/signing-key.gpg" moving moved
echo "moved to a new key: the repository signed by both, then by the new one, taken by apt and check-repository"
# And it is removed as the README says.
command=$(sed -n '/^### Debian and Ubuntu$/,/^### /p' "$SOURCE_DIR/README.md" | tr '\n' ' ' | grep -o '`apt-get remove [^`]*`' | tr -d '`')
[ -n "$command" ] || fail "the README says not how to remove the program"
in_root "$command" && ! in_root "command -v vowel_case_filter" || fail "'$command' left the program: $(cat "$scratch/log")"
echo "removed by '$command'"
