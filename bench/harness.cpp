// Whole-process benchmark of vowel_case_filter against the least its design can cost and against
// tr. Every command runs as its own process, spawned with posix_spawn and wired with pipes and
// files, so what is measured is what a user of the installed tool gets: process start-up, the
// standard library's stdio and one system call per byte included.
//
// Usage: bench_harness --filter PATH --floor PATH [--rounds N] [--bytes N] [--samples N]
//                      [--plots DIRECTORY]
// It prints its tables on standard output and, with --plots, draws them as SVG pictures into
// DIRECTORY with gnuplot, where gnuplot is installed.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "plots.hpp"
#include "process.hpp"
#include "report.hpp"
#include "results.hpp"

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
    std::string plots; // where to draw the pictures; empty: none
};

using bench::Command;
using bench::Commands;
using bench::Measurements;

unsigned char swap_vowel_case(unsigned char c)
{
    static constexpr std::string_view from = "aeiouAEIOU";
    static constexpr std::string_view to = "AEIOUaeiou";
    const auto at = from.find(static_cast<char>(c));
    return at == std::string_view::npos ? c : static_cast<unsigned char>(to[at]);
}

using process::open_checked;
using process::random_bytes;
using process::write_file;

std::string read_file(const std::string& path)
{
    const process::Fd fd = open_checked(path, process::Access::read);
    std::string text;
    std::array<char, 65536> buffer{};
    for (ssize_t n = 0; (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<std::size_t>(n));
    return text;
}

// Waits for a benchmarked command; one that fails makes the whole benchmark fail.
void finish_command(process::Child& child, const std::string& name)
{
    const std::string status = child.wait(std::chrono::minutes{10});
    if (status != "exit 0")
        throw std::runtime_error(name + " failed: " + status);
}

process::Options wired(const Command& command, process::Stream in, process::Stream out)
{
    process::Options options;
    options.argv = command.argv;
    options.in = in;
    options.out = out;
    options.err = process::Stream::null();
    return options;
}

enum class Sink : std::uint8_t { null, file, pipe };
constexpr std::array<Sink, bench::sink_count> sinks = {Sink::null, Sink::file, Sink::pipe};

// One run of command over the input file into sink, in seconds from spawn to the last exit.
double run_throughput(const Command& command, const std::string& input, Sink sink,
                      const std::string& out_path)
{
    using process::Stream;
    const process::Fd in = open_checked(input, process::Access::read);
    const auto start = clock_type::now();
    if (sink == Sink::pipe) {
        const Command cat{"cat", {"cat"}};
        process::Pipe p = process::make_pipe();
        process::Child drain(wired(cat, Stream::of(p.read.get()), Stream::null()));
        p.read.reset();
        {
            process::Child child(wired(command, Stream::of(in.get()), Stream::of(p.write.get())));
            p.write.reset();
            finish_command(child, command.name);
        }
        finish_command(drain, cat.name);
    } else {
        const process::Fd out = sink == Sink::null
                                    ? open_checked("/dev/null", process::Access::write)
                                    : open_checked(out_path, process::Access::write);
        process::Child child(wired(command, Stream::of(in.get()), Stream::of(out.get())));
        finish_command(child, command.name);
    }
    const duration<double> elapsed = clock_type::now() - start;
    return elapsed.count();
}

// A command running between two pipes, for the latency and immediacy measurements.
class Live {
  public:
    explicit Live(const Command& command)
        : name_(command.name),
          child_(wired(command, process::Stream::piped(), process::Stream::piped()))
    {
    }

    bool send(std::string_view data) { return child_.write_in(data); }
    // True if one byte comes out within the bound.
    bool echo_within(milliseconds bound)
    {
        return process::read_exact(child_.out(), 1, bound).size() == 1;
    }
    std::size_t receive(std::size_t n, milliseconds bound)
    {
        return process::read_exact(child_.out(), n, bound).size();
    }

    // Streams all of data through, then reads the peak resident size (KiB) while the command
    // still runs. A spawned child's own accounting would not do: after posix_spawn it starts
    // from the harness's high-water mark. A command that holds its last bytes back until its
    // input ends has taken all it will once nothing more comes out for a moment.
    long peak_kib_after(std::string_view data, milliseconds idle)
    {
        process::exchange(child_, data, data.size(), std::chrono::minutes{1}, idle);
        return child_.peak_rss_kib();
    }
    void finish()
    {
        child_.close_in();
        process::read_exact(child_.out(), SIZE_MAX, std::chrono::minutes{1});
        finish_command(child_, name_);
    }

  private:
    std::string name_;
    process::Child child_;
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
        const char byte = static_cast<char>('a' + (i % 26));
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
    const bool all = live.receive(data.size(), std::chrono::seconds{10}) == data.size();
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
        else if (key == "--plots")
            settings.plots = value;
        else
            throw std::invalid_argument("unknown option " + key);
    }
    if (settings.filter.empty() || settings.floor.empty() || settings.rounds < 1 ||
        args.size() % 2 != 0)
        throw std::invalid_argument("usage: bench_harness --filter PATH --floor PATH [--rounds N] "
                                    "[--bytes N] [--samples N] [--plots DIRECTORY]");
    return settings;
}

// The commands by role.
Commands commands_for(const Settings& settings)
{
    return {
        {"vowel_case_filter", {settings.filter}},
        {"floor: read 4 KiB, write(2) per byte", {settings.floor}},
        {
            {"stdbuf -o0 tr", {"stdbuf", "-o0", "tr", "aeiouAEIOU", "AEIOUaeiou"}},
            {"tr", {"tr", "aeiouAEIOU", "AEIOUaeiou"}},
        },
        {"cat (reference)", {"cat"}},
    };
}

// A directory of its own for the inputs and outputs, removed with everything in it.
class WorkDir {
  public:
    WorkDir()
    {
        if (::mkdtemp(path_.data()) == nullptr)
            fail("mkdtemp");
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir()
    {
        for (const auto& file : files_)
            ::unlink(file.c_str());
        ::rmdir(path_.c_str());
    }
    // The path of a file in the directory, removed with it.
    std::string file(const std::string& name)
    {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

  private:
    std::string path_ = "/tmp/vowel_case_filter_bench.XXXXXX";
    std::vector<std::string> files_;
};

// Every round: throughput into each sink with the commands taking turns, so that drift hits them
// all alike, then round trips and bursts on one CPU. Round 0 is the warm-up (page cache, dynamic
// loader, CPU frequency) and is thrown away.
Measurements measure(const Settings& settings, const Commands& commands, WorkDir& dir)
{
    const std::string data = random_bytes(settings.bytes);
    const std::string input = dir.file("input");
    const std::string output = dir.file("output");
    write_file(input, data);
    std::string expected = data;
    for (char& ch : expected)
        ch = static_cast<char>(swap_vowel_case(static_cast<unsigned char>(ch)));
    const std::string burst_data = data.substr(0, std::min(settings.burst, data.size()));
    const std::string& floor = commands.floor.name;
    const std::string& cat = commands.reference.name;

    Measurements m;
    for (int round = 0; round <= settings.rounds; ++round) {
        std::cerr << "harness: round " << round << " of " << settings.rounds
                  << (round == 0 ? " (warm-up)\n" : "\n");
        const bool kept = round > 0;
        std::map<std::string, std::array<double, 3>> seconds;
        for (std::size_t s = 0; s < sinks.size(); ++s) {
            for (const Command* command : commands.all()) {
                if (!commands.in_throughput(*command))
                    continue;
                seconds[command->name][s] = run_throughput(*command, input, sinks[s], output);
                if (sinks[s] == Sink::file && read_file(output) != expected)
                    throw std::runtime_error(command->name + " gave wrong output");
            }
        }
        std::map<std::string, double> p50;
        const PinnedToOneCpu pinned;
        for (const Command* pointer : commands.all()) {
            const Command& command = *pointer;
            auto micros = round_trips(command, settings.samples);
            p50[command.name] = micros.empty() ? 0 : bench::median(micros);
            const auto b = burst_ms(command, burst_data);
            if (!kept)
                continue;
            m.rtt[command.name].insert(m.rtt[command.name].end(), micros.begin(), micros.end());
            if (b)
                m.burst[command.name].push_back(*b);
        }
        if (!kept)
            continue;
        for (const Command* pointer : commands.all()) {
            const Command& command = *pointer;
            for (std::size_t s = 0; s < sinks.size() && commands.in_throughput(command); ++s) {
                m.seconds[command.name][s].push_back(seconds[command.name][s]);
                m.floor_ratio[command.name][s].push_back(seconds[command.name][s] /
                                                         seconds[floor][s]);
            }
            if (p50[command.name] > 0)
                m.rtt_p50_ratio[command.name].push_back(p50[command.name] / p50[cat]);
        }
    }
    for (const Command* command : commands.all()) {
        m.immediate[command->name] = immediate(*command);
        Live live(*command);
        m.peak_kib[command->name] = live.peak_kib_after(data, immediacy_bound);
        live.finish();
    }
    return m;
}

constexpr std::size_t instruction_input_bytes = 65536;

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): one thread
    std::string_view dirs = path == nullptr ? "" : path;
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        std::string candidate(dirs.substr(0, colon));
        candidate += '/';
        candidate += program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    }
    return false;
}

// The total that callgrind counts for one run of command with input as its standard input.
long long callgrind_total(const Command& command, const std::string& input, const std::string& out)
{
    Command counted{command.name, {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out}};
    counted.argv.insert(counted.argv.end(), command.argv.begin(), command.argv.end());
    const process::Fd in = open_checked(input, process::Access::read);
    process::Child child(wired(counted, process::Stream::of(in.get()), process::Stream::null()));
    finish_command(child, "callgrind on " + command.name);
    std::ifstream counts(out);
    std::string line;
    while (std::getline(counts, line))
        if (line.starts_with("summary: "))
            return std::stoll(line.substr(9));
    throw std::runtime_error("no summary in " + out);
}

// Instructions for the program and the floor, which do not vary with the machine's load.
std::vector<bench::InstructionCount> count_instructions(const Commands& commands, WorkDir& dir)
{
    if (!on_path("valgrind")) {
        std::cerr << "harness: valgrind not found; no instruction counts\n";
        return {};
    }
    const std::string input = dir.file("instructions_input");
    const std::string empty = dir.file("instructions_empty");
    const std::string out = dir.file("callgrind.out");
    write_file(input, random_bytes(instruction_input_bytes));
    write_file(empty, "");
    std::vector<bench::InstructionCount> counts;
    for (const Command* command : {&commands.program, &commands.floor})
        counts.push_back({command->name, callgrind_total(*command, input, out),
                          callgrind_total(*command, empty, out)});
    return counts;
}

// The CPUs that this process may run on, which taskset or a container may make fewer than the
// machine has.
long usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        fail("sched_getaffinity");
    return CPU_COUNT(&set);
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::array<char, 32> date{};
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(date.data(), date.size(), "%Y-%m-%d", &local) == 0)
        return "an unknown date";
    return date.data();
}

int run(const Settings& settings)
{
    const Commands commands = commands_for(settings);
    WorkDir dir;
    bench::Run run;
    run.date = today();
    run.cpus = usable_cpus();
    run.rounds = settings.rounds;
    run.bytes = settings.bytes;
    run.samples = settings.samples;
    run.burst_bytes = std::min(settings.burst, settings.bytes);
    run.instruction_bytes = instruction_input_bytes;
    run.m = measure(settings, commands, dir);
    run.instructions = count_instructions(commands, dir);
    bench::print_report(commands, run);
    if (!settings.plots.empty()) {
        if (on_path("gnuplot")) {
            for (const auto& picture : bench::draw_plots(commands, run, settings.plots))
                std::cerr << "harness: drew " << picture << '\n';
        } else {
            std::cerr << "harness: gnuplot not found (package gnuplot-nox); the pictures are "
                         "skipped\n";
        }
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
