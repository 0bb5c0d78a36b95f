# The Debian source package, debian/:
#   package_debian.sh build|lintian|autopkgtest|control|readme_install
# build makes it once, for the checks that read it, as Debian builds one: the source package of
# the commit checked out, its source archive as the .orig.tar.gz, and from it, by
# dpkg-buildpackage, the binary package, its tests run. lintian: Debian's verdict on both halves,
# pedantic, and a reason beside each override. autopkgtest: debian/tests' test on the built
# program, and on one that does not swap, which it must fail. control: the package says what
# this build's does. readme_install: the README's line installs what dpkg-buildpackage wrote.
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
control)
    # Until the source package makes every Debian package, the one that cpack makes says the same
    # and holds the same files.
    made
    cpack=$(ls "$BUILD_DIR/package-check/${PACKAGE}_${DEB_VERSION}"_*.deb) || fail "no package of cpack's: run the check package.deb.build first"
    for field in Package Version Architecture Maintainer Section Priority Depends Description; do
        [ "$(dpkg-deb -f "$deb" "$field")" = "$(dpkg-deb -f "$cpack" "$field")" ] ||
            fail "$field: $(dpkg-deb -f "$deb" "$field"); cpack's package says: $(dpkg-deb -f "$cpack" "$field")"
    done
    paths() { dpkg-deb -c "$1" | awk '{print $NF}' | sort; }
    diff <(paths "$deb") <(paths "$cpack") || fail "the packages hold other files"
    echo "the source package's binary package has cpack's fields and files"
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
