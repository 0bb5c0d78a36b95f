# The README and the developers' page on a fresh machine, as their readers run them:
#   fresh_machine.sh <Debian release's codename>
# Makes a minimal, fully updated root of that Debian release as a release's root is made
# (release.py root, with mmdebstrap), and sets apt there to the archive that apt on this machine
# uses, with an ordinary user, developer, and Debian's own settings. Each
# reader then runs, in a root of their own laid over it, the command blocks of the pages that they
# read, in order, as written: each install line as root, and every other command as the user, in
# a login shell, with Debian's PATH and the user's own HOME. The readers are:
#   - a developer: the README's Testing the build, whose install line has git, then every block
#     of HACKING.md, in the user's own clone of the commit, in a folder whose name has a space;
#   - each section of the README with commands (From source), alone, on the unpacked source
#     archive, as a user who downloaded it and has nothing else.
# Blocks that come right after a line "<!-- example: ... -->" are examples and are not run. Every
# check that the workflows run must find its tools: a tool that an install line lacks fails.
# Apt's packages come from a cache of the check's own for each release, in the build folder's
# cache, which keeps what was fetched for the next run and shares no lock with this machine's
# apt. It takes minutes and a few GB under the build directory, all removed at the end.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
native_only "making a root of this machine's own architecture"
release=${1:?usage: fresh_machine.sh <Debian codename>}
[ "$(id -u)" = 0 ] || skip "making and entering the readers' roots needs root"
need mmdebstrap
need unshare
need git
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
commit=$(git -C "$SOURCE_DIR" rev-parse HEAD)
[ -z "$(git -C "$SOURCE_DIR" status --porcelain --untracked-files=no)" ] ||
    echo "note: what is run is the pages of the last commit, without the uncommitted changes"

# The Debian archive and the security archive, as apt on this machine reads its sources, one
# "<URI> <suite>" a line; the same archives hold the other releases.
sources() {
    apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' | sort -u
}
# shellcheck source=/dev/null # the machine's own, which sets VERSION_CODENAME
host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(sources | awk -v suite="$host" '$2 == suite { print $1; exit }')
security=$(sources | awk -v suite="$host-security" '$2 == suite { print $1; exit }')
[ -n "$mirror" ] || skip "apt on this machine has no source for its own release, $host"

# The check's own cache of this release's packages; this machine's, where it is of the same
# release, is linked in, as the same files, which apt checks against the archive's lists.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vowel_case_filter/apt/$release
mkdir -p "$cache/partial"
if [ "$release" = "$host" ]; then
    find /var/cache/apt/archives -maxdepth 1 -name '*.deb' -exec cp -ln -t "$cache" {} + 2>/dev/null || true
fi

work=$BUILD_DIR/fresh-$release
base=$work/base
# However the check ends: every process left in a root is ended, then the roots are removed.
# Their mounts live in mount namespaces of their own, which end with their last process.
remove_roots() {
    local pid
    for pid in /proc/[0-9]*; do
        case $(readlink "$pid/root" 2>/dev/null) in
        "$work"/*) kill -9 "${pid#/proc/}" 2>/dev/null || true ;;
        esac
    done
    rm -rf --one-file-system "$work"
}
trap 'remove_roots; rm -rf "$scratch"' EXIT
remove_roots
mkdir -p "$work"
started=$(date +%s)

# A minimal root of the release, made as a release's root is made (release.py root), and copied.
echo "a minimal root of $release, made by release.py root"
minbase=$("$SOURCE_DIR/release/release.py" root make --suite "$release" --variant minbase 2>"$scratch/root.log") ||
    fail "release.py root: $(tail -n 20 "$scratch/root.log")"
cp -a "$minbase" "$base"
{
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    [ -z "$security" ] || echo "deb $security $release-security main"
} >"$base/etc/apt/sources.list"
# A person answers apt's question with yes. dpkg skips its sync of every file it unpacks, as in
# Debian's own build roots: the packages are the same, and a root that is thrown away needs none.
echo 'APT::Get::Assume-Yes "true";' >"$base/etc/apt/apt.conf.d/90yes"
echo 'force-unsafe-io' >"$base/etc/dpkg/dpkg.cfg.d/unsafe-io"
cp /etc/resolv.conf "$base/etc/resolv.conf" 2>/dev/null || true
# The base: up to date, with an ordinary user as Debian's adduser makes one, and what each reader
# has of the program's source: the commit, to clone as one clones it from its home, and the
# source archive, as one downloads it.
unshare -m --propagation private bash -c '
    set -e
    mount --bind "$2" "$1/var/cache/apt/archives"
    mount -t proc proc "$1/proc"
    exec chroot "$1" sh -c "export DEBIAN_FRONTEND=noninteractive && apt-get update -q && apt-get upgrade -q &&
        useradd --create-home --shell /bin/bash developer"
' sh "$base" "$cache" >"$scratch/setup.log" 2>&1 || fail "setting up the root: $(tail -n 20 "$scratch/setup.log")"
git -C "$SOURCE_DIR" bundle create "$base/home/developer/vowel_case_filter.bundle" HEAD 2>/dev/null ||
    fail "git cannot bundle the commit"
(cd "$SOURCE_DIR" && release/release.py archive "$base/home/developer/$PACKAGE-$PROJECT_VERSION.tar.gz") ||
    fail "no source archive"
chown -R --reference="$base/home/developer/.profile" "$base/home/developer"
developer=$(stat -c %u "$base/home/developer/.profile")
echo "$release: libc6 $(chroot "$base" dpkg-query -W -f='${Version}' libc6), commit ${commit:0:7}, $(($(date +%s) - started)) s to make"

# The readers' commands: the blocks of the README, section by section, and of HACKING.md, a command
# a line (a line ending in a backslash goes on on the next one), each as "<section> <page>:<line
# number> <command>", where the section is its heading's words joined by hyphens, skipping the
# examples.
commands() {
    awk -v page="$1" '
        /^##+ / { section = tolower($0); sub(/^#+ /, "", section); gsub(/[^a-z0-9]+/, "-", section) }
        /^<!-- example/ { example = 1; next }
        /^```sh$/ { inside = 1; skipping = example; example = 0; next }
        /^```$/ { inside = 0; next }
        !inside { if ($0 != "") example = 0; next }
        skipping { next }
        { if (command == "") { start = NR; command = $0 } else command = command " " $0
          if (sub(/\\$/, "", command)) next
          print section, page ":" start " " command; command = "" }
    ' <(git -C "$SOURCE_DIR" show "$commit:$1")
}
commands README.md >"$scratch/readme"
grep -q . "$scratch/readme" || fail "no commands in the README"
readers=developer
{ sed -n 's/^testing-the-build //p' "$scratch/readme" && commands HACKING.md | cut -d' ' -f2-; } >"$scratch/developer.commands"
grep -q '^README.md:' "$scratch/developer.commands" || fail "the README has no Testing the build section with commands"
while read -r section; do
    readers+=" $section"
    sed -n "s/^$section //p" "$scratch/readme" >"$scratch/$section.commands"
done < <(cut -d' ' -f1 "$scratch/readme" | awk '!seen[$0]++')

cat >"$base/run-pages" <<'EOF'
#!/bin/bash
# Runs in a reader's root: the commands of a reader's pages, in order, each install line as root
# and every other command as the user developer, in a login shell, in the program's source: for
# the developer, the user's own clone, made once git is installed, in a folder whose name has a
# space, as any path may; for the others, the unpacked source archive.
set -uo pipefail
reader=$1 commit=$2 archive=$3
export DEBIAN_FRONTEND=noninteractive HOME=/root
cd /home/developer || exit 1
source=/home/developer/$archive
[ "$reader" != developer ] || source="/home/developer/vowel case filter"
begun=$(date +%s)
while read -r number command; do
    echo "$reader: $number: $command"
    started=$(date +%s)
    case $command in
    apt-get* | "apt "*)
        run=(bash -o pipefail -c "$command") ;;
    *)
        if [ ! -d "$source" ]; then
            if [ "$reader" = developer ]; then
                runuser -u developer -- git -c advice.detachedHead=false -c init.defaultBranch=main clone -q \
                    vowel_case_filter.bundle "$source" >/command.log 2>&1 &&
                    runuser -u developer -- git -C "$source" checkout -q --detach "$commit" >>/command.log 2>&1 ||
                    { echo "FAILED: the user cannot clone the commit (is git installed?): $(cat /command.log)"; exit 1; }
            else
                runuser -u developer -- tar -xzf "$archive.tar.gz" >/command.log 2>&1 ||
                    { echo "FAILED: the user cannot unpack the source archive: $(cat /command.log)"; exit 1; }
            fi
        fi
        run=(runuser -l developer -c "set -o pipefail && export VOWEL_CASE_FILTER_REQUIRE_TOOLS=1 && cd '$source' && $command") ;;
    esac
    (cd "$source" 2>/dev/null; "${run[@]}") </dev/null >/command.log 2>&1 || {
        echo "FAILED: $reader: $number: $command"
        # What each failing check said (its own FAILED or SKIPPED line, a GoogleTest failure, and
        # CMake's errors), which a long test run's last lines leave out, then those last lines.
        grep -E -A12 '^(FAILED|SKIPPED): |^CMake Error|^error(\[[a-z-]+\])?: |: Failure$' /command.log | sed -n 1,200p
        echo "--- the last lines of the output:"
        tail -n 30 /command.log
        exit 1
    }
    echo "  ok, $(($(date +%s) - started)) s"
done
echo "$reader: every command ran, in $(($(date +%s) - begun)) s"
EOF
chmod +x "$base/run-pages"

# Each reader in a root of their own, laid over the base, with a cache of their own over the
# release's; all at once.
mkdir -p "$base/readers"
for reader in $readers; do cp "$scratch/$reader.commands" "$base/readers/"; done
for reader in $readers; do
    r=$work/$reader
    mkdir -p "$r/upper" "$r/work" "$r/root" "$r/cache-upper" "$r/cache-work"
    unshare -m --propagation private bash -c '
        set -e
        r=$1 base=$2 cache=$3
        mount -t overlay overlay -o "lowerdir=$base,upperdir=$r/upper,workdir=$r/work" "$r/root"
        mount -t overlay overlay -o "lowerdir=$cache,upperdir=$r/cache-upper,workdir=$r/cache-work" "$r/root/var/cache/apt/archives"
        mount -t proc proc "$r/root/proc"
        mount --rbind /dev "$r/root/dev"
        mount --rbind /sys "$r/root/sys"
        mount -t tmpfs tmpfs "$r/root/tmp"
        # A root of its own rather than a chroot, in which an ordinary user can make namespaces,
        # as on a machine of its own.
        cd "$r/root" && mkdir -p .old-root && pivot_root . .old-root && cd / && umount -l /.old-root
        exec /run-pages "${@:4}" </"/readers/$4.commands"
    ' sh "$r" "$base" "$cache" "$reader" "$commit" "$PACKAGE-$PROJECT_VERSION" >"$scratch/$reader.log" 2>&1 &
    echo "$!" >"$scratch/$reader.pid"
done
failed=
for reader in $readers; do
    wait "$(cat "$scratch/$reader.pid")" || failed+=" $reader"
done
for reader in $readers; do
    echo "--- $reader"
    cat "$scratch/$reader.log"
    # What a reader fetched goes into the cache, for the next run.
    find "$work/$reader/cache-upper" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache" {} + 2>/dev/null || true
    # The user's commands ran as the user: all that they left in the user's home is the user's.
    home=$work/$reader/upper/home/developer
    [ -n "$(find "$home" -user "$developer" -print -quit 2>/dev/null)" ] ||
        { echo "FAILED: $reader: the user made nothing in their home"; failed+=" $reader"; }
    others=$(find "$home" ! -user "$developer" -printf 'uid %U: %p\n' 2>/dev/null | sed -n 1,5p)
    [ -z "$others" ] || { echo "FAILED: $reader: the user's home holds files of another user: $others"; failed+=" $reader"; }
done
echo "$release: $(du -sh --one-file-system "$work" | cut -f1) on disk, $(($(date +%s) - started)) s"
[ -z "$failed" ] || fail "a page does not work on a fresh Debian $release, for:$failed (see above)"
echo "every command of the README and HACKING.md ran on a fresh Debian $release, as its readers run it"
