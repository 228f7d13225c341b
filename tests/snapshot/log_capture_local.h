// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps every GLib log message of a test program so that tests compare whole reports.
#pragma once

#include <glib.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ws_test {

struct LogEntry {
    std::optional<std::string> domain; // nullopt for the default domain
    GLogLevelFlags level;
    std::string message;

    bool operator==(const LogEntry &other) const
    {
        return domain == other.domain && level == other.level && message == other.message;
    }
};

inline std::ostream &operator<<(std::ostream &os, const LogEntry &entry)
{
    os << "[" << (entry.domain ? *entry.domain : "(default domain)") << " level "
       << static_cast<int>(entry.level) << "] " << entry.message;
    return os;
}

// What a failed precondition of the library logs: a critical in the default domain.
inline LogEntry critical(const std::string &message)
{
    return {std::nullopt, G_LOG_LEVEL_CRITICAL, message};
}

class LogCapture {
public:
    // Routes every log message of the process here; call once from main.
    static void install() { g_log_set_writer_func(&LogCapture::write, nullptr, nullptr); }

    // Every message logged since the last take, oldest first.
    static std::vector<LogEntry> take()
    {
        std::lock_guard<std::mutex> hold(mutex());
        return std::exchange(entries(), {});
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }

    static std::vector<LogEntry> &entries()
    {
        static std::vector<LogEntry> e;
        return e;
    }

    static GLogWriterOutput write(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                  gpointer)
    {
        LogEntry entry{std::nullopt, static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), {}};
        for (gsize i = 0; i < n_fields; i++) {
            std::string value = fields[i].length < 0
                                    ? std::string(static_cast<const char *>(fields[i].value))
                                    : std::string(static_cast<const char *>(fields[i].value),
                                                  static_cast<size_t>(fields[i].length));
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
                entry.message = std::move(value);
            else if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0)
                entry.domain = std::move(value);
        }
        std::lock_guard<std::mutex> hold(mutex());
        entries().push_back(std::move(entry));
        // Nothing reaches the standard error stream: the dump tests read it.
        return G_LOG_WRITER_HANDLED;
    }
};

} // namespace ws_test
