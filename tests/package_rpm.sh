# The RPM of this build: package_rpm.sh build|header|rpmlint|install <machine>. `build` makes it,
# once, for the checks that read it.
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
    [ "$(sed 's/^ //' <<<"$flags")" = "$want_flags" ] || fail "the files' flags are:
$flags"
    rpm -qplv "$package" | awk '$3 != "root" || $4 != "root" {bad = 1} END {exit bad}' ||
        fail "files not owned by root: $(rpm -qplv "$package")"
    # The dependencies are those that the binary names, and no others: each library that it
    # links, at each symbol version that it takes from it, and the dynamic loader's hash style;
    # besides them, only rpm's own features.
    need readelf
    suffix=
    readelf -hW "$FILTER" | grep -q 'Class: *ELF64' && suffix='(64bit)'
    wanted=$(readelf -dVW "$FILTER" | awk -v suffix="$suffix" '
        /\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF "()" suffix }
        / File: / { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
        / Name: / && file { for (i = 1; i <= NF; i++) if ($i == "Name:") print file "(" $(i + 1) ")" suffix }')
    readelf -SW "$FILTER" | grep -q '\.gnu\.hash' && wanted+=$'\nrtld(GNU_HASH)'
    requires=$(rpm -qp --requires "$package")
    [ "$(grep -v '^rpmlib(' <<<"$requires" | sort)" = "$(sort -u <<<"$wanted")" ] || fail "the package requires:
$requires
the binary asks for:
$wanted"
    # The changelog is packaging/changelog's, every entry and every line of each item.
    expected=$(awk -v package="$PACKAGE" -v release="$RPM_RELEASE" '
        $1 == package && $2 ~ /^\(/ { version = substr($2, 2, length($2) - 2); items = ""; next }
        /^  \* / { items = items "- " substr($0, 5) "\n"; next }
        /^    / { items = items "  " substr($0, 5) "\n"; next }
        /^ -- / { split($0, parts, "  "); who = substr(parts[1], 5); split(parts[2], d, /[ ,]+/)
                  printf "* %s %s %s %s %s - %s-%s\n%s\n", d[1], d[3], d[2], d[4], who, version, release, items }
    ' "$SOURCE_DIR/packaging/changelog")
    [ "$(rpm -qp --changelog "$package")" = "$(printf '%s' "$expected")" ] || fail "the changelog is:
$(rpm -qp --changelog "$package")
packaging/changelog gives:
$expected"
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
