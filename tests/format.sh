# The sources are formatted as the repository's .clang-format says: format.sh
. "$(dirname "$0")/lib.sh"
need clang-format
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
cd "$SOURCE_DIR"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
echo "$(git ls-files '*.cpp' '*.hpp' | wc -l) files formatted as .clang-format says"
