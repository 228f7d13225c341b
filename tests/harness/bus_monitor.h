// SPDX-License-Identifier: LGPL-2.1-or-later
// A monitor of the private bus: every method call any peer sends, as the daemon
// routes it, apart from the match-rule bookkeeping of signal subscriptions.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace ws::test {

class BusMonitor {
public:
    struct Call {
        std::string sender;
        std::string destination;
        std::string path;
        std::string interface;
        std::string member;
    };

    // Becomes a monitor of the bus at @address; throws std::runtime_error.
    explicit BusMonitor(const std::string &address);
    ~BusMonitor();
    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;

    // Each of these first waits until the monitor has seen everything that the
    // daemon routed before the call, so a bus call that has returned is counted.
    std::vector<Call> calls();
    // Calls of @member ("ListNames", "GetAll", ...), optionally only those to @destination.
    size_t count(const std::string &member, const std::string &destination = {});
    // Calls to the bus daemon's list queries, the traffic of service detection.
    size_t list_queries();
    void clear();

private:
    void sync();
    static GDBusMessage *watch(GDBusConnection *connection, GDBusMessage *message,
                               gboolean incoming, gpointer data);

    GDBusConnection *monitor_ = nullptr;
    GDBusConnection *marker_ = nullptr; // sends the markers that sync() waits for
    std::string monitor_name_;
    std::string marker_name_;
    guint filter_ = 0;

    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<Call> calls_;
    unsigned markers_sent_ = 0;
    unsigned markers_seen_ = 0;
};

} // namespace ws::test
