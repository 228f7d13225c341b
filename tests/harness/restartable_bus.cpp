// SPDX-License-Identifier: LGPL-2.1-or-later
// Stops and restarts the test program's own dbus-daemon at one socket path.
#include "restartable_bus.h"
#include "private_bus.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "holders.h"

namespace ws::test {

// Runs a dbus-daemon as a child process on a socket path chosen once in the constructor, so that a
// start after a stop listens at the same address. start() forks the daemon and waits on a pipe for
// its address line before it sets pid_; stop() signals and reaps it and sets pid_ back to -1, and
// running() judges by that field alone. The directory outlives each daemon and goes with the
// object, or at once when the first start fails.
RestartableBus::RestartableBus()
{
    char dir_template[] = "/tmp/ws-test-restart-XXXXXX";
    if (!g_mkdtemp(dir_template))
        throw std::runtime_error("cannot create a directory for the bus socket");
    dir_ = dir_template;
    socket_ = dir_ + "/bus";
    address_ = "unix:path=" + socket_;
    // No destructor runs for an object whose constructor throws, so the directory has to be
    // removed here.
    try {
        start();
    } catch (...) {
        g_rmdir(dir_.c_str());
        throw;
    }
}

RestartableBus::~RestartableBus()
{
    stop();
    // g_rmdir() removes only an empty directory, so a socket left behind must go first.
    g_remove(socket_.c_str());
    g_rmdir(dir_.c_str());
}

void RestartableBus::export_as_system_bus() const
{
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
}

void RestartableBus::start()
{
    if (running())
        throw std::logic_error("the bus is running already");
    const char *config = g_getenv("WS_TEST_BUS_CONFIG");
    if (!config || !*config)
        throw std::runtime_error("WS_TEST_BUS_CONFIG is not set");
    CharPtr daemon(g_find_program_in_path("dbus-daemon"));
    if (!daemon)
        throw std::runtime_error("dbus-daemon is not installed");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Everything the child needs is prepared before the fork. --address overrides
    // the configuration's <listen>; the daemon replaces a socket left at the path.
    const std::string config_arg = std::string("--config-file=") + config;
    const std::string address_arg = "--address=" + address_;
    const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
    const char *argv[] = {daemon.get(),      config_arg.c_str(), address_arg.c_str(),
                          print_arg.c_str(), "--nofork",         nullptr};
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would ever come; a changed
        // parent pid shows that.
        if (getppid() != parent)
            _exit(127);
        // Only the daemon's write end loses close-on-exec: it must survive execv() under the
        // number given in --print-address.
        fcntl(fds[1], F_SETFD, 0);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    // While the parent held this end too, the pipe would show no end of file after an early exit
    // of the daemon.
    close(fds[1]);
    try {
        read_address_line(fds[0]);
    } catch (...) {
        close(fds[0]);
        // pid_ is not set yet, so stop() would do nothing: the child is killed and reaped here.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw;
    }
    close(fds[0]);
    pid_ = pid;
}

void RestartableBus::stop()
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    // A signal handler can interrupt the wait; leaving then would forget a child that is not
    // reaped.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace ws::test
