// vowel_case_filter: copy standard input to standard output, swapping the case of ASCII vowels.
#include <cerrno>
#include <cstdio>

namespace {

// Plain ASCII arithmetic rather than <cctype>, so no locale can widen or narrow the set of letters.
constexpr int swap_vowel_case(int c)
{
    switch (c) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
        return c - 0x20;
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
        return c + 0x20;
    default:
        return c;
    }
}

} // namespace

int main()
{
    int c; // int, not char: the byte 0xFF must stay distinct from EOF
    while ((c = std::getchar()) != EOF) {
        // Flush every byte, so whatever reads the output sees it now and not when a buffer fills.
        if (std::putchar(swap_vowel_case(c)) == EOF || std::fflush(stdout) == EOF)
            return 1; // stop reading: nothing more may be dropped after a byte was lost
    }
    const bool read_failed = std::ferror(stdin) != 0;
    // Some file systems (NFS among them) report a lost write only when the file is closed. An
    // output that was closed from the start fails with EBADF here, and then nothing was lost:
    // any byte written to it would already have failed above.
    if (std::fclose(stdout) == EOF && errno != EBADF)
        return 1;
    return read_failed ? 1 : 0;
}
