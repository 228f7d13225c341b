// SPDX-License-Identifier: LGPL-2.1-or-later
// Medians and the alternating timing rounds.
#include "stats.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace ws::bench {

// Turns batches of calls into per-call times and condenses samples to a median. Both round
// functions go through time_batch(), which reads the wall clock and the thread's CPU clock around
// the calls, so a batch must run on the calling thread for its CPU time to count.
double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double now_us()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_us()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

namespace {

struct Sample {
    double wall;
    double cpu;
};

Sample time_batch(const Batch &b)
{
    b.setup();
    const double cpu = thread_cpu_us();
    const double start = now_us();
    // @count must not be zero, as both totals are divided by it: 1000 calls in 5000 us give 5 us
    // each.
    for (int i = 0; i < b.count; i++)
        b.call();
    Sample s{(now_us() - start) / b.count, (thread_cpu_us() - cpu) / b.count};
    b.teardown();
    return s;
}

void add(std::vector<double> &wall, std::vector<double> &cpu, Sample s)
{
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
}

} // namespace

PairedTimes time_paired(const Batch &a, const Batch &b, int rounds)
{
    PairedTimes times;
    for (int r = 0; r < rounds; r++) {
        // The swap changes only the running order; samples of one round share an index in all four
        // vectors.
        if (r % 2 == 0) {
            add(times.a, times.a_cpu, time_batch(a));
            add(times.b, times.b_cpu, time_batch(b));
        } else {
            add(times.b, times.b_cpu, time_batch(b));
            add(times.a, times.a_cpu, time_batch(a));
        }
    }
    return times;
}

std::vector<double> time_rounds(const Batch &b, int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; r++)
        times.push_back(time_batch(b).wall);
    return times;
}

} // namespace ws::bench
