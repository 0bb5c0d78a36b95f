// Printing a benchmark run as Markdown tables.
#include "report.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// Uses std::to_chars, so the decimal point stays a dot whatever the locale. It writes no
// terminating null, so the string is built from the range up to end. For example, fixed(1.256, 2)
// gives "1.26".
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
    // Has to come first: with no values, lo and hi would be end iterators and could not be
    // dereferenced.
    if (values.empty())
        return "–";
    const auto [lo, hi] = std::ranges::minmax_element(values);
    // The median is an actual sample by nearest rank, the upper of the two middle ones for an even
    // count: {1, 2, 3, 4} with one decimal gives "3.0 (1.0–4.0)".
    return fixed(median(values), decimals) + " (" + fixed(*lo, decimals) + "–" +
           fixed(*hi, decimals) + ")";
}

void print_times(const Commands& commands, const Run& run)
{
    const Measurements& m = run.m;
    const double mib = static_cast<double>(run.bytes) / (1024.0 * 1024.0);
    std::printf("Run on %s, %ld CPUs; %.3g MiB of random bytes, %d rounds after a warm-up; "
                "throughput in MiB/s (higher is faster) and time ratios to the floor, round by "
                "round (lower is faster), as median (min–max); round trip over %zu single bytes "
                "per round.\n\n",
                run.date.c_str(), run.cpus, mib, run.rounds, run.samples);
    // Heading, alignment row and every command's row must agree on twelve columns: the name, two
    // for each of the three sinks, and five more.
    std::printf("| Command |");
    for (const char* sink : sink_names)
        std::printf(" %s MiB/s | time × floor |", sink);
    std::printf(" Round trip p50 / p99 µs | p50 time × cat | %zu KiB burst ms | Peak RSS KiB | "
                "First byte before end of input |\n",
                run.burst_bytes / 1024);
    std::printf("|---|");
    for (std::size_t s = 0; s < sink_count; ++s)
        std::printf("---:|---:|");
    std::printf("---:|---:|---:|---:|---|\n");
    for (const Command* command : commands.all()) {
        const auto& name = command->name;
        std::printf("| %s |", name.c_str());
        for (std::size_t s = 0; s < sink_count; ++s) {
            // The reference has no recorded times, so at() below would throw for it. Two dashes
            // fill its cells and keep the columns aligned.
            if (!commands.in_throughput(*command)) {
                std::printf(" – | – |");
                continue;
            }
            std::vector<double> rates;
            // Each run's time becomes a rate before the spread is taken, so the lowest rate
            // belongs to the slowest run. With 1 MiB, 0.5 s gives 2.00.
            for (const double sec : m.seconds.at(name)[s])
                rates.push_back(mib / sec);
            std::printf(" %s | %s |", spread(rates, 2).c_str(),
                        spread(m.floor_ratio.at(name)[s], 3).c_str());
        }
        // A command that held its output back may have an entry without samples, so a missing
        // entry and an empty one read alike.
        const auto rtt = m.rtt.find(name);
        if (rtt == m.rtt.end() || rtt->second.empty())
            std::printf(" held back | – |");
        else
            std::printf(" %.1f / %.1f | %s |", percentile(rtt->second, 0.5),
                        percentile(rtt->second, 0.99), spread(m.rtt_p50_ratio.at(name), 3).c_str());
        const auto burst = m.burst.find(name);
        std::printf(" %s |",
                    burst == m.burst.end() ? "held back" : spread(burst->second, 2).c_str());
        std::printf(" %ld | %s |\n", m.peak_kib.at(name), m.immediate.at(name) ? "yes" : "**no**");
    }
}

void print_instructions(const Run& run)
{
    if (run.instructions.empty())
        return;
    const auto bytes = static_cast<double>(run.instruction_bytes);
    // The leading newline ends the table before it.
    std::printf("\nUser-space instructions counted by `valgrind --tool=callgrind`, over %zu KiB of "
                "the same random bytes into /dev/null and over empty input (start-up and exit "
                "alone):\n\n",
                run.instruction_bytes / 1024);
    std::printf("| Command | Instructions, %zu KiB | Instructions, empty input | Per byte | "
                "Per byte, start-up excluded |\n",
                run.instruction_bytes / 1024);
    std::printf("|---|---:|---:|---:|---:|\n");
    // With 65536 bytes, counts of 1000000 and 344640 give 15.3 per byte, and 10.0 once the empty
    // run is subtracted.
    for (const auto& count : run.instructions)
        std::printf("| %s | %lld | %lld | %.1f | %.1f |\n", count.name.c_str(), count.input,
                    count.empty, static_cast<double>(count.input) / bytes,
                    static_cast<double>(count.input - count.empty) / bytes);
}

} // namespace

void print_report(const Commands& commands, const Run& run)
{
    print_times(commands, run);
    print_instructions(run);
}

} // namespace bench
