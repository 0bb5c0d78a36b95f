# The Debian package of this build: package_deb.sh build|contents|control|lintian|hardening|
# missing_tools|unlisted_machine|readme_install|user_preset|packager_flags. `build` makes it, once,
# for the checks that read it. packager_flags: a packager's own hardening flags stand as given.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
need dpkg-deb
out=$BUILD_DIR/package-check
deb() {
    local found
    found=$(ls "$out/${PACKAGE}_${DEB_VERSION}"_*.deb 2>/dev/null) ||
        fail "no package in $out: run the check package.deb.build first"
    echo "$found"
}

# control_files <folder>: <folder>/debian, the source package's, which Debian's tools that compute
# a control field read.
control_files() {
    mkdir -p "$1"
    cp -R "$SOURCE_DIR/debian" "$1/"
}

case $1 in
build)
    rm -rf "$out"
    cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >"$scratch/log" 2>&1 ||
        fail "cpack: $(cat "$scratch/log")"
    deb
    ;;
contents)
    contents=$(dpkg-deb -c "$(deb)")
    echo "$contents"
    # These and nothing else: nothing of the tests or of the build gets in.
    paths=$(awk '$1 !~ /^d/ {print $NF}' <<<"$contents" | sort)
    want=$(printf '%s\n' ./usr/bin/vowel_case_filter "./usr/share/doc/$PACKAGE/changelog.Debian.gz" \
        "./usr/share/doc/$PACKAGE/copyright" "./usr/share/lintian/overrides/$PACKAGE" ./usr/share/man/man1/vowel_case_filter.1.gz)
    [ "$paths" = "$want" ] || fail "the package holds: $paths"
    # Owned by root, directories 0755: whoever built it, under whatever umask.
    awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") {bad = 1} END {exit bad}' \
        <<<"$contents" || fail "owners or modes leak from the build"
    dpkg-deb -x "$(deb)" "$scratch/root"
    greets "$scratch/root/usr/bin/vowel_case_filter" "the packaged program"
    diff <(sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE") \
        <(sed -n '/^ Permission/,$p' "$scratch/root/usr/share/doc/$PACKAGE/copyright" |
            sed 's/^ //; s/^\.$//') || fail "the copyright file differs from LICENSE"
    # Installed-Size is what dpkg-gencontrol, which computes it for Debian's own packages, counts
    # of the unpacked files; not what the build's file system gave.
    need dpkg-gencontrol
    control_files "$scratch/gencontrol"
    counted=$(cd "$scratch/gencontrol" && dpkg-gencontrol -p"$PACKAGE" -P"$scratch/root" -O 2>/dev/null | sed -n 's/^Installed-Size: //p')
    [ -n "$counted" ] && [ "$(dpkg-deb -f "$(deb)" Installed-Size)" = "$counted" ] ||
        fail "Installed-Size: $(dpkg-deb -f "$(deb)" Installed-Size), dpkg-gencontrol counts ${counted:-nothing}"
    need groff
    # groff exits 0 on warnings: whatever it says is a fault.
    warnings=$(zcat "$scratch/root/usr/share/man/man1/vowel_case_filter.1.gz" |
        LC_ALL=C.UTF-8 groff -ww -z -mandoc 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "the packaged manual page does not render cleanly: $warnings"
    ;;
control)
    dpkg-deb -I "$(deb)"
    field() { dpkg-deb -f "$(deb)" "$1"; }
    [ "$(field Package)" = "$PACKAGE" ] || fail "Package: $(field Package)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ "$(field Version)" = "$DEB_VERSION" ] || fail "Version: $(field Version)"
    grep -q '^libc6 (>= 2\.[0-9]*)' <<<"$(field Depends)" || fail "Depends: $(field Depends)"
    # Depends is what dpkg-shlibdeps, which reads the binary and the libraries' symbols files,
    # finds that the packaged program needs. A cross-built package's came from
    # packaging/depends.cmake, which reads the binary alone: dpkg-shlibdeps needs the target's
    # symbols files, which the release's root holds for some targets, where the reproducible
    # checks compare the two.
    if [ -z "${EMULATOR:-}" ]; then
        need dpkg-shlibdeps
        dpkg-deb -x "$(deb)" "$scratch/root"
        control_files "$scratch/shlibdeps"
        needs=$(cd "$scratch/shlibdeps" && dpkg-shlibdeps -O -e"$scratch/root/usr/bin/vowel_case_filter" 2>"$scratch/log" |
            sed -n 's/^shlibs:Depends=//p') || fail "dpkg-shlibdeps: $(cat "$scratch/log")"
        [ -n "$needs" ] && [ "$needs" = "$(field Depends)" ] || fail "Depends: $(field Depends); dpkg-shlibdeps finds: $needs"
    fi
    # The long description is the program's, a line of one dot between its paragraphs.
    long=$(field Description | sed '1d; s/^ //; s/^\.$//')
    [ "$long" = "$(cat "$SOURCE_DIR/packaging/description.txt")" ] || fail "the long description is:
$long"
    # The architecture of the package is that of its binary, by dpkg's own reading of it.
    arch=$(field Architecture)
    [ "$(basename "$(deb)")" = "${PACKAGE}_${DEB_VERSION}_$arch.deb" ] ||
        fail "file name $(basename "$(deb)") for Architecture $arch"
    ;;
lintian)
    need lintian
    # In the scratch folder, which goes with the check: lintian leaves a cache file in TMPDIR.
    TMPDIR=$scratch lintian --fail-on error,warning "$(deb)"
    ;;
hardening)
    need readelf
    need hardening-check
    dpkg-deb -x "$(deb)" "$scratch/root"
    exe=$scratch/root/usr/bin/vowel_case_filter
    # What Debian's hardening-check reads of the binary: a position-independent executable, with
    # read-only relocations and immediate binding.
    report=$(hardening-check "$exe" 2>/dev/null || true)
    for line in 'Position Independent Executable: yes' 'Read-only relocations: yes' 'Immediate binding: yes'; do
        grep -qF "$line" <<<"$report" || fail "hardening-check does not say '$line': $report"
    done
    writable_and_executable "$(readelf -lW "$exe")"
    # The check itself finds what it looks for, in a program of this build's compiler that was
    # linked to have a stack that can be executed.
    printf 'int main() { return 0; }\n' | "$CXX_COMPILER" -x c++ - -o "$scratch/execstack" -Wl,-z,execstack ||
        fail "$CXX_COMPILER cannot link a probe"
    ! (writable_and_executable "$(readelf -lW "$scratch/execstack")") 2>/dev/null ||
        fail "the check of writable and executable segments passes a stack that can be executed"
    # The compiler flags that leave no mark in this binary, from the build's compile commands.
    compiled_with -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE
    echo "hardening-check: PIE, read-only relocations, immediate binding; no segment both writable and executable; -fstack-protector-strong, -D_FORTIFY_SOURCE=2 and -fPIE"
    ;;
missing_tools)
    need unshare
    # A chroot may make no user namespace.
    unshare -rm true 2>/dev/null || skip "no user and mount namespace can be made here to hide a tool in"
    # Each tool is hidden in a mount namespace of its own by a file that is not executable.
    touch "$scratch/hidden"
    hidden=(file:file dpkg-deb:dpkg)
    # Only a native package's dependencies come from dpkg-shlibdeps.
    [ -n "${EMULATOR:-}" ] || hidden+=(dpkg-shlibdeps:dpkg-dev)
    for hide in "${hidden[@]}"; do
        tool=$(command -v "${hide%%:*}") || skip "${hide%%:*} is not there to hide"
        if unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
            "$scratch/hidden" "$tool" cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" \
            -B "$scratch/out" >"$scratch/log" 2>&1; then
            fail "cpack built a package without ${hide%%:*}"
        fi
        # CMake wraps the message; join its lines before looking for the install line.
        tr -s ' \n' ' ' <"$scratch/log" | grep -qE "install (it|them) with: apt-get install ${hide#*:}( |$)" ||
            fail "without ${hide%%:*}: $(cat "$scratch/log")"
        ! ls "$scratch/out"/*.deb >/dev/null 2>&1 || fail "a package was left without ${hide%%:*}"
        echo "without ${hide%%:*}: stops and names ${hide#*:}"
    done
    # A step of writing the package again that fails (touch, hidden) leaves no package behind.
    rm -rf "$scratch/out"
    if unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
        "$scratch/hidden" "$(readlink -f "$(command -v touch)")" cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" \
        -B "$scratch/out" >"$scratch/log" 2>&1; then
        fail "cpack built a package that it could not write again"
    fi
    tr -s ' \n' ' ' <"$scratch/log" | grep -q 'touch .* failed .*, and .* is removed' || fail "a failed rewrite says: $(cat "$scratch/log")"
    ! find "$scratch/out" -name '*.deb' | grep -q . || fail "a package that was not written again is left: $(find "$scratch/out" -name '*.deb')"
    echo "a rewrite that fails: stops, and leaves no package"
    ;;
unlisted_machine)
    # A build for a machine that the list of targets lacks still gives its Debian package, with
    # the Architecture it was told, and neither tarball nor RPM.
    native_only "configuring a build of this machine's compiler"
    cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/build" -DBUILD_TESTING=OFF \
        -DVOWEL_CASE_FILTER_DEB_ARCH=loong64 >"$scratch/log" 2>&1 &&
        cmake --build "$scratch/build" >>"$scratch/log" 2>&1 &&
        (cd "$scratch/build" && cpack -G DEB) >>"$scratch/log" 2>&1 || fail "$(tail -n 20 "$scratch/log")"
    [ "$(dpkg-deb -f "$scratch/build/${PACKAGE}_${DEB_VERSION}_loong64.deb" Architecture)" = loong64 ] ||
        fail "no package for loong64: $(ls "$scratch/build")"
    ! ls "$scratch/build"/*.tar.gz "$scratch/build"/*.rpm >/dev/null 2>&1 || fail "a tarball or RPM for loong64"
    echo "${PACKAGE}_${DEB_VERSION}_loong64.deb, and no tarball or RPM"
    ;;
readme_install)
    # The README's line that installs the package names the file that cpack makes, and apt takes
    # it: simulated, so that nothing is installed here. The line is for this machine's package.
    native_only "installing the package on this machine"
    line=$(grep '^apt install \./' "$SOURCE_DIR/README.md") || fail "no package install line in the README"
    pattern=${line#apt install }
    [[ $pattern =~ ^\./(build/[a-z]*)/ ]] || fail "'$line' installs nothing of a build folder"
    build=${BASH_REMATCH[1]}
    mkdir -p "$scratch/tree/build"
    ln -s "$out" "$scratch/tree/$build"
    matched=$(cd "$scratch/tree" && compgen -G "$pattern") || fail "'$line' names no file that cpack makes"
    (cd "$scratch/tree" && apt-get install --simulate --no-download -q "$matched") >"$scratch/log" 2>&1 ||
        fail "'$line': $(cat "$scratch/log")"
    echo "$line: apt takes $matched"
    ;;
user_preset)
    # The README's build for users, the preset user, gives this build's program, byte for byte:
    # the same optimisation and hardening, without the tests.
    native_only "building this machine's program"
    cmake --preset user -S "$SOURCE_DIR" -B "$scratch/user" >"$scratch/log" 2>&1 &&
        cmake --build "$scratch/user" --target vowel_case_filter >>"$scratch/log" 2>&1 || fail "the preset user: $(tail -n 20 "$scratch/log")"
    cmp "$scratch/user/vowel_case_filter" "$FILTER" || fail "the preset user builds another program than this build's"
    [ ! -d "$scratch/user/tests" ] || fail "the preset user builds the tests"
    echo "the preset user builds this build's program, byte for byte, without the tests"
    ;;
packager_flags)
    # A hardened build whose CXXFLAGS and LDFLAGS set a hardening flag of their own, as a packager's
    # or dpkg-buildflags' do, compiles and links the program with it alone, as CMake's record of
    # each command shows; without them, the build adds its own.
    native_only "configuring this machine's build"
    for flags in "-D_FORTIFY_SOURCE=3 -fstack-protector-all|-Wl,-z,relro" "|"; do
        IFS='|' read -r cxxflags ldflags <<<"$flags"
        rm -rf "$scratch/build"
        CXXFLAGS=$cxxflags LDFLAGS=$ldflags cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
            -DVOWEL_CASE_FILTER_HARDEN=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$scratch/log" 2>&1 ||
            fail "the build with CXXFLAGS='$cxxflags' LDFLAGS='$ldflags' does not configure: $(tail -n 20 "$scratch/log")"
        compile=$(grep -F -- '-o CMakeFiles/vowel_case_filter.dir/src/vowel_case_filter.cpp.' "$scratch/build/compile_commands.json")
        link=$(ninja -C "$scratch/build" -t commands vowel_case_filter | tail -n 1)
        if [ -n "$cxxflags" ]; then
            grep -q -- '-D_FORTIFY_SOURCE=3' <<<"$compile" && ! grep -q -- '-D_FORTIFY_SOURCE=2\|-U_FORTIFY_SOURCE' <<<"$compile" &&
                grep -q -- '-fstack-protector-all' <<<"$compile" && ! grep -q -- '-fstack-protector-strong' <<<"$compile" &&
                [ "$(grep -o -- 'relro' <<<"$link" | wc -l)" = 1 ] || fail "with a packager's flags, the program is built with: $compile; $link"
        else
            grep -q -- '-D_FORTIFY_SOURCE=2' <<<"$compile" && grep -q -- '-fstack-protector-strong' <<<"$compile" &&
                grep -q -- '-z,relro' <<<"$link" || fail "without a packager's flags, the program is built with: $compile; $link"
        fi
    done
    echo "a packager's _FORTIFY_SOURCE=3, stack protector and relro stand as given; without them the build adds its own"
    ;;
*) fail "unknown check $1" ;;
esac
