// Spawning the filter under test with its standard streams wired as each test needs, and
// reading from it with a time bound, so that a fault fails a test instead of hanging the suite.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace filter_test {

using std::chrono::milliseconds;

// Bound on every wait for the child: generous on a loaded machine, short next to a hang.
inline constexpr milliseconds default_timeout{10'000};

// How one of the child's standard streams is connected.
struct Stream {
    enum class Kind { pipe, fd, closed };
    Kind kind = Kind::pipe;
    int fd = -1; // for Kind::fd: the descriptor the child gets, as is

    static Stream piped() { return {}; }
    static Stream of(int fd) { return {Kind::fd, fd}; }
    static Stream none() { return {Kind::closed, -1}; }
};

struct Options {
    std::vector<std::string> args;
    Stream in = Stream::piped();
    Stream out = Stream::piped();
    Stream err = Stream::piped();
    // false: the child inherits this process's ignored SIGPIPE instead of the default action.
    // SIGINT is always reset to its default, which a suite started in the background lacks.
    bool default_sigpipe = true;
};

// A running filter. The destructor kills and reaps it if no wait did.
class Child {
  public:
    explicit Child(const Options& options = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] int in() const { return in_; }
    [[nodiscard]] int out() const { return out_; }
    [[nodiscard]] int err() const { return err_; }

    // Writes all of data to the child's standard input; false if the pipe refused it.
    [[nodiscard]] bool write_in(std::string_view data) const;
    void close_in();

    // Reads from fd until n bytes came, the stream ended, or the timeout ran out.
    static std::string read_exact(int fd, std::size_t n, milliseconds timeout = default_timeout);

    // Waits for the child to end: "exit N", "signal N", or "still running" after the timeout.
    std::string wait(milliseconds timeout = default_timeout);

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

struct Result {
    std::string out;
    std::string err;
    std::string status;
};

// Runs the filter on input with its output and error on pipes, and collects everything.
Result run(std::string_view input, const std::vector<std::string>& args = {});

// A descriptor for an unlinked regular file that holds content, open for reading at offset 0.
class TempFile {
  public:
    explicit TempFile(std::string_view content);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] int fd() const { return fd_; }
    // All that the file holds now, whatever the descriptor's offset.
    [[nodiscard]] std::string content() const;

  private:
    int fd_ = -1;
};

// The child's peak resident set size in KiB, from VmHWM in /proc/PID/status; -1 if unreadable.
long peak_rss_kib(pid_t pid);

} // namespace filter_test
