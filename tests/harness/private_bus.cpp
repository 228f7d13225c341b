// SPDX-License-Identifier: LGPL-2.1-or-later
// Starts and stops the test program's own dbus-daemon, through scripts/private-bus.
#include "private_bus.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "holders.h"

namespace ws::test {

namespace {

// Forks a launcher with its standard output on a pipe and blocks until the address line arrives
// there, so a constructed object always has an address. When activatable services are requested,
// write_config first fills a scratch directory with a derived configuration and copies of the
// service files. The destructor relies on what construction recorded: it stops and reaps the child
// by pid_, then removes scratch_dir_. It also compares address_ with the environment to see
// whether export_as_system_bus was used.
constexpr int START_TIMEOUT_MS = 10000;

// Treats an unset variable and an empty one alike, so callers need one check.
std::string env_or_empty(const char *name)
{
    const char *value = g_getenv(name);
    return value ? value : "";
}

// Replaces the whole file or throws. The length of -1 means the text is written up to its first
// NUL.
void write_file(const std::string &path, const std::string &text)
{
    GError *error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.c_str(), -1, &error)) {
        ErrorPtr held(error);
        throw std::runtime_error("cannot write " + path + ": " + held->message);
    }
}

} // namespace

// Reads the daemon's address line from @fd.
std::string read_address_line(int fd)
{
    // Collects the pieces across reads, since a pipe may deliver the line in parts.
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
        pollfd p = {fd, POLLIN, 0};
        // The limit applies to each wait, not to the whole line: it starts afresh after every
        // chunk and after an interrupting signal.
        int ready = poll(&p, 1, START_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw std::runtime_error("dbus-daemon did not print its address");
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file: all write ends are closed, so no more text can come.
        if (n <= 0)
            throw std::runtime_error("dbus-daemon exited before printing its address");
        text.append(buffer, static_cast<size_t>(n));
    }
    // Drops the newline and whatever was read after it.
    return text.substr(0, text.find('\n'));
}

PrivateBus::PrivateBus() : PrivateBus(Options{}) {}

PrivateBus::PrivateBus(Options options)
{
    if (options.config.empty())
        options.config = env_or_empty("WS_TEST_BUS_CONFIG");
    if (options.config.empty())
        throw std::runtime_error("WS_TEST_BUS_CONFIG is not set");
    // Without activatable services the configuration is used in place and scratch_dir_ stays
    // empty, which the destructor checks.
    const std::string config = options.activatable.empty() ? options.config : write_config(options);

    // The launcher that the scripts use: it execs dbus-daemon with the configuration and
    // prints the address on its standard output.
    std::string launcher = env_or_empty("WS_TEST_BUS_LAUNCHER");
    if (launcher.empty())
        launcher = WS_TEST_DEFAULT_BUS_LAUNCHER;
    if (!g_file_test(launcher.c_str(), G_FILE_TEST_IS_EXECUTABLE))
        throw std::runtime_error("no bus launcher at " + launcher);
    // Checked here because a failure after the fork could only show up as a missing address. The
    // path found is not used further.
    if (CharPtr daemon{g_find_program_in_path("dbus-daemon")}; !daemon)
        throw std::runtime_error("dbus-daemon is not installed");
    int fds[2];
    // Close-on-exec keeps both pipe descriptors out of the launched program; the copy that dup2
    // makes on standard output does not inherit the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Everything the child needs is prepared before the fork.
    const char *argv[] = {launcher.c_str(), config.c_str(), nullptr};
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The daemon must not outlive a test program that crashes or is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever arrive; a changed
        // parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        if (dup2(fds[1], STDOUT_FILENO) < 0)
            _exit(127);
        execv(argv[0], const_cast<char *const *>(argv));
        // Reached only if execv failed. _exit skips the exit handlers and the stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held a write end, a child that died early would never produce end of file
    // in read_address_line.
    close(fds[1]);
    try {
        address_ = read_address_line(fds[0]);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the child has to be killed and
        // reaped here.
        close(fds[0]);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw;
    }
    close(fds[0]);
}

std::string PrivateBus::write_config(const Options &options)
{
    // Must be a writable array: g_mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/ws-test-bus-XXXXXX";
    if (!g_mkdtemp(dir_template))
        throw std::runtime_error("cannot create a directory for the bus configuration");
    scratch_dir_ = dir_template;
    const std::string services = scratch_dir_ + "/services";
    g_mkdir(services.c_str(), 0700);

    const std::string data_dir = env_or_empty("WS_TEST_DATA_DIR");
    for (const std::string &name : options.activatable) {
        const std::string source = data_dir + "/services/" + name + ".service";
        gchar *text = nullptr;
        if (!g_file_get_contents(source.c_str(), &text, nullptr, nullptr))
            throw std::runtime_error("no service file " + source);
        // Takes ownership before write_file, which may throw.
        CharPtr held(text);
        write_file(services + "/" + name + ".service", text);
    }

    // A relative include would be looked up from the scratch directory, where the derived file
    // lives, so the path is made absolute against the current directory first.
    CharPtr base(g_canonicalize_filename(options.config.c_str(), nullptr));
    const std::string config = scratch_dir_ + "/bus.conf";
    write_file(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <include>" +
            std::string(base.get()) +
            "</include>\n"
            "  <servicedir>" +
            services +
            "</servicedir>\n"
            "</busconfig>\n");
    return config;
}

PrivateBus::~PrivateBus()
{
    if (env_or_empty("DBUS_SYSTEM_BUS_ADDRESS") == address_) {
        // The shared system-bus connection would raise SIGTERM in this process when
        // the daemon goes away under it.
        if (GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
            // Must happen before the kill below, or the closing connection would end this process.
            g_dbus_connection_set_exit_on_close(shared, FALSE);
            g_object_unref(shared);
        }
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits until the child is gone, so no zombie remains and the files are removed after it
        // has stopped.
        waitpid(pid_, nullptr, 0);
    }
    if (!scratch_dir_.empty()) {
        GDir *dir = g_dir_open((scratch_dir_ + "/services").c_str(), 0, nullptr);
        while (const gchar *name = dir ? g_dir_read_name(dir) : nullptr)
            g_remove((scratch_dir_ + "/services/" + name).c_str());
        if (dir)
            g_dir_close(dir);
        // g_rmdir removes only empty directories, hence the order: service files, their directory,
        // bus.conf, then the scratch directory.
        g_rmdir((scratch_dir_ + "/services").c_str());
        g_remove((scratch_dir_ + "/bus.conf").c_str());
        g_rmdir(scratch_dir_.c_str());
    }
}

// Overwrites any earlier value. Call it before the process first connects to the system bus,
// because GIO shares an existing connection.
void PrivateBus::export_as_system_bus() const
{
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
}

// Returns an address that is well formed but refuses connections, such as
// unix:path=/tmp/ws-test-nobus-Ab12Cd/bus. The unique directory is created just to obtain an
// unused name.
std::string PrivateBus::unreachable_address()
{
    char dir_template[] = "/tmp/ws-test-nobus-XXXXXX";
    if (!g_mkdtemp(dir_template))
        throw std::runtime_error("cannot create a directory");
    // Nothing will ever listen in a directory that no longer exists.
    g_rmdir(dir_template);
    return std::string("unix:path=") + dir_template + "/bus";
}

} // namespace ws::test
