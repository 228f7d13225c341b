// SPDX-License-Identifier: LGPL-2.1-or-later
// Every GLib log message of a test program, as whole reports for the tests to compare.
#pragma once

#include <glib.h>

#include "log_capture.h"

#include <optional>
#include <ostream>
#include <string>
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

// The test program's log, in the shape these tests compare: the messages since the
// last take, read from the harness's capture.
class LogCapture {
public:
    // Routes every log message of the process to the capture; call once from main.
    static void install() { ws::test::LogCapture::instance(); }
    // Every message logged since the last take, oldest first.
    static std::vector<LogEntry> take()
    {
        ws::test::LogCapture &capture = ws::test::LogCapture::instance();
        std::vector<LogEntry> out;
        for (const ws::test::LogEntry &e : capture.entries())
            out.push_back({e.has_domain ? std::optional<std::string>(e.domain) : std::nullopt,
                           e.level, e.message});
        capture.clear();
        return out;
    }
};

} // namespace ws_test
