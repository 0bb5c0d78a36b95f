// Starting a program with its standard streams wired as the caller needs, and talking to it with
// a time bound on every read and wait, so that a fault shows as a failure instead of a hang. The
// tests and the benchmark both use this layer; each platform has its own implementation of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process {

using std::chrono::milliseconds;

// Bound on every wait for a child: generous on a loaded machine, short next to a hang.
inline constexpr milliseconds default_timeout{10'000};

// A descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif
Handle no_handle();

// Owns one handle and closes it when it goes.
class Fd {
  public:
    Fd() : handle_(no_handle()) {}
    explicit Fd(Handle handle) : handle_(handle) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : handle_(std::exchange(other.handle_, no_handle())) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        handle_ = std::exchange(other.handle_, no_handle());
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] Handle get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != no_handle(); }
    void reset();

  private:
    Handle handle_;
};

// A pipe whose ends no child inherits unless it is handed one as a standard stream.
struct Pipe {
    Fd read;
    Fd write;
};
Pipe make_pipe();

// Opens a file or device, not inheritable; an invalid Fd if it cannot be opened.
enum class Access : std::uint8_t { read, write, append };
Fd open_file(const std::string& path, Access access);

// How one of the child's standard streams is connected.
struct Stream {
    enum class Kind : std::uint8_t { pipe, handle, closed, null };
    Kind kind = Kind::pipe;
    Handle handle = no_handle(); // for Kind::handle: what the child gets, as is

    static Stream piped() { return {}; }
    static Stream of(Handle handle) { return {Kind::handle, handle}; }
    static Stream closed() { return {Kind::closed, no_handle()}; }
    static Stream null() { return {Kind::null, no_handle()}; }
};

struct Options {
    // argv[0] is the program. A bare name is looked up in PATH; on Windows, as CreateProcess
    // does, after the directories of the caller and of the system.
    std::vector<std::string> argv;
    Stream in = Stream::piped();
    Stream out = Stream::piped();
    Stream err = Stream::piped();
    // false: the child inherits an ignored SIGPIPE instead of the default action. SIGINT is
    // always at its default in the child, which a suite started in the background lacks.
    bool default_sigpipe = true;
};

// A running program. The destructor kills and reaps it if no wait saw it end.
class Child {
  public:
    explicit Child(const Options& options);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] long id() const { return id_; }
    // This process's ends of the piped streams.
    [[nodiscard]] Handle in() const { return in_.get(); }
    [[nodiscard]] Handle out() const { return out_.get(); }
    [[nodiscard]] Handle err() const { return err_.get(); }

    // Writes all of data to the child's standard input; false if the pipe refused it.
    [[nodiscard]] bool write_in(std::string_view data) const;
    void close_in() { in_.reset(); }

    // Waits for the child to end: "exit N", "signal N", or "still running" after the timeout.
    // Once the child has ended, every later wait gives the same status.
    std::string wait(milliseconds timeout = default_timeout);
    // Ends the child at once; a wait afterwards reports it.
    void kill() const;

    // The child's peak resident set size in KiB, read while it runs; -1 if the platform has none.
    [[nodiscard]] long peak_rss_kib() const;

  private:
    long id_ = -1;
    std::string status_; // once a wait has seen the child end: what it said
#ifdef _WIN32
    Handle native_ = no_handle(); // the process handle
#endif
    Fd in_;
    Fd out_;
    Fd err_;
};

// Reads from handle until n bytes came, the stream ended, or the timeout ran out.
std::string read_exact(Handle handle, std::size_t n, milliseconds timeout = default_timeout);

#ifndef _WIN32
// Writes input to the child while reading its output, until n bytes have come out, the output
// ends, no byte has come out for idle, or the timeout runs out; the input stays open. Returns what
// came out. (POSIX only: its users, the memory test and the benchmark, do not run on Windows.)
std::string exchange(Child& child, std::string_view input, std::size_t n,
                     milliseconds timeout = default_timeout, milliseconds idle = default_timeout);
#endif

struct Result {
    std::string out;
    std::string err;
    std::string status;
};

// Runs a program on input, with its output and error on pipes, and collects everything.
Result run(std::vector<std::string> argv, std::string_view input,
           milliseconds timeout = default_timeout);

// Writes all of data to handle, at its offset; false if a write failed or took nothing.
bool write_all(Handle handle, std::string_view data);

// The current offset of a file handle, which a child that inherited it shares.
long long offset(Handle handle);

// Opens a file or device, and throws if it cannot.
Fd open_checked(const std::string& path, Access access);

// Writes data to a new file at path, or throws.
void write_file(const std::string& path, std::string_view data);

// n bytes that look random and are the same on every run, so that a failure can be repeated.
std::string random_bytes(std::size_t n);

// A file that holds content, open for reading and writing at offset 0, and gone afterwards. It
// is made in TMPDIR, or the system's place for temporary files.
class TempFile {
  public:
    explicit TempFile(std::string_view content);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] Handle handle() const { return fd_.get(); }
    [[nodiscard]] const std::string& path() const { return path_; }
    // All that the file holds now, whatever the handle's offset.
    [[nodiscard]] std::string content() const;

  private:
    Fd fd_;
    std::string path_;
};

} // namespace process
