# The Debian source package, debian/:
#   package_debian.sh build|lintian|autopkgtest|contents|control|hardening|readme_install
# build makes it once, for the checks that read it, as Debian builds one: the source package of
# the commit checked out, its source archive as the .orig.tar.gz, and from it, by
# dpkg-buildpackage, the binary package, its tests run. lintian: Debian's verdict on both halves,
# pedantic, and a reason beside each override. autopkgtest: debian/tests' test on the built
# program, and on one that does not swap, which it must fail. contents, control: its files and
# fields. hardening: what hardening-check reads of the program, built with dpkg-buildflags' flags.
# readme_install: the README's line installs what dpkg-buildpackage wrote.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
out=$BUILD_DIR/debian-check
# What the build makes for this build's machine, the one that CMake names.
changes=$out/${PACKAGE}_${DEB_VERSION}_$TARGET_ARCH.changes
deb=$out/${PACKAGE}_${DEB_VERSION}_$TARGET_ARCH.deb
# The tools of the build, each of debian/control's Build-Depends but the compiler: a check of what
# it made is skipped as it is, where one is missing.
build_tools() {
    need dpkg-buildpackage
    need dpkg-source
    need dh
    need cmake
    need ninja
    need /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake
    need /usr/lib/python3/dist-packages/debian/deb822.py
}
made() {
    build_tools
    [ -f "$changes" ] || fail "no $changes: run the check package.debian.build first"
}

case $1 in
build)
    native_only "building the Debian package of this machine"
    build_tools
    rm -rf "$out"
    mkdir -p "$out"
    top=$PACKAGE-$PROJECT_VERSION
    "$SOURCE_DIR/release/release.py" archive "$out/${PACKAGE}_$PROJECT_VERSION.orig.tar.gz" >"$scratch/log" 2>&1 ||
        fail "the source archive: $(cat "$scratch/log")"
    tar -xzf "$out/${PACKAGE}_$PROJECT_VERSION.orig.tar.gz" -C "$out"
    # -d: its dependencies are the tools above; build-essential, which dpkg-checkbuilddeps would ask
    # for too, is not needed beside the compiler.
    (cd "$out/$top" && dpkg-buildpackage -us -uc -d) >"$out/build.log" 2>&1 ||
        fail "dpkg-buildpackage: $(tail -n 30 "$out/build.log")"
    made
    # What dpkg-source makes of the .dsc, its checksums checked, is the commit's tree again.
    dpkg-source -x "$out/${PACKAGE}_$DEB_VERSION.dsc" "$scratch/unpacked" >"$scratch/log" 2>&1 ||
        fail "dpkg-source -x: $(cat "$scratch/log")"
    tar -xzf "$out/${PACKAGE}_$PROJECT_VERSION.orig.tar.gz" -C "$scratch"
    diff -r -x .pc "$scratch/$top" "$scratch/unpacked" >"$scratch/log" || fail "the unpacked source package differs: $(head -n 20 "$scratch/log")"
    grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$out/build.log" || fail "the build ran no tests"
    sed -n 's/^ [0-9a-f]\{64\} [0-9]* //p' "$changes"
    ;;
lintian)
    need lintian
    made
    # In the scratch folder, which goes with the check: lintian leaves a cache file in TMPDIR.
    TMPDIR=$scratch lintian --pedantic --fail-on error,warning "$changes"
    for overrides in "$SOURCE_DIR"/debian/*lintian-overrides "$SOURCE_DIR"/debian/source/lintian-overrides; do
        [ -f "$overrides" ] || continue
        awk 'NF && !/^#/ && !said {print FILENAME ": " $0; bad = 1} {said = /^#/} END {exit bad}' "$overrides" ||
            fail "an override without a comment above it says why"
    done
    echo "lintian --pedantic: no error or warning; every override says why"
    ;;
autopkgtest)
    made
    dpkg-deb -x "$deb" "$scratch/root"
    test=$SOURCE_DIR/debian/tests/filter
    [ "$(sed -n 's/^Tests: //p' "$SOURCE_DIR/debian/tests/control")" = filter ] || fail "debian/tests/control runs other tests than $test"
    PATH=$scratch/root/usr/bin:$PATH sh "$test" || fail "the packaged program fails its test"
    # The test fails a program that passes its input on unchanged.
    mkdir "$scratch/cat"
    ln -s "$(command -v cat)" "$scratch/cat/vowel_case_filter"
    ! PATH=$scratch/cat:$PATH sh "$test" >"$scratch/log" 2>&1 || fail "the test passes cat"
    grep -q '^FAILED: ' "$scratch/log" || fail "the test of cat says: $(cat "$scratch/log")"
    ;;
contents)
    made
    contents=$(dpkg-deb -c "$deb")
    echo "$contents"
    # These and nothing else: nothing of the tests or of the build gets in.
    paths=$(awk '$1 !~ /^d/ {print $NF}' <<<"$contents" | sort)
    want=$(printf '%s\n' ./usr/bin/vowel_case_filter "./usr/share/doc/$PACKAGE/changelog.Debian.gz" \
        "./usr/share/doc/$PACKAGE/copyright" "./usr/share/lintian/overrides/$PACKAGE" ./usr/share/man/man1/vowel_case_filter.1.gz)
    [ "$paths" = "$want" ] || fail "the package holds: $paths"
    # Owned by root, directories 0755: whoever built it, under whatever umask.
    awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") {bad = 1} END {exit bad}' \
        <<<"$contents" || fail "owners or modes leak from the build"
    dpkg-deb -x "$deb" "$scratch/root"
    greets "$scratch/root/usr/bin/vowel_case_filter" "the packaged program"
    diff <(sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE") \
        <(sed -n '/^ Permission/,$p' "$scratch/root/usr/share/doc/$PACKAGE/copyright" |
            sed 's/^ //; s/^\.$//') || fail "the copyright file differs from LICENSE"
    need groff
    # groff exits 0 on warnings: whatever it says is a fault.
    warnings=$(zcat "$scratch/root/usr/share/man/man1/vowel_case_filter.1.gz" |
        LC_ALL=C.UTF-8 groff -ww -z -mandoc 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "the packaged manual page does not render cleanly: $warnings"
    ;;
control)
    made
    dpkg-deb -I "$deb"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = "$PACKAGE" ] || fail "Package: $(field Package)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ "$(field Version)" = "$DEB_VERSION" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$TARGET_ARCH" ] || fail "Architecture: $(field Architecture)"
    grep -q '^libc6 (>= 2\.[0-9]*)' <<<"$(field Depends)" || fail "Depends: $(field Depends)"
    # The long description is the program's, a line of one dot between its paragraphs.
    long=$(field Description | sed '1d; s/^ //; s/^\.$//')
    [ "$long" = "$(cat "$SOURCE_DIR/packaging/description.txt")" ] || fail "the long description is:
$long"
    ;;
hardening)
    need readelf
    need hardening-check
    made
    dpkg-deb -x "$deb" "$scratch/root"
    hardened "$scratch/root/usr/bin/vowel_case_filter"
    # Compiled and linked with every flag that dpkg-buildflags gives for debian/rules' options, as
    # given: the build's own hardening adds none where they set one. The file prefix map, which
    # names the build's folder, is left out.
    options=$(sed -n 's/^export DEB_BUILD_MAINT_OPTIONS = //p' "$SOURCE_DIR/debian/rules")
    [ -n "$options" ] || fail "debian/rules sets no DEB_BUILD_MAINT_OPTIONS"
    buildflags() {
        (cd "$out/$PACKAGE-$PROJECT_VERSION" && DEB_BUILD_MAINT_OPTIONS=$options dpkg-buildflags --get "$1") |
            sed 's/-ffile-prefix-map=.*=\.//'
    }
    compile=$(grep -F -- '-o CMakeFiles/vowel_case_filter.dir/src/vowel_case_filter.cpp.o -c ' "$out/build.log") ||
        fail "no compile command of the program in $out/build.log"
    link=$(grep -F -- '-o vowel_case_filter ' "$out/build.log") || fail "no link command of the program in $out/build.log"
    for flag in $(buildflags CPPFLAGS) $(buildflags CXXFLAGS); do
        grep -qF -- " $flag " <<<" $compile " || fail "the program is compiled without $flag: $compile"
    done
    for flag in $(buildflags LDFLAGS); do
        grep -qF -- " $flag " <<<" $link " || fail "the program is linked without $flag: $link"
    done
    ! grep -q -- '-U_FORTIFY_SOURCE' <<<"$compile" || fail "the build undoes dpkg-buildflags' _FORTIFY_SOURCE: $compile"
    echo "hardening-check: PIE, read-only relocations, immediate binding; compiled and linked with dpkg-buildflags' flags"
    ;;
readme_install)
    # The README's line that installs the package that dpkg-buildpackage wrote above the source
    # names it, and apt takes it: simulated, so that nothing is installed here.
    made
    line=$(grep '^apt install \.\./' "$SOURCE_DIR/README.md") || fail "no install line of the package above the source in the README"
    matched=$(cd "$out/$PACKAGE-$PROJECT_VERSION" && compgen -G "${line#apt install }") || fail "'$line' names no file that dpkg-buildpackage makes"
    [ "$matched" = "../${deb##*/}" ] || fail "'$line' names: $matched"
    (cd "$out/$PACKAGE-$PROJECT_VERSION" && apt-get install --simulate --no-download -q "$matched") >"$scratch/log" 2>&1 ||
        fail "'$line': $(cat "$scratch/log")"
    echo "$line: apt takes $matched"
    ;;
*) fail "unknown check $1" ;;
esac
