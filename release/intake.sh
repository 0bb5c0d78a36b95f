#!/bin/bash
# Takes in a downloaded release folder, which may be hostile, for verify.cmake:
#   intake.sh <release folder> <public key file> <empty folder for the copies>
# It reads nothing of the folder before it has judged every entry by its name and its type alone
# (no read that could block): a name that is not a plain file name (a letter or digit, then
# letters, digits and ._+~-), and anything but a regular file (a symbolic link, a FIFO, a device,
# a directory), is refused by name. Then it checks the signature, SHA256SUMS.asc, over SHA256SUMS
# with the key (gpgv), before it reads anything else. Only then does it read the sums: every line
# but a first comment is "<SHA-256>  <plain file name>", and the folder holds exactly the files
# that they list. Each listed file is copied into the folder of copies and its copy hashed, so that
# what the caller reads afterwards is what was checked. It exits 1, naming each refusal on standard
# error, and 0 with the copies made. Names are printed as bash quotes them (printf %q).
set -uo pipefail
export LC_ALL=C
folder=${1:?usage: intake.sh <release folder> <public key file> <folder for the copies>}
key=${2:?usage: intake.sh <release folder> <public key file> <folder for the copies>}
copies=${3:?usage: intake.sh <release folder> <public key file> <folder for the copies>}
refused=0
refuse() {
    printf 'refused: %s\n' "$*" >&2
    refused=1
}
stop() {
    printf '%s\n' "$*" >&2
    exit 1
}
plain() { [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9._+~-]*$ ]]; }
quoted() { printf '%q' "$1"; }

[ -d "$folder" ] && [ ! -L "$folder" ] || stop "$(quoted "$folder") is not a folder"
[ -f "$key" ] || stop "not verified: the key $(quoted "$key") is not a file"
[[ $key == /* ]] || key=$PWD/$key

# Every entry, by its name and its type.
shopt -s nullglob dotglob
present=()
for path in "$folder"/*; do
    name=${path##*/}
    if ! plain "$name"; then
        refuse "$(quoted "$name"): not a plain file name"
    elif [ -L "$path" ]; then
        refuse "$name: a symbolic link, not a regular file"
    elif [ -d "$path" ]; then
        refuse "$name: a directory, not a regular file"
    elif [ -p "$path" ]; then
        refuse "$name: a FIFO, not a regular file"
    elif [ -b "$path" ] || [ -c "$path" ]; then
        refuse "$name: a device, not a regular file"
    elif [ ! -f "$path" ]; then
        refuse "$name: not a regular file"
    else
        present+=("$name")
    fi
done
[ "$refused" = 0 ] || stop "$(quoted "$folder") is refused, and nothing of it was read"
for name in SHA256SUMS SHA256SUMS.asc; do
    [ -f "$folder/$name" ] || stop "not verified: $(quoted "$folder") has no $name"
done

# The signature, before anything else of the folder is read.
cp -- "$folder/SHA256SUMS" "$folder/SHA256SUMS.asc" "$copies/" || stop "cannot copy SHA256SUMS and its signature"
if ! out=$(gpgv --keyring "$key" "$copies/SHA256SUMS.asc" "$copies/SHA256SUMS" 2>&1); then
    stop "not verified: the signature of SHA256SUMS does not verify with the key $(quoted "$key"):
$out"
fi
echo "Signature: good, by the key $key"

# The sums, now signed: a first comment, then one checksum and plain name a line.
listed=()
declare -A sums=()
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [ "$number" = 1 ] && [[ $line == '#'* ]] && continue
    if [[ $line =~ ^([0-9a-f]{64})\ \ (.*)$ ]]; then
        sum=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
        if ! plain "$name"; then
            refuse "SHA256SUMS, line $number, lists $(quoted "$name"): not a plain file name"
        elif [[ -v sums[$name] ]] || [[ $name == SHA256SUMS* ]]; then
            refuse "SHA256SUMS, line $number, lists $name again"
        else
            sums[$name]=$sum
            listed+=("$name")
        fi
    else
        refuse "SHA256SUMS, line $number, is no checksum: $(quoted "$line")"
    fi
done <"$copies/SHA256SUMS"
[ "$refused" = 0 ] || stop "SHA256SUMS is refused"
for name in "${present[@]}"; do
    [[ $name == SHA256SUMS || $name == SHA256SUMS.asc || -v sums[$name] ]] || refuse "not in SHA256SUMS: $name"
done
for name in "${listed[@]}"; do
    if [ ! -e "$folder/$name" ]; then
        refuse "missing: $name"
        continue
    fi
    cp -- "$folder/$name" "$copies/$name" || stop "cannot copy $name"
    sum=$(sha256sum <"$copies/$name") || stop "cannot hash $name"
    [ "${sum%% *}" = "${sums[$name]}" ] || refuse "changed since it was summed: $name"
done
[ "$refused" = 0 ] || stop "$(quoted "$folder") does not match its SHA256SUMS"
echo "SHA256SUMS: the ${#listed[@]} files that it lists match, and the folder holds no other"
