// Black-box tests of the built filter: bytes in, bytes out, timing of each byte, exit status.
#include "child.hpp"

#include <array>
#include <csignal>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace std::string_literals;
using filter_test::Child;
using filter_test::Options;
using filter_test::Stream;

namespace {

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

std::string all_bytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

std::string random_bytes(std::size_t n)
{
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 gen(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(n, '\0');
    for (char& ch : bytes)
        ch = static_cast<char>(byte(gen));
    return bytes;
}

int open_checked(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0)
        ADD_FAILURE() << "cannot open " << path;
    return fd;
}

// A new pseudo-terminal as {master, slave}, both close-on-exec; {-1, -1} on failure.
std::array<int, 2> open_terminal()
{
    std::array<int, 2> ends{-1, -1};
    if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {-1, -1};
    }
    for (const int fd : ends)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return ends;
}

} // namespace

TEST(Bytes, EveryByteValueInOneStream)
{
    const std::string input = all_bytes();
    const std::string expected = swapped(input);
    const auto r = filter_test::run(input);
    EXPECT_EQ(r.status, "exit 0");
    EXPECT_TRUE(r.err.empty()) << r.err;
    ASSERT_EQ(r.out.size(), expected.size());
    for (std::size_t b = 0; b < expected.size(); ++b)
        EXPECT_EQ(static_cast<unsigned char>(r.out[b]), static_cast<unsigned char>(expected[b]))
            << "for input byte " << b;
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
        const auto r = filter_test::run(c.in);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, "exit 0");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST(Bytes, LongStreamAcrossBufferBoundaries)
{
    const std::string input = random_bytes(3 * 65536 + 17);
    const auto r = filter_test::run(input);
    EXPECT_EQ(r.status, "exit 0");
    EXPECT_TRUE(r.out == swapped(input)) << "output differs from the expected mapping";
}

TEST(Bytes, ArgumentsChangeNothing)
{
    const std::string input = "Arguments are ignored: aeiou AEIOU\n";
    const std::vector<std::vector<std::string>> argument_lists = {
        {"-n"}, {"--help"}, {"--version"}, {"aeiou", "AEIOU"},
        {""},   {"-"},      {"/dev/null"}, {"\xff", "--", "-x"},
    };
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto r = filter_test::run(input, args);
        EXPECT_EQ(r.out, swapped(input));
        EXPECT_EQ(r.status, "exit 0");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// Each byte must come out before the next goes in; the input stays open throughout, so a
// program that buffered its output would show nothing until the bound ran out.
void expect_each_byte_at_once(Child& child, int output)
{
    const std::string message = "Hi, you: Unix pipes! \xff\x00 aeIOU."s;
    for (const char ch : message) {
        ASSERT_TRUE(child.write_in(std::string(1, ch)));
        const std::string got = Child::read_exact(output, 1, std::chrono::milliseconds{5000});
        ASSERT_EQ(got, swapped(std::string(1, ch)))
            << "byte " << static_cast<int>(static_cast<unsigned char>(ch))
            << " did not come out within 5 s of going in";
    }
    child.close_in();
    EXPECT_EQ(child.wait(), "exit 0");
}

TEST(Immediacy, EachByteReachesAPipeAtOnce)
{
    Child child;
    expect_each_byte_at_once(child, child.out());
}

TEST(Immediacy, EachByteReachesATerminalAtOnce)
{
    const auto [master, slave] = open_terminal();
    ASSERT_GE(master, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw); // no line-end translation or echo: the bytes arrive as written
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    {
        Options options;
        options.out = Stream::of(slave);
        Child child(options);
        ::close(slave);
        expect_each_byte_at_once(child, master);
    }
    ::close(master);
}

// As after `>>`: the bytes follow what the file held, which a program that reopened or rewound
// its output would lose.
TEST(Output, AppendedToAFileKeepsWhatItHeld)
{
    filter_test::TempFile output("kept\n");
    ASSERT_EQ(::fcntl(output.fd(), F_SETFL, O_APPEND), 0);
    filter_test::TempFile input("aeiou\n");
    Options options;
    options.in = Stream::of(input.fd());
    options.out = Stream::of(output.fd());
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 0");
    EXPECT_EQ(output.content(), "kept\nAEIOU\n");
}

// No handler of its own: an interrupt at its default action ends the program by that signal.
TEST(Signals, InterruptEndsTheProgram)
{
    Child child;
    ASSERT_TRUE(child.write_in("a"));
    ASSERT_EQ(Child::read_exact(child.out(), 1), "A"); // it is running its loop
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    EXPECT_EQ(child.wait(), "signal " + std::to_string(SIGINT));
}

TEST(Failure, FullOutputStopsReadingAndExitsOne)
{
    // A regular file shares its offset with the child, so the offset afterwards tells how
    // much of the input the program took in before it gave up.
    const std::size_t size = 1 << 20;
    filter_test::TempFile input(std::string(size, 'a'));
    const int full = open_checked("/dev/full", O_WRONLY);
    Options options;
    options.in = Stream::of(input.fd());
    options.out = Stream::of(full);
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 1");
    ::close(full);
    const off_t taken = ::lseek(input.fd(), 0, SEEK_CUR);
    EXPECT_LE(taken, 65536) << "the program went on reading after its output failed";
    EXPECT_TRUE(Child::read_exact(child.err(), 1).empty());
}

// Output whose reader has gone. Output to a terminal is line buffered, so a line end is written
// inside putchar itself, and the flush after it has nothing left to report: the input is all
// line ends, so that only a check of putchar's own result can see the loss there.
TEST(Failure, ReaderGone)
{
    struct Case {
        std::string name;
        std::array<int, 2> (*make)(); // {the program's end, the other end}
        bool default_sigpipe;
        std::string status;
    };
    const auto pipe_ends = [] {
        std::array<int, 2> ends{-1, -1};
        EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
        return std::array<int, 2>{ends[1], ends[0]};
    };
    const auto terminal_ends = [] {
        const auto ends = open_terminal();
        return std::array<int, 2>{ends[1], ends[0]};
    };
    const std::vector<Case> cases = {
        {"pipe, SIGPIPE ignored", pipe_ends, false, "exit 1"},
        {"pipe, SIGPIPE at default", pipe_ends, true, "signal " + std::to_string(SIGPIPE)},
        // A terminal whose other side has gone fails every write with EIO.
        {"terminal hung up", terminal_ends, true, "exit 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filter_test::TempFile input("\n\n\n\n");
        // The reader is gone before the child starts, so not even the first byte can land.
        const auto [output, other] = c.make();
        ASSERT_GE(output, 0);
        ::close(other);
        Options options;
        options.in = Stream::of(input.fd());
        options.out = Stream::of(output);
        options.default_sigpipe = c.default_sigpipe;
        Child child(options);
        ::close(output);
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_TRUE(Child::read_exact(child.err(), 1).empty());
    }
}

TEST(Failure, InputIsADirectory)
{
    const int dir = open_checked("/", O_RDONLY | O_DIRECTORY);
    Options options;
    options.in = Stream::of(dir);
    Child child(options);
    EXPECT_EQ(child.wait(), "exit 1");
    EXPECT_TRUE(Child::read_exact(child.out(), 1).empty());
    EXPECT_TRUE(Child::read_exact(child.err(), 1).empty());
    ::close(dir);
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
        filter_test::TempFile input(c.input);
        Options options;
        options.in = Stream::of(input.fd());
        options.out = Stream::none();
        Child child(options);
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_TRUE(Child::read_exact(child.err(), 1).empty());
    }
}

TEST(Memory, PeakResidentSizeDoesNotGrowWithInput)
{
    Child child;
    const auto pass = [&](std::size_t bytes) {
        // Well under a pipe's capacity, so that neither side can block the other.
        const std::string chunk = random_bytes(16384);
        for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
            const std::string part = chunk.substr(0, std::min(chunk.size(), bytes - sent));
            ASSERT_TRUE(child.write_in(part));
            ASSERT_TRUE(Child::read_exact(child.out(), part.size()) == swapped(part));
        }
    };
    pass(4096);
    const long small = filter_test::peak_rss_kib(child.pid());
    pass(2 << 20);
    const long large = filter_test::peak_rss_kib(child.pid());
    ASSERT_GT(small, 0);
    EXPECT_EQ(large, small) << "peak resident KiB after 4 KiB: " << small
                            << ", after 2 MiB more: " << large;
    child.close_in();
    EXPECT_EQ(child.wait(), "exit 0");
}
