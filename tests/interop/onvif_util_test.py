#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian's onvif-util finds the camera by WS-Discovery, signs in and reads its settings and stream URI.
"""onvif-util takes a camera's address, finds it with a WS-Discovery Probe and then talks to
the device service that the ProbeMatch names: so the camera sits on a network of the test's
own (netns_camera.py; root only, skipped with the reason elsewhere). One session, typed on
onvif-util's standard input at its own pace, reads the imaging settings, the video encoder
settings and the RTSP URI, sets the brightness and reads it back; the URI is played from the
client's side (in a build with the simulator's video).

Environment: WS_ONVIFD, WS_IMAGING_SIM, WS_TEST_BUS_CONFIG, WS_INTEROP_MODELS, WS_SIM_VIDEO.
"""
import os
import re
import shutil
import sys
import unittest

from netns_camera import DEVICE_ADDR, NetnsCamera, Unavailable
from video_camera import PASSWORD, needs_video


def session(cam, *commands):
    """onvif-util's output for @commands, typed one a line and then quit."""
    r = cam.client(['onvif-util', '-u', 'admin', '-p', PASSWORD['admin'], DEVICE_ADDR],
                   input=''.join(c + '\n' for c in commands + ('quit',)), capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or 'ERROR' in r.stdout + r.stderr:
        raise AssertionError('onvif-util %s ended with %d:\n%s%s\n%s' % (commands, r.returncode, r.stdout, r.stderr,
                                                                        cam.daemon.stderr()[-4000:]))
    return r.stdout


class WithImageControlCamera(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.cam = NetnsCamera('imagecontrol.ini')
        except Unavailable as e:
            raise unittest.SkipTest(str(e))

    @classmethod
    def tearDownClass(cls):
        status = cls.cam.stop()
        if status != 0:
            raise AssertionError('ws-imaging-onvifd ended with %s on SIGTERM' % status)

    def test_reads_settings_and_stream_uri_and_sets_the_brightness(self):
        out = session(self.cam, 'get imaging', 'get video', 'get rtsp', 'set brightness 70', 'get imaging')
        self.assertIn('found host: %s' % DEVICE_ADDR, out)
        self.assertIn('successfully connected to host', out)
        self.assertIn('Profile set to Profile_0', out)
        # The model's first source, then after the change.
        self.assertEqual(re.findall(r'Brightness:\s*(\d+)', out), ['40', '70'])
        self.assertEqual(re.findall(r'Contrast:\s*(\d+)', out), ['45', '45'])
        self.assertEqual(self.cam.control_value('Brightness'), '70')
        self.assertRegex(out, r'Resolution:\s*\d+ x \d+')
        uris = re.findall(r'rtsp://\S+', out)
        self.assertEqual(len(uris), 1, out)
        # onvif-util writes the user's credentials into the URI it shows, if at all.
        self.assertEqual(re.sub(r'//[^@/]*@', '//', uris[0]), self.cam.stream_uri(1))

    @needs_video
    def test_the_stream_uri_plays_on_the_clients_side(self):
        played = self.cam.client(['/usr/bin/python3', os.path.join(os.path.dirname(__file__), 'media_check.py'),
                                  'rtsp', self.cam.stream_uri(1), '1'], capture_output=True, text=True, timeout=60)
        self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
        self.assertRegex(played.stdout, r'frames=[1-9]')


if __name__ == '__main__':
    if not shutil.which('onvif-util'):
        print('skipped: onvif-util (Debian\'s onvif-tools) is not installed')
        sys.exit(77)
    unittest.main(verbosity=2)
