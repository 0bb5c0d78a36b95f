// The process layer on Linux: posix_spawn, pipe2, poll, pidfd_open and /proc.
#include "process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process {

namespace {

using clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void check(int rc, const char* what)
{
    if (rc != 0) {
        errno = rc;
        fail(what);
    }
}

int remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// This process writes into pipes whose reader may have gone: it must see EPIPE, not die of it.
void ignore_sigpipe_here()
{
    static const bool done = [] {
        if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            fail("signal");
        return true;
    }();
    (void)done;
}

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

    // Connects the child's descriptor target as stream says; returns this process's pipe end.
    // The child's end of a pipe goes to child_ends, for closing here once the child has it.
    Fd connect(const Stream& stream, int target, std::vector<Fd>& child_ends)
    {
        switch (stream.kind) {
        case Stream::Kind::closed:
            check(posix_spawn_file_actions_addclose(&actions_, target), "addclose");
            return {};
        case Stream::Kind::handle:
            check(posix_spawn_file_actions_adddup2(&actions_, stream.handle, target), "adddup2");
            return {};
        case Stream::Kind::null:
            check(posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                   target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0),
                  "addopen");
            return {};
        case Stream::Kind::pipe:
            break;
        }
        Pipe p = make_pipe();
        const bool child_reads = target == STDIN_FILENO;
        Fd& child_end = child_reads ? p.read : p.write;
        check(posix_spawn_file_actions_adddup2(&actions_, child_end.get(), target), "adddup2");
        child_ends.push_back(std::move(child_end));
        return std::move(child_reads ? p.write : p.read);
    }

    void default_signals(bool sigpipe)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        if (sigpipe)
            sigaddset(&set, SIGPIPE);
        check(posix_spawnattr_setsigdefault(&attr_, &set), "setsigdefault");
        check(posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF), "setflags");
    }

    pid_t spawn(const std::vector<std::string>& argv)
    {
        std::vector<std::string> copies = argv;
        std::vector<char*> args;
        args.reserve(copies.size() + 1);
        for (auto& arg : copies)
            args.push_back(arg.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        check(posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ),
              ("posix_spawnp " + argv.at(0)).c_str());
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
};

} // namespace

Handle no_handle()
{
    return -1;
}

void Fd::reset()
{
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = no_handle();
}

Pipe make_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        fail("pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

Fd open_file(const std::string& path, Access access)
{
    int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (access == Access::read)
        flags = O_RDONLY;
    else if (access == Access::append)
        flags = O_WRONLY | O_APPEND;
    return Fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

Child::Child(const Options& options)
{
    ignore_sigpipe_here();
    SpawnSetup setup;
    // Only the child may keep its ends, or this process would never see the end of a stream;
    // they close when this vector goes, after the spawn or when it fails.
    std::vector<Fd> child_ends;
    in_ = setup.connect(options.in, STDIN_FILENO, child_ends);
    out_ = setup.connect(options.out, STDOUT_FILENO, child_ends);
    err_ = setup.connect(options.err, STDERR_FILENO, child_ends);
    setup.default_signals(options.default_sigpipe);
    id_ = setup.spawn(options.argv);
}

Child::~Child()
{
    in_.reset();
    out_.reset();
    err_.reset();
    if (id_ > 0) {
        const auto pid = static_cast<pid_t>(id_);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void Child::kill() const
{
    if (id_ > 0)
        ::kill(static_cast<pid_t>(id_), SIGKILL);
}

bool Child::write_in(std::string_view data) const
{
    return write_all(in_.get(), data);
}

bool write_all(Handle handle, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(handle, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Child::wait(milliseconds timeout)
{
    // Asked again once the child has been reaped: waitpid would now wait for any other child.
    if (!status_.empty())
        return status_;
    const auto pid = static_cast<pid_t>(id_);
    const auto deadline = clock::now() + timeout;
    // A pidfd turns "wait with a bound" into one poll, so the end is seen the moment it comes.
    // (Called through syscall: glibc 2.36's <sys/pidfd.h> cannot be used from C++.)
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            id_ = -1;
            status_ = WIFEXITED(status)     ? "exit " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(status);
            return status_;
        }
        if (done < 0 && errno != EINTR)
            fail("waitpid");
        if (clock::now() >= deadline)
            return "still running";
        if (pidfd.valid()) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, remaining_ms(deadline));
        } else {
            std::this_thread::sleep_for(milliseconds{1});
        }
    }
}

long Child::peak_rss_kib() const
{
    std::ifstream status("/proc/" + std::to_string(id_) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

std::string read_exact(Handle handle, std::size_t n, milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    std::string got;
    std::array<char, 65536> buffer{};
    while (got.size() < n) {
        pollfd p{handle, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // timed out: the caller sees fewer bytes than it asked for
        const ssize_t r = ::read(handle, buffer.data(), std::min(buffer.size(), n - got.size()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got.append(buffer.data(), static_cast<std::size_t>(r));
    }
    return got;
}

namespace {

// Feeds input to the child while reading from the given outputs, until stop says so, the
// outputs end, or the deadline passes. With close_when_done, the input closes once all is in.
template <typename Stop>
void pump(Child& child, std::string_view input, bool close_when_done,
          std::array<std::string*, 2> sinks, clock::time_point deadline, Stop stop)
{
    std::array<char, 65536> buffer{};
    // Non-blocking while it lasts, so that a full input pipe cannot stop the reading; the
    // blocking mode comes back for later writes.
    const int flags = ::fcntl(child.in(), F_GETFL);
    ::fcntl(child.in(), F_SETFL, flags | O_NONBLOCK);
    if (input.empty() && close_when_done)
        child.close_in();
    std::array<bool, 2> open{sinks[0] != nullptr, sinks[1] != nullptr};
    const std::array<int, 2> sources{child.out(), child.err()};
    while ((open[0] || open[1]) && !stop() && clock::now() < deadline) {
        std::array<pollfd, 3> fds{{{sources[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                                   {sources[1], static_cast<short>(open[1] ? POLLIN : 0), 0},
                                   {child.in(), POLLOUT, 0}}};
        const bool feeding = child.in() >= 0 && !input.empty();
        // Woken at least every 50 ms, so that stop can also end the exchange by the clock.
        const int wait_ms = std::min(remaining_ms(deadline), 50);
        if (::poll(fds.data(), feeding ? 3 : 2, wait_ms) < 0 && errno != EINTR)
            fail("poll");
        if (feeding && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
            const ssize_t n = ::write(child.in(), input.data(), input.size());
            if (n > 0)
                input.remove_prefix(static_cast<std::size_t>(n));
            if ((input.empty() && close_when_done) || (n < 0 && errno != EAGAIN && errno != EINTR))
                child.close_in();
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t r = ::read(sources[i], buffer.data(), buffer.size());
            if (r > 0)
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(r));
            else if (r == 0 || errno != EINTR)
                open[i] = false;
        }
    }
    if (child.in() >= 0)
        ::fcntl(child.in(), F_SETFL, flags);
}

} // namespace

std::string exchange(Child& child, std::string_view input, std::size_t n, milliseconds timeout,
                     milliseconds idle)
{
    std::string out;
    // A child that gives nothing more for idle is holding its output back.
    std::size_t seen = 0;
    auto last_output = clock::now();
    pump(child, input, false, {&out, nullptr}, clock::now() + timeout, [&] {
        if (out.size() != seen) {
            seen = out.size();
            last_output = clock::now();
        }
        return out.size() >= n || clock::now() - last_output >= idle;
    });
    return out;
}

Result run(std::vector<std::string> argv, std::string_view input, milliseconds timeout)
{
    Options options;
    options.argv = std::move(argv);
    Child child(options);
    Result result;
    const auto deadline = clock::now() + timeout;
    pump(child, input, true, {&result.out, &result.err}, deadline, [] { return false; });
    result.status = child.wait(milliseconds{remaining_ms(deadline)});
    return result;
}

long long offset(Handle handle)
{
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0)
        fail("lseek");
    return at;
}

TempFile::TempFile(std::string_view content)
{
    const char* dir = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): read, never set
    path_ =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vowel_case_filter.XXXXXX";
    fd_ = Fd(::mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_.valid())
        fail("mkostemp in " + path_);
    // The destructor does not run for a constructor that throws: the file goes here.
    if (!write_all(fd_.get(), content) || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        errno = error;
        fail("write to " + path_);
    }
}

TempFile::~TempFile()
{
    ::unlink(path_.c_str());
}

std::string TempFile::content() const
{
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n =
            ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(text.size()));
        if (n < 0)
            fail("pread");
        if (n == 0)
            return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

} // namespace process
