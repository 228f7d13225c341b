#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian's onvif-gui under Xvfb finds the camera by discovery, signs in and plays its stream.
"""usage: onvif_gui_test.py              (the test)
       onvif_gui_test.py --picture PNG  (a screenshot of onvif-gui playing, for the README)

onvif-gui lists the cameras that answer its WS-Discovery Probe (run at its start with "Auto
Discovery" in its settings file, ~/.config/libonvif/onvif.conf, where its common user name
and password are too) and plays one when its row is double-clicked. So the camera sits on a
network of the test's own (netns_camera.py; root only), and Xvfb, onvif-gui, xdotool (the
double click) and ImageMagick's import (the screenshots) run on the client's side with a
home folder of their own. The test passes when the daemon's request log shows GetStreamUri
answered to the client's address and, in a build with the simulator's video, the viewer's
part of the window shows a picture (its pixels not all alike); --picture then keeps the
window, scaled down, as PNG.

Environment: WS_ONVIFD, WS_IMAGING_SIM, WS_TEST_BUS_CONFIG, WS_INTEROP_MODELS, WS_SIM_VIDEO.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from netns_camera import CLIENT_ADDR, NetnsCamera, Unavailable
from video_camera import PASSWORD, needs_video

# A bound on a loaded machine for discovery, sign-in and the first decoded frame.
PLAY_TIMEOUT_S = 40
SCREEN = (1280, 800)


class Gui:
    """Xvfb and onvif-gui in @cam's client namespace, with a home folder of their own."""

    def __init__(self, cam):
        self.cam = cam
        self.home = tempfile.mkdtemp(prefix='ws-onvif-gui-')
        os.chmod(self.home, 0o700)
        config = os.path.join(self.home, '.config', 'libonvif')
        os.makedirs(config)
        with open(os.path.join(config, 'onvif.conf'), 'w', encoding='utf-8') as f:
            f.write('[SettingsPanel]\nautoDiscovery=true\nusername=admin\npassword=%s\n' % PASSWORD['admin'])
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, '.config'),
                        XDG_RUNTIME_DIR=self.home, QT_QPA_PLATFORM='xcb')
        self.log = os.path.join(self.home, 'onvif-gui.log')
        self.procs = []
        try:
            # Xvfb picks a display number that no other X server on the machine holds and
            # writes it to the pipe once it accepts clients.
            done, told = os.pipe()
            try:
                self.xvfb = self._start(['Xvfb', '-displayfd', str(told), '-screen', '0', '%dx%dx24' % SCREEN,
                                         '-nolisten', 'tcp'], pass_fds=[told])
            finally:
                os.close(told)
            with os.fdopen(done) as f:
                number = f.readline().strip()
            if not number.isdigit():
                raise AssertionError('Xvfb did not start\n' + self.logs())
            self.display = self.env['DISPLAY'] = ':' + number
            self.gui = self._start(['onvif-gui'])
            self.window = None

            def window():
                r = self.run(['xdotool', 'search', '--onlyvisible', '--name', 'onvif'])
                self.window = r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None
                return self.window
            self._until(window, 'onvif-gui showed no window')
        except BaseException:
            self.close()
            raise

    def _start(self, argv, pass_fds=()):
        with open(self.log, 'ab') as log:
            p = subprocess.Popen(['ip', 'netns', 'exec', self.cam.client_ns, *argv], env=self.env, stdout=log,
                                 stderr=subprocess.STDOUT, pass_fds=pass_fds)
        self.procs.append(p)
        return p

    def _until(self, ready, why, timeout=PLAY_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                raise AssertionError('%s within %d s\n%s' % (why, timeout, self.logs()))
            time.sleep(0.25)

    def run(self, argv):
        return subprocess.run(['ip', 'netns', 'exec', self.cam.client_ns, *argv], env=self.env, capture_output=True,
                              text=True, timeout=60)

    def logs(self):
        return '--- onvif-gui and Xvfb\n%s--- ws-imaging-onvifd stderr\n%s' % (
            self.gui_log()[-4000:], self.cam.daemon.stderr()[-4000:])

    def geometry(self):
        """The window's x, y, width, height on the screen."""
        out = self.run(['xdotool', 'getwindowgeometry', '--shell', self.window]).stdout
        g = dict(line.split('=', 1) for line in out.split() if '=' in line)
        return int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])

    def screenshot(self, path, crop=None):
        argv = ['import', '-display', self.display, '-window', 'root']
        if crop:
            argv += ['-crop', '%dx%d+%d+%d' % (crop[2], crop[3], crop[0], crop[1]), '+repage']
        r = self.run(argv + [path])
        if r.returncode != 0:
            raise AssertionError('import failed: ' + r.stderr)

    def viewer_varies(self):
        """Whether the viewer's part of the window (its left half, the list is on the right)
        shows more than one colour."""
        x, y, w, h = self.geometry()
        shot = os.path.join(self.home, 'viewer.png')
        self.screenshot(shot, (x + w // 40, y + h // 40, w // 2 - w // 20, h - h // 20))
        r = subprocess.run(['identify', '-format', '%[fx:standard_deviation]', shot], capture_output=True, text=True)
        return r.returncode == 0 and float(r.stdout or 0) > 0.02

    def gui_log(self):
        with open(self.log, encoding='utf-8', errors='replace') as f:
            return f.read()

    def wait_for_listing(self):
        """Waits until discovery has listed the camera, its stream URI asked for and answered."""
        self._until(lambda: 'discovery is completed' in self.gui_log()
                    and re.search(r'GetStreamUri client=%s user=admin status=200' % re.escape(CLIENT_ADDR),
                                  self.cam.daemon.stderr()),
                    'onvif-gui did not list the camera with its stream URI')

    def play_first_camera(self):
        """Once discovery has listed the camera, double-clicks its row; then waits for a picture."""
        self.wait_for_listing()
        _, _, w, h = self.geometry()
        deadline = time.monotonic() + PLAY_TIMEOUT_S
        # The row may be drawn a little after discovery says it is done: a double click that
        # came too early starts nothing, and is made again.
        while 'attempting to connect' not in self.gui_log():
            if time.monotonic() > deadline:
                raise AssertionError('onvif-gui did not start playing on a double click\n' + self.logs())
            # The camera list: the right half's upper part, its first row at its top (where
            # its name is written, clear of the list's frame).
            self.run(['xdotool', 'mousemove', '--window', self.window, str(w * 62 // 100), str(h * 105 // 1000),
                      'click', '--repeat', '2', '--delay', '80', '1'])
            clicked = time.monotonic()
            while 'attempting to connect' not in self.gui_log() and time.monotonic() - clicked < 5:
                time.sleep(0.1)
        self._until(self.viewer_varies, 'onvif-gui showed no picture')

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []
        shutil.rmtree(self.home, ignore_errors=True)


def missing():
    for program in ('onvif-gui', 'Xvfb', 'xdotool', 'import', 'identify'):
        if not shutil.which(program):
            return program
    return None


class WithImageControlCamera(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.cam = NetnsCamera('imagecontrol.ini')
        except Unavailable as e:
            raise unittest.SkipTest(str(e))
        try:
            cls.gui = Gui(cls.cam)
        except BaseException:
            cls.cam.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.gui.close()
        finally:
            status = cls.cam.stop()
        if status != 0:
            raise AssertionError('ws-imaging-onvifd ended with %s on SIGTERM' % status)

    def test_discovers_signs_in_and_lists_the_camera_with_its_stream_uri(self):
        self.gui.wait_for_listing()

    @needs_video
    def test_plays_the_stream_on_a_double_click(self):
        self.gui.play_first_camera()


def picture(path):
    """Plays the camera in onvif-gui and keeps the window as PNG @path, about 640 pixels wide."""
    cam = NetnsCamera('imagecontrol.ini')
    try:
        gui = Gui(cam)
        try:
            gui.play_first_camera()
            time.sleep(2)  # a few more frames: past the first key frame's smearing
            shot = os.path.join(gui.home, 'window.png')
            gui.screenshot(shot, gui.geometry())
            subprocess.run(['convert', shot, '-resize', '640x', '-strip', '-colors', '256', 'PNG8:' + path],
                           check=True)
        finally:
            gui.close()
    finally:
        cam.stop()
    print('%s: %d bytes' % (path, os.path.getsize(path)))


if __name__ == '__main__':
    if missing():
        print('skipped: %s is not installed' % missing())
        sys.exit(77)
    if len(sys.argv) == 3 and sys.argv[1] == '--picture':
        picture(os.path.abspath(sys.argv[2]))
    elif len(sys.argv) == 1:
        unittest.main(verbosity=2)
    else:
        sys.exit(__doc__)
