// The least that a filter which writes every byte on its own can cost: input read 4 KiB at a
// time with read(2), the same vowel mapping, and one write(2) per byte, with no stdio at all.
#include <array>
#include <cstddef>

#include <unistd.h>

int main()
{
    std::array<unsigned char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0)
            return 1;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            unsigned char c = buffer[i];
            switch (c) {
            case 'a':
            case 'e':
            case 'i':
            case 'o':
            case 'u':
                c -= 0x20;
                break;
            case 'A':
            case 'E':
            case 'I':
            case 'O':
            case 'U':
                c += 0x20;
                break;
            default:
                break;
            }
            if (::write(STDOUT_FILENO, &c, 1) != 1)
                return 1;
        }
    }
}
