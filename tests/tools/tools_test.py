#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging, ws-imaging-sim and the example, run against a private bus and the shipped models.
"""usage: tools_test.py GROUP [unittest options]
       tools_test.py --regenerate    rewrites the expected answers in expected/

GROUP is one of the test classes below (Documents, Validation, Writes, Errors,
Commands, Simulator). Every test starts its own dbus-daemon and ws-imaging-sim and
stops them, also when it fails. The programs come from $WS_IMAGING, $WS_IMAGING_SIM
and $WS_EXAMPLE, the tree from $WS_SOURCE_ROOT; $WS_ONVIF_VALIDATE names ONVIF's
offline schema validator.
"""
import contextlib
import ctypes
import json
import os
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, 'expected')
SOURCE_ROOT = os.environ.get('WS_SOURCE_ROOT', os.path.join(HERE, '..', '..'))
MODELS = os.path.join(SOURCE_ROOT, 'sim', 'models')
TOOL = os.environ.get('WS_IMAGING', '')
SIM = os.environ.get('WS_IMAGING_SIM', '')
EXAMPLE = os.environ.get('WS_EXAMPLE', '')
VALIDATE = os.environ.get('WS_ONVIF_VALIDATE',
                          os.path.join(SOURCE_ROOT, '..', 'shared', 'onvif', 'validate'))
# Bounds on waiting for a child that should answer at once; never a measure of speed.
START_TIMEOUT = 20
RUN_TIMEOUT = 60
# In a cross build Meson names the emulator that runs the target's programs.
WRAPPER = shlex.split(os.environ.get('MESON_EXE_WRAPPER', ''))

# The private bus that the scripts and the C++ tests start too.
BUS_LAUNCHER = os.path.join(SOURCE_ROOT, 'scripts', 'private-bus')

TT = '{http://www.onvif.org/ver10/schema}'

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG: a child outlives no driver, however the driver ends.
    _libc.prctl(1, signal.SIGKILL, 0, 0, 0)


def model(name):
    return os.path.join(MODELS, name + '.ini')


class Bus:
    """A dbus-daemon of the test's own, stopped when the test ends."""

    def __init__(self, workdir):
        config = os.environ.get('WS_TEST_BUS_CONFIG', '')
        self.proc = subprocess.Popen(
            [BUS_LAUNCHER, *([config] if config else [])],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError('dbus-daemon printed no address')

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=RUN_TIMEOUT)
        self.proc.stdout.close()


class Sim:
    """ws-imaging-sim serving a model; its output goes to a file, read once it stopped."""

    def __init__(self, bus, workdir, model_file, *options):
        fd, self.log = tempfile.mkstemp(prefix='sim-', suffix='.log', dir=workdir)
        self.errors = self.log + '.err'
        with os.fdopen(fd, 'w') as out, open(self.errors, 'w') as err:
            self.proc = subprocess.Popen(
                [*WRAPPER, SIM, *options, model_file], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus.address),
                preexec_fn=_die_with_parent)
        deadline = time.monotonic() + START_TIMEOUT
        while 'ws-imaging-sim: serving' not in self.output():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError('ws-imaging-sim did not start: ' + self.stderr())
            time.sleep(0.02)

    def output(self):
        with open(self.log) as f:
            return f.read()

    def stderr(self):
        with open(self.errors) as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        """Stops the daemon with @sig and returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    def __repr__(self):
        return 'exit %d\n--- stdout\n%s--- stderr\n%s' % (self.status, self.out, self.err)


def run(program, *args, bus=None, env=None):
    environment = dict(os.environ)
    if bus:
        environment['DBUS_SYSTEM_BUS_ADDRESS'] = bus.address
    environment.update(env or {})
    proc = subprocess.run([*WRAPPER, program, *args], capture_output=True, text=True, env=environment,
                          stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT, preexec_fn=_die_with_parent)
    return Result(proc)


class CameraTest(unittest.TestCase):
    """A test with a private bus; camera() starts a simulator on it."""

    def setUp(self):
        if not shutil.which('dbus-daemon'):
            self.skipTest('dbus-daemon is not installed')
        self.stack = contextlib.ExitStack()
        self.addCleanup(self.stack.close)
        self.workdir = self.stack.enter_context(tempfile.TemporaryDirectory(prefix='ws-tools-'))
        self.bus = Bus(self.workdir)
        self.stack.callback(self.bus.stop)

    def camera(self, model_file, *options):
        sim = Sim(self.bus, self.workdir, model_file, *options)
        self.stack.callback(sim.stop)
        return sim

    def tool(self, *args, **kw):
        return run(TOOL, *args, bus=self.bus, **kw)

    def ok(self, *args, **kw):
        r = self.tool(*args, **kw)
        self.assertEqual(r.status, 0, r)
        # A GLib critical or warning means the tool called the library wrongly.
        self.assertNotIn('CRITICAL', r.err, r)
        self.assertNotIn('WARNING', r.err, r)
        return r


# ---- The answers -------------------------------------------------------------------

# (expected file, model, tool arguments)
DOCUMENTS = [
    ('imagecontrol-settings-0.xml', 'imagecontrol', ['settings']),
    ('imagecontrol-settings-1.xml', 'imagecontrol', ['settings', '--source', '1']),
    ('imagecontrol-options-0.xml', 'imagecontrol', ['options']),
    ('imagecontrol-options-1.xml', 'imagecontrol', ['options', '--source', '1']),
    ('imagecontrol-settings-0-autofocus.xml', 'imagecontrol', ['settings', '--autofocus=auto']),
    ('imagecontrol-options-0-autofocus.xml', 'imagecontrol', ['options', '--autofocus=manual']),
    ('videocontrol-settings-0.xml', 'videocontrol', ['settings', '--video-sources', '1']),
    ('videocontrol-options-0.xml', 'videocontrol', ['options', '--video-sources', '1']),
]


DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'


def expected_header(name, args):
    # The files open with their licence and what they hold; the tool's XML declaration
    # cannot follow comments, so the files leave it out and the test checks it apart.
    return ('<!-- SPDX-License-Identifier: LGPL-2.1-or-later -->\n'
            '<!-- The answer to "ws-imaging %s" from sim/models/%s.ini. -->\n' % (' '.join(args), name))


def expected_text(text, name, args):
    assert text.startswith(DECLARATION), text
    return expected_header(name, args) + text[len(DECLARATION):]


def answers(test):
    """Every DOCUMENTS answer of the tool: {expected file: XML text}, one simulator per model."""
    out = {}
    for name in sorted({m for _, m, _ in DOCUMENTS}):
        sim = test.camera(model(name))
        for expected, m, args in DOCUMENTS:
            if m == name:
                out[expected] = test.ok(*args).out
        sim.stop()
    return out


def leaves(xml_text):
    """The document as (path, value) pairs in document order; attributes as @name."""
    pairs = []

    def walk(element, path):
        name = element.tag.split('}')[-1]
        here = path + '/' + name
        for key, value in element.attrib.items():
            pairs.append((here + '/@' + key, value))
        children = list(element)
        if children:
            for child in children:
                walk(child, here)
        elif not element.attrib:
            pairs.append((here, (element.text or '')))

    walk(ET.fromstring(xml_text), '')
    return pairs


def json_leaves(value, path=''):
    if isinstance(value, dict):
        out = []
        for key, v in value.items():
            # ONVIF's attributes are in lower case, its elements capitalised.
            attribute = not isinstance(v, (dict, list)) and key[:1].islower()
            out += json_leaves(v, path + '/' + ('@' + key if attribute else key))
        return out
    if isinstance(value, list):
        return [pair for v in value for pair in json_leaves(v, path)]
    return [(path, value)]


class Documents(CameraTest):
    def test_answers_match_the_expected_documents(self):
        got = answers(self)
        for expected, name, args in DOCUMENTS:
            with self.subTest(expected=expected), open(os.path.join(EXPECTED, expected)) as f:
                self.assertTrue(got[expected].startswith(DECLARATION), got[expected])
                self.assertEqual(expected_text(got[expected], name, args), f.read())

    def test_json_holds_what_the_xml_holds(self):
        for name in ('imagecontrol', 'videocontrol'):
            sim = self.camera(model(name))
            for command in ('settings', 'options'):
                with self.subTest(model=name, command=command):
                    args = [command, '--video-sources', '1', '--autofocus=auto']
                    xml_pairs = leaves(self.ok(*args).out)
                    json_pairs = json_leaves(json.loads(self.ok(*args, '--json').out))
                    self.assertEqual([p for p, _ in xml_pairs], [p for p, _ in json_pairs])
                    for (path, text), (_, value) in zip(xml_pairs, json_pairs):
                        if isinstance(value, bool):
                            self.assertEqual(text, 'true' if value else 'false', path)
                        elif isinstance(value, (int, float)):
                            self.assertEqual(float(text), float(value), path)
                        else:
                            # Words stay words: a number written as a string would be a fault.
                            self.assertEqual(text, value, path)
                            self.assertRaises(ValueError, float, text)
            sim.stop()

    def test_floats_read_back_as_the_same_single_precision_value(self):
        sim = self.camera(model('videocontrol'))
        # 0.3 and 0.6 are levels scaled by the library; neither is exact in binary.
        text = self.ok('settings').out
        self.assertIn('<tt:Level>0.3</tt:Level>', text)
        self.assertIn('<tt:Level>0.6</tt:Level>', text)
        sim.stop()


class Validation(CameraTest):
    def setUp(self):
        if not os.access(VALIDATE, os.X_OK):
            self.skipTest('ONVIF validator not found at ' + VALIDATE)
        super().setUp()

    def test_answers_are_valid_onvif(self):
        files = []
        for expected, text in answers(self).items():
            path = os.path.join(self.workdir, expected)
            with open(path, 'w') as f:
                f.write(text)
            files.append(path)
        proc = subprocess.run([VALIDATE, *files], capture_output=True, text=True, timeout=300)
        if 'needs python3-xmlschema' in proc.stderr + proc.stdout:
            self.skipTest('the ONVIF validator needs python3-xmlschema')
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(proc.stdout.count(': valid <'), len(files), proc.stdout)


# ---- Writes --------------------------------------------------------------------------

def element_text(xml_text, path):
    element = ET.fromstring(xml_text).find(path)
    return None if element is None else element.text


SETTINGS = './{http://www.onvif.org/ver20/imaging/wsdl}ImagingSettings/'
EXT3 = SETTINGS + 'tt:Extension/tt:Extension/tt:Extension/'.replace('tt:', TT)


def settings_path(path):
    return SETTINGS + path.replace('tt:', TT)


class Writes(CameraTest):
    def test_image_control_camera_takes_new_values_and_day_night_goes_to_the_optics(self):
        sim = self.camera(model('imagecontrol'), '--verbose')
        r = self.ok('set', 'Brightness=60', 'IR_CUT_FILTER=on', 'exposure-mode=hold', 'defogging=off',
                    'tone-compensation=0')
        self.assertEqual(r.out,
                         "sent to com.quvo.Optics2 at /com/quvo/Optics0 (com.quvo.DayNight1.SetDayNightMode):\n"
                         "  DayNightEnabled = 'on'\n"
                         "sent to com.quvo.ImageControl at /com/quvo/ImageControl/0/0 "
                         "(com.quvo.ImageControl.Properties.SetProperties, com.quvo.Configuration.Legacy):\n"
                         "  Brightness = 60\n"
                         "  Exposure = 'hold'\n"
                         "  Defog = 'off'\n"
                         "  LocalContrast = 0\n")
        after = self.ok('settings').out
        for path, value in [('tt:Brightness', '60'), ('tt:IrCutFilter', 'ON'), ('tt:Exposure/tt:Mode', 'MANUAL'),
                            # A held exposure reports its shutter time.
                            ('tt:Exposure/tt:ExposureTime', '8000')]:
            self.assertEqual(element_text(after, settings_path(path)), value, path)
        self.assertEqual(element_text(after, EXT3 + TT + 'Defogging/' + TT + 'Mode'), 'OFF')
        self.assertEqual(element_text(after, EXT3 + TT + 'ToneCompensation/' + TT + 'Mode'), 'OFF')
        # The other video source is untouched.
        other = self.ok('settings', '--source', '1').out
        self.assertEqual(element_text(other, settings_path('tt:Brightness')), '45')
        self.assertEqual(element_text(other, settings_path('tt:IrCutFilter')), 'OFF')
        self.assertEqual(sim.stop(), 0)
        log = sim.output()
        self.assertIn("com.quvo.Optics2 /com/quvo/Optics0 com.quvo.DayNight1.SetDayNightMode ('on',)", log)
        self.assertIn("com.quvo.ImageControl /com/quvo/ImageControl/0/0 "
                      "com.quvo.ImageControl.Properties.SetProperties ('com.quvo.Configuration.Legacy', "
                      "[('Brightness', <60>), ('Exposure', <'hold'>), ('Defog', <'off'>), "
                      "('LocalContrast', <0>)])", log)

    def test_day_night_alone_still_sends_an_empty_legacy_batch(self):
        self.camera(model('imagecontrol'))
        r = self.ok('set', '--source', '1', 'ir-cut-filter=auto')
        self.assertIn('/com/quvo/Optics1', r.out)
        self.assertIn('/com/quvo/ImageControl/1/0', r.out)
        self.assertIn('nothing (the batch held only the day/night mode)', r.out)
        after = self.ok('settings', '--source', '1').out
        self.assertEqual(element_text(after, settings_path('tt:IrCutFilter')), 'AUTO')

    def test_video_control_camera_keeps_day_night_in_its_legacy_batch(self):
        self.camera(model('videocontrol'))
        r = self.ok('set', '--video-sources', '1', 'noise-reduction=off', 'brightness=70', 'ir-cut-filter=no')
        self.assertEqual(r.out,
                         "sent to com.quvo.VideoControl at /com/quvo/VideoControl/1 "
                         "(com.quvo.VideoControl.Properties.SetProperties, com.quvo.Configuration.Legacy):\n"
                         "  NoiseReduction = 'off'\n"
                         "  Brightness = 70\n"
                         "  DayNightEnabled = 'no'\n")
        after = self.ok('settings', '--video-sources', '1').out
        self.assertEqual(element_text(after, settings_path('tt:Brightness')), '70')
        self.assertEqual(element_text(after, settings_path('tt:IrCutFilter')), 'OFF')
        # Noise reduction switched off reports level 0 whatever its tuning.
        self.assertEqual(element_text(after, EXT3 + TT + 'NoiseReduction/' + TT + 'Level'), '0')


# ---- Errors ------------------------------------------------------------------------------

# (what, model or None for no simulator, simulator options, tool arguments, exit status,
#  texts that stderr holds)
ERRORS = [
    ('no control service on the bus', None, [], ['settings'], 1,
     ['no control service on the system bus', 'com.quvo.ImageControl', 'com.quvo.VideoControl']),
    ('unknown video source token', 'imagecontrol', [], ['settings', '--source', '7'], 1,
     ['unknown video source token "7"', '"0" to "1"']),
    ('token that is no number', 'imagecontrol', [], ['options', '--source', 'main'], 1,
     ['unknown video source token "main"']),
    ('token of a multi-view channel', 'imagecontrol', [], ['settings', '--multi-view-channels', '1', '-s', '2'], 1,
     ['names a multi-view channel']),
    ('unknown property name', 'imagecontrol', [], ['set', 'brightnes=5'], 1,
     ['unknown property name "brightnes"', 'brightness, color-saturation', 'tone-compensation']),
    ('property of the other control service', 'videocontrol', [], ['set', 'tone-compensation=5'], 1,
     ['tone-compensation is not a property of com.quvo.VideoControl', 'noise-reduction-level']),
    ('number that does not parse', 'imagecontrol', [], ['set', 'brightness=bright'], 1,
     ['brightness: "bright" is not a whole number']),
    ('number beyond 32 bits', 'imagecontrol', [], ['set', 'contrast=2147483648'], 1,
     ['contrast: "2147483648" is outside the 32-bit integer range']),
    ('empty word', 'imagecontrol', [], ['set', 'exposure-mode='], 1, ['exposure-mode: "" is an empty word']),
    ('refused commit', 'imagecontrol', ['--fail', 'SetProperties'], ['set', 'brightness=5'], 1,
     ['the camera refused the new settings', '/com/quvo/ImageControl/0/0']),
    ('refused commit after the day/night mode went out', 'imagecontrol', ['--fail', 'SetProperties'],
     ['set', 'ir-cut-filter=on', 'brightness=5'], 1,
     ['the camera refused the new settings', 'the day/night mode had already gone to com.quvo.Optics2']),
    ('video source the camera lacks', 'videocontrol', [], ['settings', '--source', '1'], 1,
     ['could not read the properties of video source 2 from com.quvo.VideoControl at /com/quvo/VideoControl/2']),
    ('service that fails every read', 'imagecontrol', ['--fail', 'GetRanges'], ['options'], 1,
     ['could not read the ranges of video source 1']),
    ('no command', 'imagecontrol', [], [], 2, ['no command given']),
    ('unknown command', 'imagecontrol', [], ['get'], 2, ['unknown command "get"']),
    ('unknown option', 'imagecontrol', [], ['settings', '--colour'], 2, ['Unknown option --colour']),
    ('option of another command', 'imagecontrol', [], ['probe', '--source', '0'], 2, ['Unknown option --source']),
    ('argument where none is taken', 'imagecontrol', [], ['options', 'brightness'], 2, ['takes no arguments']),
    ('set without values', 'imagecontrol', [], ['set'], 2, ['set needs at least one NAME=VALUE']),
    ('set with a bare name', 'imagecontrol', [], ['set', 'brightness'], 2, ['"brightness" is not NAME=VALUE']),
    ('set with an empty name', 'imagecontrol', [], ['set', '=5'], 2, ['"=5" is not NAME=VALUE']),
    ('bad focus stand-in', 'imagecontrol', [], ['settings', '--autofocus=on'], 2, ['--autofocus takes none']),
    ('negative media count', 'imagecontrol', [], ['settings', '--video-sources=-1'], 2, ['must not be negative']),
    ('media count that is no number', 'imagecontrol', [], ['settings', '--video-sources=two'], 2,
     ['--video-sources']),
]


class Errors(CameraTest):
    def test_each_error_has_its_message_and_status(self):
        for what, name, sim_options, args, status, texts in ERRORS:
            with self.subTest(what):
                sim = self.camera(model(name), *sim_options) if name else None
                r = self.tool(*args)
                self.assertEqual(r.status, status, r)
                self.assertEqual(r.out, '', r)
                self.assertTrue(r.err.startswith('ws-imaging: '), r)
                self.assertNotIn('CRITICAL', r.err, r)
                for text in texts:
                    self.assertIn(text, r.err)
                if sim:
                    self.assertEqual(sim.stop(), 0)

    def test_unreachable_bus_is_named(self):
        r = run(TOOL, 'settings', env={'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=' + self.workdir + '/nobus'})
        self.assertEqual(r.status, 1, r)
        self.assertIn('cannot connect to the system bus at unix:path=' + self.workdir + '/nobus', r.err)

    def test_every_command_has_help(self):
        r = run(TOOL, '--help')
        self.assertEqual(r.status, 0, r)
        for command in ('settings', 'options', 'set', 'probe', 'dump'):
            with self.subTest(command):
                self.assertIn('  ' + command + ' ', r.out)
                for args in ([command, '--help'], ['help', command]):
                    h = run(TOOL, *args)
                    self.assertEqual(h.status, 0, h)
                    self.assertIn('ws-imaging ' + command, h.out)
                    # The stand-ins are documented with every command.
                    self.assertIn('--video-sources', h.out)
                    self.assertIn('--autofocus', h.out)
        self.assertIn('exposure-mode=hold', run(TOOL, 'set', '--help').out)


# ---- The other commands and the example --------------------------------------------------

class Commands(CameraTest):
    def test_probe_answers_for_the_camera(self):
        self.camera(model('imagecontrol'))
        r = self.ok('probe', '--multi-view-channels', '1')
        self.assertEqual(r.out,
                         'control service: com.quvo.ImageControl\n'
                         'image stabilization: supported\n'
                         'image presets: supported\n'
                         'video source tokens: 0 1\n'
                         'multi-view channel tokens: 2\n'
                         'day/night of video source token "0": optics service\n'
                         'day/night of video source token "1": optics service\n')

    def test_probe_of_a_camera_without_stabilizer_or_presets(self):
        path = os.path.join(self.workdir, 'bare.ini')
        with open(path, 'w') as f:
            f.write('[Camera]\nImageControl=false\nVideoControl=true\nOptics=false\n'
                    '[VideoSource 1]\nLegacy.Brightness=50\n')
        self.camera(path)
        r = self.ok('probe', '--video-sources', '1')
        self.assertIn('image stabilization: not supported\nimage presets: not supported\n', r.out)
        self.assertNotIn('day/night', r.out)

    def test_dump_shows_the_snapshot_with_the_optics_mode_in_front(self):
        self.camera(model('imagecontrol'))
        lines = self.ok('dump', '--source', '1').out.splitlines()
        self.assertEqual(lines[0], '# video source 2 (token "1") of com.quvo.ImageControl at /com/quvo/ImageControl/1/0')
        self.assertEqual(lines[1:3], ['properties (com.quvo.Configuration.Legacy):', "  DayNightEnabled -> 'off'"])
        self.assertIn("  DayNightEnabled -> 'no'", lines)
        self.assertIn("  Defog -> b'off'", lines)
        self.assertIn('properties (com.quvo.ImageControlStream):', lines)
        self.assertIn('  IrCutParamInOpticsd -> true', lines)
        ranges = lines.index('ranges (com.quvo.Configuration.Legacy):')
        self.assertEqual(lines[ranges + 1], "  DayNightEnabled -> {'valid_values': <['off', 'on', 'auto']>}")

    def test_example_serves_get_imaging_settings(self):
        if not EXAMPLE:
            self.skipTest('the example was not built')
        self.camera(model('imagecontrol'))
        r = run(EXAMPLE, bus=self.bus)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, 'Brightness: 50\nColorSaturation: 55\nContrast: 50\nExposure Mode: AUTO\n'
                                'IrCutFilter: AUTO\nSharpness: 50\n')
        bad = run(EXAMPLE, '5', bus=self.bus)
        self.assertEqual(bad.status, 1, bad)
        self.assertIn('NoSource', bad.err)


# ---- The simulator daemon -------------------------------------------------------------------

GOOD_SOURCE = '[Camera]\nImageControl=false\nVideoControl=true\nOptics=false\n[VideoSource 1]\n'

# (what, model text, line, column or None, reason)
BAD_MODELS = [
    ('a line that is nothing', GOOD_SOURCE + 'Legacy.Brightness 50\n', 6, None, 'not a [group]'),
    ('a group with text after it', '[Camera] # main\n', 1, None, 'a group is written [NAME]'),
    ('a key before any group', 'ImageControl=true\n', 1, None, 'a key before the first [group]'),
    ('a key set twice', GOOD_SOURCE + 'Legacy.Brightness=50\nLegacy.Brightness=60\n', 7, None,
     'Legacy.Brightness is set twice in [VideoSource 1]; the first is at line 6'),
    ('a group twice', GOOD_SOURCE + '[Camera]\n', 6, None, '[Camera] occurs twice'),
    ('an unknown group', '[Camera]\n[Lens 1]\n', 2, None, 'unknown group [Lens 1]'),
    ('source 0', '[VideoSource 0]\n', 1, None, 'unknown group [VideoSource 0]'),
    ('an unknown key', '[Camera]\nImageControl=true\nOpticsd=true\n', 3, None, 'unknown key Opticsd in [Camera]'),
    ('a boolean that is not', '[Camera]\nOptics=yes\n', 2, 8, 'Optics: unknown keyword (true or false)'),
    ('a value with junk after it', GOOD_SOURCE + 'Legacy.Exposure=  \'auto\' x\n', 6, 26,
     'Legacy.Exposure: expected end of input'),
    ('a dictionary that is a list', GOOD_SOURCE + 'LegacyProperties=[1, 2]\n', 6, 19,
     "LegacyProperties: can not parse as value of type '{sv}'"),
    ('a range that is no dictionary', GOOD_SOURCE + 'LegacyRange.Brightness=100\n', 6, 24,
     'LegacyRange.Brightness:'),
    ('a day/night mode that is no string', '[Optics 1]\nDayNightMode=auto\n', 2, 14, 'DayNightMode:'),
    ('a gap in the sources', GOOD_SOURCE + '[VideoSource 3]\n', 6, None,
     '[VideoSource 3] follows no [VideoSource 2]'),
    ('bytes that are not UTF-8', GOOD_SOURCE + 'Legacy.Exposure=\'\xff\'\n', 6, None, 'not UTF-8 text'),
]


class Simulator(CameraTest):
    def write(self, name, text):
        path = os.path.join(self.workdir, name)
        with open(path, 'w', encoding='latin-1') as f:
            f.write(text)
        return path

    def test_bad_models_are_refused_with_file_line_and_reason(self):
        for what, text, line, column, reason in BAD_MODELS:
            with self.subTest(what):
                path = self.write('bad.ini', text)
                where = '%s:%d:%s' % (path, line, '%d:' % column if column else '')
                for check in (['--check'], []):
                    r = run(SIM, *check, path, bus=self.bus)
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.out, '', r)
                    self.assertTrue(r.err.startswith('ws-imaging-sim: ' + where + ' '), r)
                    self.assertIn(reason, r.err)

    def test_missing_model_file_is_named(self):
        r = run(SIM, os.path.join(self.workdir, 'absent.ini'), bus=self.bus)
        self.assertEqual(r.status, 1, r)
        self.assertIn('absent.ini', r.err)

    def test_shipped_models_load(self):
        for name, summary in [('imagecontrol', 'com.quvo.ImageControl, com.quvo.Optics2 for 2 video sources'),
                              ('videocontrol', 'com.quvo.VideoControl for 1 video source')]:
            r = run(SIM, '--check', model(name))
            self.assertEqual(r.status, 0, r)
            self.assertIn(summary, r.out)

    def test_usage_errors(self):
        for args in ([], [model('imagecontrol'), model('videocontrol')], ['--fail', 'GetAll=0', model('imagecontrol')],
                     ['--unknown', model('imagecontrol')]):
            with self.subTest(args=args):
                r = run(SIM, *args)
                self.assertEqual(r.status, 2, r)

    def test_unusable_bus_is_refused(self):
        r = run(SIM, model('imagecontrol'), env={'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=' + self.workdir + '/nobus'})
        self.assertEqual(r.status, 1, r)
        self.assertIn('cannot serve on unix:path=', r.err)

    def test_second_simulator_of_the_same_camera_is_refused(self):
        self.camera(model('imagecontrol'))
        r = run(SIM, model('imagecontrol'), bus=self.bus)
        self.assertEqual(r.status, 1, r)
        self.assertIn('is owned already', r.err)

    def test_signals_stop_it_cleanly_and_free_the_names(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                sim = self.camera(model('imagecontrol'))
                self.assertEqual(self.ok('probe').out.splitlines()[0], 'control service: com.quvo.ImageControl')
                self.assertEqual(sim.stop(sig), 0, sim.stderr())
                self.assertTrue(sim.output().endswith('ws-imaging-sim: stopped\n'), sim.output())
                self.assertIn('no control service', self.tool('probe').err)

    def test_verbose_logs_every_call(self):
        sim = self.camera(model('videocontrol'), '--verbose')
        self.ok('settings')
        self.assertEqual(sim.stop(), 0)
        calls = [l for l in sim.output().splitlines() if not l.startswith('ws-imaging-sim:')]
        self.assertIn("com.quvo.VideoControl /com/quvo/VideoControl/1 org.freedesktop.DBus.Properties.GetAll "
                      "('com.quvo.Configuration.Legacy',)", calls)
        self.assertTrue(all(l.startswith('com.quvo.') for l in calls), calls)

    def test_whole_dictionaries_are_served_as_written(self):
        path = self.write('shapes.ini', GOOD_SOURCE +
                          "LegacyProperties={'Brightness': <10>, 'Brightness': <20>, 'WDR': <b'on'>}\n"
                          "Legacy.Contrast=30\n"
                          "LegacyRanges={'Brightness': <{'min': <0>, 'max': <255>}>, 'Contrast': <5>}\n")
        self.camera(path)
        dump = self.ok('dump', '--video-sources', '1').out.splitlines()
        props = dump[dump.index('properties (com.quvo.Configuration.Legacy):') + 1:][:4]
        self.assertEqual(props, ['  Brightness -> 10', '  Brightness -> 20', "  WDR -> b'on'", '  Contrast -> 30'])
        settings = self.ok('settings', '--video-sources', '1').out
        # The first of two entries of one name wins, as the library looks names up.
        self.assertEqual(element_text(settings, settings_path('tt:Brightness')), '10')
        self.assertEqual(element_text(settings, settings_path('tt:WideDynamicRange/tt:Mode')), 'ON')
        r = self.ok('options', '--video-sources', '1')
        options = './{http://www.onvif.org/ver20/imaging/wsdl}ImagingOptions/'
        self.assertEqual(element_text(r.out, options + TT + 'Brightness/' + TT + 'Max'), '255')
        # A range that is no dictionary is left out, with a word why and no GLib critical.
        self.assertIsNone(ET.fromstring(r.out).find(options + TT + 'Contrast'))
        self.assertEqual(r.err, 'ws-imaging: note: the range of Contrast is no dictionary but i; it is left out\n')


# ---- Driver --------------------------------------------------------------------------------

def regenerate():
    class Writer(CameraTest):
        def runTest(self):
            got = answers(self)
            for expected, name, args in DOCUMENTS:
                with open(os.path.join(EXPECTED, expected), 'w') as f:
                    f.write(expected_text(got[expected], name, args))
                print('wrote', expected)
    result = unittest.TextTestRunner().run(Writer())
    return 0 if result.wasSuccessful() else 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == '--regenerate':
        sys.exit(regenerate())
    group = sys.argv[1]
    for name, program in (('WS_IMAGING', TOOL), ('WS_IMAGING_SIM', SIM)):
        if not program or not os.access(program, os.X_OK):
            sys.exit('%s does not name a program: %r' % (name, program))
    suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    # Everything skipped (no dbus-daemon, no validator): tell meson so.
    if result.testsRun and len(result.skipped) == result.testsRun:
        print('skipped:', '; '.join(sorted({why for _, why in result.skipped})))
        sys.exit(SKIP)


if __name__ == '__main__':
    main()
