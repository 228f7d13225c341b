// SPDX-License-Identifier: LGPL-2.1-or-later
// The library alone making the bus calls of the daemon's GetImagingSettings, one after the
// other on the system bus of the environment, which the process holds as the daemon does.
//
//   ws-imaging-bench-onvifd-library [--requests N]
//
// Prints the p50 and p99 in ms of one request, and the process's CPU (µs, all its threads, GDBus's
// worker included) and context switches a request, tab-separated.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include <gio/gio.h>

#include "requests.h"
#include "ws_imaging_host.h"

int main(int argc, char **argv)
{
    int requests = 2000;
    for (int i = 1; i + 1 < argc; i++) {
        if (!std::strcmp(argv[i], "--requests"))
            requests = std::atoi(argv[i + 1]);
    }
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus) {
        std::fprintf(stderr, "ws-imaging-bench-onvifd-library: no system bus\n");
        return 1;
    }
    std::vector<double> ms;
    rusage before = {};
    for (int i = 0; i < requests + 100; i++) {
        if (i == 100)
            getrusage(RUSAGE_SELF, &before);
        struct soap *s = soap_ctx_new();
        const auto t = std::chrono::steady_clock::now();
        const bool ok = ws::bench::library_get_settings(s);
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        soap_ctx_free(s);
        if (!ok) {
            std::fprintf(stderr, "ws-imaging-bench-onvifd-library: GetImagingSettings failed\n");
            return 1;
        }
        if (i >= 100) // the first ones detect the services
            ms.push_back(took);
    }
    rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    const auto us = [](const timeval &t) { return (double)t.tv_sec * 1e6 + (double)t.tv_usec; };
    const double cpu_us =
        us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime);
    const long switches = after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw;
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f\t%.3f\t%.1f\t%.2f\n", ms[ms.size() / 2],
                ms[(size_t)(0.99 * (double)(ms.size() - 1))], cpu_us / requests,
                (double)switches / requests);
    g_object_unref(bus);
    return 0;
}
