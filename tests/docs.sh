# The README, the developers' page and the manual page say what holds:
#   docs.sh readme_example|readme_blocks|install_lines|tools_table|man_page|
#           man_examples|install|googletest_missing|tidy_missing|cross_compiler_missing
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
readme=$SOURCE_DIR/README.md
page=$BUILD_DIR/vowel_case_filter.1 # made from man/vowel_case_filter.1.in

case $1 in
readme_example)
    # The README's command that pipes into the program it built, run against this build's
    # program, prints the text block that follows it.
    command=$(awk '/^```sh$/ {inside = 1; next} /^```$/ {inside = 0} inside && / [|] build\/[a-z]*\/vowel_case_filter$/' "$readme")
    [ "$(wc -l <<<"$command")" = 1 ] && [ -n "$command" ] || fail "not one example command in the README: $command"
    # (awk -v would read the command's backslashes as escapes; the environment passes it as it is.)
    promised=$(command=$command awk '$0 == ENVIRON["command"] {found = 1} found && /^```text$/ {inside = 1; next}
        inside && /^```$/ {exit} inside' "$readme")
    [ -n "$promised" ] || fail "the README shows no output after '$command'"
    input=${command% | build/*/vowel_case_filter}
    got=$(eval "$input" | filter)
    [ "$got" = "$promised" ] || fail "'$command' printed '$got', the README says '$promised'"
    echo "$command -> $got"
    # The README's first example, with the program installed, prints the text block after it.
    example=$(awk '/^```sh$/ {inside = 1; next} /^```$/ {exit} inside' "$readme")
    said=$(awk '/^```sh$/ && !seen {seen = 1; next} seen && /^```text$/ {inside = 1; next}
        inside && /^```$/ {exit} inside' "$readme")
    [ -n "$said" ] || fail "the README's first example is followed by no text block: $example"
    program_on_path
    got=$(eval "$example")
    [ "$got" = "$said" ] || fail "'$example' printed '$got', the README says '$said'"
    echo "$example -> $got"
    ;;
file_names)
    # Every file of a release that the pages name, by its name or by a pattern of it
    # (<version>, <architecture>, <machine>), is one that a release holds: the list of targets
    # gives each target's package, tarball and RPM, as a release names them.
    released=$(artefact_names
        echo "$PACKAGE-$PROJECT_VERSION.tar.gz"
        echo "$PACKAGE-$PROJECT_VERSION.buildinfo"
        echo "glibc-source_<version>.tar")
    # Each name, in the prose or in a command, of a file of one of a release's kinds.
    named=$(cat "$readme" "$SOURCE_DIR/HACKING.md" | grep -o '[][A-Za-z0-9_<>.+*-]*\.\(deb\|rpm\|tar\.gz\|tar\|zip\|buildinfo\)\b' |
        grep -v '^[.*]' | grep '[-_]' | sort -u)
    [ -n "$named" ] || fail "the pages name no file of a release"
    for name in $named; do
        # A pattern: its placeholders stand for any name's part; a shell glob, for what it matches.
        pattern=$(sed 's/[.[\^$]/\\&/g; s/<version>/'"$PROJECT_VERSION"'/g; s/<[a-z]*>/[^_]*/g; s/\*/.*/g' <<<"$name")
        grep -qx -- "$pattern" <<<"$released" || grep -qxF -- "$name" <<<"$released" ||
            fail "the pages name $name, which no release holds"
    done
    echo "the pages name $(wc -w <<<"$named") files of a release, each one that a release holds"
    ;;
readme_blocks)
    # Each section that the README and the developers' page point to is there, with what it
    # promises.
    hacking=$SOURCE_DIR/HACKING.md
    section() { sed -n "/^## $2\$/,/^## /p" "$1"; }
    # Each link of the README into HACKING.md names a heading there, by the anchor that its text
    # gives (lower case, spaces as hyphens, punctuation dropped).
    anchors=$(sed -n 's/^#\{1,6\} //p' "$hacking" | tr '[:upper:]' '[:lower:]' | tr ' ' '-' | tr -cd 'a-z0-9_\n-')
    links=$(tr '\n' ' ' <"$readme" | grep -o '](HACKING\.md#[^)]*)' | sed 's/^](HACKING\.md#//; s/)$//')
    [ -n "$links" ] || fail "the README has no link into HACKING.md"
    for link in $links; do
        grep -qx -- "$link" <<<"$anchors" || fail "the README links to HACKING.md#$link, which no heading gives"
    done
    # Each section of HACKING.md that a shipped README names, as 'HACKING.md says ("<heading>")', is one.
    for template in "$SOURCE_DIR"/packaging/README-*.txt.in; do
        while read -r heading; do
            grep -qx "## $heading" "$hacking" || fail "$(basename "$template") points to HACKING.md's \"$heading\", which is no section"
        done < <(tr '\n' ' ' <"$template" | grep -o 'HACKING\.md says ("[^"]*")' | sed 's/^HACKING\.md says ("//; s/")$//' || true)
    done
    # The table of workflows names each workflow preset, as CMake lists them, and no other; the
    # cross targets' as linux-<architecture>.
    table=$(sed -n '/^| Workflow | /,/^$/p' "$hacking" | sed -n 's/^| \(`[^|]*\) |.*/\1/p' | tr -d '`' | tr ',' '\n' |
        sed 's/^ *//; s/ *$//' | sort -u)
    presets=$(cd "$SOURCE_DIR" && cmake --list-presets=workflow | sed -n 's/^  "\([^"]*\)".*/\1/p' |
        sed 's/^linux-.*/linux-<architecture>/' | sort -u)
    [ -n "$presets" ] || fail "cmake lists no workflow presets"
    wrong=$(comm -3 <(echo "$presets") <(echo "$table") | sed 's/^\t/  in the table, not a workflow preset: /; /^  in/!s/^/  a workflow preset, not in the table: /')
    [ -z "$wrong" ] || fail "HACKING.md's table of workflows is not the workflow presets:
$wrong"
    # The layout names every top-level folder of the sources (the tracked files, in a clone; what
    # a build or a release writes is none), and only folders that exist.
    layout=$(section "$hacking" Layout)
    if git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1; then
        folders=$(git -C "$SOURCE_DIR" ls-files | sed -n 's|^\([^/]*\)/.*|\1|p' | sort -u)
    else
        folders=$(cd "$SOURCE_DIR" && find . -mindepth 1 -maxdepth 1 -type d ! -name build -printf '%f\n')
    fi
    for name in $folders; do
        grep -q "^- \`$name/\`" <<<"$layout" || fail "the Layout section lacks $name/"
    done
    while read -r name; do
        [ -e "$SOURCE_DIR/$name" ] || fail "the Layout section names $name, which is not there"
    done < <(sed -n 's/^- `\([^`]*\)`.*/\1/p' <<<"$layout")
    # Every file that the page's tables point to, in their last column, is there (a pattern, for
    # what it matches).
    paths=$(sed -n 's/.*| \([^|]*\) |$/\1/p' "$hacking" | grep -o '`[A-Za-z0-9_.*/-]*/[A-Za-z0-9_.*-]*`' | tr -d '`' | sort -u)
    [ "$(wc -l <<<"$paths")" -gt 10 ] || fail "the page's tables point to no files: $paths"
    for path in $paths; do
        compgen -G "$SOURCE_DIR/$path" >/dev/null || fail "HACKING.md points to $path, which is not there"
    done
    echo "all sections and tables present"
    ;;
install_lines)
    # The install lines of README.md and HACKING.md, as written: every package that they name, but
    # the program's own, is one of cmake/tools.txt or a target's cross compiler, and every package of the table, and
    # every target's cross compiler, is named by one, or says in the table what brings it.
    cross=$(targets --cross triple | sed 's/^/g++-/')
    named=$(cat "$readme" "$SOURCE_DIR/HACKING.md" |
        awk '/^ *```sh$/ {inside = 1; next} /^ *```$/ {inside = 0} inside' |
        grep -o 'apt-get install [^;&|]*' | sed 's/^apt-get install //' | tr ' ' '\n' | grep -v '^-\|^$' | grep -vx "$PACKAGE" | sort -u)
    [ -n "$named" ] || fail "no install lines in the pages"
    table=$(tools_rows | cut -d' ' -f2 | sort -u)
    for package in $named; do
        grep -qx -- "$package" <<<"$table" || grep -qx -- "$package" <<<"$cross" ||
            fail "an install line names $package, which neither cmake/tools.txt nor the list of targets has"
    done
    while read -r tool package brought; do
        case $brought in
        essential) continue ;;
        ?*) package=$brought ;;
        esac
        grep -qx -- "$package" <<<"$named" || fail "no install line of the pages installs $package, for $tool"
    done < <(tools_rows)
    for package in $cross; do
        grep -qx -- "$package" <<<"$named" || fail "no install line of the pages installs $package, a target's compiler"
    done
    echo "the install lines name the $(wc -w <<<"$named") packages of the table and the targets"
    ;;
tools_table)
    # The reader of cmake/tools.txt (cmake/tools.cmake) gives each tool the package of its row, as
    # read here field by field, in its configure messages and to the checks; it refuses a row
    # that is not a tool and a package; and a tool is present exactly when it is there.
    rows=0
    while read -r tool package _; do
        rows=$((rows + 1))
        [ "$(tool_package "$tool")" = "$package" ] || fail "the checks give $tool the package $(tool_package "$tool"), not $package"
        printf 'include("%s/cmake/tools.cmake")\nvowel_case_filter_install_hint(hint "%s")\nmessage("${hint}")\n' \
            "$SOURCE_DIR" "$tool" >"$scratch/hint.cmake"
        hint=$(cmake -P "$scratch/hint.cmake" 2>&1)
        [ "$hint" = "install it with: apt-get install $package" ] || fail "cmake/tools.cmake says, for $tool: $hint"
    done < <(grep -v '^#' "$tools_table" | grep .)
    [ "$rows" -gt 10 ] || fail "the table has $rows rows"
    [ "$(tools_rows | wc -l)" = "$rows" ] || fail "the reader gives $(tools_rows | wc -l) rows of the table's $rows"
    mkdir "$scratch/table"
    cp "$SOURCE_DIR/cmake/tools.cmake" "$SOURCE_DIR/cmake/targets.cmake" "$scratch/table/"
    { cat "$tools_table" && echo "a-tool-without-its-package"; } >"$scratch/table/tools.txt"
    ! cmake -P "$scratch/table/tools.cmake" >"$scratch/log" 2>&1 || fail "the reader took a row without a package"
    grep -q 'not <tool> <package>.*a-tool-without-its-package' <(tr -s ' \n' ' ' <"$scratch/log") ||
        fail "the reader says of a row without a package: $(cat "$scratch/log")"
    ! tool_package no-such-tool >/dev/null || fail "tools.sh gives a package for a tool that the table lacks"
    tool_present sh && tool_present /etc/passwd && tool_present pkg:dpkg || fail "tools.sh does not find what is there"
    ! tool_present no-such-tool && ! tool_present /no/such/file && ! tool_present pkg:no-such-package ||
        fail "tools.sh finds what is not there"
    echo "the $rows rows of cmake/tools.txt, as both readers read them"
    ;;
man_page)
    need groff
    need lexgrog
    warnings=$(LC_ALL=C.UTF-8 groff -ww -z -mandoc "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    # whatis and apropos cut the NAME line; the vowels must come before the cut.
    whatis=$(lexgrog "$page")
    grep -q '"vowel_case_filter - swap the case of ASCII vowels' <<<"$whatis" || fail "whatis: $whatis"
    rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    header=$(head -n 1 <<<"$rendered")
    grep -q '^VOWEL_CASE_FILTER(1) *General Commands Manual' <<<"$header" || fail "header: $header"
    footer=$(tail -n 1 <<<"$rendered")
    grep -q "^vowel_case_filter $PROJECT_VERSION " <<<"$footer" || fail "footer: $footer"
    grep -q '^CAVEATS$' <<<"$rendered" || fail "no CAVEATS section"
    echo "$header"
    ;;
man_examples)
    # Each example of the manual page does what the page says, run as written in a scratch
    # directory, with its input from /dev/null, so that one that reads the terminal instead of
    # what it names ends at once with nothing.
    examples=$(sed -n '/^\.SH EXAMPLES$/,/^\.SH /p' "$page" | sed -n 's/^\$ //p' | sed 's/\\(aq/'"'"'/g; s/\\e/\\/g; s/\\-/-/g')
    [ "$(wc -l <<<"$examples")" = 3 ] || fail "the manual page's examples are now: $examples"
    program_on_path
    cd "$scratch" || fail "no scratch folder"
    run() { timeout 10 sh -c "$1" </dev/null; }
    # The first prints the lines after it in the page.
    first=$(sed -n 1p <<<"$examples")
    promised=$(sed -n '/^\.SH EXAMPLES$/,/^\.EE$/p' "$page" | sed -n '/^\$ /,/^\.EE$/p' | sed '1d;$d')
    got=$(run "$first") || fail "'$first' failed"
    [ "$got" = "$promised" ] || fail "'$first' printed '$got', the page says '$promised'"
    # The second shows each line of a growing log as it is written, before the input ends.
    follow=$(sed -n 2p <<<"$examples")
    [[ $follow == *"| vowel_case_filter" ]] || fail "the second example is now: $follow"
    printf 'an old line\n' >log
    mkfifo shown
    # timeout runs the pipeline in a process group of its own, which it ends when it is ended.
    timeout 10 sh -c "$follow" </dev/null >shown &
    following=$!
    exec 3<shown
    read -r -t 5 line <&3 && [ "$line" = 'An Old lInE' ] || fail "'$follow' showed '${line:-}'"
    printf 'a new line\n' >>log
    read -r -t 5 line <&3 || fail "'$follow' showed nothing of a line added to the log"
    [ "$line" = 'A nEw lInE' ] || fail "'$follow' showed '$line'"
    kill "$following"
    exec 3<&-
    # The third converts a file into another.
    convert=$(sed -n 3p <<<"$examples")
    printf 'Some notes: aeiou AEIOU\n' >notes.txt
    run "$convert" || fail "'$convert' failed"
    [ "$(cat swapped.txt)" = 'SOmE nOtEs: AEIOU aeiou' ] ||
        fail "'$convert' wrote: $(cat swapped.txt)"
    echo "the three examples do what the page says"
    ;;
install)
    # The README's install and uninstall commands, as written, with HOME in a scratch directory.
    # Between the two, the build folder's install manifest is written again with paths outside
    # the prefix, as cpack writes it with the package's: the uninstall removes what the install
    # put under the prefix, and nothing else.
    native_only "installing and running the program"
    commands=$(sed -n '/^## Install$/,/^## /p' "$readme")
    install=$(grep '^cmake --install build/[a-z]* ' <<<"$commands") || fail "no install command"
    build=${install#cmake --install }
    build=${build%% *}
    # The block of commands after the install's, which removes what it installed.
    uninstall=$(awk '/^```sh$/ {block = ""; inside = 1; next} /^```$/ {if (block ~ /rm -f/) print block; inside = 0} inside {block = block $0 "\n"}' <<<"$commands")
    [ -n "$uninstall" ] || fail "no uninstall commands"
    # The user's own folders, which the uninstall must leave, as they were before the install.
    mkdir -p "$scratch/home/.local/bin" "$scratch/home/.local/share/man/man1"
    echo 'another program' >"$scratch/home/.local/bin/another"
    before=$(cd "$scratch/home" && find . | sort)
    # The README's commands run from the top of the source tree, on the build they name; this
    # build, hardened as that one is, stands in for it.
    mkdir -p "$scratch/tree/build"
    ln -s "$BUILD_DIR" "$scratch/tree/$build"
    (cd "$scratch/tree" && HOME=$scratch/home && export HOME && eval "$install") >/dev/null ||
        fail "$install failed"
    bin=$scratch/home/.local/bin/vowel_case_filter
    [ -x "$bin" ] || fail "no program in ~/.local/bin"
    [ -f "$scratch/home/.local/share/man/man1/vowel_case_filter.1.gz" ] || fail "no manual page"
    greets "$bin" "the installed program"
    if command -v readelf >/dev/null; then
        sections=$(readelf -SW "$bin")
        ! grep -q '\.symtab' <<<"$sections" || fail "the installed program is not stripped"
    fi
    # What a package's staging wrote: the same names, elsewhere, listed in a manifest of the
    # build folder.
    outside=$scratch/outside
    mkdir -p "$outside"
    (cd "$scratch/home/.local" && find . -type f) | while read -r file; do
        mkdir -p "$(dirname "$outside/$file")"
        echo planted >"$outside/$file"
        echo "$outside/${file#./}"
    done >"$scratch/manifest"
    rm "$scratch/tree/$build"
    mkdir "$scratch/tree/$build"
    cp "$scratch/manifest" "$scratch/tree/$build/install_manifest.txt"
    (cd "$scratch/tree" && HOME=$scratch/home && export HOME && eval "$uninstall") ||
        fail "the uninstall commands failed"
    # What is left is what was there before, and empty folders that the install made.
    left=$(cd "$scratch/home" && find . | sort | comm -13 <(echo "$before") - | while read -r path; do
        [ -d "$scratch/home/$path" ] && [ -z "$(ls -A "$scratch/home/$path")" ] || echo "$path"
    done)
    [ -z "$left" ] || fail "left after uninstalling: $left"
    gone=$(cd "$scratch/home" && find . | sort | comm -23 <(echo "$before") -)
    [ -z "$gone" ] || fail "the uninstall removed what was there before the install: $gone"
    [ ! -e "$scratch/home/.local/share/doc/$PACKAGE" ] || fail "the uninstall left the program's folder of documentation"
    while read -r file; do
        [ -f "$file" ] || fail "the uninstall removed $file, outside the prefix"
    done <"$scratch/manifest"
    echo "installed, ran, uninstalled: nothing left, and nothing outside the prefix touched"
    ;;
googletest_missing)
    # Without GoogleTest, configuring the developers' build, with its tests, stops and names the
    # package; the build of the program alone, as users configure it, needs none.
    if cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/tests" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DVOWEL_CASE_FILTER_DEVELOPER_MODE=ON >"$scratch/log" 2>&1; then
        fail "configuring the tests without GoogleTest succeeded"
    fi
    tr -s ' \n' ' ' <"$scratch/log" | grep -q 'apt-get install libgtest-dev' &&
        grep -q -- '--preset user' "$scratch/log" || fail "the message names no package: $(cat "$scratch/log")"
    cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/program" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        >"$scratch/log" 2>&1 || fail "the program alone: $(cat "$scratch/log")"
    echo "stops and names libgtest-dev; the program alone configures without it"
    ;;
cross_compiler_missing)
    # Configuring a cross build whose compiler is missing stops with one error, which names the
    # package: the compiler, where it is installed, is hidden in a mount namespace by a file that
    # cannot be run. For a Linux target, and for Windows.
    native_only "configuring a cross build from this machine"
    need unshare
    read -r arch triple < <(targets --cross arch triple)
    [ -n "$triple" ] || fail "the list of targets gives no cross target's triple"
    touch "$scratch/hidden"
    for target in "$arch:$triple:g++-$triple:-DVOWEL_CASE_FILTER_TARGET=$arch:linux-cross" \
        "windows:$(windows_triple):g++-mingw-w64-x86-64-posix::mingw-w64-x86_64"; do
        IFS=: read -r name prefix package define toolchain <<<"$target"
        suffix=
        [ "$name" != windows ] || suffix=-posix
        hiding=()
        if tool_present "$prefix-g++$suffix"; then
            unshare -rm true 2>/dev/null || skip "no user and mount namespace can be made here to hide a compiler in"
            hide=()
            for compiler in gcc g++; do hide+=("$(readlink -f "$(tool_path "$prefix-$compiler$suffix")")"); done
            hiding=(unshare -rm sh -c 'mount --bind "$1" "$2" && mount --bind "$1" "$3" && shift 3 && exec "$@"' sh
                "$scratch/hidden" "${hide[@]}")
        fi
        if "${hiding[@]}" cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/cross-$name" \
            --toolchain "$SOURCE_DIR/cmake/$toolchain.cmake" ${define:+"$define"} >"$scratch/log" 2>&1; then
            fail "configuring for $name without its compiler succeeded"
        fi
        tr -s ' \n' ' ' <"$scratch/log" | grep -q "install it with: apt-get install $package" ||
            fail "the message names no package: $(cat "$scratch/log")"
        [ "$(grep -c '^CMake Error' "$scratch/log")" = 1 ] || fail "more than the one error: $(cat "$scratch/log")"
        echo "$name: stops with one error, naming $package"
    done
    ;;
tidy_missing)
    # A build with static analysis whose clang-tidy is missing stops at configure, naming the
    # package, rather than failing every compile.
    if cmake -G "$GENERATOR" -S "$SOURCE_DIR" -B "$scratch/tidy" -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_CLANG_TIDY=clang-tidy-that-is-not-installed >"$scratch/log" 2>&1; then
        fail "configuring with a clang-tidy that is not there succeeded"
    fi
    tr -s ' \n' ' ' <"$scratch/log" | grep -q 'install it with: apt-get install clang-tidy' ||
        fail "the message names no package: $(cat "$scratch/log")"
    echo "stops and names clang-tidy"
    ;;
*) fail "unknown check $1" ;;
esac
