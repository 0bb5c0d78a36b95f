# The RPM of this build: package_rpm.sh build|header|rpmlint|install|mislabelled <machine>. `build`
# makes it, once, for the checks that read it. mislabelled: an RPM whose architecture is not its
# binary's is refused.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
need rpm
machine=$2
out=$BUILD_DIR/package-check-rpm
package=$out/$PACKAGE-$PROJECT_VERSION-$RPM_RELEASE.$machine.rpm
have_rpm() { [ -f "$package" ] || fail "no $package: run the check package.rpm.build first"; }

case $1 in
build)
    need rpmbuild
    rm -rf "$out"
    cpack -G RPM --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >"$scratch/log" 2>&1 ||
        fail "cpack: $(cat "$scratch/log")"
    have_rpm
    echo "$package"
    # The folders of the links that these runs leave, where the path has a space, go with the
    # check.
    links=()
    [ ! -f "$out/rpm-link-folder" ] || links+=("$(cat "$out/rpm-link-folder")")
    trap 'rm -rf "${links[@]}" "$scratch"' EXIT
    # A folder whose path has a space, which rpmbuild reaches through a link in a folder of its
    # own: the same bytes, and the folder of the run before removed. A temporary directory with a
    # space is refused by name.
    spaced="$scratch/with space"
    for _ in 1 2; do
        cpack -G RPM --config "$BUILD_DIR/CPackConfig.cmake" -B "$spaced" >"$scratch/log" 2>&1 ||
            fail "cpack, in a folder with a space: $(cat "$scratch/log")"
        links+=("$(cat "$spaced/rpm-link-folder")")
    done
    cmp "$package" "$spaced/${package##*/}" || fail "the RPM made in '$spaced' is another"
    [ "$(readlink "${links[-1]}/build")" = "$spaced" ] || fail "${links[-1]}/build does not lead to '$spaced'"
    [ ! -e "${links[-2]}" ] || fail "the folder of the run before, ${links[-2]}, is left"
    mkdir "$scratch/tmp dir"
    ! TMPDIR="$scratch/tmp dir" cpack -G RPM --config "$BUILD_DIR/CPackConfig.cmake" -B "$spaced" \
        >"$scratch/log" 2>&1 || fail "an RPM was built with a temporary directory that has a space"
    grep -q "set TMPDIR to one" "$scratch/log" || fail "a temporary directory with a space gives: $(cat "$scratch/log")"
    ;;
mislabelled)
    # A build told that it is for arm64, by a compiler of this machine's: cpack refuses the RPM.
    native_only "building this machine's program as another's"
    need rpmbuild
    cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/build" -DBUILD_TESTING=OFF -DVOWEL_CASE_FILTER_DEB_ARCH=arm64 \
        >"$scratch/log" 2>&1 && cmake --build "$scratch/build" >>"$scratch/log" 2>&1 || fail "$(tail -n 20 "$scratch/log")"
    # The refusal names the RPM's machine and the header that the binary has, as the list of
    # targets and its reader of headers give them.
    arm64=$(targets arch machine | awk '$1 == "arm64" {print $2}')
    header=$(cmake -DELF="$scratch/build/vowel_case_filter" -P "$SOURCE_DIR/cmake/targets.cmake")
    ! (cd "$scratch/build" && cpack -G RPM) >"$scratch/log" 2>&1 || fail "cpack made an RPM for $arm64 of this machine's binary"
    tr -s ' \n' ' ' <"$scratch/log" | grep -qF "for $arm64, but its binary's ELF header says: $header" ||
        fail "the mislabelled RPM gives: $(cat "$scratch/log")"
    ! find "$scratch/build" -maxdepth 1 -name '*.rpm' | grep -q . || fail "an RPM is left"
    echo "an RPM for $arm64 of this machine's binary ($header): refused"
    ;;
header)
    have_rpm
    rpm -qpi "$package"
    query() { rpm -qp --queryformat "$1" "$package"; }
    for pair in "%{NAME}=$PACKAGE" "%{VERSION}=$PROJECT_VERSION" "%{RELEASE}=$RPM_RELEASE" \
        "%{ARCH}=$machine" "%{LICENSE}=MIT" "%{BUILDHOST}=reproducible" \
        "%{VENDOR}=vowel_case_filter developers" \
        "%{SUMMARY}=Filter that swaps the case of ASCII vowels, byte by byte"; do
        got=$(query "${pair%%=*}")
        [ "$got" = "${pair#*=}" ] || fail "${pair%%=*} is '$got', not '${pair#*=}'"
    done
    [ "$(query '%{DESCRIPTION}')" = "$(cat "$SOURCE_DIR/packaging/description.txt")" ] ||
        fail "the description is:
$(query '%{DESCRIPTION}')"
    # No build time of its own: the commit's, or SOURCE_DATE_EPOCH.
    epoch=$(cmake -DSOURCE_DIR="$SOURCE_DIR" -P "$SOURCE_DIR/packaging/epoch.cmake")
    [ "$(query '%{BUILDTIME}')" = "$epoch" ] ||
        fail "built at $(query '%{BUILDTIME}'), not at $epoch"
    times=$(rpm -qp --queryformat '[%{FILEMTIMES}\n]' "$package" | sort -u)
    [ "$times" = "$(query '%{BUILDTIME}')" ] || fail "the files' times are not the build time: $times"
    [ "$(query '%{PREFIXES}')" = "(none)" ] || fail "relocatable: $(query '%{PREFIXES}')"
    # These files and the package's own documentation folder, and nothing else: no standard
    # folder and no /usr/lib/.build-id link.
    listing=$(rpm -qpl "$package")
    want="/usr/bin/vowel_case_filter
/usr/share/doc/$PACKAGE
/usr/share/doc/$PACKAGE/changelog.gz
/usr/share/doc/$PACKAGE/copyright
/usr/share/man/man1/vowel_case_filter.1.gz"
    [ "$listing" = "$want" ] || fail "the package holds:
$listing"
    # Which files are documentation and which the licence: an install without documentation
    # (--excludedocs) keeps the licence.
    flags=$(rpm -qp --queryformat '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$package" | grep -v " /usr/share/doc/$PACKAGE\$")
    want_flags="/usr/bin/vowel_case_filter
d /usr/share/doc/$PACKAGE/changelog.gz
dl /usr/share/doc/$PACKAGE/copyright
d /usr/share/man/man1/vowel_case_filter.1.gz"
    # shellcheck disable=SC2001 # each line's leading space, which an expansion cannot take line by line
    [ "$(sed 's/^ //' <<<"$flags")" = "$want_flags" ] || fail "the files' flags are:
$flags"
    rpm -qplv "$package" | awk '$3 != "root" || $4 != "root" {bad = 1} END {exit bad}' ||
        fail "files not owned by root: $(rpm -qplv "$package")"
    # The dependencies are those that rpm's own reader of ELF binaries, elfdeps, finds in the
    # program, and no others but rpm's own features.
    need /usr/lib/rpm/elfdeps
    wanted=$(/usr/lib/rpm/elfdeps --requires "$FILTER")
    requires=$(rpm -qp --requires "$package")
    [ "$(grep -v '^rpmlib(' <<<"$requires" | sort)" = "$(sort -u <<<"$wanted")" ] || fail "the package requires:
$requires
elfdeps finds in the program:
$wanted"
    # The changelog is debian/changelog's, as Debian's own library reads it: each entry's day,
    # its author with the version and release, and the words of its changes, as rpm reads them.
    need /usr/lib/python3/dist-packages/debian/deb822.py
    rpm -qp --queryformat '[%{CHANGELOGTIME:day}\t%{CHANGELOGNAME}\t%{CHANGELOGTEXT}\v]' "$package" >"$scratch/rpm-changelog"
    /usr/bin/python3 - "$SOURCE_DIR/debian/changelog" "$scratch/rpm-changelog" "$RPM_RELEASE" >"$scratch/log" 2>&1 <<'PYTHON' ||
import email.utils, sys
from debian.changelog import Changelog
with open(sys.argv[1]) as file:
    blocks = list(Changelog(file))
entries = [entry.split("\t") for entry in open(sys.argv[2]).read().split("\v") if entry.strip()]
def words(text):
    return [word for word in text.split() if word not in ("*", "-")]
if len(entries) != len(blocks):
    sys.exit(f"the RPM has {len(entries)} changelog entries, debian/changelog {len(blocks)}")
for block, (day, name, text) in zip(blocks, entries):
    when = email.utils.parsedate_to_datetime(block.date)
    wanted = (when.strftime("%a %b %d %Y"), f"{block.author} - {block.version.upstream_version}-{sys.argv[3]}", words("\n".join(block.changes())))
    got = (day, name, words(text))
    if wanted != got:
        sys.exit(f"the RPM's entry {got} is not debian/changelog's {wanted}")
PYTHON
        fail "the changelog: $(cat "$scratch/log")"
    echo "$requires"
    ;;
rpmlint)
    need rpmlint
    have_rpm
    # rpmlint 2.4 records the section of each manual page where it means its name, and so finds
    # no page for any program: that warning is its own fault. The package has no home page for
    # a URL tag until the project has one. Any other finding fails.
    rpmlint -c "$SOURCE_DIR/packaging/rpmlint.toml" "$package" >"$scratch/lint" 2>&1 || true
    cat "$scratch/lint"
    grep -q ' 0 errors, ' "$scratch/lint" || fail "rpmlint reports errors"
    findings=$(grep -E ': [EW]: ' "$scratch/lint" | grep -v ': W: no-url-tag$' |
        grep -v ': W: no-manual-page-for-binary vowel_case_filter$' || true)
    [ -z "$findings" ] || fail "rpmlint: $findings"
    ;;
install)
    # Into a scratch root, where the listing says, and the program runs from there.
    have_rpm
    root=$scratch/root
    rpm_root --root "$root" --initdb || fail "rpm --initdb failed"
    rpm_root --root "$root" -i --nodeps --ignorearch "$package" >"$scratch/log" 2>&1 ||
        fail "rpm -i: $(cat "$scratch/log")"
    [ "$(rpm_root --root "$root" -q "$PACKAGE")" = "$PACKAGE-$PROJECT_VERSION-$RPM_RELEASE.$machine" ] ||
        fail "not installed: $(rpm_root --root "$root" -qa)"
    while read -r path; do
        [ -e "$root$path" ] || fail "$path is listed, not installed"
    done < <(rpm -qpl "$package")
    greets "$root/usr/bin/vowel_case_filter" "the installed program"
    rpm_root --root "$root" -e "$PACKAGE" || fail "rpm -e failed"
    [ ! -e "$root/usr/bin/vowel_case_filter" ] || fail "rpm -e left the program"
    # Without documentation, as dnf's tsflags=nodocs installs: the licence stays.
    rpm_root --root "$root" -i --excludedocs --nodeps --ignorearch "$package" >"$scratch/log" 2>&1 ||
        fail "rpm -i --excludedocs: $(cat "$scratch/log")"
    [ -f "$root/usr/share/doc/$PACKAGE/copyright" ] || fail "--excludedocs drops the licence"
    [ ! -e "$root/usr/share/man/man1/vowel_case_filter.1.gz" ] || fail "--excludedocs keeps the manual page"
    rpm_root --root "$root" -e "$PACKAGE" || fail "rpm -e failed"
    echo "installed into $root, ran, removed; without documentation, the licence kept"
    ;;
*) fail "unknown check $1" ;;
esac
