# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Python clients' camera: wstest's camera with a users file, the simulator streaming its
picture (RTSP and JPEG snapshots on ports it picks, in a build with video) and the daemon
handing out those addresses; and what a viewer makes of them (media_check.py). The users and
the address spellings are those of camera.js, for the Node clients."""
import os
import re
import subprocess
import time
import unittest

from wstest import camera

HERE = os.path.dirname(os.path.abspath(__file__))
USERS = [('Administrator', 'admin', 'Admin-Pass-1'), ('User', 'viewer', 'Viewer-Pass-2')]
PASSWORD = {name: password for _, name, password in USERS}


def env(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit('%s is not set: run the interop tests through meson test' % name)
    return value


def has_video():
    """Whether this build's simulator serves its picture, as meson says (WS_SIM_VIDEO, from the
    video feature)."""
    value = env('WS_SIM_VIDEO')
    if value not in ('0', '1'):
        raise SystemExit('WS_SIM_VIDEO is %r, not 0 or 1' % value)
    return value == '1'


NO_VIDEO = "this build's simulator has no video"

# For a check that plays a stream or decodes a snapshot.
needs_video = unittest.skipUnless(has_video(), NO_VIDEO)

# Without video the daemon still hands out stream and snapshot addresses, as a camera with a
# streamer of its own would: these ports, which nothing here serves.
UNSERVED_PORTS = (8554, 8081)


def uri_options(rtsp_port, snapshot_port):
    """The daemon's stream and snapshot address templates for the ports."""
    return ['--stream-uri', 'rtsp://{host}:%d/video{number}' % rtsp_port,
            '--snapshot-uri', 'http://{host}:%d/snapshot/video{number}.jpg' % snapshot_port]


def simulator_ports(text):
    """The RTSP and snapshot ports that the simulator's output names: 'rtsp://HOST:PORT/...' and
    'http://HOST:PORT/snapshot/...', or 'rtsp port N' / 'snapshot port N' spelled with a dash,
    an underscore or a space and '=' or ':'; None for one it does not name."""
    def find(*patterns):
        for p in patterns:
            m = re.search(p, text, re.I)
            if m:
                return int(m.group(1))
        return None
    return (find(r'rtsp://[^\s/]*:(\d+)/', r'rtsp[-_ ]port[=: ]+(\d+)'),
            find(r'http://[^\s/]*:(\d+)/snapshot/', r'snapshot[-_ ]port[=: ]+(\d+)'))


def said_ports(sim):
    """The RTSP and snapshot ports of the started simulator @sim, once it has said them (it may
    say them just after its ready line)."""
    deadline = time.monotonic() + 30
    while None in simulator_ports(sim.stdout()):
        if time.monotonic() > deadline:
            raise AssertionError('the simulator did not say its RTSP and snapshot ports\n' + sim.logs())
        time.sleep(0.02)
    return simulator_ports(sim.stdout())


class VideoCamera(camera.Camera):
    """The camera of @model (sim/models/interop) with @video_sources, USERS and the picture (in
    a build without video, UNSERVED_PORTS behind the addresses)."""

    def __init__(self, model, video_sources=1, daemon_args=()):
        video = has_video()

        def options(sim):
            self.rtsp_port, self.snapshot_port = said_ports(sim) if video else UNSERVED_PORTS
            return ['--video-sources', str(video_sources), *daemon_args,
                    *uri_options(self.rtsp_port, self.snapshot_port)]
        super().__init__(env('WS_TEST_BUS_CONFIG'), env('WS_IMAGING_SIM'), env('WS_ONVIFD'),
                         os.path.join(env('WS_INTEROP_MODELS'), model), options,
                         sim_args=['--rtsp-port', '0', '--snapshot-port', '0'] if video else [], users=USERS)

    def stream_uri(self, number, host='127.0.0.1'):
        return 'rtsp://%s:%d/video%d' % (host, self.rtsp_port, number)

    def snapshot_uri(self, number, host='127.0.0.1'):
        return 'http://%s:%d/snapshot/video%d.jpg' % (host, self.snapshot_port, number)


def media_check(*args):
    """media_check.py's key=value lines as a dict; AssertionError with its output when it fails."""
    r = subprocess.run(['/usr/bin/python3', os.path.join(HERE, 'media_check.py'), *args], capture_output=True,
                       text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError('media_check.py %s failed (%d): %s%s' % (' '.join(args), r.returncode, r.stdout,
                                                                      r.stderr))
    return dict(line.split('=', 1) for line in r.stdout.splitlines() if '=' in line)


def play(uri):
    """Plays @uri for a second: (frames decoded, 'WIDTHxHEIGHT')."""
    got = media_check('rtsp', uri, '1')
    return int(got['frames']), got['size']
