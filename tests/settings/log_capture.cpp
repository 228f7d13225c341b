// SPDX-License-Identifier: LGPL-2.1-or-later
// The GLib log writer that keeps messages for the tests, under a mutex.
#include "log_capture.h"

#include <cstring>
#include <mutex>

namespace settings_test {

namespace {

std::mutex logs_lock;
std::vector<std::string> logs;

const char *level_name(GLogLevelFlags level)
{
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

GLogWriterOutput keep(GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
    std::string domain;
    std::string message;
    for (gsize i = 0; i < n_fields; i++) {
        const char *text = static_cast<const char *>(fields[i].value);
        std::string value = fields[i].length < 0 ? std::string(text)
                                                 : std::string(text, fields[i].length);
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = value;
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = value;
    }
    std::string line = level_name(level);
    if (!domain.empty())
        line += " [" + domain + "]";
    line += " " + message;
    std::lock_guard<std::mutex> hold(logs_lock);
    logs.push_back(std::move(line));
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void install_log_capture()
{
    g_log_set_writer_func(keep, nullptr, nullptr);
}

std::vector<std::string> take_logs()
{
    std::lock_guard<std::mutex> hold(logs_lock);
    std::vector<std::string> taken;
    taken.swap(logs);
    return taken;
}

std::string report(const std::string &function, const std::string &expression)
{
    return "critical " + function + ": assertion '" + expression + "' failed";
}

} // namespace settings_test
