# SPDX-License-Identifier: LGPL-2.1-or-later
# The simulated camera under test: a private system bus, the simulator on it and the ONVIF daemon.
import ctypes
import os
import re
import select
import signal
import subprocess
import threading
import time

# How long a program may take to say that it is ready.
READY_TIMEOUT_S = 10

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # The runner's children never outlive it, even when it is killed.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def video_source_count(model):
    """How many [VideoSource N] sections the model file has."""
    with open(model, encoding='utf-8') as f:
        return sum(1 for line in f if re.match(r'\s*\[VideoSource \d+\]', line))


class Program:
    def __init__(self, argv, ready, env):
        self.name = os.path.basename(argv[0])
        self.output = ''
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + READY_TIMEOUT_S
        fd = self.proc.stdout.fileno()
        while True:
            m = re.search(ready, self.output, re.M)
            if m:
                self.ready = m
                # Keep reading, so that a talkative program never blocks on a full pipe.
                self._reader = threading.Thread(target=self._drain, daemon=True)
                self._reader.start()
                return
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                raise RuntimeError('%s was not ready after %d s: %s' % (self.name, READY_TIMEOUT_S, self.output))
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                code = self.proc.wait()
                raise RuntimeError('%s exited (%d) before it was ready: %s' % (self.name, code, self.output))
            self.output += chunk.decode('utf-8', 'replace')

    def _drain(self):
        for chunk in iter(lambda: os.read(self.proc.stdout.fileno(), 65536), b''):
            self.output += chunk.decode('utf-8', 'replace')

    def stop(self):
        """Ends the program with SIGTERM; returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=READY_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        reader = getattr(self, '_reader', None)
        if reader is not None:
            reader.join(READY_TIMEOUT_S)
        else:
            self.output += self.proc.stdout.read().decode('utf-8', 'replace')
        self.proc.stdout.close()
        return self.proc.returncode


class Stack:
    """dbus-daemon, ws-imaging-sim @model on it and the daemon serving them on loopback."""

    def __init__(self, bus_config, sim, daemon, model, daemon_args):
        self.programs = []
        env = dict(os.environ)
        try:
            bus = Program(['dbus-daemon', '--config-file=' + bus_config, '--nofork', '--print-address=1'],
                          r'^(unix:\S+)$', env)
            self.programs.append(bus)
            self.bus_address = bus.ready.group(1)
            env['DBUS_SYSTEM_BUS_ADDRESS'] = self.bus_address
            self.programs.append(Program([sim, model], r'ws-imaging-sim: serving', env))
            self.daemon = Program([daemon] + daemon_args + ['127.0.0.1', '0'],
                                  r'ws-imaging-onvifd: serving (http://\S+)', env)
            self.programs.append(self.daemon)
        except Exception:
            self.stop()
            raise
        self.device_url = self.daemon.ready.group(1)

    def gdbus(self, dest, object_path, method, *args):
        """Calls @method on the private bus; returns its one value in GVariant text, without
        the tuple and the variant around it ("70", "'auto'")."""
        out = subprocess.run(['gdbus', 'call', '--address', self.bus_address, '--dest', dest,
                              '--object-path', object_path, '--method', method, *args],
                             check=True, capture_output=True, text=True).stdout.strip()
        out = re.sub(r'^\((.*),\)$', r'\1', out)
        return re.sub(r'^<(.*)>$', r'\1', out)

    def control_value(self, name, video_source=1, service='ImageControl'):
        """The simulator's value of the legacy property @name of @video_source (from 1)."""
        if service == 'ImageControl':
            object_path = '/com/quvo/ImageControl/%d/0' % (video_source - 1)
        else:
            object_path = '/com/quvo/VideoControl/%d' % video_source
        return self.gdbus('com.quvo.' + service, object_path, 'org.freedesktop.DBus.Properties.Get',
                          'com.quvo.Configuration.Legacy', name)

    def daynight_mode(self, video_source=1):
        """The optics service's day/night mode of @video_source (from 1)."""
        return self.gdbus('com.quvo.Optics2', '/com/quvo/Optics%d' % (video_source - 1),
                          'com.quvo.DayNight1.GetDayNightMode')

    def stop(self):
        """Stops the daemon, then the simulator, then the bus; returns the daemon's exit status."""
        status = None
        for p in reversed(self.programs):
            code = p.stop()
            if p is getattr(self, 'daemon', None):
                status = code
        self.programs = []
        return status
