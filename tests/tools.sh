# The tools of cmake/tools.txt and the targets of cmake/targets.cmake, as CMake reads them, for the
# checks (lib.sh) and CI (.ci/run), which source this file.
tools_table=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/tools.txt
targets_list=${tools_table%/*}/targets.cmake

# tools_rows: the table's rows, "<tool> <package> [<what brings it>]" a line.
tools_rows() {
    cmake -P "${tools_table%/*}/tools.cmake"
}

# targets [--cross] <fact>...: the Linux targets, a line each, with the facts named (arch, triple,
# qemu, machine, rpm), in that order, - for one that a target has not; --cross: only the targets
# that are cross-built. Fails for a fact that the list does not give.
targets() {
    local cross=0
    [ "$1" != --cross ] || { cross=1 && shift; }
    cmake -P "$targets_list" | awk -v wanted="$*" -v cross=$cross '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i
                  n = split(wanted, fact, " ")
                  for (j = 1; j <= n; j++) if (!(fact[j] in column)) { print "no target fact " fact[j] >"/dev/stderr"; exit 1 }
                  next }
        cross && $column["qemu"] == "-" { next }
        { line = $column[fact[1]]; for (j = 2; j <= n; j++) line = line " " $column[fact[j]]; print line }'
}

# windows_triple, windows_zip_suffix: the GNU triple of the Windows target's cross compiler, and
# the suffix of its zip's name.
windows_triple() {
    cmake -DWINDOWS=triple -P "$targets_list"
}
windows_zip_suffix() {
    cmake -DWINDOWS=zip_suffix -P "$targets_list"
}

# tool_package <tool>: the Debian package that installs it: the table's, or g++-<triple> for a
# target's cross compiler; fails for a tool that neither gives.
tool_package() {
    tools_rows | awk -v tool="$1" '$1 == tool {print $2; found = 1} END {exit !found}' ||
        targets triple | awk -v tool="$1" '$1 "-g++" == tool || $1 "-gcc" == tool {print "g++-" $1; found = 1} END {exit !found}'
}

# tool_path <tool>: where it is: the path itself, for a path that exists; for a command, the first
# executable file of that name on PATH or else in the folders where Debian installs the
# administrator's programs (chroot), which an ordinary user's PATH leaves out.
# (command -v also answers with a file that cannot be run.)
tool_path() {
    local dir
    if [[ $1 == /* ]]; then
        [ -e "$1" ] && echo "$1"
        return
    fi
    local IFS=:
    for dir in $PATH /usr/local/sbin /usr/sbin /sbin; do
        if [ -f "${dir:-.}/$1" ] && [ -x "${dir:-.}/$1" ]; then
            echo "${dir:-.}/$1"
            return 0
        fi
    done
    return 1
}

# tool_present <tool>: whether tool_path finds it; for pkg:<package>, whether dpkg has the package
# installed.
tool_present() {
    if [[ $1 == pkg:* ]]; then
        [ "$(LC_ALL=C dpkg-query -W -f='${db:Status-Abbrev}' "${1#pkg:}" 2>/dev/null)" = "ii " ]
        return
    fi
    tool_path "$1" >/dev/null
}
