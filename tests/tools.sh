# The tools of cmake/tools.txt, for the checks (lib.sh) and CI (.ci/run), which source this file.
tools_table=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/tools.txt

# tools_listed: every tool of the table, one a line.
tools_listed() {
    awk '!/^#/ && NF >= 2 {print $1}' "$tools_table"
}

# tool_package <tool>: the Debian package that installs it; fails for a tool that the table lacks.
tool_package() {
    awk -v tool="$1" '!/^#/ && NF >= 2 && $1 == tool {print $2; found = 1} END {exit !found}' "$tools_table"
}

# tool_present <tool>: a file that exists, for a path; for a command, an executable file of that
# name on PATH (command -v also answers with a file that cannot be run).
tool_present() {
    local dir
    if [[ $1 == /* ]]; then
        [ -e "$1" ]
        return
    fi
    local IFS=:
    for dir in $PATH; do
        [ -f "${dir:-.}/$1" ] && [ -x "${dir:-.}/$1" ] && return 0
    done
    return 1
}
