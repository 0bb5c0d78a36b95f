# One build for reproducible.sh: reproducible_build.sh linux|linux-<arch>|windows|source <clone>.
# Makes the artefacts with the presets that the developers' page names, logs to <clone>/build.log,
# and lists the artefacts' paths, relative to <clone>, in <clone>/artefacts.
set -euo pipefail
cd "$2"
echo "building $1 as $(id -un), umask $(umask), TZ=${TZ:-}, LC_ALL=${LC_ALL:-}," \
    "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-unset}, at $(date -u '+%F %T') by the clock, in $PWD" \
    "($(stat -f -c %T .))"
exec 3>&1 >build.log 2>&1
trap 'tail -n 40 build.log >&3' ERR
case $1 in
linux)
    cmake --preset release
    cmake --build --preset release
    cpack --preset release
    ls build/release/vowel_case_filter build/release/vowel-case-filter_*.deb \
        build/release/vowel_case_filter-*-linux.tar.gz build/release/vowel-case-filter-*.rpm >artefacts
    ;;
linux-*)
    # As the workflow builds it, without the tests, which take long under qemu.
    cmake --preset "$1" -DBUILD_TESTING=OFF
    cmake --build --preset "$1"
    cpack --preset "$1"
    ls "build/$1/vowel_case_filter" "build/$1"/vowel-case-filter_*.deb \
        "build/$1"/vowel_case_filter-*-linux.tar.gz >artefacts
    # The targets that Fedora builds for have an RPM too.
    ls "build/$1"/vowel-case-filter-*.rpm >>artefacts 2>/dev/null || true
    ;;
windows)
    cmake --preset windows -DBUILD_TESTING=OFF
    cmake --build --preset windows
    cpack --preset windows
    unzip -q -d build/windows/unzipped build/windows/vowel_case_filter-*-win64.zip
    ls build/windows/vowel_case_filter.exe build/windows/vowel_case_filter-*-win64.zip \
        build/windows/unzipped/bin/vowel_case_filter.exe >artefacts
    ;;
source)
    cmake --preset release -DBUILD_TESTING=OFF
    cmake --build --preset release --target source_archive
    ls build/release/vowel-case-filter-*.tar.gz >artefacts
    ;;
esac
