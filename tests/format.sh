# The sources as the tree's own settings have them:
#   format.sh sources|shell
#   sources   the C++ sources are formatted as .clang-format says
#   shell     every shell script (*.sh, and each file whose first line runs a shell) passes the
#             checks of shellcheck, as .shellcheckrc sets them
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
cd "$SOURCE_DIR" || fail "no source folder $SOURCE_DIR"
case ${1:?usage: format.sh sources|shell} in
sources)
    need clang-format
    git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
    echo "$(git ls-files '*.cpp' '*.hpp' | wc -l) files formatted as .clang-format says"
    ;;
shell)
    need shellcheck
    # A first line such as #!/bin/sh or #!/usr/bin/env bash.
    shell_script() { local line; IFS= read -r line <"$1" && [[ $line =~ ^\#!.*[/\ ](ba)?sh$ ]]; }
    mapfile -t scripts < <({
        git ls-files '*.sh'
        git ls-files | while IFS= read -r name; do [ ! -f "$name" ] || ! shell_script "$name" || echo "$name"; done
    } | sort -u)
    [ ${#scripts[@]} -gt 10 ] || fail "only ${#scripts[@]} shell scripts found: ${scripts[*]}"
    shellcheck "${scripts[@]}" || fail "shellcheck finds the points above"
    echo "${#scripts[@]} shell scripts pass shellcheck, as .shellcheckrc sets it"
    ;;
*) fail "unknown check $1" ;;
esac
