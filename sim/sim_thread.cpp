// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated services on a bus: one connection per service, answered on a thread of their own.
#include <condition_variable>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "bus/names.h"
#include "simulator.h"

namespace ws::sim {

namespace {

// Puts a Simulator on a message bus under the names of the services it plays, with a private
// connection for each. The constructor starts a thread and waits until run() reports that start()
// succeeded or failed. From then on GDBus worker threads pass incoming method calls through
// take_calls() to the sim thread's main context, where answer_job() asks the Simulator and sends
// the reply. A further connection, the watcher, records names that lose their owner, which
// drop_service() waits for. When the loop ends, run() cleans up through stop() on the same thread.
constexpr guint32 NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_REPLY_PRIMARY_OWNER = 1;
constexpr int WAIT_SECONDS = 10;

// Takes ownership of the error, so callers must not free or read it afterwards. Null is allowed
// and gives a generic text.
std::string take_message(GError *error)
{
    ErrorPtr held(error);
    return held ? held->message : "unknown error";
}

} // namespace

struct SimThread::Impl {
    explicit Impl(CameraModel model) : sim(std::move(model)) {}

    Simulator sim;
    std::string address;
    std::thread thread;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::string failure;
    std::map<std::string, GDBusConnection *> connections; // bus name -> owning reference
    std::map<std::string, guint> filters;                 // bus name -> filter id
    std::set<std::string> vanished;                       // names the bus has released
    GDBusConnection *watcher = nullptr;
    guint watch_id = 0;

    // Touched on the sim thread only.
    std::vector<MessagePtr> unanswered;

    void run();
    std::string start();
    void stop();
    void release(const std::string &name, GDBusConnection *connection, guint filter);
    static void close(GDBusConnection *connection, guint filter);
};

namespace {

struct FilterData {
    SimThread::Impl *impl;
    std::string service;
    GMainContext *context; // a reference, so a late filter call never outlives the context
};

// One call on its way from a worker thread to the sim thread. It owns a reference to the
// connection and to the message; free_job() drops both.
struct Job {
    SimThread::Impl *impl;
    std::string service;
    GDBusConnection *connection;
    GDBusMessage *call;
};

// Holds its own connection reference, because drop_service() may give up the service's reference
// before the timer fires.
struct Delayed {
    GDBusConnection *connection;
    GDBusMessage *reply;
};

void send(GDBusConnection *connection, GDBusMessage *reply)
{
    // A service that left the bus meanwhile cannot answer any more.
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
}

gboolean send_delayed(gpointer data)
{
    auto *delayed = static_cast<Delayed *>(data);
    send(delayed->connection, delayed->reply);
    return G_SOURCE_REMOVE;
}

void free_delayed(gpointer data)
{
    auto *delayed = static_cast<Delayed *>(data);
    g_object_unref(delayed->connection);
    g_object_unref(delayed->reply);
    delete delayed;
}

gboolean answer_job(gpointer data)
{
    auto *job = static_cast<Job *>(data);
    Simulator::Answer answer = job->impl->sim.handle(job->service, job->call);
    if (answer.delay_ms < 0) {
        job->impl->unanswered.emplace_back(MessagePtr(G_DBUS_MESSAGE(g_object_ref(job->call))));
    } else if (answer.reply && answer.delay_ms == 0) {
        send(job->connection, answer.reply.get());
    } else if (answer.reply) {
        auto *delayed =
            new Delayed{G_DBUS_CONNECTION(g_object_ref(job->connection)), answer.reply.release()};
        GSource *source = g_timeout_source_new(static_cast<guint>(answer.delay_ms));
        g_source_set_callback(source, send_delayed, delayed, free_delayed);
        g_source_attach(source, job->impl->context);
        g_source_unref(source);
    }
    for (const MessagePtr &signal : answer.signals)
        send(job->connection, signal.get());
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data)
{
    auto *job = static_cast<Job *>(data);
    g_object_unref(job->connection);
    g_object_unref(job->call);
    delete job;
}

// Runs on the connection's worker thread: every method call is taken away from
// GDBus's own dispatch (which would answer Properties itself) and answered on the
// sim thread, in arrival order.
GDBusMessage *take_calls(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                         gpointer data)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    auto *filter = static_cast<FilterData *>(data);
    auto *job = new Job{filter->impl, filter->service, G_DBUS_CONNECTION(g_object_ref(connection)),
                        message};
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, answer_job, job, free_job);
    g_source_attach(source, filter->context);
    g_source_unref(source);
    return nullptr;
}

void free_filter(gpointer data)
{
    auto *filter = static_cast<FilterData *>(data);
    g_main_context_unref(filter->context);
    delete filter;
}

void on_owner_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                      GVariant *parameters, gpointer data)
{
    auto *impl = static_cast<SimThread::Impl *>(data);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (*new_owner != '\0')
        return;
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->vanished.insert(name);
    impl->changed.notify_all();
}

struct Signal {
    SimThread::Impl *impl;
    GDBusMessage *message;
};

gboolean send_signal(gpointer data)
{
    auto *job = static_cast<Signal *>(data);
    GDBusConnection *connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(job->impl->mutex);
        auto it = job->impl->connections.find(STREAMER_NAME);
        if (it != job->impl->connections.end())
            connection = G_DBUS_CONNECTION(g_object_ref(it->second));
    }
    if (connection) {
        send(connection, job->message);
        g_object_unref(connection);
    }
    return G_SOURCE_REMOVE;
}

void free_signal(gpointer data)
{
    auto *job = static_cast<Signal *>(data);
    g_object_unref(job->message);
    delete job;
}

GDBusConnection *connect(const std::string &address, std::string &failure)
{
    GError *error = nullptr;
    // Opens a connection of its own instead of the process-wide shared one, so closing it takes
    // only one service off the bus.
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection)
        failure = "cannot connect to " + address + ": " + take_message(error);
    return connection;
}

} // namespace

std::string SimThread::Impl::start()
{
    std::string failure;
    watcher = connect(address, failure);
    if (!watcher)
        return failure;
    watch_id = g_dbus_connection_signal_subscribe(
        watcher, bus::DBUS_NAME, bus::DBUS_IFACE, "NameOwnerChanged", bus::DBUS_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);

    for (const char *name :
         {bus::IMAGECONTROL_NAME, bus::VIDEOCONTROL_NAME, bus::OPTICS_NAME, STREAMER_NAME}) {
        if (!sim.serves(name))
            continue;
        GDBusConnection *connection = connect(address, failure);
        if (!connection)
            return failure;
        guint filter = g_dbus_connection_add_filter(
            connection, take_calls, new FilterData{this, name, g_main_context_ref(context)},
            free_filter);
        {
            std::lock_guard<std::mutex> lock(mutex);
            connections[name] = connection;
            filters[name] = filter;
        }
        GError *error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(
            connection, bus::DBUS_NAME, bus::DBUS_PATH, bus::DBUS_IFACE, "RequestName",
            g_variant_new("(su)", name, NAME_FLAG_DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
        if (!reply)
            return std::string("cannot own ") + name + ": " + take_message(error);
        guint32 result = 0;
        g_variant_get(reply.get(), "(u)", &result);
        if (result != NAME_REPLY_PRIMARY_OWNER)
            return std::string(name) + " is owned already";
    }

    // The analysis' signals, sent from this thread on the streamer's connection in the
    // order they come (while that connection is open).
    sim.set_emitter([this](MessagePtr signal) {
        auto *job = new Signal{this, signal.release()};
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, send_signal, job, free_signal);
        g_source_attach(source, context);
        g_source_unref(source);
    });

    // A round trip after the subscription, so that the bus has its match rule
    // before anything can leave the bus.
    GError *error = nullptr;
    VariantPtr id(g_dbus_connection_call_sync(watcher, bus::DBUS_NAME, bus::DBUS_PATH,
                                              bus::DBUS_IFACE, "GetId", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!id)
        return "bus daemon does not answer: " + take_message(error);
    return {};
}

// Once the connection is closed its worker runs no filter any more, so the
// filter (and its reference to the context) can go.
void SimThread::Impl::close(GDBusConnection *connection, guint filter)
{
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_dbus_connection_remove_filter(connection, filter);
    g_object_unref(connection);
}

void SimThread::Impl::release(const std::string &name, GDBusConnection *connection, guint filter)
{
    // Released explicitly, so that the name is free once this returns.
    VariantPtr reply(g_dbus_connection_call_sync(
        connection, bus::DBUS_NAME, bus::DBUS_PATH, bus::DBUS_IFACE, "ReleaseName",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    close(connection, filter);
}

void SimThread::Impl::stop()
{
    sim.set_emitter(nullptr);
    std::map<std::string, GDBusConnection *> open;
    std::map<std::string, guint> open_filters;
    {
        std::lock_guard<std::mutex> lock(mutex);
        open.swap(connections);
        open_filters.swap(filters);
    }
    for (auto &[name, connection] : open)
        release(name, connection, open_filters[name]);
    if (watcher) {
        g_dbus_connection_signal_unsubscribe(watcher, watch_id);
        g_dbus_connection_close_sync(watcher, nullptr, nullptr);
        g_object_unref(watcher);
        watcher = nullptr;
    }
    unanswered.clear();
}

void SimThread::Impl::run()
{
    g_main_context_push_thread_default(context);
    std::string error = start();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set on failure as well, so the waiting constructor wakes up in either case and then
        // looks at the failure text.
        ready = true;
        failure = error;
        changed.notify_all();
    }
    if (error.empty())
        g_main_loop_run(loop);
    // Also reached after a failed start, to close whatever start() had opened by then.
    stop();
    // Calls still queued for an answer go with their sources when the context does.
    g_main_context_pop_thread_default(context);
}

SimThread::SimThread(CameraModel model, const std::string &bus_address)
    : impl_(std::make_unique<Impl>(std::move(model)))
{
    impl_->address = bus_address;
    if (impl_->address.empty()) {
        const char *system = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Thrown before the context, loop and thread exist, so there is nothing to undo.
        if (!system || !*system)
            throw std::runtime_error("no bus address and DBUS_SYSTEM_BUS_ADDRESS is not set");
        impl_->address = system;
    }
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });

    std::string failure;
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        impl_->changed.wait(lock, [&] { return impl_->ready; });
        failure = impl_->failure;
    }
    if (!failure.empty()) {
        // The destructor does not run for an object whose constructor throws, so the cleanup is
        // repeated here. The join returns because run() skips the loop after a failed start.
        impl_->thread.join();
        g_main_loop_unref(impl_->loop);
        g_main_context_unref(impl_->context);
        throw std::runtime_error("camera simulator: " + failure);
    }
}

SimThread::~SimThread()
{
    // Quit from inside the loop: the thread may not have reached g_main_loop_run yet, and a
    // g_main_loop_quit before it would be lost (the loop would then run for ever).
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop, nullptr);
    g_source_attach(quit, impl_->context);
    g_source_unref(quit);
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

Simulator &SimThread::sim()
{
    return impl_->sim;
}

bool SimThread::serving(const std::string &bus_name) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Turns false as soon as drop_service() or stop() takes the entry out, which is before the bus
    // has released the name.
    return impl_->connections.count(bus_name) != 0;
}

void SimThread::drop_service(const std::string &bus_name)
{
    GDBusConnection *connection = nullptr;
    guint filter = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->connections.find(bus_name);
        // A name that is not served, or was dropped already, is silently ignored.
        if (it == impl_->connections.end())
            return;
        connection = it->second;
        filter = impl_->filters[bus_name];
        impl_->connections.erase(it);
        impl_->filters.erase(bus_name);
        // Clears an earlier record of this name, so that the wait below is met only by the release
        // caused here.
        impl_->vanished.erase(bus_name);
    }
    // Closing, not releasing: to the bus the service simply goes away.
    Impl::close(connection, filter);
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // If the signal arrives before this wait begins, the name is already in the set and the wait
    // ends at once. The signal is handled on the sim thread, so calling this from there would
    // block its own wake-up until the 10 seconds run out.
    if (!impl_->changed.wait_for(lock, std::chrono::seconds(WAIT_SECONDS),
                                 [&] { return impl_->vanished.count(bus_name) != 0; }))
        throw std::runtime_error("the bus did not release " + bus_name);
}

} // namespace ws::sim
