# The Windows zip of this build and its executable: package_zip.sh build|listing|runs|pe_flags.
# `build` makes the zip, once, for the checks that read it.
. "$(dirname "$0")/lib.sh"
out=$BUILD_DIR/package-check
zip=$out/vowel_case_filter-$PROJECT_VERSION-win64.zip
have_zip() { [ -f "$zip" ] || fail "no $zip: run the check package.zip.build first"; }

case $1 in
build)
    rm -rf "$out"
    cpack -G ZIP --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >"$scratch/log" 2>&1 ||
        fail "cpack: $(cat "$scratch/log")"
    have_zip
    echo "$zip"
    ;;
listing)
    need unzip unzip
    have_zip
    listing=$(unzip -Z1 "$zip" | tr '\n' ' ')
    [ "$listing" = "LICENSE README.txt bin/ bin/vowel_case_filter.exe " ] ||
        fail "the zip holds, in this order: $listing"
    unzip -q "$zip" -d "$scratch/zip"
    # The text files have CR LF line ends, and say what the sources say.
    for text in LICENSE README.txt; do
        # Every line, an empty one too, ends in CR LF.
        ! grep -qE $'(^|[^\r])$' "$scratch/zip/$text" || fail "$text has lines not ended by CR LF"
    done
    cmp <(tr -d '\r' <"$scratch/zip/LICENSE") "$SOURCE_DIR/LICENSE" || fail "LICENSE differs"
    grep -q "^vowel_case_filter $PROJECT_VERSION for 64-bit Windows" "$scratch/zip/README.txt" ||
        fail "README.txt names another version: $(head -n 1 "$scratch/zip/README.txt")"
    echo "$listing"
    ;;
runs)
    need unzip unzip
    have_zip
    unzip -q "$zip" -d "$scratch/zip"
    # Files, not pipes, around wine: the services it starts would hold a pipe open.
    printf 'Hello, World!\n' >"$scratch/in"
    # shellcheck disable=SC2086 # the emulator is a command line of its own
    $EMULATOR "$scratch/zip/bin/vowel_case_filter.exe" <"$scratch/in" >"$scratch/out"
    [ "$(cat "$scratch/out")" = $'HEllO, WOrld!\r' ] ||
        fail "the zipped program printed: $(od -c "$scratch/out")"
    echo "the zipped program prints HEllO, WOrld! with a CR LF"
    ;;
pe_flags)
    need x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64
    have_zip
    unzip -q "$zip" -d "$scratch/zip"
    for exe in "$FILTER" "$scratch/zip/bin/vowel_case_filter.exe"; do
        pe=$(x86_64-w64-mingw32-objdump -p "$exe")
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
*) fail "unknown check $1" ;;
esac
