#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# What a client would see of the camera's media: RTSP frames decoded, a JPEG snapshot decoded.
"""usage: media_check.py rtsp URI SECONDS
       media_check.py jpeg FILE

rtsp: plays URI with GStreamer (rtspsrc ! rtph264depay ! avdec_h264) for SECONDS once the first
frame is decoded and prints "frames=N" (every frame decoded from the first on) and
"size=WIDTHxHEIGHT"; exit status 1 when no frame arrives within the time-out or the pipeline
reports an error (its message on standard error).
jpeg: decodes FILE with GStreamer's jpegdec and prints "size=WIDTHxHEIGHT"; exit status 1 when it
is not a JPEG picture.
Runs in Debian's Python, where GStreamer's bindings are; exit status 77 without them.
"""
import sys
import time

try:
    import gi
    gi.require_version('Gst', '1.0')
    from gi.repository import Gst
except (ImportError, ValueError):
    print('skipped: GStreamer\'s Python bindings (python3-gi, gir1.2-gstreamer-1.0) are not installed')
    sys.exit(77)

# A bound on a loaded machine for the first frame (RTSP set-up, the first key frame).
FIRST_FRAME_TIMEOUT_S = 20


def caps_size(caps):
    s = caps.get_structure(0)
    return '%dx%d' % (s.get_value('width'), s.get_value('height'))


def run(pipeline, until):
    """Runs @pipeline until @until() says so or the bus reports an error or the end; the
    error's text, or None."""
    bus = pipeline.get_bus()
    pipeline.set_state(Gst.State.PLAYING)
    try:
        while not until():
            msg = bus.timed_pop_filtered(50 * Gst.MSECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
            if msg is None:
                continue
            if msg.type == Gst.MessageType.ERROR:
                err, debug = msg.parse_error()
                return '%s (%s)' % (err.message, debug)
            return None
        return None
    finally:
        pipeline.set_state(Gst.State.NULL)


def play(uri, seconds):
    pipeline = Gst.parse_launch('rtspsrc name=src protocols=tcp latency=0 ! rtph264depay ! h264parse ! '
                                'avdec_h264 ! fakesink name=sink signal-handoffs=true sync=false')
    pipeline.get_by_name('src').set_property('location', uri)
    seen = {'frames': 0, 'first': None, 'size': None}

    def handoff(_sink, _buffer, pad):
        seen['frames'] += 1
        if seen['first'] is None:
            seen['first'] = time.monotonic()
            caps = pad.get_current_caps()
            if caps is not None:
                seen['size'] = caps_size(caps)

    pipeline.get_by_name('sink').connect('handoff', handoff)
    start = time.monotonic()

    def done():
        now = time.monotonic()
        if seen['first'] is None:
            return now - start > FIRST_FRAME_TIMEOUT_S
        return now - seen['first'] >= seconds

    error = run(pipeline, done)
    if error or not seen['frames']:
        sys.stderr.write('media_check.py: %s: %s\n' % (uri, error or 'no frame within %d s' % FIRST_FRAME_TIMEOUT_S))
        return 1
    print('frames=%d' % seen['frames'])
    print('size=%s' % seen['size'])
    return 0


def jpeg(path):
    pipeline = Gst.parse_launch('filesrc name=src ! jpegdec ! fakesink name=sink signal-handoffs=true')
    pipeline.get_by_name('src').set_property('location', path)
    seen = {}

    def handoff(_sink, _buffer, pad):
        seen.setdefault('size', caps_size(pad.get_current_caps()))

    pipeline.get_by_name('sink').connect('handoff', handoff)
    start = time.monotonic()
    error = run(pipeline, lambda: 'size' in seen or time.monotonic() - start > FIRST_FRAME_TIMEOUT_S)
    if error or 'size' not in seen:
        sys.stderr.write('media_check.py: %s is not a JPEG picture: %s\n' % (path, error or 'nothing decoded'))
        return 1
    print('size=%s' % seen['size'])
    return 0


def main(argv):
    Gst.init(None)
    if len(argv) == 4 and argv[1] == 'rtsp':
        return play(argv[2], float(argv[3]))
    if len(argv) == 3 and argv[1] == 'jpeg':
        return jpeg(argv[2])
    sys.exit(__doc__)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
