# SPDX-License-Identifier: LGPL-2.1-or-later
# The camera's streams for the conformance runner: the simulator's RTSP and snapshot ports,
# and the daemon's stream and snapshot URI options that point at them.
import re
import subprocess

from wstest.camera import Camera

SIM_OPTIONS = ('--rtsp-port', '--snapshot-port')
DAEMON_OPTIONS = ('--stream-uri', '--snapshot-uri')


class Video:
    """That the build streams: the simulator serves RTSP and snapshots and the daemon takes
    their URIs. @ports is filled in once the simulator runs."""

    def __init__(self):
        self.rtsp_port = None
        self.snapshot_port = None


def _help(program):
    try:
        return subprocess.run([program, '--help'], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return ''


def media_operations(daemon):
    """None when the daemon has the video encoder and stream operations (its stream URI
    options tell), else why not: a daemon built without them."""
    missing = [o for o in DAEMON_OPTIONS if not re.search(r'(^|\s)%s\b' % o, _help(daemon))]
    if missing:
        return 'ws-imaging-onvifd has no %s: built without the video encoder and stream operations' % (
            ' or '.join(missing))
    return None


def plan(sim, daemon, model):
    """A Video when the simulator streams and the daemon has its stream options, else the
    reason (a build without the video feature, or without the media operations). The
    simulator's --check with the stream options says whether its build has video."""
    missing = [o for o in SIM_OPTIONS if not re.search(r'(^|\s)%s\b' % o, _help(sim))]
    if missing:
        return 'ws-imaging-sim has no %s (built without the video feature)' % ' or '.join(missing)
    try:
        check = subprocess.run([sim, '--check', '--rtsp-port', '0', '--snapshot-port', '0', model],
                               capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError) as e:
        return 'ws-imaging-sim --check: %s' % e
    if check.returncode != 0:
        lines = (check.stderr.strip() or check.stdout.strip() or 'status %d' % check.returncode).splitlines()
        return 'ws-imaging-sim does not stream (its --check with the stream ports says "%s")' % (
            lines[0].replace('ws-imaging-sim: ', '', 1))
    return media_operations(daemon) or Video()


def announced_ports(output):
    """The RTSP and snapshot ports that the simulator's output names: URLs rtsp://HOST:PORT/...
    and http://HOST:PORT/snapshot/..., or words 'RTSP ... port N' and 'snapshot ... port N'."""
    def find(url_pattern, word):
        m = re.search(url_pattern, output)
        if m:
            return int(m.group(1))
        m = re.search(r'%s\S*\s+(?:\S+\s+){0,3}?port\s*=?\s*(\d+)' % word, output, re.I)
        if m:
            return int(m.group(1))
        m = re.search(r'%s[-_ ]port[ =:]+(\d+)' % word, output, re.I)
        return int(m.group(1)) if m else None
    rtsp = find(r'rtsp://(?:\[[^\]]*\]|[^:/\s]+):(\d+)', 'rtsp')
    snapshot = find(r'http://(?:\[[^\]]*\]|[^:/\s]+):(\d+)/snapshot', 'snapshot')
    return rtsp, snapshot


class StreamingCamera(Camera):
    """The camera with the simulator serving RTSP and snapshots on free ports and the daemon
    given the URIs of both, for every video source ({host} and {number} are the daemon's)."""

    def __init__(self, video, *args, **kw):
        self.video = video
        self.stream_options = []
        super().__init__(*args, **kw)

    def start_simulator(self, sim, model, *options, **kw):
        p = super().start_simulator(sim, model, '--rtsp-port', '0', '--snapshot-port', '0', *options, **kw)
        rtsp, snapshot = announced_ports(p.stdout())
        if rtsp is None or snapshot is None:
            raise RuntimeError('ws-imaging-sim did not say which RTSP and snapshot ports it serves:\n' + p.logs())
        self.video.rtsp_port, self.video.snapshot_port = rtsp, snapshot
        self.stream_options = ['--stream-uri', 'rtsp://{host}:%d/video{number}' % rtsp,
                               '--snapshot-uri', 'http://{host}:%d/snapshot/video{number}.jpg' % snapshot]
        return p

    def start_daemon(self, binary, *args, **kw):
        return super().start_daemon(binary, *args, *self.stream_options, **kw)
