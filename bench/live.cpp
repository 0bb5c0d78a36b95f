// What hyperfine cannot time: a command between two pipes, byte by byte. The round trip of single
// bytes, the time a burst takes to come out, whether the first byte comes before the input ends,
// and the peak resident size, printed as one JSON object:
//
//   bench_live --samples N --burst BYTES --name NAME -- COMMAND [ARGUMENT...]
//
// The round trips run on the CPU this process is on, with its children: where the scheduler puts
// a ping-pong pair otherwise, on one core or two, changes a round trip by more than the commands
// differ.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sched.h>

#include "process.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

constexpr milliseconds immediacy_bound{1000};

struct Command {
    std::string name;
    std::vector<std::string> argv;
};

// A command running between two pipes.
class Live {
  public:
    explicit Live(const Command& command) : name_(command.name), child_(options(command)) {}

    bool send(std::string_view data) { return child_.write_in(data); }
    // True if n bytes come out within the bound.
    bool receive(std::size_t n, milliseconds bound)
    {
        return process::read_exact(child_.out(), n, bound).size() == n;
    }
    // Streams data through, then reads the peak resident size (KiB) while the command still runs;
    // a command that holds its last bytes back has taken all it will once nothing comes for a
    // while.
    long peak_kib_after(std::string_view data)
    {
        process::exchange(child_, data, data.size(), std::chrono::minutes{1}, immediacy_bound);
        return child_.peak_rss_kib();
    }
    void finish()
    {
        child_.close_in();
        process::read_exact(child_.out(), SIZE_MAX, std::chrono::minutes{1});
        if (const std::string status = child_.wait(std::chrono::minutes{1}); status != "exit 0")
            throw std::runtime_error(name_ + " failed: " + status);
    }

  private:
    static process::Options options(const Command& command)
    {
        process::Options options;
        options.argv = command.argv;
        options.in = process::Stream::piped();
        options.out = process::Stream::piped();
        options.err = process::Stream::null();
        return options;
    }
    std::string name_;
    process::Child child_;
};

class PinnedToOneCpu {
  public:
    PinnedToOneCpu()
    {
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            throw std::system_error(errno, std::generic_category(), "sched_getaffinity");
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            throw std::system_error(errno, std::generic_category(), "sched_setaffinity");
    }
    PinnedToOneCpu(const PinnedToOneCpu&) = delete;
    PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;
    ~PinnedToOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

  private:
    cpu_set_t saved_{};
};

// Single-byte round trips, in microseconds; none if the command holds its output back.
std::vector<double> round_trips(const Command& command, std::size_t samples)
{
    Live live(command);
    std::vector<double> micros;
    if (live.send("a") && live.receive(1, immediacy_bound)) {
        for (std::size_t i = 0; i < samples; ++i) {
            const char byte = static_cast<char>('a' + (i % 26));
            const auto start = clock_type::now();
            if (!live.send(std::string_view(&byte, 1)) || !live.receive(1, immediacy_bound))
                throw std::runtime_error(command.name + " lost a byte of a round trip");
            micros.push_back(duration<double, std::micro>(clock_type::now() - start).count());
        }
    }
    live.finish();
    return micros;
}

// Until the last byte of a burst comes out, in milliseconds; none if it is held back.
std::optional<double> burst_ms(const Command& command, const std::string& data)
{
    Live live(command);
    std::optional<double> ms;
    if (live.send("a") && live.receive(1, immediacy_bound)) {
        const auto start = clock_type::now();
        // The pipe holds 64 KiB, so the burst goes in with one write while the command drains it.
        if (!live.send(data))
            throw std::runtime_error(command.name + " refused a burst");
        if (live.receive(data.size(), std::chrono::seconds{10}))
            ms = duration<double, std::milli>(clock_type::now() - start).count();
    }
    live.finish();
    return ms;
}

std::string json(const Command& command, const std::vector<double>& micros,
                 std::optional<double> burst, bool immediate, long peak_kib)
{
    std::string name;
    for (const char c : command.name) {
        if (c == '"' || c == '\\')
            name += '\\';
        name += c;
    }
    std::string line = R"({"name": ")" + name + R"(", "round_trips_us": [)";
    for (std::size_t i = 0; i < micros.size(); ++i)
        line += (i == 0 ? "" : ", ") + std::to_string(micros[i]);
    line += R"(], "burst_ms": )" + (burst ? std::to_string(*burst) : std::string("null"));
    line += std::string(R"(, "immediate": )") + (immediate ? "true" : "false");
    return line + R"(, "peak_kib": )" + std::to_string(peak_kib) + "}";
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        std::size_t samples = 0;
        std::size_t burst = 0;
        Command command;
        std::size_t i = 0;
        for (; i + 1 < args.size() && args[i] != "--"; i += 2) {
            if (args[i] == "--samples")
                samples = std::stoul(args[i + 1]);
            else if (args[i] == "--burst")
                burst = std::stoul(args[i + 1]);
            else if (args[i] == "--name")
                command.name = args[i + 1];
            else
                break;
        }
        if (i >= args.size() || args[i] != "--" || i + 1 == args.size() || command.name.empty())
            throw std::invalid_argument(
                "usage: bench_live --samples N --burst BYTES --name NAME -- "
                "COMMAND [ARGUMENT...]");
        command.argv.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        const std::string data = process::random_bytes(burst);
        std::vector<double> micros;
        std::optional<double> ms;
        {
            const PinnedToOneCpu pinned;
            micros = round_trips(command, samples);
            ms = burst_ms(command, data);
        }
        Live live(command);
        const bool immediate = live.send("a") && live.receive(1, immediacy_bound);
        const long peak = live.peak_kib_after(data);
        live.finish();
        std::cout << json(command, micros, ms, immediate, peak) << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_live: " << error.what() << '\n';
        return 1;
    }
}
