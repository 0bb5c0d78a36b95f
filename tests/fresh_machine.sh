# The README and the developers' page on a fresh machine: makes a minimal, fully updated Debian 12
# root with debootstrap, from the archive that apt on this machine uses, installs git there,
# clones the commit checked out, and runs the command blocks of README.md and then of HACKING.md
# in order, as written, as root in the clone, and then again, but for the install lines, as an
# ordinary user in a clone of its own. Blocks
# that come right after a line "<!-- example: ... -->" are examples and are not run. Every check
# that the workflows run must find its tools: a tool that an install line lacks fails.
#   fresh_machine.sh
# Takes minutes and a few GB under the build directory, all removed at the end.
. "$(dirname "$0")/lib.sh"
native_only "making a root of this machine's own architecture"
[ "$(id -u)" = 0 ] || skip "making a root with debootstrap needs root"
need debootstrap
need unshare
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"
git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || skip "$SOURCE_DIR is not a git checkout"
commit=$(git -C "$SOURCE_DIR" rev-parse HEAD)
[ -z "$(git -C "$SOURCE_DIR" status --porcelain --untracked-files=no)" ] ||
    echo "note: what is run is the pages of the last commit, without the uncommitted changes"

# The Debian archive and the security archive, as apt on this machine knows them (deb822 or
# one-line sources).
sources() {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i, $(i + 1); break } }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '/^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) print uri, $i } /^$/ { uri = "" }'
}
mirror=$(sources | awk '$2 == "bookworm" { print $1; exit }')
security=$(sources | awk '$2 == "bookworm-security" { print $1; exit }')
[ -n "$mirror" ] || skip "apt on this machine has no source for Debian 12 (bookworm)"

root=$BUILD_DIR/fresh-root
# However the check ends: every process left in the root is ended, then the root is removed.
# Its mounts live in a mount namespace of their own, which ends with its last process.
remove_root() {
    local pid
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" != "$root" ] || kill -9 "${pid#/proc/}" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}
trap 'remove_root; rm -rf "$scratch"' EXIT
remove_root
started=$(date +%s)

echo "debootstrap --variant=minbase bookworm from $mirror"
# The packages that this machine's apt has fetched are fetched no more: the same files, which apt
# checks against the archive's lists.
cache=/var/cache/apt/archives
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" \
    >"$scratch/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 20 "$scratch/debootstrap.log")"
{
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
# A person answers apt's question with yes.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90yes"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The blocks of the README and then of the developers' page, a command a line (a line ending in
# a backslash goes on on the next one), each as "<page>:<line number> <command>", skipping the
# examples.
for page in README.md HACKING.md; do
    awk -v page="$page" '
        /^<!-- example/ { example = 1; next }
        /^```sh$/ { inside = 1; skipping = example; example = 0; next }
        /^```$/ { inside = 0; next }
        !inside { if ($0 != "") example = 0; next }
        skipping { next }
        { if (command == "") { start = NR; command = $0 } else command = command " " $0
          if (sub(/\\$/, "", command)) next
          print page ":" start " " command; command = "" }
    ' <(git -C "$SOURCE_DIR" show "$commit:$page")
done >"$root/readme-commands"
grep -q '^README.md:' "$root/readme-commands" || fail "no commands in the README"

cat >"$root/run-readme" <<'EOF'
#!/bin/bash
# Runs in the fresh root: git, a clone in root's home, then the pages' commands in order.
set -uo pipefail
export DEBIAN_FRONTEND=noninteractive HOME=/root VOWEL_CASE_FILTER_REQUIRE_TOOLS=1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
(apt-get update -q && apt-get upgrade -q && apt-get install -q git) >/setup.log 2>&1 ||
    { tail -n 20 /setup.log; exit 1; }
git clone -q /source /root/vowel_case_filter && cd /root/vowel_case_filter &&
    git -c advice.detachedHead=false checkout -q "$1" || exit 1
echo "libc6 $(dpkg-query -W -f='${Version}' libc6), commit $(git rev-parse --short HEAD)"
# run_pages <who> [<command that runs a command as who>...]: the pages' commands, in order; for an
# ordinary user, all but the install lines, which are root's.
run_pages() {
    local who=$1 number command started
    shift
    while read -r number command; do
        case $who:$command in
        root:*) ;;
        *:apt-get* | *:"apt "* | *:*"apt-get install"*) continue ;;
        esac
        echo "as $who: $number: $command"
        started=$(date +%s)
        if ! "$@" bash -o pipefail -c "$command" </dev/null >/command.log 2>&1; then
            echo "FAILED: as $who: $number: $command"
            # What each failing check said (its own FAILED or SKIPPED line, and CMake's errors),
            # which a long test run's last lines leave out, then those last lines.
            grep -E -A12 '^(FAILED|SKIPPED): |^CMake Error' /command.log | head -n 200
            echo "--- the last lines of the output:"
            tail -n 30 /command.log
            exit 1
        fi
        echo "  ok, $(($(date +%s) - started)) s"
    done </readme-commands
}
run_pages root
# Then the developers' loop again, as an ordinary user in a clone of its own. The source, which
# root owns, is one that git may read for this user.
useradd -m developer && cd /home/developer || exit 1
as_developer() { setpriv --reuid=developer --regid=developer --init-groups env HOME=/home/developer "$@"; }
as_developer git config --global --add safe.directory /source/.git &&
    as_developer git clone -q /source vowel_case_filter &&
    cd vowel_case_filter && as_developer git -c advice.detachedHead=false checkout -q "$1" || exit 1
run_pages developer as_developer
EOF
chmod +x "$root/run-readme"

mkdir -p "$root/source" "$root$cache"
status=0
unshare -m --propagation private bash -c '
    set -e
    root=$1 source=$2
    mount --bind "$source" "$root/source"
    mount -o remount,bind,ro "$root/source"
    mount --bind "$4" "$root$4"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /run-readme "$3"
' sh "$root" "$SOURCE_DIR" "$commit" "$cache" || status=$?
echo "fresh root: $(du -sh --one-file-system "$root" | cut -f1) on disk, $(($(date +%s) - started)) s"
[ "$status" = 0 ] || fail "a page does not work on a fresh machine (see above)"
echo "every command of the README and HACKING.md ran on a fresh Debian 12"
