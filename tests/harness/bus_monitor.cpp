// SPDX-License-Identifier: LGPL-2.1-or-later
// Watches the private bus through the daemon's monitoring interface.
#include "bus_monitor.h"

#include <stdexcept>

#include "bus/names.h"
#include "holders.h"

namespace ws::test {

namespace {

constexpr const char *MARKER_PREFIX = "ws.test.BusMonitor.Marker";
constexpr int SYNC_TIMEOUT_S = 10;

std::string text(const char *s)
{
    return s ? s : "";
}

GDBusConnection *connect(const std::string &address)
{
    GError *error = nullptr;
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ErrorPtr held(error);
    if (!connection)
        throw std::runtime_error("bus monitor cannot connect: " + std::string(held->message));
    return connection;
}

// A proxy's signal subscriptions come and go on their own schedule: the RemoveMatch
// of a proxy released by a call that has returned may reach the bus after later
// traffic. They are no traffic of the caller's.
bool is_match_bookkeeping(const BusMonitor::Call &call)
{
    return call.destination == bus::DBUS_NAME &&
           (call.member == "AddMatch" || call.member == "RemoveMatch");
}

} // namespace

// Runs on the monitor connection's worker thread. A monitor must never send, so
// every message is taken away from GDBus except the replies to its own calls.
GDBusMessage *BusMonitor::watch(GDBusConnection *, GDBusMessage *message, gboolean incoming,
                                gpointer data)
{
    auto *self = static_cast<BusMonitor *>(data);
    if (!incoming)
        return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    const std::string destination = text(g_dbus_message_get_destination(message));
    if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) &&
        destination == self->monitor_name_)
        return message;
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        Call call{text(g_dbus_message_get_sender(message)), destination,
                  text(g_dbus_message_get_path(message)),
                  text(g_dbus_message_get_interface(message)),
                  text(g_dbus_message_get_member(message))};
        GVariant *body = g_dbus_message_get_body(message);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (call.sender == self->marker_name_ && call.member == "NameHasOwner" && body &&
            g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
            self->markers_seen_++;
            self->seen_.notify_all();
        } else if (call.sender != self->marker_name_ && !is_match_bookkeeping(call)) {
            self->calls_.push_back(std::move(call));
        }
    }
    g_object_unref(message);
    return nullptr;
}

BusMonitor::BusMonitor(const std::string &address)
{
    marker_ = connect(address);
    marker_name_ = g_dbus_connection_get_unique_name(marker_);
    monitor_ = connect(address);
    monitor_name_ = g_dbus_connection_get_unique_name(monitor_);
    filter_ = g_dbus_connection_add_filter(monitor_, &BusMonitor::watch, this, nullptr);

    GError *error = nullptr;
    const gchar *no_rules[] = {nullptr};
    VariantPtr reply(g_dbus_connection_call_sync(monitor_, bus::DBUS_NAME, bus::DBUS_PATH,
                                                 "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                 g_variant_new("(^asu)", no_rules, 0u), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    ErrorPtr held(error);
    if (!reply) {
        g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
        g_dbus_connection_remove_filter(monitor_, filter_);
        g_object_unref(monitor_);
        g_object_unref(marker_);
        throw std::runtime_error("cannot monitor the bus: " + std::string(held->message));
    }
}

BusMonitor::~BusMonitor()
{
    g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
    g_dbus_connection_remove_filter(monitor_, filter_);
    g_object_unref(monitor_);
    g_dbus_connection_close_sync(marker_, nullptr, nullptr);
    g_object_unref(marker_);
}

// The daemon hands messages to a monitor in the order it routes them, so once the
// marker sent now has been seen, so has everything routed before it.
void BusMonitor::sync()
{
    unsigned marker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        marker = ++markers_sent_;
    }
    const std::string name = MARKER_PREFIX + std::to_string(marker);
    VariantPtr reply(g_dbus_connection_call_sync(
        marker_, bus::DBUS_NAME, bus::DBUS_PATH, bus::DBUS_IFACE, "NameHasOwner",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    std::unique_lock<std::mutex> lock(mutex_);
    if (!seen_.wait_for(lock, std::chrono::seconds(SYNC_TIMEOUT_S),
                        [&] { return markers_seen_ >= marker; }))
        throw std::runtime_error("bus monitor: marker not seen");
}

std::vector<BusMonitor::Call> BusMonitor::calls()
{
    sync();
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t BusMonitor::count(const std::string &member, const std::string &destination)
{
    size_t n = 0;
    for (const Call &call : calls()) {
        if (call.member == member && (destination.empty() || call.destination == destination))
            n++;
    }
    return n;
}

size_t BusMonitor::list_queries()
{
    return count("ListActivatableNames", bus::DBUS_NAME) + count("ListNames", bus::DBUS_NAME);
}

void BusMonitor::clear()
{
    sync();
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

} // namespace ws::test
