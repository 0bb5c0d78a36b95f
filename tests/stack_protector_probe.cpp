// Built with the program's hardening: a function with a local array, which the stack protector
// guards. On Linux, a child that writes past the array must end in the protector's abort, which
// it does only when the hardening compiles with -fstack-protector-strong and links the
// protector's run-time. On Windows, where that run-time is a library of its own, linking and
// running the function shows that it is linked in; the count of bytes comes from the command
// line, so that the optimiser cannot reduce the function to a constant and drop its guard, which
// the package checks find in the program's symbols.
#include <array>
#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Writes count bytes into a frame of 16: past its end when count is larger.
[[gnu::noinline]] int fill(int count)
{
    std::array<char, 16> frame{};
    volatile char* bytes = frame.data(); // volatile: the writes past the end are not optimised out
    for (int i = 0; i < count; ++i)
        bytes[i] = 'x';
    return frame[0];
}

} // namespace

int main(int argc, char** /*argv*/)
{
#if defined(_WIN32)
    return fill(argc + 15) == 'x' ? 0 : 1; // 16 bytes with no argument: within the frame
#else
    const pid_t child = fork();
    if (child == 0) {
        fill(48 + argc);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 1;
    // 0 only when the write past the frame ended in the stack protector's abort.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT ? 0 : 1;
#endif
}
