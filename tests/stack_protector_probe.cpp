// Built with the program's hardening: a function with a local array, which the stack protector
// guards, so that linking it shows whether the protector's run-time is linked in, as the program
// would need it the day one of its own frames is guarded.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s", argc > 0 ? argv[0] : "");
    return std::strlen(name) > 0 ? 0 : 1;
}
