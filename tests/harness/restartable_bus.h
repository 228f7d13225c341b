// SPDX-License-Identifier: LGPL-2.1-or-later
// A dbus-daemon that a test stops and starts again at the same socket path.
#pragma once

#include <sys/types.h>

#include <string>

namespace ws::test {

// The test program's own bus, listening on "unix:path=" in a directory of its own
// so that it comes back at the same address. Start, stop and restart it on the
// main thread: the daemon dies with the thread that forked it (PR_SET_PDEATHSIG).
// Stopping it closes every connection to it, GLib's shared one included, whose
// exit-on-close raises SIGTERM wherever that connection's main context runs.
class RestartableBus {
public:
    // Starts the daemon and returns once it listens; throws std::runtime_error.
    RestartableBus();
    // Stops the daemon and removes its directory.
    ~RestartableBus();
    RestartableBus(const RestartableBus &) = delete;
    RestartableBus &operator=(const RestartableBus &) = delete;

    const std::string &address() const { return address_; }
    // Points DBUS_SYSTEM_BUS_ADDRESS at this bus; call before the library's first bus call.
    void export_as_system_bus() const;

    // Stops the daemon (SIGTERM) and returns once it has exited.
    void stop();
    // Starts a new daemon at the same address and returns once it listens; throws
    // std::runtime_error.
    void start();
    bool running() const { return pid_ > 0; }

private:
    std::string dir_;
    std::string socket_;
    std::string address_;
    pid_t pid_ = -1;
};

} // namespace ws::test
