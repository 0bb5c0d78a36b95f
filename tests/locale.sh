# The mapping is the same under any locale: locale.sh, with every byte value as input, under
# locales made here with localedef whose case rules differ from ASCII's (Turkish dotted and
# dotless i, Latin-1 vowels with accents) and a UTF-8 one.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
native_only "making locales for the machine's own C library"
need localedef
# The sources of the locales, which Debian's package locales holds.
need /usr/share/i18n/locales/tr_TR
mkdir "$scratch/locales"
printf '%b' "$(printf '\\0%03o' $(seq 0 255))" >"$scratch/bytes"
swapped <"$scratch/bytes" >"$scratch/want"
for locale in tr_TR.ISO-8859-9 de_DE.ISO-8859-1 tr_TR.UTF-8; do
    localedef -i "${locale%.*}" -f "${locale#*.}" "$scratch/locales/$locale" 2>"$scratch/log" ||
        fail "localedef $locale: $(cat "$scratch/log")"
    # The program is run with the locale in its environment; it is meant to take no notice.
    charmap=$(LOCPATH=$scratch/locales LC_ALL=$locale locale charmap 2>&1)
    [ "$charmap" = "${locale#*.}" ] || fail "the locale $locale did not load: $charmap"
    LOCPATH=$scratch/locales LC_ALL=$locale filter <"$scratch/bytes" >"$scratch/out"
    cmp "$scratch/out" "$scratch/want" ||
        fail "under $locale: $(cmp -l "$scratch/out" "$scratch/want" | sed -n 1,5p | tr '\n' ';')"
    echo "$locale: every byte value mapped as in ASCII"
done
