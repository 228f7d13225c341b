// SPDX-License-Identifier: LGPL-2.1-or-later
// What the hostile-service programs share: a camera per test, an owned snapshot, dictionaries
// from text, and a service of the test's own that waits in the queue for a bus name.
#pragma once

#include <gmock/gmock.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"
#include "world.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace ws::reliability {

constexpr const char *IMAGE_CONTROL = "com.quvo.ImageControl";
constexpr const char *LEGACY = "com.quvo.Configuration.Legacy";
constexpr const char *STREAM = "com.quvo.ImageControlStream";

// The camera each test of a program starts afresh; defined by the program's main file.
sim::CameraModel program_camera();

// A GVariant from its text form, e.g. "{'Brightness': <50>}", as a full reference.
inline VariantPtr parsed(const char *text, const GVariantType *type = nullptr)
{
    GError *error = nullptr;
    GVariant *v = g_variant_parse(type, text, nullptr, nullptr, &error);
    if (!v) {
        ADD_FAILURE() << "bad GVariant text " << text << ": " << error->message;
        g_error_free(error);
        return nullptr;
    }
    return VariantPtr(v);
}

inline std::string text_of(GVariant *v)
{
    if (!v)
        return "(null)";
    CharPtr printed(g_variant_print(v, TRUE));
    return printed.get();
}

inline std::string report(const char *func, const char *expr)
{
    return std::string(func) + ": assertion '" + expr + "' failed";
}

// A zero-filled snapshot on a SOAP context of its own, released as the daemon would.
struct Snapshot {
    TimgProps props{};

    explicit Snapshot(int video_source = 1)
    {
        props.s = soap_ctx_new();
        props.video_source = video_source;
    }
    ~Snapshot()
    {
        ws_imaging_free_properties(&props);
        soap_ctx_free(props.s);
    }
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
};

// A test with a camera of its own, so that a dropped or replaced service never reaches
// the next test. The first question about the control service still finds it.
class HostileTest : public test::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        start(program_camera());
    }

    void TearDown() override
    {
        camera_.reset();
        WorldTest::TearDown();
    }

    // Replaces the camera; the bus traffic of starting it is not the library's.
    void start(sim::CameraModel model)
    {
        camera_.reset();
        camera_ = std::make_unique<sim::SimThread>(std::move(model));
        monitor().clear();
    }

    // Stops the camera: its names are released and its connections closed; calls it
    // has not answered yet fail in their callers with a disconnection error.
    void stop() { camera_.reset(); }

    sim::SimThread &camera_thread() { return *camera_; }
    sim::Simulator &camera() { return camera_->sim(); }

private:
    std::unique_ptr<sim::SimThread> camera_;
};

// A service of the test's own on a connection of its own: it asks for @name without
// DO_NOT_QUEUE, so it waits in the bus's queue and becomes the owner the moment the
// current owner lets go. Every method call is answered by @answer on a thread of the
// service's: a reply body, or null for an UnknownMethod error.
class QueuedService {
public:
    struct Call {
        std::string path;
        std::string interface;
        std::string member;
        VariantPtr args;
    };
    using Answer = std::function<VariantPtr(const Call &)>;

    QueuedService(const std::string &name, Answer answer) : answer_(std::move(answer))
    {
        const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
        GError *error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            ErrorPtr held(error);
            throw std::runtime_error(std::string("queued service: ") + held->message);
        }
        filter_ = g_dbus_connection_add_filter(connection_, &QueuedService::take, this, nullptr);
        responder_ = std::thread([this] { respond(); });
        VariantPtr reply(g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
        ErrorPtr held(error);
        if (!reply)
            throw std::runtime_error("queued service: RequestName failed");
        g_variant_get(reply.get(), "(u)", &request_result_);
    }

    ~QueuedService()
    {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_dbus_connection_remove_filter(connection_, filter_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            arrived_.notify_all();
        }
        responder_.join();
        for (GDBusMessage *message : queue_)
            g_object_unref(message);
        g_object_unref(connection_);
    }

    QueuedService(const QueuedService &) = delete;
    QueuedService &operator=(const QueuedService &) = delete;

    // RequestName's answer: 1 primary owner, 2 in the queue.
    guint32 request_result() const { return request_result_; }

    std::vector<std::string> members_received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // Runs on the connection's worker thread; the answer is made on the responder's.
    static GDBusMessage *take(GDBusConnection *, GDBusMessage *message, gboolean incoming,
                              gpointer data)
    {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        auto *self = static_cast<QueuedService *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->queue_.push_back(message);
        self->arrived_.notify_all();
        return nullptr;
    }

    void respond()
    {
        for (;;) {
            GDBusMessage *message = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                arrived_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                message = queue_.front();
                queue_.pop_front();
            }
            Call call;
            auto text = [](const char *s) { return std::string(s ? s : ""); };
            call.path = text(g_dbus_message_get_path(message));
            call.interface = text(g_dbus_message_get_interface(message));
            call.member = text(g_dbus_message_get_member(message));
            GVariant *body = g_dbus_message_get_body(message);
            call.args = body ? borrow(body) : sink(g_variant_new("()"));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(call.member);
            }
            VariantPtr body_out = answer_(call);
            GDBusMessage *reply =
                body_out ? g_dbus_message_new_method_reply(message)
                         : g_dbus_message_new_method_error_literal(
                               message, "org.freedesktop.DBus.Error.UnknownMethod", "not served");
            if (body_out)
                g_dbus_message_set_body(reply, body_out.get());
            g_dbus_connection_send_message(connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                           nullptr, nullptr);
            g_object_unref(reply);
            g_object_unref(message);
        }
    }

    Answer answer_;
    GDBusConnection *connection_ = nullptr;
    guint filter_ = 0;
    guint32 request_result_ = 0;
    std::thread responder_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<GDBusMessage *> queue_;
    std::vector<std::string> received_;
    bool stopping_ = false;
};

} // namespace ws::reliability
