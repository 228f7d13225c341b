// SPDX-License-Identifier: LGPL-2.1-or-later
// A dbus-daemon of the test program's own, standing in for the camera's system bus.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ws::test {

class PrivateBus {
public:
    struct Options {
        // Bus names made activatable (never runnable): each needs NAME.service in
        // $WS_TEST_DATA_DIR/services.
        std::vector<std::string> activatable;
        // The daemon's configuration; default $WS_TEST_BUS_CONFIG.
        std::string config;
    };

    // Starts the daemon and returns once it listens; throws std::runtime_error.
    // The daemon dies with the program (PR_SET_PDEATHSIG) if nothing stops it;
    // the signal follows the forking thread, so start it on the main thread.
    PrivateBus();
    explicit PrivateBus(Options options);
    // Stops the daemon and removes what was written for it.
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    const std::string &address() const { return address_; }
    pid_t pid() const { return pid_; }
    // Points DBUS_SYSTEM_BUS_ADDRESS at this bus; call before the library's first bus call.
    void export_as_system_bus() const;

    // An address where no bus listens: a socket path in a fresh directory.
    static std::string unreachable_address();

private:
    std::string write_config(const Options &options);

    std::string address_;
    std::string scratch_dir_; // generated configuration and service files, if any
    pid_t pid_ = -1;
};

// Reads the address line that dbus-daemon prints on @fd once it listens (without the
// newline); throws std::runtime_error when none comes within the start time-out.
std::string read_address_line(int fd);

} // namespace ws::test
