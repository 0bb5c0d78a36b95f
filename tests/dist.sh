# The release folder and what the README tells a user to do with it: dist.sh gather|downloads.
. "$(dirname "$0")/lib.sh"

# minisign_key <directory>: a throwaway key pair, without a password, in <directory>.
minisign_key() {
    need minisign minisign
    minisign -G -W -p "$1/key.pub" -s "$1/key.sec" >/dev/null || fail "minisign cannot make a key"
}

case $1 in
gather)
    # dist.cmake takes every artefact that the targets imply from a scratch tree of builds, and
    # stops, naming it, when one is missing; given a key, it signs SHA256SUMS.
    need dpkg dpkg
    root=$scratch/build dist=$scratch/dist
    native=$(dpkg --print-architecture)
    listed=$(cmake -P "$SOURCE_DIR/cmake/targets.cmake")
    mapfile -t targets < <(awk '$4 != "-" {print $1}' <<<"$listed")
    [ "${#targets[@]}" -gt 0 ] || fail "no cross targets listed"
    version=9.8.7
    make_build() {
        mkdir -p "$root/$1"
        echo "CMAKE_PROJECT_VERSION:STATIC=${2:-$version}" >"$root/$1/CMakeCache.txt"
    }
    artefact() { printf 'the bytes of %s\n' "$1" >"$root/$1"; }
    make_build release
    make_build windows
    artefact release/vowel-case-filter-$version.tar.gz
    artefact windows/vowel_case_filter-$version-win64.zip
    # Each target's line: what it names its artefacts by.
    while read -r arch machine rpm; do
        build=linux-$arch
        [ "$arch" != "$native" ] || build=release
        [ -d "$root/$build" ] || make_build "$build"
        artefact "$build/vowel-case-filter_${version}_$arch.deb"
        artefact "$build/vowel_case_filter-$version-$machine-linux.tar.gz"
        [ "$rpm" != rpm ] || artefact "$build/vowel-case-filter-$version-1.$machine.rpm"
    done < <(awk '{print $1, $5, $7}' <<<"$listed")
    gather() { cmake -DBUILD_ROOT="$root" -DDIST="$dist" "$@" -P "$SOURCE_DIR/packaging/dist.cmake" >"$scratch/log" 2>&1; }
    gather || fail "dist: $(cat "$scratch/log")"
    count=$(find "$root" -type f ! -name CMakeCache.txt | wc -l)
    [ "$(wc -l <"$dist/SHA256SUMS")" = "$count" ] ||
        fail "SHA256SUMS lists $(wc -l <"$dist/SHA256SUMS") of the $count artefacts"
    (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c fails in dist"
    [ "$(ls "$dist" | wc -l)" = $((count + 1)) ] || fail "dist holds: $(ls "$dist")"
    # One missing artefact, or one build at another version, and nothing is written.
    last=linux-${targets[-1]}
    rm "$root/$last"/vowel-case-filter_*.deb
    rm -rf "$dist"
    ! gather || fail "dist gathered a release without $last's package"
    grep -q "$last/vowel-case-filter_${version}_${targets[-1]}.deb" "$scratch/log" ||
        fail "the missing package is not named: $(cat "$scratch/log")"
    [ ! -e "$dist" ] || fail "dist was written though the release is incomplete"
    artefact "$last/vowel-case-filter_${version}_${targets[-1]}.deb"
    make_build windows 9.8.6
    ! gather || fail "dist gathered a Windows build of another version"
    grep -q "windows: configured at version '9.8.6'" "$scratch/log" || fail "the version is not named: $(cat "$scratch/log")"
    make_build windows
    # Signed with a throwaway key: the signature verifies, and one byte changed makes it fail.
    minisign_key "$scratch"
    gather -DSIGNING_KEY="$scratch/key.sec" || fail "dist with a key: $(cat "$scratch/log")"
    minisign -Vm "$dist/SHA256SUMS" -p "$scratch/key.pub" >/dev/null || fail "the signature does not verify"
    printf '0' | dd of="$dist/SHA256SUMS" bs=1 seek=5 conv=notrunc status=none
    ! minisign -Vm "$dist/SHA256SUMS" -p "$scratch/key.pub" >/dev/null 2>&1 ||
        fail "a changed SHA256SUMS still verifies"
    echo "dist: $count artefacts, SHA256SUMS, a signature that a changed byte breaks"
    ;;
downloads)
    # The README's commands for a downloaded release, run as written on this build's packages in
    # a scratch folder that stands in for the download, with a throwaway key in the key's place.
    # A package is installed into a scratch root, or simulated; the tarball into a scratch home.
    native_only "installing this machine's packages"
    need sha256sum coreutils
    need rpm rpm
    need apt-get apt
    download=$scratch/download
    mkdir "$download"
    cp "$BUILD_DIR"/package-check/*.deb "$BUILD_DIR"/package-check-rpm/*.rpm "$BUILD_DIR"/vowel_case_filter-*-linux.tar.gz \
        "$download/" || fail "no packages: run the checks package.deb.build and package.rpm.build first"
    (cd "$download" && sha256sum -- * >SHA256SUMS)
    # A file of the release that was not downloaded.
    echo "$(printf '%064d' 0)  vowel_case_filter-$PROJECT_VERSION-win64.zip" >>"$download/SHA256SUMS"
    minisign_key "$scratch"
    minisign -S -s "$scratch/key.sec" -m "$download/SHA256SUMS" >/dev/null || fail "minisign cannot sign"
    key=$(tail -n 1 "$scratch/key.pub")
    section=$(sed -n '/^## Install$/,/^### From source$/p' "$SOURCE_DIR/README.md")
    commands=$(awk '/^ *```sh$/ {inside = 1; next} /^ *```$/ {inside = 0} inside' <<<"$section" | sed 's/^ *//')
    [ "$(wc -l <<<"$commands")" -ge 6 ] || fail "the README's install commands are now: $commands"
    mkdir "$scratch/home" "$scratch/root"
    rpm --root "$scratch/root" --initdb || fail "rpm --initdb failed"
    while read -r command; do
        case $command in
        "sha256sum "* | "tar "* | "install "*) run=$command ;;
        "minisign "*"'PUBLIC KEY'") run=${command/\'PUBLIC KEY\'/$key} ;;
        "apt install ./"*) run="apt-get install --simulate --no-download -q ${command#apt install }" ;;
        "rpm -i "*) run="rpm --root '$scratch/root' --nodeps ${command#rpm }" ;;
        *) fail "the README's install commands hold one that this check does not know: $command" ;;
        esac
        (cd "$download" && HOME=$scratch/home && export HOME && eval "$run") >"$scratch/log" 2>&1 ||
            fail "'$command' failed: $(cat "$scratch/log")"
        echo "ran: $command"
    done <<<"$commands"
    for program in "$scratch/home/.local/bin/vowel_case_filter" "$scratch/root/usr/bin/vowel_case_filter"; do
        greets "$program" "$program"
    done
    [ -f "$scratch/home/.local/share/man/man1/vowel_case_filter.1" ] || fail "no manual page installed"
    # A changed byte in a package fails the sums.
    printf 'x' >>"$download/$(ls "$download" | grep '\.deb$')"
    ! (cd "$download" && sha256sum -c --ignore-missing SHA256SUMS) >/dev/null 2>&1 ||
        fail "a changed package passes the sums"
    ;;
*) fail "unknown check $1" ;;
esac
