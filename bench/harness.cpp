// Whole-process benchmark of vowel_case_filter against the least its design can cost and against
// tr. Every command runs as its own process, spawned with posix_spawn and wired with pipes and
// files, so what is measured is what a user of the installed tool gets: process start-up, the
// standard library's stdio and one system call per byte included.
//
// Usage: bench_harness --filter PATH --floor PATH [--rounds N] [--bytes N] [--samples N]
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

struct Settings {
    std::string filter;
    std::string floor;
    int rounds = 15;
    std::size_t bytes = std::size_t{1} << 20;
    std::size_t samples = 2000;
    std::size_t burst = 65536;
};

struct Command {
    std::string name;
    std::vector<std::string> argv;
    bool in_throughput = true; // cat is only the reference for latency and memory
};

// A process with its standard streams on the given descriptors (-1: /dev/null).
class Process {
  public:
    Process(const std::vector<std::string>& argv, int in, int out)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        wire(actions, in, STDIN_FILENO, O_RDONLY);
        wire(actions, out, STDOUT_FILENO, O_WRONLY);
        std::vector<std::string> copies = argv;
        std::vector<char*> args;
        args.reserve(copies.size() + 1);
        for (auto& arg : copies)
            args.push_back(arg.data());
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            errno = rc;
            fail("posix_spawnp " + argv[0]);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits for the process to end; a failed command makes the whole benchmark fail.
    void wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0)
            if (errno != EINTR)
                fail("waitpid");
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("a benchmarked command failed, wait status " +
                                     std::to_string(status));
    }

  private:
    static void wire(posix_spawn_file_actions_t& actions, int fd, int target, int flags)
    {
        if (fd < 0)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, fd, target);
    }

    pid_t pid_ = -1;
};

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

Fd open_fd(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open " + path);
    return Fd(fd);
}

struct Pipe {
    Fd read;
    Fd write;
};

std::unique_ptr<Pipe> make_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        fail("pipe2");
    auto p = std::make_unique<Pipe>();
    p->read = Fd(ends[0]);
    p->write = Fd(ends[1]);
    return p;
}

unsigned char swap_vowel_case(unsigned char c)
{
    static constexpr std::string_view from = "aeiouAEIOU";
    static constexpr std::string_view to = "AEIOUaeiou";
    const auto at = from.find(static_cast<char>(c));
    return at == std::string_view::npos ? c : static_cast<unsigned char>(to[at]);
}

std::string read_file(const std::string& path)
{
    const Fd fd = open_fd(path, O_RDONLY);
    std::string text;
    std::array<char, 65536> buffer{};
    for (ssize_t n = 0; (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<std::size_t>(n));
    return text;
}

void write_file(const std::string& path, std::string_view data)
{
    const Fd fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (::write(fd.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        fail("write " + path);
}

// Reads up to n bytes from fd until the deadline; fewer means the output was held back.
std::size_t read_for(int fd, std::size_t n, clock_type::time_point deadline)
{
    std::array<char, 65536> buffer{};
    std::size_t got = 0;
    while (got < n) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t r = ::read(fd, buffer.data(), std::min(buffer.size(), n - got));
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

enum class Sink { null, file, pipe };
constexpr std::array<Sink, 3> sinks = {Sink::null, Sink::file, Sink::pipe};
constexpr std::array<const char*, 3> sink_names = {"/dev/null", "file", "pipe to cat"};

// One run of command over the input file into sink, in seconds from spawn to the last exit.
double run_throughput(const Command& command, const std::string& input, Sink sink,
                      const std::string& out_path)
{
    const Fd in = open_fd(input, O_RDONLY);
    const auto start = clock_type::now();
    if (sink == Sink::pipe) {
        auto p = make_pipe();
        Process drain({"cat"}, p->read.get(), -1);
        p->read.reset();
        {
            Process proc(command.argv, in.get(), p->write.get());
            p->write.reset();
            proc.wait();
        }
        drain.wait();
    } else {
        const Fd out = sink == Sink::null ? open_fd("/dev/null", O_WRONLY)
                                          : open_fd(out_path, O_WRONLY | O_CREAT | O_TRUNC);
        Process proc(command.argv, in.get(), out.get());
        proc.wait();
    }
    const duration<double> elapsed = clock_type::now() - start;
    return elapsed.count();
}

// A command running between two pipes, for the latency and immediacy measurements.
class Live {
  public:
    explicit Live(const Command& command)
        : in_(make_pipe()), out_(make_pipe()),
          proc_(command.argv, in_->read.get(), out_->write.get())
    {
        in_->read.reset();
        out_->write.reset();
    }

    bool send(std::string_view data)
    {
        return ::write(in_->write.get(), data.data(), data.size()) ==
               static_cast<ssize_t>(data.size());
    }
    // True if one byte comes out within the bound.
    bool echo_within(milliseconds bound)
    {
        return read_for(out_->read.get(), 1, clock_type::now() + bound) == 1;
    }
    std::size_t receive(std::size_t n, clock_type::time_point deadline)
    {
        return read_for(out_->read.get(), n, deadline);
    }

    // Streams all of data through while draining the output, then reads the peak resident
    // size (VmHWM, KiB) while the command still runs. A spawned child's own accounting would
    // not do: after posix_spawn it starts from the harness's high-water mark.
    long peak_kib_after(std::string_view data)
    {
        ::fcntl(in_->write.get(), F_SETFL, O_NONBLOCK);
        std::array<char, 65536> buffer{};
        std::size_t received = 0;
        const std::size_t total = data.size();
        auto idle_since = clock_type::now();
        while (received < total && clock_type::now() - idle_since < milliseconds{500}) {
            std::array<pollfd, 2> fds{
                {{out_->read.get(), POLLIN, 0}, {in_->write.get(), POLLOUT, 0}}};
            ::poll(fds.data(), data.empty() ? 1 : 2, 50);
            if (!data.empty() && (fds[1].revents & POLLOUT) != 0) {
                const ssize_t n = ::write(in_->write.get(), data.data(), data.size());
                if (n > 0)
                    data.remove_prefix(static_cast<std::size_t>(n));
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const ssize_t r = ::read(out_->read.get(), buffer.data(), buffer.size());
                if (r > 0) {
                    received += static_cast<std::size_t>(r);
                    idle_since = clock_type::now();
                }
            }
            if (!data.empty())
                idle_since = clock_type::now(); // only a silence after the input counts
        }
        std::ifstream status("/proc/" + std::to_string(proc_.pid()) + "/status");
        std::string key;
        long kib = -1;
        while (status >> key) {
            if (key == "VmHWM:") {
                status >> kib;
                break;
            }
            status.ignore(4096, '\n');
        }
        return kib;
    }
    void finish()
    {
        in_->write.reset();
        std::array<char, 4096> buffer{};
        while (::read(out_->read.get(), buffer.data(), buffer.size()) > 0) {
        }
        proc_.wait();
    }

  private:
    std::unique_ptr<Pipe> in_;
    std::unique_ptr<Pipe> out_;
    Process proc_;
};

constexpr milliseconds immediacy_bound{1000};

// Holds this process, and the children it spawns meanwhile, on the CPU it runs on. Where the
// scheduler puts a ping-pong pair otherwise, on one core or two, changes a round trip by more
// than the commands differ, and it does not put every command the same way.
class PinnedToOneCpu {
  public:
    PinnedToOneCpu()
    {
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            fail("sched_getaffinity");
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            fail("sched_setaffinity");
    }
    PinnedToOneCpu(const PinnedToOneCpu&) = delete;
    PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;
    ~PinnedToOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

  private:
    cpu_set_t saved_{};
};

// Single-byte round trips, in microseconds; empty if the command holds its output back.
std::vector<double> round_trips(const Command& command, std::size_t samples)
{
    Live live(command);
    std::vector<double> micros;
    if (!live.send("a") || !live.echo_within(immediacy_bound)) {
        live.finish();
        return micros;
    }
    micros.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        const auto start = clock_type::now();
        if (!live.send(std::string_view(&byte, 1)) || !live.echo_within(immediacy_bound))
            fail("round trip lost a byte");
        const duration<double, std::micro> elapsed = clock_type::now() - start;
        micros.push_back(elapsed.count());
    }
    live.finish();
    return micros;
}

// Time until the last byte of a burst comes out, in milliseconds, or nothing if it is held back.
std::optional<double> burst_ms(const Command& command, const std::string& data)
{
    Live live(command);
    if (!live.send("a") || !live.echo_within(immediacy_bound)) {
        live.finish();
        return std::nullopt;
    }
    const auto start = clock_type::now();
    // The pipe holds 64 KiB, so the burst goes in with one write while the command drains it.
    if (!live.send(data))
        fail("burst write");
    const bool all = live.receive(data.size(), start + std::chrono::seconds{10}) == data.size();
    const duration<double, std::milli> elapsed = clock_type::now() - start;
    live.finish();
    if (!all)
        return std::nullopt;
    return elapsed.count();
}

bool immediate(const Command& command)
{
    Live live(command);
    const bool yes = live.send("a") && live.echo_within(immediacy_bound);
    live.finish();
    return yes;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at =
        static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[at];
}

double median(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

std::string fixed(double value, int decimals)
{
    std::array<char, 64> text{};
    auto* const end = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::fixed, decimals)
                          .ptr;
    return {text.data(), end};
}

// "median (min–max)" of a list of values, with the given number of decimals.
std::string spread(const std::vector<double>& values, int decimals)
{
    if (values.empty())
        return "–";
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return fixed(median(values), decimals) + " (" + fixed(*lo, decimals) + "–" +
           fixed(*hi, decimals) + ")";
}

Settings parse(int argc, char** argv)
{
    Settings settings;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--filter")
            settings.filter = value;
        else if (key == "--floor")
            settings.floor = value;
        else if (key == "--rounds")
            settings.rounds = std::stoi(value);
        else if (key == "--bytes")
            settings.bytes = std::stoul(value);
        else if (key == "--samples")
            settings.samples = std::stoul(value);
        else
            throw std::invalid_argument("unknown option " + key);
    }
    if (settings.filter.empty() || settings.floor.empty() || settings.rounds < 1 ||
        args.size() % 2 != 0)
        throw std::invalid_argument("usage: bench_harness --filter PATH --floor PATH [--rounds N] "
                                    "[--bytes N] [--samples N]");
    return settings;
}

struct Measurements {
    std::map<std::string, std::array<std::vector<double>, 3>> seconds;     // per sink
    std::map<std::string, std::array<std::vector<double>, 3>> floor_ratio; // per sink, per round
    std::map<std::string, std::vector<double>> rtt;                        // all samples, µs
    std::map<std::string, std::vector<double>> rtt_p50_ratio;              // per round, to cat
    std::map<std::string, std::vector<double>> burst;                      // ms
    std::map<std::string, long> peak_kib;
    std::map<std::string, bool> immediate;
};

int run(const Settings& settings)
{
    const std::vector<Command> commands = {
        {"vowel_case_filter", {settings.filter}},
        {"floor: read 4 KiB, write(2) per byte", {settings.floor}},
        {"stdbuf -o0 tr", {"stdbuf", "-o0", "tr", "aeiouAEIOU", "AEIOUaeiou"}},
        {"tr", {"tr", "aeiouAEIOU", "AEIOUaeiou"}},
        {"cat (reference)", {"cat"}, false},
    };
    const std::string& floor = commands[1].name;
    const std::string& cat = commands[4].name;

    std::string dir_template = "/tmp/vowel_case_filter_bench.XXXXXX";
    if (::mkdtemp(dir_template.data()) == nullptr)
        fail("mkdtemp");
    const std::string dir = dir_template;
    const std::string input = dir + "/input";
    const std::string output = dir + "/output";

    std::mt19937 gen(20261222); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same input every run
    std::uniform_int_distribution<int> byte(0, 255);
    std::string data(settings.bytes, '\0');
    for (char& ch : data)
        ch = static_cast<char>(byte(gen));
    write_file(input, data);
    std::string expected = data;
    for (char& ch : expected)
        ch = static_cast<char>(swap_vowel_case(static_cast<unsigned char>(ch)));
    const std::string burst_data = data.substr(0, std::min(settings.burst, data.size()));

    Measurements m;
    // Round 0 is the warm-up: page cache, dynamic loader and CPU frequency settle, then it is
    // thrown away. Within a round the commands take turns, so drift hits them all alike.
    for (int round = 0; round <= settings.rounds; ++round) {
        std::cerr << "harness: round " << round << " of " << settings.rounds
                  << (round == 0 ? " (warm-up)\n" : "\n");
        std::map<std::string, std::array<double, 3>> this_round;
        for (std::size_t s = 0; s < sinks.size(); ++s) {
            for (const auto& command : commands) {
                if (!command.in_throughput)
                    continue;
                const double seconds = run_throughput(command, input, sinks[s], output);
                if (sinks[s] == Sink::file && read_file(output) != expected)
                    throw std::runtime_error(command.name + " gave wrong output");
                this_round[command.name][s] = seconds;
                if (round > 0)
                    m.seconds[command.name][s].push_back(seconds);
            }
        }
        std::map<std::string, double> p50;
        const PinnedToOneCpu pinned;
        for (const auto& command : commands) {
            auto micros = round_trips(command, settings.samples);
            p50[command.name] = micros.empty() ? 0 : median(micros);
            const auto b = burst_ms(command, burst_data);
            if (round == 0)
                continue;
            m.rtt[command.name].insert(m.rtt[command.name].end(), micros.begin(), micros.end());
            if (b)
                m.burst[command.name].push_back(*b);
        }
        if (round == 0)
            continue;
        for (const auto& command : commands) {
            for (std::size_t s = 0; s < sinks.size() && command.in_throughput; ++s)
                m.floor_ratio[command.name][s].push_back(this_round[command.name][s] /
                                                         this_round[floor][s]);
            if (p50[command.name] > 0)
                m.rtt_p50_ratio[command.name].push_back(p50[command.name] / p50[cat]);
        }
    }
    for (const auto& command : commands) {
        m.immediate[command.name] = immediate(command);
        Live live(command);
        m.peak_kib[command.name] = live.peak_kib_after(data);
        live.finish();
    }

    ::unlink(input.c_str());
    ::unlink(output.c_str());
    ::rmdir(dir.c_str());

    const std::time_t now = std::time(nullptr);
    std::array<char, 32> date{};
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(date.data(), date.size(), "%Y-%m-%d", &local) == 0)
        date[0] = '\0';
    const double mib = static_cast<double>(settings.bytes) / (1024.0 * 1024.0);
    std::printf("Run on %s, %ld cores; %.3g MiB of random bytes, %d rounds after a warm-up; "
                "throughput in MiB/s and ratios to the floor, round by round, as median "
                "(min–max); round trip over %zu single bytes per round.\n\n",
                date.data(), ::sysconf(_SC_NPROCESSORS_ONLN), mib, settings.rounds,
                settings.samples);
    std::printf("| Command |");
    for (const char* sink : sink_names)
        std::printf(" %s MiB/s | × floor |", sink);
    std::printf(" Round trip p50 / p99 µs | p50 × cat | %zu KiB burst ms | Peak RSS KiB | "
                "First byte before end of input |\n",
                burst_data.size() / 1024);
    std::printf("|---|");
    for (std::size_t s = 0; s < sinks.size(); ++s)
        std::printf("---:|---:|");
    std::printf("---:|---:|---:|---:|---|\n");
    for (const auto& command : commands) {
        const auto& name = command.name;
        std::printf("| %s |", name.c_str());
        for (std::size_t s = 0; s < sinks.size(); ++s) {
            if (!command.in_throughput) {
                std::printf(" – | – |");
                continue;
            }
            std::vector<double> rates;
            for (double sec : m.seconds[name][s])
                rates.push_back(mib / sec);
            std::printf(" %s | %s |", spread(rates, 2).c_str(),
                        spread(m.floor_ratio[name][s], 3).c_str());
        }
        const auto& rtt = m.rtt[name];
        if (rtt.empty())
            std::printf(" held back | – |");
        else
            std::printf(" %.1f / %.1f | %s |", percentile(rtt, 0.5), percentile(rtt, 0.99),
                        spread(m.rtt_p50_ratio[name], 3).c_str());
        std::printf(" %s |",
                    m.burst[name].empty() ? "held back" : spread(m.burst[name], 2).c_str());
        std::printf(" %ld | %s |\n", m.peak_kib[name], m.immediate[name] ? "yes" : "**no**");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "harness: " << e.what() << '\n';
        return 2;
    }
}
