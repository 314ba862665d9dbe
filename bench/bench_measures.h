// What the benchmarks measure with: wall time, medians and worst rounds,
// and peer tools run quietly.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

namespace sorvanta::bench {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start);
// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);
// The largest value; 0 for none.
double worst(const std::vector<double>& values);

// Runs argv (looked up on the PATH) with its output thrown away and waits
// for it, filling `usage` when given; false when it could not start or
// failed.
bool runQuietly(const std::vector<std::string>& argv, rusage* usage = nullptr);

}  // namespace sorvanta::bench
