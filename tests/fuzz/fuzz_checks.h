// SPDX-License-Identifier: LGPL-2.1-or-later
// What the fuzz targets share: a finding ends the run, and GLib complaining is one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace ws::fuzz {

// The target's name, for its messages; each target sets it before its first run.
inline const char *target_name = "fuzz";

// A finding the sanitizers cannot see: a broken result, a bound the library overstepped,
// or GLib complaining about how it was called.
[[noreturn]] inline void finding(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", target_name, what);
    std::abort();
}

// Reports of the library (no domain) are part of its contract; anything GLib or GIO logs
// at warning level or above is a misuse of GLib, by the library or by the target.
inline GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                   gpointer)
{
    const char *domain = nullptr;
    const char *message = "";
    for (gsize i = 0; i < n_fields; i++) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char *>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char *>(fields[i].value);
    }
    if (domain && (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) {
        std::fprintf(stderr, "%s: %s: %s\n", target_name, domain, message);
        std::abort();
    }
    return G_LOG_WRITER_HANDLED;
}

} // namespace ws::fuzz

#define CHECK(cond)                                    \
    do {                                               \
        if (!(cond))                                   \
            ws::fuzz::finding("check failed: " #cond); \
    } while (0)
