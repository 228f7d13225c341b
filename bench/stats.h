// SPDX-License-Identifier: LGPL-2.1-or-later
// Medians of timed batches, taken in alternating rounds so that drift hits both sides.
#pragma once

#include <functional>
#include <vector>

namespace ws::bench {

double median(std::vector<double> samples);

// Microseconds since an arbitrary start, from the monotonic clock.
double now_us();
// Microseconds of CPU time the calling thread has used.
double thread_cpu_us();

// A batch: @count calls of @call, timed together; @setup runs before it and
// @teardown after it, both untimed.
struct Batch {
    std::function<void()> call;
    int count = 1;
    std::function<void()> setup = [] {};
    std::function<void()> teardown = [] {};
};

// Per-call times in microseconds, one sample per round, for two batches timed in
// alternating order round after round: @a first in even rounds, @b first in odd ones.
// Wall-clock times, and the CPU time of the calling thread alone.
struct PairedTimes {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> a_cpu;
    std::vector<double> b_cpu;
};

PairedTimes time_paired(const Batch &a, const Batch &b, int rounds);

// Per-call times in microseconds of one batch, one sample per round.
std::vector<double> time_rounds(const Batch &b, int rounds);

} // namespace ws::bench
