// Printing a benchmark run as Markdown tables; nothing here measures.
#pragma once

#include "results.hpp"

namespace bench {

// The times, round trips, bursts and memory of every command, under a line saying how and
// where they were measured; then, where there are any, the instruction counts.
void print_report(const Commands& commands, const Run& run);

} // namespace bench
