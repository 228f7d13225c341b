# SPDX-License-Identifier: LGPL-2.1-or-later
"""A test's camera world: a private system bus (scripts/private-bus), the simulator on it
and ws-imaging-onvifd serving it.

Every program starts the same way and is ready by the same rule: a line on its standard
output that matches its pattern in tests/lib/ready.json within TIMEOUT_S. Its standard
output and standard error go to files in the world's folder, so that a talkative program
never stalls on an unread pipe; a program that is not ready in time, or a test that fails
inside `with World() as w:`, shows every log of the world on standard error (the test's log).
Stopping is SIGTERM, then SIGKILL after TIMEOUT_S; no child outlives the test that started
it (the kernel ends it with its parent).
"""
import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from wstest.soap import Client

_HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.normpath(os.path.join(_HERE, '..', '..', '..'))
PRIVATE_BUS = os.path.join(SOURCE_ROOT, 'scripts', 'private-bus')

with open(os.path.join(_HERE, '..', 'ready.json'), encoding='utf-8') as _f:
    _READY = json.load(_f)
TIMEOUT_S = _READY['timeout_s']
BUS_READY = _READY['bus']
SIMULATOR_READY = _READY['simulator']
DAEMON_READY = _READY['daemon']

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _child_setup(then):
    def setup():
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if then is not None:
            then()
    return setup


def _tail(path, n=4000):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()[-n:]
    except OSError:
        return ''


class NotReady(RuntimeError):
    """A program that ended, or did not say it was ready, in time; @program is it, stopped."""

    def __init__(self, message, program):
        super().__init__(message)
        self.program = program


class Program:
    """One program of a world, started by World.start()."""

    def __init__(self, argv, ready, env, log_base, preexec_fn=None, stdin=subprocess.DEVNULL):
        self.argv = list(argv)
        self.name = os.path.basename(log_base)
        self.out_path = log_base + '.out'
        self.err_path = log_base + '.err'
        with open(self.out_path, 'wb') as out, open(self.err_path, 'wb') as err:
            self.proc = subprocess.Popen(self.argv, stdin=stdin, stdout=out, stderr=err, env=env,
                                         preexec_fn=_child_setup(preexec_fn))
        self.pid = self.proc.pid
        self.ready = None
        if ready is not None:
            self.ready = self._wait(ready)

    def _wait(self, ready):
        deadline = time.monotonic() + TIMEOUT_S
        pattern = re.compile(ready, re.M)
        while True:
            # Whole lines only: a line caught half written could match with half its value.
            text = self.stdout()
            m = pattern.search(text[:text.rfind('\n') + 1])
            if m:
                return m
            code = self.proc.poll()
            if code is not None or time.monotonic() > deadline:
                if code is None:
                    self.stop()
                why = ('exited (%d) before it was ready' % code if code is not None
                       else 'was not ready after %d s' % TIMEOUT_S)
                raise NotReady('%s %s\n%s' % (self.name, why, self.logs()), self)
            time.sleep(0.01)

    def stdout(self):
        return _read(self.out_path)

    def stderr(self):
        return _read(self.err_path)

    def logs(self):
        return '--- %s (%s) stdout\n%s--- %s stderr\n%s' % (
            self.name, ' '.join(self.argv), _tail(self.out_path), self.name, _tail(self.err_path))

    def running(self):
        return self.proc.poll() is None

    def poll(self):
        return self.proc.poll()

    def wait(self, timeout=None):
        return self.proc.wait(timeout)

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM):
        """Ends the program with @sig (SIGKILL after TIMEOUT_S); returns its exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.send_signal(sig)
            except ProcessLookupError:
                pass
            deadline = time.monotonic() + TIMEOUT_S
            while self.proc.poll() is None and time.monotonic() < deadline:
                # A program stopped by a signal (state T, also one that stops only now) takes
                # its signal once woken. One that runs is sent no SIGCONT at all: arriving while
                # LeakSanitizer's exit check holds the program's threads under ptrace, it leaves
                # that check waiting for ever.
                if _stopped(self.proc.pid):
                    try:
                        os.kill(self.proc.pid, signal.SIGCONT)
                    except ProcessLookupError:
                        pass
                time.sleep(0.01)
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
        return self.proc.returncode


def _stopped(pid):
    """Whether process @pid is stopped by a signal (state T in /proc)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'T'
    except (OSError, IndexError):
        return False


def _read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


class Daemon(Program, Client):
    """ws-imaging-onvifd once it serves: its device service's address, and raw HTTP to it."""

    def __init__(self, *args, **kw):
        Program.__init__(self, *args, **kw)
        self.url = self.ready.group(1)
        Client.__init__(self, self.ready.group(2).strip('[]'), int(self.ready.group(3)))


class World:
    """The programs of one test, stopped in the reverse order of their start.

    @bus: start a private bus (scripts/private-bus with @bus_config, by default
    $WS_TEST_BUS_CONFIG or the script's own) and point DBUS_SYSTEM_BUS_ADDRESS at it.
    @prefix runs every program under another (`ip netns exec NS`, say); @env is the
    environment (default this process's).
    """

    def __init__(self, bus=True, bus_config=None, prefix=(), env=None):
        self._dir = tempfile.TemporaryDirectory(prefix='ws-world-')
        self.dir = self._dir.name
        self.prefix = list(prefix)
        self.env = dict(os.environ if env is None else env)
        self.programs = []  # running, or not yet stopped
        self._started = []  # every program, for the logs
        self.bus_address = None
        try:
            if bus:
                config = bus_config or os.environ.get('WS_TEST_BUS_CONFIG')
                b = self.start([PRIVATE_BUS] + ([config] if config else []), BUS_READY, name='bus')
                self.bus_address = b.ready.group(1)
                self.env['DBUS_SYSTEM_BUS_ADDRESS'] = self.bus_address
        except BaseException:
            self.close()
            raise

    def path(self, name):
        """A file of the world's own folder (removed with the world)."""
        return os.path.join(self.dir, name)

    def start(self, argv, ready, name=None, env=None, preexec_fn=None, wrapper=(), kind=Program, prefix=None):
        """Starts @argv under the world's prefix and @wrapper; returns it once @ready matches a
        line of its output (at once when @ready is None)."""
        base = name or os.path.basename(argv[0])
        n = sum(1 for p in self._started if p.name.split('.')[0] == base)
        log_base = self.path(base if n == 0 else '%s.%d' % (base, n))
        full_env = dict(self.env, **(env or {}))
        full_argv = (self.prefix if prefix is None else list(prefix)) + list(wrapper) + list(argv)
        p = kind(full_argv, ready, full_env, log_base, preexec_fn=preexec_fn)
        self.programs.append(p)
        self._started.append(p)
        return p

    def start_simulator(self, sim, model, *options, **kw):
        """ws-imaging-sim @options @model on the world's bus."""
        return self.start([sim, *options, model], SIMULATOR_READY, **kw)

    def start_daemon(self, binary, *args, **kw):
        """ws-imaging-onvifd @args (by default on a free loopback port), once it serves."""
        args = list(args) or ['--listen-address', '127.0.0.1', '--port', '0']
        return self.start([binary, *args], DAEMON_READY, kind=Daemon, **kw)

    def write_users(self, users, name='users'):
        """A 0600 users file of (level, name, password) lines; its path."""
        path = self.path(name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            for level, user, password in users:
                f.write('%s %s %s\n' % (level, user, password))
        return path

    def logs(self):
        return '\n'.join(p.logs() for p in self._started)

    def stop(self):
        """Stops every program, the last started first; returns their exit statuses."""
        statuses = [p.stop() for p in reversed(self.programs)]
        self.programs = []
        return statuses[::-1]

    def close(self, failed=False):
        if failed and self._started:
            sys.stderr.write('camera world logs, kept for the failure:\n' + self.logs() + '\n')
        self.stop()
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        self.close(failed=kind is not None)


class DaemonAlone(World):
    """ws-imaging-onvifd alone (no bus, no simulator) on a free loopback port; with @users (a
    list of (level, name, password)) it reads them from a 0600 users file, users_file."""

    def __init__(self, binary, users=None, extra=()):
        super().__init__(bus=False)
        try:
            args = ['--port', '0', '--listen-address', '127.0.0.1']
            if users is not None:
                self.users_file = self.write_users(users)
                args += ['--users-file', self.users_file]
            self.daemon = self.start_daemon(binary, *args, *extra)
        except BaseException:
            self.close(failed=True)
            raise
        self.host, self.port = self.daemon.host, self.daemon.port

    def send(self, *args, **kw):
        return self.daemon.send(*args, **kw)

    def post(self, *args, **kw):
        return self.daemon.post(*args, **kw)
