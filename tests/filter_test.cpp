// Black-box tests of the built filter: bytes in, bytes out, timing of each byte, exit status.
// The same cases run on Linux and, cross-built, on Windows under wine; where Windows text mode
// changes the bytes, the expected output comes from a model of that mode.
#include "filter_command.hpp"
#include "process.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif

using namespace std::string_literals;
using process::Child;
using process::Fd;
using process::open_checked;
using process::random_bytes;
using process::Stream;
using process::TempFile;

namespace {

// Options that start the filter under test with the given arguments, after the words of prefix:
// a shell command line that sets up the process before it becomes the filter.
process::Options filter(const std::vector<std::string>& args = {},
                        const std::vector<std::string>& prefix = {})
{
    process::Options options;
    options.argv = prefix;
    options.argv.insert(options.argv.end(), filter_command.begin(), filter_command.end());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return options;
}

#ifndef _WIN32
// A prefix for filter(): the shell runs setup, then replaces itself with the filter.
std::vector<std::string> after_shell(const std::string& setup)
{
    return {"/bin/sh", "-c", setup + "; exec \"$@\"", "sh"};
}
#endif

process::Result run(std::string_view input, const std::vector<std::string>& args = {},
                    std::chrono::milliseconds timeout = process::default_timeout)
{
    return process::run(filter(args).argv, input, timeout);
}

// The expected output, written as a translation table rather than as case arithmetic.
std::string swapped(const std::string& input)
{
    const std::string from = "aeiouAEIOU";
    const std::string to = "AEIOUaeiou";
    std::string out = input;
    for (char& ch : out) {
        const auto at = from.find(ch);
        if (at != std::string::npos)
            ch = to[at];
    }
    return out;
}

// What the platform's text mode makes of bytes on their way in and out, around the filter. On
// Windows: CR LF read becomes LF, a lone CR passes, Ctrl-Z ends the input, LF written becomes
// CR LF. Elsewhere the streams are binary and the bytes pass as they are. The vowel mapping
// changes none of these bytes, so this applies to an expected output just as to an input.
std::string through_text_mode(std::string_view bytes)
{
#ifdef _WIN32
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        if (bytes[i] == '\n')
            out += '\r';
        out += bytes[i];
    }
    return out;
#else
    return std::string(bytes);
#endif
}

// The filter's whole output for input, on this platform.
std::string expected(std::string_view input)
{
    return through_text_mode(swapped(std::string(input)));
}

std::string all_bytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

#ifndef _WIN32
// A new pseudo-terminal as {master, slave}, both close-on-exec; invalid on failure.
std::array<Fd, 2> open_terminal()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return {Fd(master), Fd(slave)};
}
#endif

} // namespace

TEST(Bytes, EveryByteValueInOneStream)
{
    const std::string input = all_bytes();
    const std::string want = expected(input);
    const auto r = run(input);
    EXPECT_EQ(r.status, "exit 0");
    EXPECT_TRUE(r.err.empty()) << r.err;
    ASSERT_EQ(r.out.size(), want.size());
    for (std::size_t b = 0; b < want.size(); ++b)
        EXPECT_EQ(static_cast<unsigned char>(r.out[b]), static_cast<unsigned char>(want[b]))
            << "at output byte " << b;
}

TEST(Bytes, Examples)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"aeiou", "AEIOU"},
        {"AEIOU", "aeiou"},
        {"Hello, World!", "HEllO, WOrld!"},
        {"Yes, try rhythm", "YEs, try rhythm"},
        {"x = 42;", "x = 42;"},
        {"Hello, World!\n", "HEllO, WOrld!\n"},
        {"", ""},
        {"no final line end", "nO fInAl lInE End"},
        {"a\0e\0"s, "A\0E\0"s},
        {"a\xff"
         "e\xff\xff"
         "i",
         "A\xff"
         "E\xff\xff"
         "I"},
        // Neighbours of the vowels in ASCII, and y, stay as they are.
        {"@[`{bdfhjptvyBDFHJPTVY", "@[`{bdfhjptvyBDFHJPTVY"},
        // Latin-1 vowels are not ASCII; UTF-8 sequences pass through intact.
        {"\xc1\xe1\xc9\xe9", "\xc1\xe1\xc9\xe9"},
        {"caf\xc3\xa9 na\xc3\xafve \xc3\x9c", "cAf\xc3\xa9 nA\xc3\xafvE \xc3\x9c"},
        {"\r\n\t\x7f", "\r\n\t\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const auto r = run(c.in);
        EXPECT_EQ(r.out, through_text_mode(c.out));
        EXPECT_EQ(r.status, "exit 0");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// Line ends and Ctrl-Z, which Windows text mode changes and which pass as they are elsewhere.
TEST(Bytes, LineEndsAndCtrlZ)
{
    struct Case {
        std::string in;
        std::string binary; // what a platform with binary streams writes
        std::string text;   // what Windows text mode makes of it
    };
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", "A\r\nb\r\n", "A\r\nb\r\n"}, // CR LF read as LF, written as CR LF
        {"a\rb\r", "A\rb\r", "A\rb\r"},             // a lone CR passes
        {"a\nb\n\n", "A\nb\n\n", "A\r\nb\r\n\r\n"}, // LF written as CR LF
        {"\r\r\n", "\r\r\n", "\r\r\n"},             // a CR before a CR LF is lone
        {"ab\x1a"
         "cd\x1a",
         "Ab\x1a"
         "cd\x1a",
         "Ab"}, // Ctrl-Z ends the input in text mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const auto r = run(c.in);
#ifdef _WIN32
        EXPECT_EQ(r.out, c.text);
#else
        EXPECT_EQ(r.out, c.binary);
#endif
        EXPECT_EQ(r.status, "exit 0");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST(Bytes, LongStreamAcrossBufferBoundaries)
{
    std::string input = random_bytes((3 * 65536) + 17);
    // No Ctrl-Z, which would end the input early in Windows text mode.
    std::ranges::replace(input, '\x1a', 'z');
    // A byte per write takes seconds under wine, where every write goes through its server.
    const auto r = run(input, {}, std::chrono::seconds{60});
    EXPECT_EQ(r.status, "exit 0");
    EXPECT_TRUE(r.out == expected(input)) << "output differs from the expected mapping";
}

TEST(Bytes, ArgumentsChangeNothing)
{
    const std::string input = "Arguments are ignored: aeiou AEIOU\n";
    // A file that the program must not read, though it is named.
    const TempFile named("not this file\n");
    const std::vector<std::vector<std::string>> argument_lists = {
        {"-h"},
        {"-V"},
        {"--help"},
        {"--version"},
        {"-n"},
        {"aeiou", "AEIOU"},
        {named.path()},
        {""},
        {"-"},
        {"/dev/null"},
        {"\xff", "--", "-x"},
    };
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto r = run(input, args);
        EXPECT_EQ(r.out, expected(input));
        EXPECT_EQ(r.status, "exit 0");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

namespace {

// Each byte must come out before the next goes in; the input stays open throughout, so a
// program that buffered its output would show nothing until the bound ran out. No CR: in
// Windows text mode the byte after a lone CR is held until the next arrives, to look for an LF.
void expect_each_byte_at_once(Child& child, process::Handle output)
{
    const std::string message = "Hi, you: Unix pipes! \xff\x00 aeIOU."s;
    for (const char ch : message) {
        ASSERT_TRUE(child.write_in(std::string(1, ch)));
        const std::string want = expected(std::string(1, ch));
        const std::string got =
            process::read_exact(output, want.size(), std::chrono::milliseconds{5000});
        ASSERT_EQ(got, want) << "byte " << static_cast<int>(static_cast<unsigned char>(ch))
                             << " did not come out within 5 s of going in";
    }
    child.close_in();
    EXPECT_EQ(child.wait(), "exit 0");
}

} // namespace

TEST(Immediacy, EachByteReachesAPipeAtOnce)
{
    Child child(filter());
    expect_each_byte_at_once(child, child.out());
}

TEST(Immediacy, EachByteReachesATerminalAtOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "wine's console edits whole lines; there is no terminal to test on Windows";
#else
    auto [master, slave] = open_terminal();
    ASSERT_TRUE(master.valid());
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave.get(), &raw), 0);
    ::cfmakeraw(&raw); // no line-end translation or echo: the bytes arrive as written
    ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &raw), 0);
    auto options = filter();
    options.out = Stream::of(slave.get());
    Child child(options);
    slave.reset();
    expect_each_byte_at_once(child, master.get());
#endif
}

// As after `>>`: the bytes follow what the file held, which a program that reopened or rewound
// its output would lose.
TEST(Output, AppendedToAFileKeepsWhatItHeld)
{
    const TempFile output("kept\n");
    const Fd appending = open_checked(output.path(), process::Access::append);
    const TempFile input("aeiou\n");
    auto options = filter();
    options.in = Stream::of(input.handle());
    options.out = Stream::of(appending.get());
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 0");
    EXPECT_EQ(output.content(), "kept\n" + expected("aeiou\n"));
}

// As in `{ printf head; vowel_case_filter; printf tail; } > file`: the program writes at the
// offset it shares with the programs before and after it, which any reopening of its output
// would lose.
TEST(Output, SharesItsFileOffset)
{
    const TempFile output("");
    ASSERT_TRUE(process::write_all(output.handle(), "head"));
    const TempFile input("aeiou\n");
    auto options = filter();
    options.in = Stream::of(input.handle());
    options.out = Stream::of(output.handle());
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 0");
    ASSERT_TRUE(process::write_all(output.handle(), "tail"));
    EXPECT_EQ(output.content(), "head" + expected("aeiou\n") + "tail");
}

// No handler of its own: an interrupt at its default action ends the program by that signal.
TEST(Signals, InterruptEndsTheProgram)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signals to send";
#else
    Child child(filter());
    ASSERT_TRUE(child.write_in("a"));
    ASSERT_EQ(process::read_exact(child.out(), 1), "A"); // it is running its loop
    ASSERT_EQ(::kill(static_cast<pid_t>(child.id()), SIGINT), 0);
    EXPECT_EQ(child.wait(), "signal " + std::to_string(SIGINT));
#endif
}

// A shell without job control starts a background job with SIGINT ignored; the program keeps
// that, so the interrupt does nothing and the input ends it as usual.
TEST(Signals, IgnoredInterruptStaysIgnored)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signals to send";
#else
    if (filter_emulated)
        GTEST_SKIP() << "qemu-user interrupts a blocked read even for an ignored signal";
    Child child(filter({}, after_shell("trap '' INT")));
    ASSERT_TRUE(child.write_in("a"));
    ASSERT_EQ(process::read_exact(child.out(), 1), "A"); // the shell has become the filter
    ASSERT_EQ(::kill(static_cast<pid_t>(child.id()), SIGINT), 0);
    ASSERT_TRUE(child.write_in("e"));
    EXPECT_EQ(process::read_exact(child.out(), 1), "E");
    child.close_in();
    EXPECT_EQ(child.wait(), "exit 0");
#endif
}

TEST(Failure, FullOutputStopsReadingAndExitsOne)
{
    // A regular file shares its offset with the child, so the offset afterwards tells how
    // much of the input the program took in before it gave up.
    const std::size_t size = 1 << 20;
    const TempFile input(std::string(size, 'a'));
#ifdef _WIN32
    // Linux's full device, through the drive that wine maps to the root of the file system.
    const Fd full = open_checked("Z:\\dev\\full", process::Access::write);
#else
    const Fd full = open_checked("/dev/full", process::Access::write);
#endif
    auto options = filter();
    options.in = Stream::of(input.handle());
    options.out = Stream::of(full.get());
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 1");
    // At exit the C library gives back to a file what it read ahead of the program: on Linux
    // the offset then shows that the one byte whose write failed was all it took.
#ifdef _WIN32
    const long long bound = 65536;
#else
    const long long bound = 1;
#endif
    EXPECT_LE(process::offset(input.handle()), bound)
        << "the program went on reading after its output failed";
    EXPECT_TRUE(process::read_exact(child.err(), 1).empty());
}

// A write that fails after some have succeeded: past a file size limit, with SIGXFSZ ignored,
// the write fails with EFBIG. What came before it is all there, and nothing after it.
TEST(Failure, WriteFailsMidStream)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit to set";
#else
    const std::size_t limit = 1024; // ulimit -f counts blocks of 512 bytes
    const std::string text = random_bytes(4096);
    const TempFile input(text);
    const TempFile output("");
    auto options = filter({}, after_shell("trap '' XFSZ; ulimit -f 2"));
    options.in = Stream::of(input.handle());
    options.out = Stream::of(output.handle());
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 1");
    EXPECT_TRUE(output.content() == expected(text.substr(0, limit)))
        << "output of " << output.content().size() << " bytes is not the first " << limit
        << " of the mapped input";
    EXPECT_EQ(process::offset(input.handle()), static_cast<long long>(limit) + 1)
        << "more input taken than the byte whose write failed";
    EXPECT_TRUE(process::read_exact(child.err(), 1).empty());
#endif
}

// An input with no data yet that does not block: the read fails with EAGAIN, which is an error
// and not the end of the input.
TEST(Failure, NonBlockingInputWithNoData)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows pipe cannot be handed over in a non-blocking mode";
#else
    process::Pipe p = process::make_pipe();
    const int flags = ::fcntl(p.read.get(), F_GETFL);
    ASSERT_EQ(::fcntl(p.read.get(), F_SETFL, flags | O_NONBLOCK), 0);
    auto options = filter();
    options.in = Stream::of(p.read.get());
    Child child(options);
    p.read.reset();
    EXPECT_EQ(child.wait(), "exit 1"); // p.write stays open: the input has not ended
    EXPECT_TRUE(process::read_exact(child.out(), 1).empty());
    EXPECT_TRUE(process::read_exact(child.err(), 1).empty());
#endif
}

// Output whose reader has gone. Output to a terminal is line buffered, so a line end is written
// inside putchar itself, and the flush after it has nothing left to report: the input is all
// line ends, so that only a check of putchar's own result can see the loss there. Windows has no
// SIGPIPE: there the write fails.
TEST(Failure, ReaderGone)
{
    struct Case {
        std::string name;
        std::array<Fd, 2> (*make)(); // {the program's end, the other end}
        bool default_sigpipe;
        std::string status;
    };
    const auto pipe_ends = [] {
        process::Pipe p = process::make_pipe();
        return std::array<Fd, 2>{std::move(p.write), std::move(p.read)};
    };
#ifdef _WIN32
    const std::vector<Case> cases = {{"pipe", pipe_ends, true, "exit 1"}};
#else
    const auto terminal_ends = [] {
        auto [master, slave] = open_terminal();
        return std::array<Fd, 2>{std::move(slave), std::move(master)};
    };
    const std::vector<Case> cases = {
        {"pipe, SIGPIPE ignored", pipe_ends, false, "exit 1"},
        {"pipe, SIGPIPE at default", pipe_ends, true, "signal " + std::to_string(SIGPIPE)},
        // A terminal whose other side has gone fails every write with EIO.
        {"terminal hung up", terminal_ends, true, "exit 1"},
    };
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile input("\n\n\n\n");
        // The reader is gone before the child starts, so not even the first byte can land.
        auto [output, other] = c.make();
        ASSERT_TRUE(output.valid());
        other.reset();
        auto options = filter();
        options.in = Stream::of(input.handle());
        options.out = Stream::of(output.get());
        options.default_sigpipe = c.default_sigpipe;
        Child child(options);
        output.reset();
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_TRUE(process::read_exact(child.err(), 1).empty());
    }
}

TEST(Failure, UnreadableInput)
{
    const TempFile file("aeiou");
    struct Case {
        std::string name;
        Fd input;
    };
    std::vector<Case> cases;
#ifndef _WIN32
    cases.push_back({"a directory", Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC))});
#endif
    cases.push_back(
        {"a file open only for writing", open_checked(file.path(), process::Access::append)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.input.valid());
        auto options = filter();
        options.in = Stream::of(c.input.get());
        Child child(options);
        EXPECT_EQ(child.wait(), "exit 1");
        EXPECT_TRUE(process::read_exact(child.out(), 1).empty());
        EXPECT_TRUE(process::read_exact(child.err(), 1).empty());
    }
}

TEST(Failure, OutputClosed)
{
    struct Case {
        std::string input;
        std::string status;
    };
    const std::vector<Case> cases = {{"aeiou", "exit 1"}, {"", "exit 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const TempFile input(c.input);
        auto options = filter();
        options.in = Stream::of(input.handle());
        options.out = Stream::closed();
        Child child(options);
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_TRUE(process::read_exact(child.err(), 1).empty());
    }
}

TEST(Memory, PeakResidentSizeDoesNotGrowWithInput)
{
#ifdef _WIN32
    GTEST_SKIP() << "the peak resident size is read from /proc";
#else
    if (filter_emulated)
        GTEST_SKIP() << "under an emulator, /proc shows the emulator's memory, not the program's";
    Child child(filter());
    // Half a MiB shows any memory that grows with the input, and it takes a fraction of the
    // bound even on a loaded machine, at one write(2) per byte: this measures memory, not speed.
    const auto pass = [&](std::size_t bytes) {
        const std::string part = random_bytes(bytes);
        return process::exchange(child, part, part.size(), std::chrono::minutes{1}) ==
               swapped(part);
    };
    const bool passed = pass(4096);
    const long small = child.peak_rss_kib();
    const bool passed_more = passed && pass(std::size_t{512} << 10);
    const long large = child.peak_rss_kib();
    // Whatever came of it, the output is drained, so that the child can end.
    child.close_in();
    process::read_exact(child.out(), SIZE_MAX);
    EXPECT_EQ(child.wait(), "exit 0");
    ASSERT_TRUE(passed_more) << "the output differs from the mapped input";
    ASSERT_GT(small, 0);
    // The kernel counts resident pages lazily, and its figure moves by some KiB either way; a
    // program that kept what it read would grow by the 512 KiB.
    constexpr long slack_kib = 128;
    EXPECT_LE(large, small + slack_kib)
        << "peak resident KiB after 4 KiB: " << small << ", after 512 KiB more: " << large;
#endif
}

// The process layer that every test stands on: a child's status stays its own.
TEST(ProcessLayer, WaitAgainGivesTheSameStatus)
{
    const TempFile file("aeiou");
    // A file open only for writing is input that cannot be read: the filter exits 1.
    const Fd unreadable = open_checked(file.path(), process::Access::append);
    auto failing = filter();
    failing.in = Stream::of(unreadable.get());
    Child first(failing);
    auto succeeding = filter();
    succeeding.in = Stream::null();
    Child second(succeeding);
    EXPECT_EQ(first.wait(), "exit 1");
    EXPECT_EQ(first.wait(), "exit 1");
    EXPECT_EQ(second.wait(), "exit 0");
}

#ifndef _WIN32
TEST(ProcessLayer, TempFileHonoursTmpdirAndLeavesNothingWhenItFails)
{
    std::string dir = "/tmp/vowel_case_filter_tmpdir.XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const char* saved = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): one thread
    const std::string before = saved == nullptr ? "" : saved;
    ::setenv("TMPDIR", dir.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    {
        const TempFile file("kept");
        EXPECT_EQ(file.path().rfind(dir + "/", 0), 0U) << file.path();
    }
    // A file size limit of one byte, with SIGXFSZ ignored, makes the write of the content fail.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit tight{1, limit.rlim_max};
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    EXPECT_THROW(TempFile("more than one byte"), std::system_error);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_NE(std::signal(SIGXFSZ, old_handler), SIG_ERR);
    if (saved == nullptr)
        ::unsetenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
    else
        ::setenv("TMPDIR", before.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(::rmdir(dir.c_str()), 0) << "a file was left in " << dir;
}
#endif
