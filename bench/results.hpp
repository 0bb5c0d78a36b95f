// What the benchmark measures, as plain records: the harness fills them, the report prints them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Command {
    std::string name;
    std::vector<std::string> argv;
};

// The commands by role. Every one takes its turn in each round, in the order of all().
struct Commands {
    Command program;            // the program under test
    Command floor;              // the least that writing every byte on its own can cost
    std::vector<Command> peers; // other tools that do the same mapping
    Command reference;          // the yardstick for round trips and memory; no throughput runs

    [[nodiscard]] std::vector<const Command*> all() const
    {
        std::vector<const Command*> list{&program, &floor};
        for (const auto& peer : peers)
            list.push_back(&peer);
        list.push_back(&reference);
        return list;
    }
    [[nodiscard]] bool in_throughput(const Command& command) const
    {
        return &command != &reference;
    }
};

inline constexpr std::size_t sink_count = 3;
inline constexpr std::array<const char*, sink_count> sink_names = {"/dev/null", "file",
                                                                   "pipe to cat"};

// What the rounds measured, per command name.
struct Measurements {
    std::map<std::string, std::array<std::vector<double>, sink_count>> seconds;     // per sink
    std::map<std::string, std::array<std::vector<double>, sink_count>> floor_ratio; // per round
    std::map<std::string, std::vector<double>> rtt;           // all samples, µs
    std::map<std::string, std::vector<double>> rtt_p50_ratio; // per round, to the reference
    std::map<std::string, std::vector<double>> burst;         // ms
    std::map<std::string, long> peak_kib;
    std::map<std::string, bool> immediate;
};

// User-space instructions that callgrind counts for one command: over the fixed input, and over
// empty input, which is what process start-up and exit cost on their own.
struct InstructionCount {
    std::string name;
    long long input = 0;
    long long empty = 0;
};

struct Run {
    std::string date;
    long cpus = 0; // that this process may run on
    int rounds = 0;
    std::size_t bytes = 0;
    std::size_t samples = 0;
    std::size_t burst_bytes = 0;
    std::size_t instruction_bytes = 0;
    Measurements m;
    std::vector<InstructionCount> instructions; // empty without valgrind
};

// The value below which a share p of the values lie, by the nearest rank; 0 for no values.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const auto at =
        static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[at];
}

inline double median(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

} // namespace bench
