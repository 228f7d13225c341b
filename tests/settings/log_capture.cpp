// SPDX-License-Identifier: LGPL-2.1-or-later
// The test program's log messages as the settings tests compare them, read from the
// harness's capture.
#include "log_capture.h"

#include "../harness/log_capture.h"

namespace settings_test {

namespace {

// Turns the harness's captured log entries into single lines of text, and builds the line that a
// failed GLib precondition gives in that same form.
const char *level_name(GLogLevelFlags level)
{
    // The mask drops the fatal and recursion flags, which would otherwise keep a flagged level
    // from matching its case.
    switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_ERROR:
        return "error";
    case G_LOG_LEVEL_CRITICAL:
        return "critical";
    case G_LOG_LEVEL_WARNING:
        return "warning";
    case G_LOG_LEVEL_MESSAGE:
        return "message";
    case G_LOG_LEVEL_INFO:
        return "info";
    default:
        return "debug";
    }
}

} // namespace

void install_log_capture()
{
    ws::test::LogCapture::instance();
}

std::vector<std::string> take_logs()
{
    ws::test::LogCapture &capture = ws::test::LogCapture::instance();
    std::vector<std::string> taken;
    for (const ws::test::LogEntry &entry : capture.entries()) {
        std::string line = level_name(entry.level);
        if (entry.has_domain && !entry.domain.empty())
            line += " [" + entry.domain + "]";
        taken.push_back(line + " " + entry.message);
    }
    // Cleared after the copying, so that the next call starts with new messages only.
    capture.clear();
    return taken;
}

std::string report(const std::string &function, const std::string &expression)
{
    // Must keep the layout take_logs() gives an entry without a domain.
    return "critical " + function + ": assertion '" + expression + "' failed";
}

} // namespace settings_test
