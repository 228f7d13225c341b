// SPDX-License-Identifier: LGPL-2.1-or-later
// The log writer that keeps every message instead of printing it.
#include "log_capture.h"

#include <cstring>

namespace ws::test {

// Collects the process's GLib log messages in memory, so that tests can compare them afterwards.
// GLib calls the installed writer on whichever thread logs; it reduces the structured fields to an
// entry and appends that to a list. A mutex guards the list, and the query methods return copies,
// which later logging cannot change.
LogCapture &LogCapture::instance()
{
    // The initialiser runs once, even with several threads calling. The object is never deleted,
    // so the pointer given to GLib stays valid through process exit.
    static LogCapture *capture = [] {
        auto *c = new LogCapture();
        g_log_set_writer_func(&LogCapture::write, c, nullptr);
        return c;
    }();
    return *capture;
}

GLogWriterOutput LogCapture::write(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                   gpointer data)
{
    auto *capture = static_cast<LogCapture *>(data);
    // The mask strips flag bits such as G_LOG_FLAG_FATAL, so a fatal critical still compares equal
    // to a plain one.
    LogEntry entry{GLogLevelFlags(level & G_LOG_LEVEL_MASK), false, {}, {}};
    if (entry.level & G_LOG_LEVEL_DEBUG)
        return G_LOG_WRITER_HANDLED;
    for (gsize i = 0; i < n_fields; i++) {
        const GLogField &field = fields[i];
        const char *text = static_cast<const char *>(field.value);
        // A negative length marks a NUL-terminated string; otherwise the value is that many bytes
        // and need not have a terminator.
        std::string value = field.length < 0 ? std::string(text)
                                             : std::string(text, static_cast<size_t>(field.length));
        if (std::strcmp(field.key, "MESSAGE") == 0) {
            entry.message = value;
        } else if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) {
            entry.has_domain = true;
            entry.domain = value;
        }
    }
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->entries_.push_back(std::move(entry));
    return G_LOG_WRITER_HANDLED;
}

std::vector<LogEntry> LogCapture::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<LogEntry> LogCapture::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogEntry> taken;
    // Swapping under the lock loses nothing: a message logged from another thread lands either in
    // this result or in the next one.
    taken.swap(entries_);
    return taken;
}

std::vector<std::string> LogCapture::criticals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const LogEntry &entry : entries_) {
        if (!entry.has_domain && (entry.level & G_LOG_LEVEL_CRITICAL))
            out.push_back(entry.message);
    }
    return out;
}

std::vector<std::string> LogCapture::domain_criticals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const LogEntry &entry : entries_) {
        if (entry.has_domain && (entry.level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)))
            out.push_back(entry.domain + ": " + entry.message);
    }
    return out;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

namespace {

const char *level_name(GLogLevelFlags level)
{
    // Debug is also the answer for custom levels.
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

void PrintTo(const LogEntry &entry, std::ostream *os)
{
    *os << level_name(entry.level) << ' ';
    if (entry.has_domain)
        *os << '[' << entry.domain << "] ";
    *os << entry.message;
}

LogEntry precondition_report(const std::string &function, const std::string &expression)
{
    // The domain stays empty because the comparison of entries covers it too.
    return {G_LOG_LEVEL_CRITICAL, false, {}, function + ": assertion '" + expression + "' failed"};
}

} // namespace ws::test
