// SPDX-License-Identifier: LGPL-2.1-or-later
// Every GLib log message of the test program, kept for the tests to compare.
#pragma once

#include <glib.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace ws::test {

struct LogEntry {
    GLogLevelFlags level;
    bool has_domain; // false for the default domain, where the library logs
    std::string domain;
    std::string message;

    bool operator==(const LogEntry &other) const
    {
        return level == other.level && has_domain == other.has_domain && domain == other.domain &&
               message == other.message;
    }
};

// "critical get_soap_float: assertion 's != NULL' failed", with "[DOMAIN] " after the
// level for a message that has a domain.
void PrintTo(const LogEntry &entry, std::ostream *os);

// What a failed precondition of the library logs: a critical of the default domain,
// "FUNCTION: assertion 'EXPRESSION' failed".
LogEntry precondition_report(const std::string &function, const std::string &expression);

class LogCapture {
public:
    // The process's capture; the first call installs the log writer, which GLib
    // allows once per process. Call it in main before anything logs.
    static LogCapture &instance();

    std::vector<LogEntry> entries() const;
    // entries() and clear() in one: what was logged since the last take or clear.
    std::vector<LogEntry> take();
    // The whole texts of the critical messages of the default domain, in order,
    // e.g. "dbus_get_properties: assertion 'busname != NULL' failed".
    std::vector<std::string> criticals() const;
    // "DOMAIN: TEXT" of every critical or warning logged with a domain (GLib's own
    // checks, "GLib" or "GLib-GIO"): a test asserts there are none.
    std::vector<std::string> domain_criticals() const;
    void clear();

private:
    LogCapture() = default;
    static GLogWriterOutput write(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                  gpointer data);

    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

} // namespace ws::test
