#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging, ws-imaging-sim and the example, run against a private bus and the shipped models.
"""usage: tools_test.py GROUP [unittest options]
       tools_test.py --regenerate    rewrites the expected answers in expected/

GROUP is one of the test classes below (Documents, Validation, Writes, Refusals, Errors,
Commands, Interface, Completion, Simulator). Every test starts its own dbus-daemon and ws-imaging-sim and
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
import unittest
import xml.etree.ElementTree as ET

from wstest.world import World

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
# A bound on waiting for a command that should answer at once; never a measure of speed.
RUN_TIMEOUT = 60
# In a cross build Meson names the emulator that runs the target's programs.
WRAPPER = shlex.split(os.environ.get('MESON_EXE_WRAPPER', ''))

TT = '{http://www.onvif.org/ver10/schema}'

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG: a child outlives no driver, however the driver ends.
    _libc.prctl(1, signal.SIGKILL, 0, 0, 0)


def model(name):
    return os.path.join(MODELS, name + '.ini')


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
        environment['DBUS_SYSTEM_BUS_ADDRESS'] = bus.bus_address
    environment.update(env or {})
    environment = {k: v for k, v in environment.items() if v is not None}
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
        self.bus = World()
        self.stack.callback(self.bus.close)

    def camera(self, model_file, *options):
        """ws-imaging-sim @options @model_file on the test's bus; stopped with it."""
        return self.bus.start_simulator(SIM, model_file, *options, wrapper=WRAPPER)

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
    ('videocontrol-settings-0.xml', 'videocontrol', ['settings']),
    ('videocontrol-options-0.xml', 'videocontrol', ['options']),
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
                    args = [command, '--video-sources', '1']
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
                         'sent to com.quvo.Optics2 for video source "0" (com.quvo.DayNight1.SetDayNightMode):\n'
                         "  DayNightEnabled = 'on'\n"
                         'sent to com.quvo.ImageControl for video source "0" '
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
        log = sim.stdout()
        self.assertIn("com.quvo.Optics2 /com/quvo/Optics0 com.quvo.DayNight1.SetDayNightMode ('on',)", log)
        self.assertIn("com.quvo.ImageControl /com/quvo/ImageControl/0/0 "
                      "com.quvo.ImageControl.Properties.SetProperties ('com.quvo.Configuration.Legacy', "
                      "[('Brightness', <60>), ('Exposure', <'hold'>), ('Defog', <'off'>), "
                      "('LocalContrast', <0>)])", log)

    def test_day_night_alone_still_sends_an_empty_legacy_batch(self):
        self.camera(model('imagecontrol'))
        r = self.ok('set', '--source', '1', '--verbose', 'ir-cut-filter=auto')
        self.assertIn('sent to com.quvo.Optics2 at /com/quvo/Optics1 for video source "1"', r.out)
        self.assertIn('sent to com.quvo.ImageControl at /com/quvo/ImageControl/1/0 for video source "1"', r.out)
        self.assertIn('nothing (the batch held only the day/night mode)', r.out)
        after = self.ok('settings', '--source', '1').out
        self.assertEqual(element_text(after, settings_path('tt:IrCutFilter')), 'AUTO')

    def test_onvif_words_as_settings_prints_them_are_sent_as_the_cameras_values(self):
        for name in sorted({m for m, _, _, _, _ in ONVIF_WORDS}):
            with self.subTest(name):
                sim = self.camera(model(name))
                rows = [row for row in ONVIF_WORDS if row[0] == name]
                r = self.ok('set', *['%s=%s' % (setting, word) for _, setting, word, _, _ in rows])
                sent = r.out.splitlines()
                for _, setting, word, entry, path in rows:
                    self.assertIn('  ' + entry, sent, setting)
                # Read back, settings prints the word that was given.
                after = self.ok('settings').out
                for _, setting, word, entry, path in rows:
                    self.assertEqual(element_text(after, path), word, setting)
                sim.stop()

    def test_onvif_word_for_a_number_the_camera_has_no_value_for_is_refused(self):
        path = os.path.join(self.workdir, 'slow.ini')
        with open(path, 'w') as f:
            f.write('[Camera]\nImageControl=true\nVideoControl=false\nOptics=false\n[VideoSource 1]\n'
                    "Legacy.ExposurePriorityNormal=0\n"
                    "LegacyRange.ExposurePriorityNormal={'min': <0>, 'max': <50>}\n")
        sim = self.camera(path, '--verbose')
        for force in ([], ['--force']):
            with self.subTest(force=force):
                r = self.tool('set', *force, 'exposure-priority=FrameRate')
                self.assertEqual((r.status, r.out), (1, ''), r)
                self.assertIn('ws-imaging: exposure-priority: "FrameRate" is an ONVIF word that the camera has no '
                              'value for (it offers LowNoise)\n', r.err)
        self.assertEqual(self.ok('set', 'exposure-priority=LowNoise').out.splitlines()[1:],
                         ['  ExposurePriorityNormal = 0'])
        self.assertEqual(sim.stop(), 0)
        self.assertEqual(sim.stdout().count('SetProperties'), 1)

    def test_video_control_camera_keeps_day_night_in_its_legacy_batch(self):
        self.camera(model('videocontrol'))
        r = self.ok('set', 'noise-reduction=off', 'brightness=70', 'ir-cut-filter=no')
        self.assertEqual(r.out,
                         'sent to com.quvo.VideoControl for video source "0" '
                         "(com.quvo.VideoControl.Properties.SetProperties, com.quvo.Configuration.Legacy):\n"
                         "  NoiseReduction = 'off'\n"
                         "  Brightness = 70\n"
                         "  DayNightEnabled = 'no'\n")
        after = self.ok('settings').out
        self.assertEqual(element_text(after, settings_path('tt:Brightness')), '70')
        self.assertEqual(element_text(after, settings_path('tt:IrCutFilter')), 'OFF')
        # Noise reduction switched off reports level 0 whatever its tuning.
        self.assertEqual(element_text(after, EXT3 + TT + 'NoiseReduction/' + TT + 'Level'), '0')


# (model, setting, its ONVIF word as settings prints it, the entry that set sends, where settings
#  prints the word). The daemon's option builders pair each word with the camera's value.
ONVIF_WORDS = [
    ('imagecontrol', 'exposure-mode', 'MANUAL', "Exposure = 'hold'", settings_path('tt:Exposure/tt:Mode')),
    ('imagecontrol', 'exposure-priority', 'FrameRate', 'ExposurePriorityNormal = 100',
     settings_path('tt:Exposure/tt:Priority')),
    ('imagecontrol', 'ir-cut-filter', 'ON', "DayNightEnabled = 'on'", settings_path('tt:IrCutFilter')),
    ('imagecontrol', 'white-balance-mode', 'MANUAL', "WhiteBalance = 'manual'",
     settings_path('tt:WhiteBalance/tt:Mode')),
    ('imagecontrol', 'wide-dynamic-range', 'OFF', "WDR = 'off'", settings_path('tt:WideDynamicRange/tt:Mode')),
    ('imagecontrol', 'image-stabilization', 'ON', "Stabilizer = 'on'",
     SETTINGS + TT + 'Extension/' + TT + 'ImageStabilization/' + TT + 'Mode'),
    ('imagecontrol', 'defogging', 'OFF', "Defog = 'off'", EXT3 + TT + 'Defogging/' + TT + 'Mode'),
    # The video-control camera's own words for the day/night mode are yes, no and auto.
    ('videocontrol', 'ir-cut-filter', 'ON', "DayNightEnabled = 'yes'", settings_path('tt:IrCutFilter')),
    ('videocontrol', 'white-balance-mode', 'AUTO', "WhiteBalance = 'auto'", settings_path('tt:WhiteBalance/tt:Mode')),
]


# ---- Refused values -----------------------------------------------------------------------

# (what, model, tool arguments, exit status, stderr lines after "ws-imaging: ", in order).
# Nothing of a refused set reaches the camera.
NOTHING_SENT = 'nothing was sent (--force sends the values anyway)'
REFUSED_SETS = [
    ('number above the range', 'imagecontrol', ['set', 'brightness=500'], 1,
     ["brightness: 500 is outside the camera's range, 0 to 100", NOTHING_SENT]),
    ('number below a range that does not start at 0', 'videocontrol', ['set', 'max-exposure-time=99'], 1,
     ["max-exposure-time: 99 is outside the camera's range, 100 to 33333", NOTHING_SENT]),
    ('ONVIF word for which the camera has no value', 'imagecontrol', ['set', 'image-stabilization=Extended'], 1,
     ['image-stabilization: "Extended" is an ONVIF word that the camera has no value for (it offers ON, OFF)',
      NOTHING_SENT]),
    ('unknown word, checked against the optics service\'s day/night words', 'imagecontrol',
     ['set', 'ir-cut-filter=banana'], 1,
     ['ir-cut-filter: "banana" is not one of the camera\'s words: off, on, auto', NOTHING_SENT]),
    ('unknown word, checked against the control service\'s day/night words', 'videocontrol',
     ['set', 'ir-cut-filter=on'], 1,
     ['ir-cut-filter: "on" is not one of the camera\'s words: yes, no, auto', NOTHING_SENT]),
    ('word against valid values that are byte strings', 'imagecontrol', ['set', 'defogging=fog'], 1,
     ['defogging: "fog" is not one of the camera\'s words: off, on, auto', NOTHING_SENT]),
    ('every refused value is named, a good one beside them is not sent either', 'imagecontrol',
     ['set', '-s', '1', 'brightness=60', 'contrast=101', 'white-balance-mode=daylight'], 1,
     ["contrast: 101 is outside the camera's range, 0 to 100",
      'white-balance-mode: "daylight" is not one of the camera\'s words: auto, auto_outdoor, manual, '
      'fixed_indoor, fixed_outdoor', NOTHING_SENT]),
    ('name given twice', 'imagecontrol', ['set', 'brightness=50', 'brightness=60'], 2,
     ['brightness is given twice (brightness=50 and brightness=60); give each setting once '
      '(see ws-imaging set --help)']),
    ('name given twice in two spellings', 'imagecontrol', ['set', '--force', 'ir-cut-filter=on', 'IrCutFilter=off'], 2,
     ['ir-cut-filter is given twice (ir-cut-filter=on and IrCutFilter=off); give each setting once '
      '(see ws-imaging set --help)']),
    ('count that is no number', 'imagecontrol', ['set', '--video-sources=two', 'brightness=5'], 2,
     ['--video-sources takes a whole number from 0 to 4096, not "two" (see ws-imaging set --help)']),
    ('negative count', 'imagecontrol', ['set', '--multi-view-channels=-1', 'brightness=5'], 2,
     ['--multi-view-channels takes a whole number from 0 to 4096, not "-1" (see ws-imaging set --help)']),
    ('count beyond the limit', 'imagecontrol', ['set', '--video-sources', '4097', 'brightness=5'], 2,
     ['--video-sources takes a whole number from 0 to 4096, not "4097" (see ws-imaging set --help)']),
    ('count with a sign', 'imagecontrol', ['set', '--video-sources=+2', 'brightness=5'], 2,
     ['--video-sources takes a whole number from 0 to 4096, not "+2" (see ws-imaging set --help)']),
    ('bus address that is none', 'imagecontrol', ['set', '--address=camera', 'brightness=5'], 2,
     ['--address takes a D-Bus address, not "camera": ']),
    ('empty bus address', 'imagecontrol', ['set', '--address=', 'brightness=5'], 2,
     ['--address takes a D-Bus address, not "" (see ws-imaging set --help)']),
    ('value given to a switch', 'imagecontrol', ['set', '--force=yes', 'brightness=5'], 2,
     ['--force takes no value, not "yes" (see ws-imaging set --help)']),
    ('JSON style that is none', 'imagecontrol', ['set', '--json=no', 'brightness=5'], 2,
     ['set: --json takes short or pretty, not "no" (see ws-imaging set --help)']),
    ('value given to a switch before the command', 'imagecontrol', ['--verbose=1', 'set', 'brightness=5'], 2,
     ['--verbose takes no value, not "1" (see ws-imaging set --help)']),
]

# (what, model, simulator options, values, sent entries as the set's output prints them, note)
FORCED_SETS = [
    ('number above the range', 'imagecontrol', [], ['brightness=500'], ['Brightness = 500'],
     "brightness: 500 is outside the camera's range, 0 to 100; sent anyway (--force)"),
    ('unknown word', 'videocontrol', [], ['white-balance-mode=daylight'], ["WhiteBalance = 'daylight'"],
     'white-balance-mode: "daylight" is not one of the camera\'s words: auto, manual; sent anyway (--force)'),
    ('ranges that cannot be read', 'imagecontrol', ['--fail', 'GetRanges'], ['contrast=101'], ['Contrast = 101'],
     'could not read the ranges of video source "0" from com.quvo.ImageControl; the values are sent unchecked '
     '(--force)'),
]


class Refusals(CameraTest):
    def test_refused_values_are_named_and_nothing_is_sent(self):
        for name in sorted({m for _, m, _, _, _ in REFUSED_SETS}):
            sim = self.camera(model(name), '--verbose')
            for what, m, args, status, lines in REFUSED_SETS:
                if m != name:
                    continue
                with self.subTest(what):
                    r = self.tool(*args)
                    self.assertEqual(r.status, status, r)
                    self.assertEqual(r.out, '', r)
                    got = r.err.splitlines()
                    self.assertEqual(len(got), len(lines), r)
                    for want, line in zip(lines, got):
                        self.assertTrue(line.startswith('ws-imaging: ' + want), (want, r))
            self.assertEqual(sim.stop(), 0)
            self.assertNotIn('SetProperties', sim.stdout(), name)
            self.assertNotIn('SetDayNightMode', sim.stdout(), name)

    def test_force_sends_refused_values_anyway(self):
        for what, name, sim_options, values, sent, told in FORCED_SETS:
            with self.subTest(what):
                sim = self.camera(model(name), '--verbose', *sim_options)
                refused = self.tool('set', *values)
                self.assertEqual(refused.status, 1, refused)
                r = self.tool('set', '--force', *values)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.out.splitlines()[1:], ['  ' + entry for entry in sent], r)
                self.assertEqual(r.err, 'ws-imaging: note: ' + told + '\n')
                self.assertEqual(sim.stop(), 0)
                self.assertEqual(sim.stdout().count('SetProperties'), 1, sim.stdout())

    def test_word_in_another_letter_case_is_sent_in_the_cameras_spelling(self):
        self.camera(model('imagecontrol'))
        r = self.ok('set', 'exposure-mode=HOLD', 'defogging=Off', 'ir-cut-filter=ON')
        self.assertEqual(r.out.splitlines()[1], "  DayNightEnabled = 'on'", r)
        self.assertEqual(r.out.splitlines()[3:], ["  Exposure = 'hold'", "  Defog = 'off'"], r)
        self.assertEqual(r.err, '', r)
        self.assertEqual(self.ok('get', 'exposure-mode').out, 'hold\n')

    def test_a_good_value_beside_a_refused_one_is_not_sent(self):
        self.camera(model('imagecontrol'))
        self.assertEqual(self.tool('set', 'brightness=60', 'contrast=101').status, 1)
        self.assertEqual(self.ok('get', 'brightness').out, '50\n')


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
    # Tokens are digits only, as the daemon's utility library reads them.
    ('token with a sign', 'imagecontrol', [], ['settings', '--source', '+1'], 1, ['unknown video source token "+1"']),
    ('token with a blank', 'imagecontrol', [], ['settings', '--source', ' 1'], 1, ['unknown video source token " 1"']),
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
     ['the camera refused the new settings', 'did not accept SetProperties for video source "0"']),
    ('refused commit under --verbose', 'imagecontrol', ['--fail', 'SetProperties'], ['set', '-v', 'brightness=5'], 1,
     ['for video source "0" (/com/quvo/ImageControl/0/0)']),
    ('refused commit after the day/night mode went out', 'imagecontrol', ['--fail', 'SetProperties'],
     ['set', 'ir-cut-filter=on', 'brightness=5'], 1,
     ['the camera refused the new settings', 'the day/night mode had already gone to com.quvo.Optics2']),
    ('video source the walk did not find', 'videocontrol', [], ['settings', '--source', '1'], 1,
     ['unknown video source token "1": the camera\'s only video source has the token "0"']),
    ('video source the camera lacks', 'videocontrol', [], ['settings', '--video-sources', '2', '--source', '1'], 1,
     ['could not read the properties of video source "1" from com.quvo.VideoControl']),
    ('video source the camera lacks, with its path', 'videocontrol', [],
     ['settings', '--video-sources', '2', '--source', '1', '--verbose'], 1,
     ['could not read the properties of video source "1" (/com/quvo/VideoControl/2) from com.quvo.VideoControl']),
    ('service that fails every read', 'imagecontrol', ['--fail', 'GetRanges'], ['options'], 1,
     ['could not read the ranges of video source "0"']),
    ('set whose values cannot be checked', 'imagecontrol', ['--fail', 'GetRanges'], ['set', 'brightness=5'], 1,
     ['could not read the ranges of video source "0" from com.quvo.ImageControl to check the new values with '
      '(--force sends them unchecked)']),
    ('service whose sources cannot be counted', 'imagecontrol', ['--fail', 'GetAll'], ['probe'], 1,
     ['could not count the video sources of com.quvo.ImageControl: com.quvo.ImageControl did not answer for '
      '/com/quvo/ImageControl/0/0', '--video-sources gives their number']),
    ('get without a name', 'imagecontrol', [], ['get'], 2, ['get needs a NAME']),
    ('get with two names', 'imagecontrol', [], ['get', 'brightness', 'contrast'], 2, ['get takes one NAME']),
    ('get of an unknown name', 'imagecontrol', [], ['get', 'brightnes'], 1, ['unknown property name "brightnes"']),
    ('get of a property of the other control service', 'videocontrol', [], ['get', 'tone-compensation'], 1,
     ['tone-compensation is not a property of com.quvo.VideoControl']),
    ('no command', 'imagecontrol', [], [], 2, ['no command given']),
    ('unknown command', 'imagecontrol', [], ['gets'], 2, ['unknown command "gets"']),
    ('unknown option', 'imagecontrol', [], ['settings', '--colour'], 2, ['Unknown option --colour']),
    ('option of another command', 'imagecontrol', [], ['probe', '--source', '0'], 2, ['Unknown option --source']),
    ('argument where none is taken', 'imagecontrol', [], ['options', 'brightness'], 2, ['takes no arguments']),
    ('set without values', 'imagecontrol', [], ['set'], 2, ['set needs at least one NAME=VALUE']),
    ('set with a bare name', 'imagecontrol', [], ['set', 'brightness'], 2, ['"brightness" is not NAME=VALUE']),
    ('set with an empty name', 'imagecontrol', [], ['set', '=5'], 2, ['"=5" is not NAME=VALUE']),
    ('arguments after --version', 'imagecontrol', [], ['--version', 'probe'], 2, ['--version takes no arguments']),
    # Options before the command are the command's: errors name it and point to its help.
    ('unknown option before the command', 'imagecontrol', [], ['--colour', 'settings'], 2,
     ['settings: Unknown option --colour (see ws-imaging settings --help)']),
    ('option of another command before it', 'imagecontrol', [], ['--force', 'get', 'brightness'], 2,
     ['get: Unknown option --force']),
    ('unknown command after options', 'imagecontrol', [], ['--source', 'list', 'gets'], 2,
     ['unknown command "gets" (see ws-imaging --help)']),
    ('options without a command', 'imagecontrol', [], ['--json', '-v'], 2, ['no command given']),
    ('JSON style that is none', 'imagecontrol', [], ['settings', '--json=long'], 2,
     ['settings: --json takes short or pretty, not "long"']),
    ('an option after -- is an argument', 'imagecontrol', [], ['list', '--', '--json'], 2,
     ['list takes no arguments']),
    ('a command after -- is the command', 'imagecontrol', [], ['--json', '--', 'gets'], 2,
     ['unknown command "gets"']),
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
        for command in ('settings', 'options', 'list', 'get', 'set', 'probe', 'dump'):
            with self.subTest(command):
                self.assertIn('  ' + command + ' ', r.out)
                for args in ([command, '--help'], ['help', command], ['--help', command], ['-v', command, '-h']):
                    h = run(TOOL, *args)
                    self.assertEqual(h.status, 0, h)
                    self.assertIn('ws-imaging ' + command, h.out)
                    # The options that reach the camera are documented with every command.
                    for option in ('--video-sources', '--multi-view-channels', '--address', '--json', '--verbose'):
                        self.assertIn(option, h.out)
        self.assertIn('exposure-mode=hold', run(TOOL, 'set', '--help').out)
        self.assertIn('--force', run(TOOL, 'set', '--help').out)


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
                         'day/night of video source "0": optics service\n'
                         'day/night of video source "1": optics service\n')

    def test_probe_of_a_camera_without_stabilizer_or_presets(self):
        path = os.path.join(self.workdir, 'bare.ini')
        with open(path, 'w') as f:
            f.write('[Camera]\nImageControl=false\nVideoControl=true\nOptics=false\n'
                    '[VideoSource 1]\nLegacy.Brightness=50\n')
        self.camera(path)
        r = self.ok('probe')
        self.assertIn('video source tokens: 0\n', r.out)
        self.assertIn('image stabilization: not supported\nimage presets: not supported\n', r.out)
        self.assertNotIn('day/night', r.out)

    def test_dump_shows_the_snapshot_with_the_optics_mode_in_front(self):
        self.camera(model('imagecontrol'))
        lines = self.ok('dump', '--source', '1').out.splitlines()
        self.assertEqual(lines[0], '# video source "1" of com.quvo.ImageControl')
        self.assertEqual(lines[1:3], ['properties (com.quvo.Configuration.Legacy):', "  DayNightEnabled -> 'off'"])
        self.assertIn("  DayNightEnabled -> 'no'", lines)
        self.assertIn("  Defog -> b'off'", lines)
        self.assertIn('properties (com.quvo.ImageControlStream):', lines)
        self.assertIn('  IrCutParamInOpticsd -> true', lines)
        ranges = lines.index('ranges (com.quvo.Configuration.Legacy):')
        self.assertEqual(lines[ranges + 1], "  DayNightEnabled -> {'valid_values': <['off', 'on', 'auto']>}")

    def test_list_shows_every_setting_with_its_value_and_range(self):
        path = os.path.join(self.workdir, 'list.ini')
        with open(path, 'w') as f:
            f.write(GOOD_SOURCE + "Legacy.Brightness=50\nLegacyRange.Brightness={'min': <0>, 'max': <100>}\n"
                    "Legacy.Exposure='hold'\nLegacyRange.Exposure={'valid_values': <['auto', 'hold', 'x']>}\n"
                    "Legacy.Sharpness=7\n"
                    "Legacy.DayNightEnabled=b'no'\n"
                    "LegacyRange.DayNightEnabled={'valid_values': <[b'yes', b'no', b'auto']>}\n")
        self.camera(path)
        lines = self.ok('list').out.splitlines()
        width = max(len(l.split(' (')[0]) for l in lines)
        for want in [
                'brightness (int)  : min=0 max=100 value=50',
                'exposure-mode (word) : choices=auto,hold,x value=hold onvif=AUTO:auto,MANUAL:hold',
                'sharpness (int)  : value=7 flags=no-range',
                'ir-cut-filter (word) : choices=yes,no,auto value=no onvif=ON:yes,OFF:no,AUTO:auto',
                # Mapped by the control service, not reported by this camera.
                'contrast (int)  : value=none flags=no-value,no-range']:
            with self.subTest(want):
                self.assertIn(want.rjust(width + len(want) - len(want.split(' (')[0])), lines)
        answer = json.loads(self.ok('list', '--json=short').out)
        controls = {c['name']: c for c in answer['controls']}
        self.assertEqual([c['name'] for c in answer['controls']], [l.split()[0] for l in lines])
        self.assertEqual(controls['brightness'], {'name': 'brightness', 'property': 'Brightness', 'type': 'int',
                                                  'value': 50, 'min': 0, 'max': 100, 'flags': []})
        self.assertEqual(controls['exposure-mode']['onvif'], {'AUTO': 'auto', 'MANUAL': 'hold'})
        self.assertEqual(controls['ir-cut-filter']['choices'], ['yes', 'no', 'auto'])
        self.assertEqual((controls['contrast']['value'], controls['contrast']['flags']), (None, ['no-value', 'no-range']))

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


# ---- What every command shares: version, JSON, bus address, the count of sources -------------

# (model, tool arguments, what the JSON answer holds: {key: value} at its top)
JSON_ANSWERS = [
    ('imagecontrol', ['get', 'brightness'], {'source': '0', 'name': 'brightness', 'property': 'Brightness', 'value': 50}),
    ('imagecontrol', ['get', '-s', '1', 'defogging'], {'property': 'Defog', 'value': 'off'}),
    ('videocontrol', ['get', 'ir-cut-filter'], {'property': 'DayNightEnabled', 'value': 'auto'}),
    ('imagecontrol', ['probe', '--multi-view-channels', '1'],
     {'control_service': 'com.quvo.ImageControl', 'image_stabilization': True, 'image_presets': True,
      'video_sources': ['0', '1'], 'multi_view_channels': ['2'], 'day_night': {'0': 'optics', '1': 'optics'}}),
    ('videocontrol', ['probe'], {'control_service': 'com.quvo.VideoControl', 'video_sources': ['0']}),
    ('imagecontrol', ['dump', '-s', '1'], {'source': '1', 'service': 'com.quvo.ImageControl',
                                            'path': '/com/quvo/ImageControl/1/0'}),
    ('imagecontrol', ['set', 'ir-cut-filter=off', 'brightness=40'],
     {'source': '0', 'sent': [
         {'service': 'com.quvo.Optics2', 'path': '/com/quvo/Optics0', 'method': 'com.quvo.DayNight1.SetDayNightMode',
          'interface': None, 'values': [{'property': 'DayNightEnabled', 'value': 'off'}]},
         {'service': 'com.quvo.ImageControl', 'path': '/com/quvo/ImageControl/0/0',
          'method': 'com.quvo.ImageControl.Properties.SetProperties', 'interface': 'com.quvo.Configuration.Legacy',
          'values': [{'property': 'Brightness', 'value': 40}]}]}),
    ('imagecontrol', ['list', '-s', '1'], {'source': '1'}),
    ('imagecontrol', ['settings'], {'GetImagingSettingsResponse': None}),
    ('videocontrol', ['options'], {'GetOptionsResponse': None}),
]

# (model, get arguments, printed value): the control service's own words and numbers.
# (canonical arguments, the same with the options elsewhere)
OPTION_PLACES = [
    (['get', 'brightness', '--source', '1'],
     [['--source', '1', 'get', 'brightness'], ['--source=1', 'get', '--', 'brightness'],
      ['-v', '-s', '1', 'get', 'brightness']]),
    (['settings', '--json=short', '--video-sources', '1'],
     [['--json=short', '--video-sources=1', 'settings'], ['--json=short', 'settings', '--video-sources', '1'],
      ['--video-sources', '1', '--json=short', '--', 'settings']]),
    (['list', '--source', '1'], [['-s', '1', 'list'], ['--source', '1', '--', 'list']]),
    # A bare --json or -j takes no style from the word after it.
    (['get', 'brightness', '--json=pretty', '-s', '1'],
     [['get', '--json', 'brightness', '-s', '1'], ['-j', 'get', 'brightness', '-s', '1'],
      ['get', '-vjs', '1', 'brightness'], ['-s', '1', '--json', 'get', 'brightness']]),
]

GET_VALUES = [
    ('imagecontrol', ['brightness'], '50'),
    ('imagecontrol', ['--source', '1', 'Brightness'], '45'),
    # Kept in the optics service: its mode, not the control service's own 'auto' / 'no'.
    ('imagecontrol', ['ir-cut-filter'], 'auto'),
    ('imagecontrol', ['-s', '1', 'ir_cut_filter'], 'off'),
    # A byte string, printed without its NUL.
    ('imagecontrol', ['defogging'], 'auto'),
    ('imagecontrol', ['exposure-window-type'], 'include'),
    ('videocontrol', ['noise-reduction-level'], '60'),
]


class Interface(CameraTest):
    def test_version_is_the_projects(self):
        if 'WS_VERSION' not in os.environ:
            self.skipTest('meson names no project version')
        r = run(TOOL, '--version')
        self.assertEqual((r.status, r.out, r.err), (0, 'ws-imaging %s\n' % os.environ['WS_VERSION'], ''))

    def test_every_printing_command_answers_in_json(self):
        for name in ('imagecontrol', 'videocontrol'):
            sim = self.camera(model(name))
            for m, args, want in JSON_ANSWERS:
                if m != name:
                    continue
                with self.subTest(args=args):
                    # --json alone is the pretty style; short is the same on one line.
                    texts = {style: self.ok(*args, style).out for style in ('--json', '--json=pretty', '-j',
                                                                            '--json=short')}
                    self.assertEqual(texts['--json'], texts['--json=pretty'])
                    self.assertEqual(texts['--json'], texts['-j'])
                    self.assertEqual(texts['--json=short'].count('\n'), 1, texts['--json=short'])
                    answer = json.loads(texts['--json'])
                    self.assertEqual(json.loads(texts['--json=short']), answer)
                    self.assertEqual({k: (answer.get(k) if v is not None else None) for k, v in want.items()},
                                     want)
                    self.assertTrue(set(want) <= set(answer), answer)
            sim.stop()

    def test_options_before_and_after_the_command_mean_the_same(self):
        self.camera(model('imagecontrol'))
        for canonical, others in OPTION_PLACES:
            want = self.ok(*canonical).out
            for args in others:
                with self.subTest(args=args):
                    self.assertEqual(self.ok(*args).out, want)

    def test_empty_bus_variable_is_unset(self):
        self.camera(model('videocontrol'))
        # Empty, it names no bus: the tool takes the system bus socket, as when it is unset.
        r = run(TOOL, 'probe', env={'DBUS_SYSTEM_BUS_ADDRESS': ''})
        unset = run(TOOL, 'probe', env={'DBUS_SYSTEM_BUS_ADDRESS': None})
        self.assertEqual((r.status, r.out, r.err), (unset.status, unset.out, unset.err))
        r = run(TOOL, '--address=' + self.bus.bus_address, 'probe', env={'DBUS_SYSTEM_BUS_ADDRESS': ''})
        self.assertEqual(r.status, 0, r)
        self.assertIn('control service: com.quvo.VideoControl\n', r.out)

    def test_dump_in_json_keeps_every_entry_in_order(self):
        self.camera(model('imagecontrol'))
        answer = json.loads(self.ok('dump', '--json').out)
        text = self.ok('dump').out.splitlines()
        legacy = answer['legacy_properties']
        # The optics service's mode in front, the control service's own after it: both kept.
        self.assertEqual([e for e in legacy if e['name'] == 'DayNightEnabled'],
                         [{'name': 'DayNightEnabled', 'value': "'auto'"}, {'name': 'DayNightEnabled', 'value': "'auto'"}])
        rows = ['  %s -> %s' % (e['name'], e['value']) for key in ('legacy_properties', 'stream_properties',
                                                                      'legacy_ranges', 'stream_ranges')
                for e in answer[key]]
        self.assertEqual(rows, [line for line in text if line.startswith('  ')])

    def test_get_prints_the_cameras_value(self):
        for name in ('imagecontrol', 'videocontrol'):
            sim = self.camera(model(name))
            for m, args, value in GET_VALUES:
                if m == name:
                    with self.subTest(args=args):
                        self.assertEqual(self.ok('get', *args).out, value + '\n')
            sim.stop()

    def test_get_of_a_property_the_source_does_not_report(self):
        path = os.path.join(self.workdir, 'bare.ini')
        with open(path, 'w') as f:
            f.write(GOOD_SOURCE + 'Legacy.Brightness=50\n')
        self.camera(path)
        r = self.tool('get', 'contrast')
        self.assertEqual((r.status, r.out), (1, ''), r)
        self.assertEqual(r.err, 'ws-imaging: video source "0" reports no contrast (Contrast)\n')

    def test_get_reads_back_what_set_sent(self):
        self.camera(model('videocontrol'))
        self.ok('set', 'white-balance-mode=AUTO', 'sharpness=70')
        self.assertEqual(self.ok('get', 'white-balance-mode').out, 'auto\n')
        self.assertEqual(self.ok('get', 'sharpness').out, '70\n')

    def test_address_names_the_bus(self):
        self.camera(model('videocontrol'))
        elsewhere = {'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=' + self.workdir + '/nobus'}
        r = run(TOOL, 'probe', '--address', self.bus.bus_address, env=elsewhere)
        self.assertEqual(r.status, 0, r)
        self.assertIn('control service: com.quvo.VideoControl\n', r.out)
        # Before the command, as busctl takes it.
        r = run(TOOL, '--address=' + self.bus.bus_address, 'settings', env=elsewhere)
        self.assertEqual(r.status, 0, r)
        self.assertIn('<tt:Brightness>', r.out)
        # The option wins over the environment, also when it names no bus.
        r = run(TOOL, 'get', 'brightness', '--address=unix:path=' + self.workdir + '/nobus', bus=self.bus)
        self.assertEqual(r.status, 1, r)
        self.assertIn('cannot connect to the system bus at unix:path=' + self.workdir + '/nobus', r.err)

    def test_sources_are_counted_by_asking_the_camera(self):
        for name, tokens, last in [('imagecontrol', '0 1', '/com/quvo/ImageControl/1/0'),
                                   ('videocontrol', '0', '/com/quvo/VideoControl/1')]:
            with self.subTest(name):
                sim = self.camera(model(name), '--verbose')
                r = self.ok('probe', '--verbose')
                self.assertIn('video source tokens: %s\n' % tokens, r.out)
                self.assertTrue(r.err.endswith(' to %s\n' % last), r.err)
                # The next object along was asked for and answered as missing.
                self.assertEqual(sim.stop(), 0)
                self.assertIn('GetAll', sim.stdout())
        # Told, the tool asks nothing.
        sim = self.camera(model('videocontrol'), '--verbose')
        r = self.ok('probe', '--video-sources', '3')
        self.assertIn('video source tokens: 0 1 2\n', r.out)
        sim.stop()
        self.assertNotIn('GetAll', sim.stdout())

    def test_paths_are_shown_under_verbose_only(self):
        self.camera(model('videocontrol'))
        for args, plain, verbose in [
                (['dump'], '# video source "0" of com.quvo.VideoControl',
                 '# video source "0" (/com/quvo/VideoControl/1) of com.quvo.VideoControl'),
                (['set', 'brightness=50'], 'sent to com.quvo.VideoControl for video source "0" ',
                 'sent to com.quvo.VideoControl at /com/quvo/VideoControl/1 for video source "0" ')]:
            with self.subTest(args=args):
                self.assertTrue(self.ok(*args).out.startswith(plain))
                self.assertNotIn('/com/quvo/', self.ok(*args).out)
                self.assertTrue(self.ok(*args, '--verbose').out.startswith(verbose))

    def test_installed_tool_runs_with_only_what_is_installed(self):
        build = os.environ.get('WS_BUILD_ROOT', '')
        meson = shutil.which('meson')
        if not build or not meson:
            self.skipTest('no build tree or no meson to install from')
        dest = os.path.join(self.workdir, 'dest')
        proc = subprocess.run([meson, 'install', '-C', build, '--no-rebuild', '--quiet', '--destdir', dest],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        installed = [os.path.join(d, f) for d, _, files in os.walk(dest) for f in files]
        self.assertFalse([f for f in installed if 'ws-imaging-host' in f], installed)
        tool = dest + os.environ['WS_INSTALL_BINDIR'] + '/ws-imaging'
        # Where bash-completion looks for the tool's completion, by the tool's name.
        completion = dest + os.environ['WS_INSTALL_COMPLETIONS'] + '/ws-imaging'
        with open(completion) as f:
            self.assertIn('complete -F _ws_imaging ws-imaging', f.read())
        self.camera(model('imagecontrol'))
        # The installed library, nothing of the build tree.
        r = run(tool, 'probe', bus=self.bus, env={'LD_LIBRARY_PATH': dest + os.environ['WS_INSTALL_LIBDIR']})
        self.assertEqual(r.status, 0, r)
        self.assertIn('video source tokens: 0 1\n', r.out)

    def test_tool_needs_no_stand_in_library(self):
        readelf = shutil.which('readelf')
        if not readelf:
            self.skipTest('readelf is not installed')
        needed = subprocess.run([readelf, '-d', TOOL], capture_output=True, text=True, check=True).stdout
        self.assertIn('NEEDED', needed)
        self.assertNotIn('ws-imaging-host', needed)


# ---- bash completion -----------------------------------------------------------------------

COMPLETION = os.environ.get('WS_COMPLETION',
                            os.path.join(SOURCE_ROOT, 'tools', 'ws-imaging', 'ws-imaging.bash-completion'))

# (the command line up to the cursor, what bash offers for its last word). bash splits words
# at "=" as well (COMP_WORDBREAKS), so after NAME= it completes the part after the "=".
COMPLETIONS = [
    ('ws-imaging ', ['dump', 'get', 'help', 'list', 'options', 'probe', 'set', 'settings']),
    ('ws-imaging se', ['set', 'settings']),
    ('ws-imaging --address=unix:path=/x --json li', ['list']),
    ('ws-imaging --source 1 d', ['dump']),
    ('ws-imaging help o', ['options']),
    ('ws-imaging --js', ['--json', '--json=pretty', '--json=short']),
    ('ws-imaging list --json=s', ['short']),
    ('ws-imaging get ir-', ['ir-cut-filter']),
    ('ws-imaging -v set exposure-m', ['exposure-mode=']),
    ('ws-imaging set brightness=5 exposure-mode=MA', ['MANUAL']),
    ('ws-imaging set ir-cut-filter=', ['AUTO', 'OFF', 'ON']),
    ('ws-imaging set exposure-priority=', ['FrameRate', 'LowNoise']),
    # No ONVIF words: nothing to offer.
    ('ws-imaging set brightness=', []),
    ('ws-imaging --source ', []),
]


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The completion runs the tool it completes for; in a cross build bash cannot run the
        # target's program itself, so it runs a script that starts it under the emulator.
        cls.tool = TOOL
        cls.scratch = None
        if WRAPPER:
            cls.scratch = tempfile.TemporaryDirectory()
            cls.tool = os.path.join(cls.scratch.name, 'ws-imaging')
            with open(cls.tool, 'w') as f:
                f.write('#!/bin/sh\nexec %s "$@"\n' % ' '.join(shlex.quote(w) for w in WRAPPER + [TOOL]))
            os.chmod(cls.tool, 0o755)

    @classmethod
    def tearDownClass(cls):
        if cls.scratch:
            cls.scratch.cleanup()

    def complete(self, line):
        script = ('source "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$COMP_LINE"; '
                  '_ws_imaging "$3"; printf "%s\\n" "${COMPREPLY[@]}"')
        proc = subprocess.run(['bash', '--norc', '-c', script, 'bash', COMPLETION, line, self.tool],
                              capture_output=True, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return sorted(w for w in proc.stdout.splitlines() if w)

    def test_completes_commands_options_names_and_words(self):
        if not shutil.which('bash'):
            self.skipTest('bash is not installed')
        for line, want in COMPLETIONS:
            with self.subTest(line):
                self.assertEqual(self.complete(line), want)

    def test_names_are_the_ones_set_takes(self):
        names = run(TOOL, '--complete-words', 'names').out.split()
        text = run(TOOL, 'set', '--help').out
        listed = text[text.index('optional:\n') + len('optional:\n'):text.index('.\nWhich')]
        self.assertEqual(names, listed.replace(',', ' ').split())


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
                     ['--fail', 'Bogus', model('imagecontrol')], ['--fail', 'getall', model('imagecontrol')],
                     ['--unknown', model('imagecontrol')],
                     # A negative port is no port, not "no video".
                     ['--check', '--rtsp-port=-5', model('imagecontrol')],
                     ['--check', '--snapshot-port', '65536', model('imagecontrol')]):
            with self.subTest(args=args):
                r = run(SIM, *args)
                self.assertEqual(r.status, 2, r)

    def test_unusable_bus_is_refused(self):
        r = run(SIM, model('imagecontrol'), env={'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=' + self.workdir + '/nobus'})
        self.assertEqual(r.status, 1, r)
        self.assertIn('cannot serve on unix:path=', r.err)

    def test_address_names_the_bus_to_serve_on(self):
        elsewhere = {'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=' + self.workdir + '/nobus'}
        # --bus-address is the option's old name, kept for scripts.
        for option in ('--address', '--address=', '--bus-address'):
            with self.subTest(option):
                args = [option + self.bus.bus_address] if option.endswith('=') else [option, self.bus.bus_address]
                sim = self.bus.start_simulator(SIM, model('videocontrol'), *args, env=elsewhere, wrapper=WRAPPER)
                self.assertIn('control service: com.quvo.VideoControl\n', self.ok('probe').out)
                self.assertEqual(sim.stop(), 0)
        shown = run(SIM, '--help').out
        self.assertIn('--address=ADDRESS', shown)
        self.assertNotIn('--bus-address', shown)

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
                self.assertTrue(sim.stdout().endswith('ws-imaging-sim: stopped\n'), sim.stdout())
                self.assertIn('no control service', self.tool('probe').err)

    def test_verbose_logs_every_call(self):
        sim = self.camera(model('videocontrol'), '--verbose')
        self.ok('settings')
        self.assertEqual(sim.stop(), 0)
        calls = [l for l in sim.stdout().splitlines() if not l.startswith('ws-imaging-sim:')]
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
