#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs libonvif-client (Debian's libonvif) against ws-imaging-onvifd serving the simulated camera and checks what it read and set.
"""libonvif-client signs in with the camera's users file and runs at libonvif's own pace: its
calls follow one another as fast as they come, several within a second carrying the same
UsernameToken. What it read is checked against the model and the simulator's state, and the
stream URI it got is played (in a build with the simulator's video).

Environment: WS_ONVIFD, WS_IMAGING_SIM, WS_TEST_BUS_CONFIG, WS_INTEROP_MODELS, WS_SIM_VIDEO,
and WS_LIBONVIF_CLIENT, the program built from libonvif_client.cpp."""
import os
import subprocess
import unittest

from video_camera import PASSWORD, VideoCamera, env, needs_video, play


def run_client(cam, *args, user='admin'):
    """libonvif-client's key=value lines as a dict; fails the test when it fails."""
    # libonvif leaves some of libxml2's XPath results unfreed: in a sanitized build the
    # client's leak check would judge libonvif, not the daemon (whose own check stays on).
    client_env = dict(os.environ)
    client_env['ASAN_OPTIONS'] = ':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'), 'detect_leaks=0']))
    r = subprocess.run([env('WS_LIBONVIF_CLIENT'), cam.device_url, user, PASSWORD[user], *args], capture_output=True,
                       text=True, timeout=60,
                       env=client_env)
    if r.returncode != 0:
        raise AssertionError('libonvif-client %s failed (%d): %s%s' % (' '.join(args), r.returncode, r.stdout, r.stderr))
    return dict(line.split('=', 1) for line in r.stdout.splitlines() if '=' in line)


class Base:
    MODEL = None
    SOURCES = 1

    def setUp(self):
        self.cam = VideoCamera(self.MODEL, self.SOURCES)

    def tearDown(self):
        status = self.cam.stop()
        if status != 0:
            raise AssertionError('ws-imaging-onvifd ended with %s on SIGTERM: %s' % (status, self.cam.daemon.logs()))


class WithImageControlCamera(Base, unittest.TestCase):
    MODEL = 'imagecontrol.ini'
    SOURCES = 2

    def test_finds_the_services_and_the_first_profiles_source(self):
        got = run_client(self.cam)
        self.assertIn('/onvif/media_service', got['media_service'])
        self.assertIn('/onvif/imaging_service', got['imaging_service'])
        self.assertEqual((got['profile'], got['video_source']), ('Profile_0', '0'))
        self.assertEqual((got['brightness_range'], got['contrast_range']), ('0..100', '0..100'))
        # The model's first source.
        self.assertEqual([got[k] for k in ('brightness', 'contrast', 'saturation', 'sharpness')], ['40', '45', '55', '60'])

    def test_gets_the_first_profiles_encoder_and_stream_uri(self):
        got = run_client(self.cam, user='viewer')
        self.assertEqual((got['video_encoder'], got['encoding']), ('VideoEncoderConfig_0', 'H264'))
        self.assertEqual(got['stream_uri'], self.cam.stream_uri(1))

    @needs_video
    def test_the_stream_uri_it_gets_plays_at_the_encoders_resolution(self):
        got = run_client(self.cam, user='viewer')
        frames, size = play(got['stream_uri'])
        self.assertGreater(frames, 0)
        self.assertEqual(size, got['resolution'])

    def test_sets_brightness_and_contrast_which_the_camera_then_holds(self):
        got = run_client(self.cam, '72', '30')
        self.assertEqual([got['after_' + k] for k in ('brightness', 'contrast', 'saturation', 'sharpness')],
                         ['72', '30', '55', '60'])
        self.assertEqual((self.cam.control_value('Brightness'), self.cam.control_value('Contrast')), ('72', '30'))
        # The second source is untouched.
        self.assertEqual(self.cam.control_value('Brightness', 2), '35')


class WithVideoControlCamera(Base, unittest.TestCase):
    MODEL = 'videocontrol.ini'

    def test_reads_and_sets_the_one_source(self):
        got = run_client(self.cam, '65', '20')
        self.assertEqual([got[k] for k in ('brightness', 'contrast', 'saturation', 'sharpness')], ['50', '45', '50', '40'])
        self.assertEqual((got['after_brightness'], got['after_contrast']), ('65', '20'))
        self.assertEqual(self.cam.control_value('Brightness', 1, 'VideoControl'), '65')


if __name__ == '__main__':
    unittest.main(verbosity=2)
