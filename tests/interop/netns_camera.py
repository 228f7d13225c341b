# SPDX-License-Identifier: LGPL-2.1-or-later
"""The camera on a network of the test's own, for the clients that find a camera only by
WS-Discovery (Debian's onvif-util and onvif-gui): two network namespaces joined by a veth
pair, the device at DEVICE_ADDR with the bus, the simulator (its picture too, in a build
with video) and `ws-imaging-onvifd --discovery` serving it with video_camera's users, the
client at CLIENT_ADDR. Multicast never leaves the pair. Needs root and iproute2: Unavailable says why not.
"""
import os
import shutil
import subprocess

from video_camera import UNSERVED_PORTS, USERS, env, has_video, said_ports, uri_options
from wstest.world import World

DEVICE_ADDR, CLIENT_ADDR = '192.0.2.1', '192.0.2.2'


class Unavailable(Exception):
    """Namespaces cannot be made here; the message says why."""


def _ip(*args, check=True):
    return subprocess.run(['ip', *args], check=check, capture_output=True, text=True)


class NetnsCamera:
    def __init__(self, model, video_sources=1):
        if os.geteuid() != 0:
            raise Unavailable('network namespaces need root')
        if not shutil.which('ip'):
            raise Unavailable('iproute2 (the ip command) is not installed')
        tag = str(os.getpid())
        self.device_ns, self.client_ns = 'wsiop-dev-' + tag, 'wsiop-cli-' + tag
        self.made = []
        self.world = None
        try:
            for name in (self.device_ns, self.client_ns):
                done = _ip('netns', 'add', name, check=False)
                if done.returncode != 0:
                    raise Unavailable('cannot make a network namespace here: ' + done.stderr.strip())
                self.made.append(name)
            _ip('link', 'add', 'veth0', 'netns', self.device_ns, 'type', 'veth', 'peer', 'name', 'veth1', 'netns',
                self.client_ns)
            for name, dev, addr in ((self.device_ns, 'veth0', DEVICE_ADDR), (self.client_ns, 'veth1', CLIENT_ADDR)):
                _ip('-n', name, 'link', 'set', 'lo', 'up')
                _ip('-n', name, 'addr', 'add', addr + '/24', 'dev', dev)
                _ip('-n', name, 'link', 'set', dev, 'up')
                _ip('-n', name, 'route', 'add', '224.0.0.0/4', 'dev', dev)
            self.world = World(bus_config=env('WS_TEST_BUS_CONFIG'), prefix=['ip', 'netns', 'exec', self.device_ns])
            video = has_video()
            video_args = ['--rtsp-port', '0', '--snapshot-port', '0', '--video-address', DEVICE_ADDR] if video else []
            self.sim = self.world.start_simulator(env('WS_IMAGING_SIM'), os.path.join(env('WS_INTEROP_MODELS'), model),
                                                  *video_args)
            self.rtsp_port, self.snapshot_port = said_ports(self.sim) if video else UNSERVED_PORTS
            self.daemon = self.world.start_daemon(
                env('WS_ONVIFD'), '--listen-address', DEVICE_ADDR, '--port', '0', '--users-file', self.world.write_users(USERS),
                '--discovery', '--discovery-state', self.world.path('discovery-state'),
                '--video-sources', str(video_sources), *uri_options(self.rtsp_port, self.snapshot_port))
        except BaseException:
            self.close(failed=True)
            raise

    def stream_uri(self, number):
        return 'rtsp://%s:%d/video%d' % (DEVICE_ADDR, self.rtsp_port, number)

    def client(self, argv, **kw):
        """subprocess.run of @argv in the client's namespace."""
        return subprocess.run(['ip', 'netns', 'exec', self.client_ns, *argv], **kw)

    def control_value(self, name, video_source=1):
        out = subprocess.run(['gdbus', 'call', '--address', self.world.bus_address, '--dest', 'com.quvo.ImageControl',
                              '--object-path', '/com/quvo/ImageControl/%d/0' % (video_source - 1), '--method',
                              'org.freedesktop.DBus.Properties.Get', 'com.quvo.Configuration.Legacy', name],
                             check=True, capture_output=True, text=True).stdout.strip()
        return out.removeprefix('(<').removesuffix('>,)')

    def stop(self):
        """Stops the daemon (then the rest); its exit status."""
        status = self.daemon.stop()
        self.close()
        return status

    def close(self, failed=False):
        if self.world:
            self.world.close(failed=failed)
            self.world = None
        for name in self.made:
            _ip('netns', 'del', name, check=False)
        self.made = []
