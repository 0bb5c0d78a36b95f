# Builds release artefacts twice, from two clean clones of the commit checked out, with the
# presets that the developers' page names, and fails on any difference between them:
#   reproducible.sh linux|windows|source|linux-<arch> <GNU triple of its cross compiler>
# The second build varies what one machine can vary: the path and its length, the file system
# (tmpfs where there is one), the umask, the time zone, the locale, the clock, the number of
# jobs, the user (when run as root), and SOURCE_DATE_EPOCH, which the first build sets and the
# second leaves unset.
. "$(dirname "$0")/lib.sh"
what=$1
need git git
need faketime faketime
# A target whose cross compiler is not installed is not built here, so there is nothing to compare.
compiler=
[ "$what" != windows ] || compiler=x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix
[[ $what != linux-* ]] || compiler=$2-g++:g++-$2
[ -z "$compiler" ] || command -v "${compiler%%:*}" >/dev/null ||
    skip "$what is not built here: its compiler ${compiler%%:*} (package ${compiler#*:}) is not installed"
[ "$what" != windows ] || need unzip unzip
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
[ -z "$(git -C "$SOURCE_DIR" status --porcelain --untracked-files=no)" ] ||
    echo "note: what is compared is the last commit, without the uncommitted changes"
builder=$(dirname "$0")/reproducible_build.sh

a=$scratch/a
git clone -q "$SOURCE_DIR" "$a"
epoch=$(git -C "$a" log -1 --format=%ct)
(umask 022 && env TZ=UTC LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH="$epoch" CMAKE_BUILD_PARALLEL_LEVEL=2 \
    bash "$builder" "$what" "$a") || fail "the first build failed"

base=$scratch
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=$(mktemp -d /dev/shm/vowel_case_filter_check.XXXXXX)
    trap 'rm -rf "$scratch" "$base"' EXIT
fi
b=$base/a/much/longer/path/to/the/second/clone
git clone -q "$SOURCE_DIR" "$b"
# The second build's user may not be able to read the source tree (a clone in root's home, mode
# 0700): it runs a copy of the builder.
cp "$builder" "$base/build.sh"
user=()
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    chown -R nobody:nogroup "$base"
    user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$base")
fi
(umask 002 && "${user[@]}" env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati LC_ALL=POSIX \
    CMAKE_BUILD_PARALLEL_LEVEL=16 faketime -f +9d bash "$base/build.sh" "$what" "$b") ||
    fail "the second build failed"

differ=0
while read -r artefact; do
    if cmp -s "$a/$artefact" "$b/$artefact"; then
        echo "same: $(sha256sum "$a/$artefact" | cut -d' ' -f1)  $artefact"
    else
        differ=1
        echo "DIFFERENT: $artefact"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$a/$artefact" "$b/$artefact" | head -n 200 || true
        fi
    fi
done <"$a/artefacts"
cmp -s "$a/artefacts" "$b/artefacts" || fail "the two builds made different artefacts"
[ "$differ" = 0 ] || fail "the two builds differ"

if [ "$what" = source ]; then
    # The archive builds and passes its tests with the README's command, outside git and, where
    # a network namespace can be made, offline.
    mkdir "$scratch/unpacked"
    tar -xzf "$a/$(head -n 1 "$a/artefacts")" -C "$scratch/unpacked"
    tree=$(echo "$scratch"/unpacked/vowel-case-filter-*)
    offline=()
    unshare -rn true 2>/dev/null && offline=(unshare -rn)
    (cd "$tree" && "${offline[@]}" cmake --workflow --preset dev >"$scratch/unpacked.log" 2>&1) ||
        fail "the source archive does not build and test: $(tail -n 40 "$scratch/unpacked.log")"
    echo "the source archive builds and passes its tests${offline:+, offline}"
fi
