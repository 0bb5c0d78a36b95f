/*
 * Starts the filter as a child process through posix_spawn and gives tests bounded ways to feed
 * it, read it and reap it. A Child wires the three standard streams through SpawnSetup, keeps the
 * parent's pipe ends and the process id, and gives them up in its destructor. Run drives a whole
 * exchange on top of Child with one deadline, while TempFile supplies a descriptor that a stream
 * can be pointed at. Errors from system calls mostly surface as std::system_error built from
 * errno; a timeout shows instead as short output or the status "still running".
 */
#include "child.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace filter_test {

namespace {

using clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    // errno is read here, so a caller must get here before another call can overwrite it.
    throw std::system_error(errno, std::generic_category(), what);
}

void check(int rc, const char* what)
{
    // The posix_spawn family returns its error number instead of setting errno, so it is copied to
    // where fail looks.
    if (rc != 0) {
        errno = rc;
        fail(what);
    }
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // The -1 makes a second call harmless, as when the destructor runs after close_in.
    fd = -1;
}

int remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now()).count();
    // Clamped because poll takes a negative timeout as no limit: a deadline 5 ms past gives 0, not
    // -5.
    return static_cast<int>(std::max<long long>(left, 0));
}

// The test writes into pipes whose reader may have gone: it must see EPIPE, not die of SIGPIPE.
void ignore_sigpipe_here()
{
    // The static runs the lambda once per process; if it throws, the next call tries again.
    static const bool done = [] {
        if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            fail("signal");
        return true;
    }();
    (void)done;
}

// A std::array of two pipe ends, both close-on-exec, so no other child inherits them.
std::array<int, 2> make_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        fail("pipe2");
    return ends;
}

// Collects what the child must do before it becomes the filter. The connect and default_signals
// calls only record; nothing takes effect until spawn, so they must come first.
class SpawnSetup {
  public:
    SpawnSetup()
    {
        check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
        check(posix_spawnattr_init(&attr_), "posix_spawnattr_init");
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }

    // Connects the child's descriptor target as stream says; returns the parent's pipe end or -1.
    int connect(const Stream& stream, int target, std::vector<int>& child_ends)
    {
        switch (stream.kind) {
        case Stream::Kind::closed:
            check(posix_spawn_file_actions_addclose(&actions_, target), "addclose");
            return -1;
        case Stream::Kind::fd:
            check(posix_spawn_file_actions_adddup2(&actions_, stream.fd, target), "adddup2");
            return -1;
        case Stream::Kind::pipe:
            break;
        }
        const auto ends = make_pipe();
        // For target 0 the child gets the read end, ends[0], and the parent keeps ends[1]; for 1
        // and 2 it is the other way round.
        const bool child_reads = target == STDIN_FILENO;
        const int child_end = child_reads ? ends[0] : ends[1];
        // Handed to the caller, which closes it after the spawn or when a later step throws.
        child_ends.push_back(child_end);
        // The duplicate made by dup2 lacks close-on-exec, so the target survives into the filter
        // while the original pipe ends close.
        check(posix_spawn_file_actions_adddup2(&actions_, child_end, target), "adddup2");
        return child_reads ? ends[1] : ends[0];
    }

    void default_signals(bool sigpipe)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        // An ignored signal stays ignored across exec, so without this entry the child keeps the
        // SIGPIPE setting made by ignore_sigpipe_here.
        if (sigpipe)
            sigaddset(&set, SIGPIPE);
        check(posix_spawnattr_setsigdefault(&attr_, &set), "setsigdefault");
        // Without this flag posix_spawn disregards the signal set stored above.
        check(posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF), "setflags");
    }

    pid_t spawn(const std::vector<std::string>& args)
    {
        std::string path = FILTER_PATH;
        std::vector<char*> argv{path.data()};
        std::vector<std::string> copies = args;
        // argv points into copies, which must not grow or go away before the spawn. Arguments
        // {"-n"} give path, "-n", null.
        for (auto& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        check(posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv.data(), environ),
              "posix_spawn " FILTER_PATH);
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
};

} // namespace

Child::Child(const Options& options)
{
    ignore_sigpipe_here();
    SpawnSetup setup;
    std::vector<int> child_ends;
    try {
        in_ = setup.connect(options.in, STDIN_FILENO, child_ends);
        out_ = setup.connect(options.out, STDOUT_FILENO, child_ends);
        err_ = setup.connect(options.err, STDERR_FILENO, child_ends);
        setup.default_signals(options.default_sigpipe);
        pid_ = setup.spawn(options.args);
    } catch (...) {
        // A constructor that throws gets no destructor call, so everything opened so far is closed
        // here; ends never connected are still -1 and are skipped.
        for (int fd : child_ends)
            ::close(fd);
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        throw;
    }
    // Only the child may hold its ends, or the parent would never see end of file on them.
    for (int fd : child_ends)
        ::close(fd);
}

Child::~Child()
{
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    // pid_ is -1 once wait has reaped the child. The test matters, as kill with -1 would signal
    // every process this one is allowed to.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Child::write_in(std::string_view data) const
{
    while (!data.empty()) {
        const ssize_t n = ::write(in_, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A reader that has gone ends up here with EPIPE, since SIGPIPE is ignored.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Child::close_in()
{
    close_fd(in_);
}

std::string Child::read_exact(int fd, std::size_t n, milliseconds timeout)
{
    // One deadline covers the whole call, so a slow trickle of bytes cannot extend it.
    const auto deadline = clock::now() + timeout;
    std::string got;
    std::array<char, 65536> buffer{};
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // timed out: the caller sees fewer bytes than it asked for
        // Never asks for more than is still missing, so later bytes stay in the pipe for the next
        // call.
        const ssize_t r = ::read(fd, buffer.data(), std::min(buffer.size(), n - got.size()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got.append(buffer.data(), static_cast<std::size_t>(r));
    }
    return got;
}

std::string Child::wait(milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    for (;;) {
        int status = 0;
        // waitpid has no timeout of its own, so it is polled without blocking, about once a
        // millisecond.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, the id may be given to another process, so the destructor must not
            // signal it.
            pid_ = -1;
            if (WIFEXITED(status))
                return "exit " + std::to_string(WEXITSTATUS(status));
            if (WIFSIGNALED(status))
                return "signal " + std::to_string(WTERMSIG(status));
            return "status " + std::to_string(status);
        }
        if (done < 0 && errno != EINTR)
            fail("waitpid");
        // Tested after waitpid, so even a zero timeout notices a child that has already ended.
        if (clock::now() >= deadline)
            return "still running";
        std::this_thread::sleep_for(milliseconds{1});
    }
}

// Feeds input and drains both outputs in one poll loop. Writing everything first could deadlock:
// the child blocks on a full output pipe and stops reading while the parent blocks on its input.
Result run(std::string_view input, const std::vector<std::string>& args)
{
    Options options;
    options.args = args;
    Child child(options);
    Result result;
    const auto deadline = clock::now() + default_timeout;
    std::array<char, 65536> buffer{};
    ::fcntl(child.in(), F_SETFL, O_NONBLOCK);
    if (input.empty())
        child.close_in();
    bool out_open = true;
    bool err_open = true;
    while ((out_open || err_open) && clock::now() < deadline) {
        std::array<pollfd, 3> fds{{{child.out(), static_cast<short>(out_open ? POLLIN : 0), 0},
                                   {child.err(), static_cast<short>(err_open ? POLLIN : 0), 0},
                                   {child.in(), POLLOUT, 0}}};
        // Once the input is closed its entry is left out of the poll.
        const nfds_t count = child.in() >= 0 ? 3 : 2;
        if (::poll(fds.data(), count, remaining_ms(deadline)) < 0 && errno != EINTR)
            fail("poll");
        if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
            const ssize_t n = ::write(child.in(), input.data(), input.size());
            if (n > 0)
                input.remove_prefix(static_cast<std::size_t>(n));
            // EAGAIN and EINTR keep the rest of the input for another round; any other error, such
            // as EPIPE, means the child takes no more.
            if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR))
                child.close_in();
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up must lead to a read too: only its result of 0 marks the stream as ended.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t r = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (r > 0)
                (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(r));
            else if (r == 0 || errno != EINTR)
                (i == 0 ? out_open : err_open) = false;
        }
    }
    // The wait gets just what is left of the same deadline; a child still running then is killed
    // when child goes out of scope.
    result.status = child.wait(milliseconds{remaining_ms(deadline)});
    return result;
}

TempFile::TempFile(std::string_view content)
{
    std::string name = "/tmp/vowel_case_filter_test.XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
        fail("mkostemp");
    ::unlink(name.c_str());
    while (!content.empty()) {
        const ssize_t n = ::write(fd_, content.data(), content.size());
        if (n <= 0)
            fail("write to temporary file");
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    // Writing left the offset at the end, and a child shares that offset, so without the rewind it
    // would see end of file at once.
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        fail("lseek");
}

std::string TempFile::content() const
{
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        // pread takes its own position, here the number of bytes already gathered, and leaves the
        // shared offset alone.
        const ssize_t n =
            ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(text.size()));
        if (n < 0)
            fail("pread");
        if (n == 0)
            return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

TempFile::~TempFile()
{
    close_fd(fd_);
}

long peak_rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so the next word read is again a key.
        status.ignore(4096, '\n');
    }
    return -1;
}

} // namespace filter_test
