# SPDX-License-Identifier: LGPL-2.1-or-later
# The simulated camera under test: a world with the simulator serving a model and the ONVIF
# daemon serving it on loopback, and reads of the simulator's state over the bus.
import re
import subprocess

from wstest.world import World


def video_source_count(model):
    """How many [VideoSource N] sections the model file has."""
    with open(model, encoding='utf-8') as f:
        return sum(1 for line in f if re.match(r'\s*\[VideoSource \d+\]', line))


class Camera(World):
    """A private bus, ws-imaging-sim @sim_args @model on it and ws-imaging-onvifd @daemon_args
    serving it on a free loopback port. @daemon_args may be a function of the started
    simulator (for what it chose, such as its ports); with @users, a list of (level, name,
    password), the daemon reads them from a users file."""

    def __init__(self, bus_config, sim, daemon, model, daemon_args=(), wrapper=(), daemon_preexec=None,
                 sim_args=(), users=None):
        super().__init__(bus_config=bus_config)
        try:
            self.sim = self.start_simulator(sim, model, *sim_args)
            if callable(daemon_args):
                daemon_args = daemon_args(self.sim)
            if users is not None:
                daemon_args = ['--users-file', self.write_users(users), *daemon_args]
            self.daemon = self.start_daemon(daemon, *daemon_args, '--listen-address', '127.0.0.1', '--port', '0',
                                            wrapper=wrapper, preexec_fn=daemon_preexec)
        except BaseException:
            self.close(failed=True)
            raise
        self.device_url = self.daemon.url
        self.port = self.daemon.port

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
        programs = list(self.programs)
        statuses = super().stop()
        return next((status for p, status in zip(programs, statuses) if p is getattr(self, 'daemon', None)), None)
