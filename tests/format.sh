# The sources as the tree's own settings have them:
#   format.sh sources|shell
#   sources   the C++ sources are formatted as .clang-format says
#   shell     every shell script (*.sh, and what file(1) calls one) passes shellcheck, as
#             .shellcheckrc sets it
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
    need file
    mapfile -t scripts < <({ git ls-files '*.sh' && git ls-files -z | xargs -0 file --mime-type |
        sed -n 's/^\(.*\): *text\/x-shellscript$/\1/p'; } | sort -u)
    [ ${#scripts[@]} -gt 10 ] || fail "only ${#scripts[@]} shell scripts found: ${scripts[*]}"
    shellcheck "${scripts[@]}" || fail "shellcheck finds the points above"
    echo "${#scripts[@]} shell scripts pass shellcheck, as .shellcheckrc sets it"
    ;;
*) fail "unknown check $1" ;;
esac
