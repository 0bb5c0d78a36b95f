// The process layer on Windows: CreateProcess with inherited pipe handles, PeekNamedPipe for
// reads with a bound, a writer thread where input must flow while output is read.
#include "process.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include <windows.h>

namespace process {

namespace {

using clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

DWORD remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now()).count();
    return static_cast<DWORD>(std::max<long long>(left, 0));
}

// An inheritable copy of handle, for the child only.
Fd inheritable(Handle handle)
{
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        fail("DuplicateHandle");
    return Fd(copy);
}

// One argument quoted as the C runtime splits a command line: backslashes are literal except
// before a quote, so those are doubled, and a quote is escaped.
void append_quoted(std::string& line, const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char ch : arg) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        line.append(ch == '"' ? (2 * backslashes) + 1 : backslashes, '\\');
        backslashes = 0;
        line += ch;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

// Writes data to a pipe from a thread of its own, so that this one can read the output
// meanwhile; a blocking write to a full pipe has no bound otherwise.
class Writer {
  public:
    Writer(Child& child, std::string_view data, bool close_when_done)
        : thread_([&child, data, close_when_done] {
              (void)child.write_in(data);
              if (close_when_done)
                  child.close_in();
          })
    {
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { thread_.join(); }

  private:
    std::thread thread_;
};

// Appends what the pipe holds now to sink; false once the pipe has ended.
bool drain(Handle pipe, std::string& sink)
{
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return false;
    std::array<char, 65536> buffer{};
    while (available > 0) {
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(available, buffer.size());
        if (!::ReadFile(pipe, buffer.data(), want, &got, nullptr) || got == 0)
            return false;
        sink.append(buffer.data(), got);
        available -= got;
    }
    return true;
}

} // namespace

Handle no_handle()
{
    return INVALID_HANDLE_VALUE;
}

void Fd::reset()
{
    if (handle_ != no_handle() && handle_ != nullptr)
        ::CloseHandle(handle_);
    handle_ = no_handle();
}

Pipe make_pipe()
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // As much as a Linux pipe holds, so that the same tests fill it alike.
    if (!::CreatePipe(&read, &write, nullptr, 65536))
        fail("CreatePipe");
    return {Fd(read), Fd(write)};
}

Fd open_file(const std::string& path, Access access)
{
    DWORD rights = GENERIC_WRITE;
    if (access == Access::read)
        rights = GENERIC_READ;
    else if (access == Access::append)
        rights = FILE_APPEND_DATA | SYNCHRONIZE;
    const DWORD disposition = access == Access::write ? CREATE_ALWAYS : OPEN_EXISTING;
    return Fd(::CreateFileA(path.c_str(), rights,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Child::Child(const Options& options)
{
    // The child's copies of its streams; they close here once it has them.
    std::array<Fd, 3> child_ends;
    const std::array<const Stream*, 3> streams{&options.in, &options.out, &options.err};
    // Our ends of the pipes, stream by stream.
    const std::array<Fd*, 3> ours{&in_, &out_, &err_};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Stream& stream = *streams[i];
        switch (stream.kind) {
        case Stream::Kind::closed:
            break;
        case Stream::Kind::handle:
            child_ends[i] = inheritable(stream.handle);
            break;
        case Stream::Kind::null: {
            const Fd nul = open_file("NUL", i == 0 ? Access::read : Access::append);
            if (!nul.valid())
                fail("open NUL");
            child_ends[i] = inheritable(nul.get());
            break;
        }
        case Stream::Kind::pipe: {
            Pipe p = make_pipe();
            child_ends[i] = inheritable(i == 0 ? p.read.get() : p.write.get());
            *ours[i] = std::move(i == 0 ? p.write : p.read);
            break;
        }
        }
    }
    std::string line;
    for (const auto& arg : options.argv) {
        if (!line.empty())
            line += ' ';
        append_quoted(line, arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_ends[0].valid() ? child_ends[0].get() : nullptr;
    startup.hStdOutput = child_ends[1].valid() ? child_ends[1].get() : nullptr;
    startup.hStdError = child_ends[2].valid() ? child_ends[2].get() : nullptr;
    PROCESS_INFORMATION info{};
    // No application name: CreateProcess then takes the program from the command line and looks
    // a bare name up as Windows does, in the caller's directories and then in PATH. Wine reports
    // a child that ended before it had started, as its loader at times does, as an internal
    // error, which Windows does not: such a start is tried again.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &info) != 0;
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    if (!started)
        fail("CreateProcess " + options.argv.at(0));
    ::CloseHandle(info.hThread);
    native_ = info.hProcess;
    id_ = static_cast<long>(info.dwProcessId);
}

Child::~Child()
{
    in_.reset();
    out_.reset();
    err_.reset();
    if (native_ != no_handle()) {
        if (id_ > 0) {
            ::TerminateProcess(native_, 1);
            ::WaitForSingleObject(native_, INFINITE);
        }
        ::CloseHandle(native_);
    }
}

void Child::kill() const
{
    if (id_ > 0)
        ::TerminateProcess(native_, 1);
}

bool write_all(Handle handle, std::string_view data)
{
    while (!data.empty()) {
        DWORD written = 0;
        const DWORD size =
            static_cast<DWORD>(std::min<std::size_t>(data.size(), std::size_t{1} << 20));
        if (!::WriteFile(handle, data.data(), size, &written, nullptr) || written == 0)
            return false;
        data.remove_prefix(written);
    }
    return true;
}

bool Child::write_in(std::string_view data) const
{
    return write_all(in_.get(), data);
}

std::string Child::wait(milliseconds timeout)
{
    const DWORD ms = static_cast<DWORD>(std::max<long long>(timeout.count(), 0));
    if (::WaitForSingleObject(native_, ms) != WAIT_OBJECT_0)
        return "still running";
    DWORD code = 0;
    if (!::GetExitCodeProcess(native_, &code))
        fail("GetExitCodeProcess");
    id_ = -1;
    return "exit " + std::to_string(code);
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member on POSIX
long Child::peak_rss_kib() const
{
    return -1; // the tests that need it do not run on Windows
}

std::string read_exact(Handle handle, std::size_t n, milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    std::string got;
    std::array<char, 65536> buffer{};
    while (got.size() < n) {
        DWORD available = 0;
        if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            break; // the writer has gone and the pipe is empty
        if (available == 0) {
            if (clock::now() >= deadline)
                break;
            ::Sleep(1);
            continue;
        }
        DWORD read = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(
            {static_cast<std::size_t>(available), buffer.size(), n - got.size()}));
        if (!::ReadFile(handle, buffer.data(), want, &read, nullptr) || read == 0)
            break;
        got.append(buffer.data(), read);
    }
    return got;
}

Result run(std::vector<std::string> argv, std::string_view input, milliseconds timeout)
{
    Options options;
    options.argv = std::move(argv);
    Child child(options);
    Result result;
    const auto deadline = clock::now() + timeout;
    {
        const Writer writer(child, input, true);
        bool out_open = true;
        bool err_open = true;
        while ((out_open || err_open) && clock::now() < deadline) {
            out_open = out_open && drain(child.out(), result.out);
            err_open = err_open && drain(child.err(), result.err);
            ::Sleep(1);
        }
        result.status = child.wait(milliseconds{remaining_ms(deadline)});
        if (result.status == "still running")
            child.kill(); // so that a writer blocked on a full pipe returns
    }
    return result;
}

TempFile::TempFile(std::string_view content)
{
    std::array<char, MAX_PATH + 1> dir{};
    std::array<char, MAX_PATH + 1> name{};
    if (::GetTempPathA(static_cast<DWORD>(dir.size()), dir.data()) == 0 ||
        ::GetTempFileNameA(dir.data(), "vcf", 0, name.data()) == 0)
        fail("GetTempFileName");
    path_ = name.data();
    fd_ = Fd(::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    // GetTempFileName made the file, and the destructor does not run for a constructor that
    // throws: the file goes here.
    if (!fd_.valid() || !write_all(fd_.get(), content) ||
        ::SetFilePointer(fd_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        fd_.reset();
        ::DeleteFileA(path_.c_str());
        fail("write to " + path_);
    }
}

TempFile::~TempFile()
{
    fd_.reset();
    ::DeleteFileA(path_.c_str());
}

std::string TempFile::content() const
{
    const Fd reader = open_file(path_, Access::read);
    std::string text;
    std::array<char, 65536> buffer{};
    DWORD got = 0;
    while (::ReadFile(reader.get(), buffer.data(), buffer.size(), &got, nullptr) && got > 0)
        text.append(buffer.data(), got);
    return text;
}

long long offset(Handle handle)
{
    const LARGE_INTEGER zero{};
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(handle, zero, &at, FILE_CURRENT))
        fail("SetFilePointerEx");
    return at.QuadPart;
}

} // namespace process
