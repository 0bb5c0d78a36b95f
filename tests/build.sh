# The release's build, as users and packagers make it: build.sh hardening|unlisted_machine|
# user_preset|packager_flags. packager_flags: a packager's own hardening flags stand as given.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

case $1 in
hardening)
    need readelf
    need hardening-check
    hardened "$FILTER"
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
unlisted_machine)
    # A build for a machine that the list of targets lacks still configures and builds, and
    # makes neither tarball nor RPM.
    native_only "configuring a build of this machine's compiler"
    cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
        -DVOWEL_CASE_FILTER_HARDEN=ON -DVOWEL_CASE_FILTER_DEB_ARCH=loong64 >"$scratch/log" 2>&1 &&
        cmake --build "$scratch/build" >>"$scratch/log" 2>&1 || fail "$(tail -n 20 "$scratch/log")"
    [ ! -e "$scratch/build/CPackConfig.cmake" ] && ! ls "$scratch/build"/*.tar.gz >/dev/null 2>&1 ||
        fail "a tarball or a package to make for loong64: $(ls "$scratch/build")"
    echo "a build for loong64, with no tarball or RPM"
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
