# The Windows zip of this build and its executable:
#   package_zip.sh build|listing|runs|pe_flags|version_resource|rewrite_fails
# `build` makes the zip, once, for the checks that read it. rewrite_fails: cpack, whose writing of
# the zip again fails, stops and leaves no zip.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
out=$BUILD_DIR/package-check
top=$ZIP_NAME # as CTest gives it, from the list of targets
zip=$out/$top.zip
have_zip() { [ -f "$zip" ] || fail "no $zip: run the check package.zip.build first"; }

case $1 in
build)
    rm -rf "$out"
    cpack -G ZIP --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >"$scratch/log" 2>&1 ||
        fail "cpack: $(cat "$scratch/log")"
    have_zip
    echo "$zip"
    ;;
rewrite_fails)
    # strip-nondeterminism, which writes the zip again, fails: a stand-in that does, found first.
    mkdir "$scratch/bin"
    printf '#!/bin/sh\necho "the stand-in fails" >&2\nexit 3\n' >"$scratch/bin/strip-nondeterminism"
    chmod +x "$scratch/bin/strip-nondeterminism"
    ! PATH=$scratch/bin:$PATH cpack -G ZIP --config "$BUILD_DIR/CPackConfig.cmake" -B "$scratch/out" >"$scratch/log" 2>&1 ||
        fail "cpack made a zip that it could not write again"
    # CMake wraps the message; its lines are joined before it is read.
    tr -s ' \n' ' ' <"$scratch/log" | grep -q 'strip-nondeterminism .* failed (3), and .* is removed' ||
        fail "a failed rewrite says: $(cat "$scratch/log")"
    ! find "$scratch/out" -name '*.zip' | grep -q . || fail "a zip that was not written again is left: $(find "$scratch/out" -name '*.zip')"
    echo "a rewrite that fails: stops, and leaves no zip"
    ;;
listing)
    need unzip
    have_zip
    listing=$(unzip -Z1 "$zip" | tr '\n' ' ')
    expected="$top/LICENSE.txt $top/README.txt $top/bin/ $top/bin/vowel_case_filter.exe "
    [ "$listing" = "$expected" ] || fail "the zip holds, in this order: $listing"
    unzip -q "$zip" -d "$scratch/zip"
    # The text files have CR LF line ends, and say what the sources say.
    for text in LICENSE.txt README.txt; do
        # Every line, an empty one too, ends in CR LF.
        ! grep -qE $'(^|[^\r])$' "$scratch/zip/$top/$text" || fail "$text has lines not ended by CR LF"
    done
    cmp <(tr -d '\r' <"$scratch/zip/$top/LICENSE.txt") "$SOURCE_DIR/LICENSE" || fail "LICENSE.txt differs"
    grep -q "^vowel_case_filter $PROJECT_VERSION for 64-bit Windows" "$scratch/zip/$top/README.txt" ||
        fail "README.txt names another version: $(head -n 1 "$scratch/zip/$top/README.txt")"
    echo "$listing"
    ;;
runs)
    need unzip
    have_zip
    unzip -q "$zip" -d "$scratch/zip"
    # Files, not pipes, around wine: the services it starts would hold a pipe open.
    printf 'Hello, World!\n' >"$scratch/in"
    "$EMULATOR" "$scratch/zip/$top/bin/vowel_case_filter.exe" <"$scratch/in" >"$scratch/out"
    [ "$(cat "$scratch/out")" = $'HEllO, WOrld!\r' ] ||
        fail "the zipped program printed: $(od -c "$scratch/out")"
    echo "the zipped program prints HEllO, WOrld! with a CR LF"
    ;;
pe_flags)
    need "$MINGW_TRIPLE-objdump"
    have_zip
    unzip -q "$zip" -d "$scratch/zip"
    for exe in "$FILTER" "$scratch/zip/$top/bin/vowel_case_filter.exe"; do
        pe=$("$MINGW_TRIPLE-objdump" -p "$exe")
        for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
            grep -qw "$flag" <<<"$pe" || fail "$exe lacks $flag"
        done
        dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$pe" | sort | tr '\n' ' ')
        [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "$exe needs: $dlls"
        stamp=$(sed -n 's/^Time\/Date\t*//p' <<<"$pe")
        echo "$(basename "$exe"): DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT; DLLs: $dlls; time stamp $stamp"
    done
    # The linker sets those flags by default; the hardening shows in the compiler flags.
    compiled_with -fstack-protector-strong -D_FORTIFY_SOURCE=2
    echo "compiled with -fstack-protector-strong and -D_FORTIFY_SOURCE=2"
    ;;
version_resource)
    # The version resource of the zipped program, as Windows shows it in the file's Properties:
    # its strings, read by wrestool, and its numeric version.
    need wrestool
    need unzip
    have_zip
    unzip -q "$zip" -d "$scratch/zip"
    wrestool -x --raw --type=16 "$scratch/zip/$top/bin/vowel_case_filter.exe" >"$scratch/version" ||
        fail "the program has no version resource"
    # Its strings are UTF-16: each name on a line, then its value.
    need strings
    strings=$(strings -el "$scratch/version")
    holder=$(sed -n 's/^Copyright (c) [0-9, -]* //p' "$SOURCE_DIR/LICENSE")
    description=$PROJECT_DESCRIPTION
    for pair in "ProductName=vowel_case_filter" "ProductVersion=$PROJECT_VERSION" \
        "FileVersion=$PROJECT_VERSION" "FileDescription=$description" \
        "OriginalFilename=vowel_case_filter.exe" "CompanyName=$holder"; do
        value=$(grep -xF -A1 "${pair%%=*}" <<<"$strings" | sed -n 2p)
        [ "$value" = "${pair#*=}" ] || fail "${pair%%=*} is '$value', not '${pair#*=}'"
    done
    copyright=$(grep -xF -A1 LegalCopyright <<<"$strings" | sed -n 2p)
    [[ $copyright == *"$holder"* ]] || fail "LegalCopyright is '$copyright'"
    # VS_FIXEDFILEINFO: its signature 0xFEEF04BD and structure version 1.0, then the file
    # version, major.minor and patch.build, as little-endian 16-bit halves.
    IFS=. read -r major minor patch <<<"$PROJECT_VERSION"
    fixed=$(od -An -v -tx1 "$scratch/version" | tr -d ' \n')
    want=bd04effe00000100$(printf '%02x00%02x000000%02x00' "$minor" "$major" "$patch")
    [[ $fixed == *"$want"* ]] || fail "the fixed file version is not $PROJECT_VERSION"
    echo "version resource: vowel_case_filter $PROJECT_VERSION, $description, $copyright"
    ;;
*) fail "unknown check $1" ;;
esac
