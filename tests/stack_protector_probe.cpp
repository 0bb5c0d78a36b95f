// Built with the program's hardening: a function with a local array, which the stack protector
// guards, so that linking it shows whether the protector's run-time is linked in, as the program
// would need it the day one of its own frames is guarded.
#include <array>
#include <cstdio>

int main(int argc, char** argv)
{
    std::array<char, 64> name{};
    const int length = std::snprintf(name.data(), name.size(), "%s", argc > 0 ? argv[0] : "");
    return length > 0 && name[0] != '\0' ? 0 : 1;
}
