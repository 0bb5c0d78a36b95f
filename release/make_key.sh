#!/bin/bash
# Makes an OpenPGP signing key, ed25519 and without a password, as a release is signed with one:
#   release/make_key.sh <folder> "<name> <<address>>" [<time of making, as YYYYMMDDThhmmss>]
# writes <folder>/signing-key.sec, the secret key, which dist takes as VOWEL_CASE_FILTER_SIGNING_KEY
# (keep it, and only it, secret), and <folder>/signing-key.gpg, the public key, as gpgv and apt read
# it, which verify takes as PUBLIC_KEY; it prints the key's fingerprint. The keyring that makes them
# is a scratch one, removed at the end. It refuses a folder that already holds a key. The time of
# making is now unless given: the checks make a key dated before the clock that they set behind.
set -euo pipefail
folder=${1:?usage: release/make_key.sh <folder> "<name> <<address>>"}
user=${2:?usage: release/make_key.sh <folder> "<name> <<address>>"}
made=()
[ -z "${3:-}" ] || made=(--faked-system-time "$3")
for tool in gpg gpg-agent; do
    if ! command -v "$tool" >/dev/null; then
        package=$(cmake -P "$(dirname "$0")/../cmake/tools.cmake" | awk -v tool="$tool" '$1 == tool {print $2}')
        echo "A key is made with $tool; install it with: apt-get install ${package:-$tool}" >&2
        exit 1
    fi
done
for file in "$folder/signing-key.sec" "$folder/signing-key.gpg"; do
    [ ! -e "$file" ] || { echo "$file is there already: a key is made once" >&2; exit 1; }
done
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all 2>/dev/null; rm -rf "$home"' EXIT
# gpg's notes go to a log, shown when it fails.
quiet() { "$@" 2>>"$home/log" || { cat "$home/log" >&2; exit 1; }; }
quiet gpg --homedir "$home" --batch --quiet "${made[@]}" --passphrase '' --quick-gen-key "$user" ed25519 sign never
(umask 077 && quiet gpg --homedir "$home" --batch --export-secret-keys --armor >"$folder/signing-key.sec")
quiet gpg --homedir "$home" --batch --export >"$folder/signing-key.gpg"
LC_ALL=C quiet gpg --homedir "$home" --batch --with-colons --fingerprint | awk -F: '$1 == "fpr" {print $10; exit}'
