// Drawing a benchmark run as SVG pictures with gnuplot; nothing here measures.
#pragma once

#include <string>
#include <vector>

#include "results.hpp"

namespace bench {

// Draws, into directory, from the records that the tables print:
//   time_ratios.svg  each command's time × floor for each kind of output, median with min–max,
//   round_trip.svg   the distribution of each command's round trip, as a CDF,
// with the data and the gnuplot script beside them. Returns the pictures' paths; throws if
// gnuplot fails.
std::vector<std::string> draw_plots(const Commands& commands, const Run& run,
                                    const std::string& directory);

} // namespace bench
