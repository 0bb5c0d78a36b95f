// Drawing a benchmark run as SVG pictures with gnuplot.
#include "plots.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "process.hpp"

namespace bench {

namespace {

// A gnuplot string in single quotes, in which a doubled quote stands for one. Not named quoted:
// argument lookup would find std::quoted, which <chrono> brings in with libstdc++ 14.
std::string gnuplot_string(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// The lines that begin a chart: where it is drawn, its title, and its key below it.
std::string chart(const std::string& svg, const std::string& title)
{
    return "set output " + gnuplot_string(svg) + "\nset title " + gnuplot_string(title) +
           "\nset key outside below center horizontal\n";
}

// The command that draws the series, one for each command.
std::string plot(const std::vector<std::string>& series)
{
    std::string command = "plot ";
    for (std::size_t i = 0; i < series.size(); ++i)
        command += (i == 0 ? "" : ", ") + series[i];
    return command + "\n";
}

// One row per kind of output: its name, then median, min and max of each command's ratio.
std::string ratio_data(const Run& run, const std::vector<const Command*>& drawn)
{
    std::string data;
    for (std::size_t s = 0; s < sink_count; ++s) {
        data += '"';
        data += sink_names.at(s);
        data += '"';
        for (const Command* command : drawn) {
            const auto& ratios = run.m.floor_ratio.at(command->name)[s];
            const auto [lo, hi] = std::ranges::minmax_element(ratios);
            data += ' ' + std::to_string(median(ratios)) + ' ' + std::to_string(*lo) + ' ' +
                    std::to_string(*hi);
        }
        data += '\n';
    }
    return data;
}

// For each command, a block of 1001 points: the round trip below which a share of the samples
// lie, and that share, from 0 to 1 in steps of 0.001.
std::string round_trip_data(const Run& run, const std::vector<const Command*>& drawn)
{
    constexpr int steps = 1000;
    std::string data;
    for (const Command* command : drawn) {
        const std::vector<double>& samples = run.m.rtt.at(command->name);
        for (int i = 0; i <= steps; ++i) {
            const double share = static_cast<double>(i) / steps;
            data += std::to_string(percentile(samples, share)) + ' ' + std::to_string(share) + '\n';
        }
        data += "\n\n";
    }
    return data;
}

} // namespace

std::vector<std::string> draw_plots(const Commands& commands, const Run& run,
                                    const std::string& directory)
{
    std::vector<const Command*> in_throughput;
    std::vector<const Command*> with_round_trip;
    for (const Command* command : commands.all()) {
        if (commands.in_throughput(*command))
            in_throughput.push_back(command);
        const auto rtt = run.m.rtt.find(command->name);
        if (rtt != run.m.rtt.end() && !rtt->second.empty())
            with_round_trip.push_back(command);
    }
    const std::string ratios = directory + "/time_ratios";
    const std::string round_trip = directory + "/round_trip";
    process::write_file(ratios + ".dat", ratio_data(run, in_throughput));
    process::write_file(round_trip + ".dat", round_trip_data(run, with_round_trip));

    const std::string when = "; " + run.date + ", " + std::to_string(run.cpus) + " CPUs, " +
                             std::to_string(run.rounds) + " rounds";
    std::vector<std::string> bars;
    bars.reserve(in_throughput.size());
    for (std::size_t i = 0; i < in_throughput.size(); ++i) {
        const std::size_t column = 2 + (3 * i);
        bars.push_back((i == 0 ? gnuplot_string(ratios + ".dat") : std::string("''")) + " using " +
                       std::to_string(column) + ':' + std::to_string(column + 1) + ':' +
                       std::to_string(column + 2) + (i == 0 ? ":xtic(1)" : "") + " title " +
                       gnuplot_string(in_throughput[i]->name));
    }
    std::vector<std::string> curves;
    curves.reserve(with_round_trip.size());
    for (std::size_t i = 0; i < with_round_trip.size(); ++i)
        curves.push_back(gnuplot_string(round_trip + ".dat") + " index " + std::to_string(i) +
                         " using 1:2 with lines lw 2 title " +
                         gnuplot_string(with_round_trip[i]->name));

    std::string script = "set encoding utf8\n"
                         "set terminal svg size 900,500 dynamic noenhanced font 'sans,13'\n";
    script += chart(ratios + ".svg", "Time × floor, median and min–max" + when);
    script += "set grid ytics\n"
              "set style data histogram\n"
              "set style histogram errorbars gap 2 lw 1\n"
              "set style fill solid 0.7 border -1\n"
              "set logscale y\n"
              "set ylabel 'time × floor (log scale; above 1 is slower than the floor)'\n";
    script += plot(bars);
    script += "reset\n";
    script += chart(round_trip + ".svg", "Round trip of one byte, distribution" + when);
    script += "set grid\n"
              "set logscale x\n"
              "set xlabel 'round trip, µs (log scale)'\n"
              "set ylabel 'share of round trips at most this long'\n"
              "set yrange [0:1]\n";
    script += plot(curves);
    const std::string script_path = directory + "/plots.gp";
    process::write_file(script_path, script);

    const process::Result drawn = process::run({"gnuplot", script_path}, "");
    if (drawn.status != "exit 0")
        throw std::runtime_error("gnuplot " + script_path + " failed: " + drawn.status + ": " +
                                 drawn.err);
    return {ratios + ".svg", round_trip + ".svg"};
}

} // namespace bench
