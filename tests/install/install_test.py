#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The installed package as a daemon author meets it: install, build the example, run it.
"""Installs the build with `meson install --destdir` into a scratch sysroot, builds
examples/get_imaging_settings.c with README.md's exact lines (shared, and static
against a static-only build of the library), runs it against the installed simulator on
a private bus, and runs the installed `ws-imaging probe`.

    install_test.py SOURCE_ROOT BUILD_ROOT DEFAULT_LIBRARY MESON

The scratch directory is a sysroot for pkg-config (PKG_CONFIG_SYSROOT_DIR): it holds the
installed package under its prefix, beside the build machine's own /usr/include and
/usr/lib (linked in), as a firmware SDK's sysroot holds GLib beside the package.
"""
import os
import re
import select
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

from wstest.world import DAEMON_READY, Daemon, World

SOURCE_ROOT, BUILD_ROOT, DEFAULT_LIBRARY, MESON = sys.argv[1:5]
del sys.argv[1:5]
EXAMPLE = os.path.join(SOURCE_ROOT, 'examples', 'get_imaging_settings.c')
MODEL = os.path.join(SOURCE_ROOT, 'sim', 'models', 'imagecontrol.ini')
TIMEOUT = 600  # a bound for a build on a loaded machine, never a measure
EXPECTED = ('Brightness: 50\nColorSaturation: 55\nContrast: 50\nExposure Mode: AUTO\n'
            'IrCutFilter: AUTO\nSharpness: 50\n')


def readme_line(kind):
    """README's build line for the example: 'cflags --libs' or 'static'."""
    with open(os.path.join(SOURCE_ROOT, 'README.md')) as f:
        lines = [line.strip() for line in f if line.strip().startswith('cc -std=c11 daemon.c')]
    static = [line for line in lines if '--static' in line]
    shared = [line for line in lines if '--static' not in line]
    line = (static if kind == 'static' else shared)[0]
    return line.replace('daemon.c', shlex.quote(EXAMPLE), 1)


def run(command, **kw):
    kw.setdefault('timeout', TIMEOUT)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def needed(binary):
    out = run(['readelf', '-d', binary]).stdout
    return re.findall(r'\(NEEDED\).*\[(.*)\]', out)


class Sysroot:
    """A build's `meson install --destdir` tree, with the system beside it."""

    def __init__(self, root, build):
        self.root = root
        r = run([MESON, 'install', '-C', build, '--destdir', root, '--no-rebuild', '--quiet'])
        if r.returncode != 0:
            raise RuntimeError('meson install failed:\n' + r.stdout)
        for system_dir in ('usr/include', 'usr/lib'):
            os.makedirs(os.path.dirname(os.path.join(root, system_dir)), exist_ok=True)
            if not os.path.exists(os.path.join(root, system_dir)):
                os.symlink('/' + system_dir, os.path.join(root, system_dir))
        pcs = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f == 'ws-imaging.pc']
        if len(pcs) != 1:
            raise RuntimeError('the install holds %d ws-imaging.pc files' % len(pcs))
        self.pkgconfig_dir = os.path.dirname(pcs[0])
        self.libdir = os.path.dirname(self.pkgconfig_dir)
        with open(pcs[0]) as f:
            prefix = re.search(r'^prefix=(.*)$', f.read(), re.M).group(1)
        self.prefix = prefix
        self.bindir = os.path.join(root, prefix.lstrip('/'), 'bin')

    def path(self, installed):
        """Where an installed absolute path is in this tree."""
        return os.path.join(self.root, installed.lstrip('/'))

    def env(self, **extra):
        return dict(os.environ, PKG_CONFIG_PATH=self.pkgconfig_dir, PKG_CONFIG_SYSROOT_DIR=self.root,
                    LD_LIBRARY_PATH=self.libdir, **extra)

    def build_example(self, kind, output):
        # README's line, run by the shell as a reader would paste it.
        return run(readme_line(kind) + ' -o ' + shlex.quote(output), shell=True,
                   cwd=os.path.dirname(output), env=self.env())


class TheInstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix='ws-install-')
        cls.installed = Sysroot(os.path.join(cls.scratch, 'sysroot'), BUILD_ROOT)
        cls.bus = World()
        sim = os.path.join(cls.installed.bindir, 'ws-imaging-sim')
        if not os.path.exists(sim):
            sim = os.path.join(BUILD_ROOT, 'sim', 'ws-imaging-sim')
        cls.sim = cls.bus.start_simulator(sim, MODEL)

    @classmethod
    def tearDownClass(cls):
        cls.bus.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def on_camera(self, command, sysroot):
        return run(command, env=sysroot.env(DBUS_SYSTEM_BUS_ADDRESS=self.bus.bus_address), timeout=60)

    def test_installs_one_header_and_no_stand_in(self):
        names = {f for _, _, fs in os.walk(self.installed.root, followlinks=False) for f in fs}
        # Not the records (include/onvif/), the shared internal headers (include/internal/),
        # platform.h or the stand-ins' header.
        self.assertEqual({n for n in names if n.endswith('.h')}, {'ws_imaging.h'})
        self.assertFalse([n for n in names if 'ws-imaging-host' in n], names)

    def test_example_builds_with_readme_line_and_serves_get_imaging_settings(self):
        if DEFAULT_LIBRARY == 'static':
            self.skipTest('a static-only build installs no shared library; the static case covers it')
        binary = os.path.join(self.scratch, 'daemon-shared')
        r = self.installed.build_example('shared', binary)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn('libws-imaging.so.0', needed(binary))
        r = self.on_camera([binary], self.installed)
        self.assertEqual((r.returncode, r.stdout), (0, EXPECTED))
        r = self.on_camera([binary, '5'], self.installed)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn('NoSource', r.stdout)

    def test_example_links_statically_with_readme_line(self):
        if DEFAULT_LIBRARY != 'static':
            # A static-only build of the library alone, installed the same way.
            build = os.path.join(self.scratch, 'build-static')
            r = run([MESON, 'setup', build, SOURCE_ROOT, '-Ddefault_library=static', '-Dtests=false',
                     '-Dtools=false', '-Dsimulator=false', '-Dbench=false', '-Dman=disabled',
                     '-Ddocs=false', '-Dbuildtype=debugoptimized'])
            self.assertEqual(r.returncode, 0, r.stdout)
            r = run(['ninja', '-C', build])
            self.assertEqual(r.returncode, 0, r.stdout)
            sysroot = Sysroot(os.path.join(self.scratch, 'sysroot-static'), build)
        else:
            sysroot = self.installed
        binary = os.path.join(self.scratch, 'daemon-static')
        r = sysroot.build_example('static', binary)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertFalse([n for n in needed(binary) if 'ws-imaging' in n], needed(binary))
        r = self.on_camera([binary], sysroot)
        self.assertEqual((r.returncode, r.stdout), (0, EXPECTED))

    def test_installed_tool_probes_the_camera(self):
        tool = os.path.join(self.installed.bindir, 'ws-imaging')
        if not os.path.exists(tool):
            self.skipTest('this build installs no ws-imaging (-Dtools=false)')
        stand_ins = [n for n in needed(tool) if 'ws-imaging-host' in n]
        if stand_ins:
            self.skipTest('the installed tool still needs %s, which is never installed' % stand_ins[0])
        r = self.on_camera([tool, 'probe'], self.installed)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn('control service: com.quvo.ImageControl\n', r.stdout)

    def test_every_installed_program_answers_version(self):
        if 'WS_VERSION' not in os.environ:
            self.skipTest('meson names no project version')
        programs = sorted(os.listdir(self.installed.bindir))
        self.assertIn('ws-imaging', programs)
        for name in programs:
            with self.subTest(program=name):
                r = subprocess.run([os.path.join(self.installed.bindir, name), '--version'], capture_output=True,
                                   text=True, env=self.installed.env(), timeout=60)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, '%s %s\n' % (name, os.environ['WS_VERSION']), ''))


def unit_settings(path):
    """The [Service] settings of a unit file: name -> its last value."""
    settings = {}
    with open(path) as f:
        for line in f:
            m = re.match(r'^(\w+)=(.*)$', line.strip())
            if m:
                settings[m.group(1)] = m.group(2)
    return settings


class TheDaemonsFirstBoot(unittest.TestCase):
    """The installed unit's ExecStart, as systemd would run it, without systemd: the state
    directory is a scratch one, the port a free one (the sample configuration's is 80)."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix='ws-install-onvifd-')
        cls.installed = Sysroot(os.path.join(cls.scratch, 'sysroot'), BUILD_ROOT)
        cls.unit_file = cls.installed.path(os.path.join(cls.installed.prefix, 'lib', 'systemd', 'system',
                                                        'ws-imaging-onvifd.service'))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        if not os.path.exists(os.path.join(self.installed.bindir, 'ws-imaging-onvifd')):
            self.skipTest('this build installs no ws-imaging-onvifd')
        self.unit = unit_settings(self.unit_file)
        self.state = tempfile.mkdtemp(dir=self.scratch, prefix='state-')
        self.users = os.path.join(self.state, 'users')

    def exec_start(self):
        words = shlex.split(self.unit['ExecStart'].replace('${STATE_DIRECTORY}', self.state))
        # The installed paths, inside the scratch install.
        words = [self.installed.path(w) if w.startswith(self.installed.prefix + '/') else w for w in words]
        return words + ['--port', '0']

    def add_first_user(self):
        """What README's first-boot paragraph says to run; the file by hand where this
        build has no ws-imaging-onvifd-user yet."""
        command = os.path.join(self.installed.bindir, 'ws-imaging-onvifd-user')
        if os.path.exists(command):
            r = subprocess.run([command, '--users-file', self.users, 'set', 'admin', 'Administrator'],
                               input='First-Boot-Pass1\n', capture_output=True, text=True,
                               env=self.installed.env(), timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
        else:
            print('note: no ws-imaging-onvifd-user installed; the users file is written as it would write it')
            fd = os.open(self.users, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, 'w') as f:
                f.write('Administrator admin First-Boot-Pass1\n')
        self.assertEqual(stat.S_IMODE(os.stat(self.users).st_mode), 0o600)

    def test_without_users_file_it_stops_with_a_status_the_unit_does_not_restart_on(self):
        r = subprocess.run(self.exec_start(), capture_output=True, text=True, env=self.installed.env(), timeout=60)
        self.assertEqual(self.unit.get('Restart'), 'on-failure')
        self.assertEqual(r.returncode, 78, r.stderr)
        self.assertIn(str(r.returncode), self.unit.get('RestartPreventExitStatus', '').split())
        # One line in the journal, naming the command to run.
        self.assertEqual(r.stderr.count('\n'), 1, r.stderr)
        self.assertIn('No such file or directory; create the first user with: ws-imaging-onvifd-user '
                      '--users-file %s set NAME Administrator' % self.users, r.stderr)

    def test_after_the_user_command_it_starts_and_tells_the_service_manager(self):
        self.add_first_user()
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
            notify.bind(os.path.join(self.state, 'notify'))
            env = self.installed.env(NOTIFY_SOCKET=os.path.join(self.state, 'notify'),
                                     DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.state, 'no-bus'))
            with World(bus=False, env=env) as world:
                daemon = world.start(self.exec_start(), DAEMON_READY, kind=Daemon)
                self.assertEqual(daemon.host, '127.0.0.1', daemon.url)
                self.assertTrue(daemon.url.endswith('/onvif/device_service'), daemon.url)
                # READY=1 once it listens: a connection then is taken at once. Under
                # Type=exec, nothing (a second is enough to see none come).
                messages = []
                ready, _, _ = select.select([notify], [], [], 30 if self.unit['Type'] == 'notify' else 1)
                if ready:
                    messages.append(notify.recv(4096).decode())
                if self.unit['Type'] == 'notify':
                    self.assertEqual(messages, ['READY=1'])
                    socket.create_connection(('127.0.0.1', daemon.port), timeout=10).close()
                else:
                    self.assertEqual(self.unit['Type'], 'exec')
                    self.assertEqual(messages, [])
                self.assertEqual(daemon.stop(), 0, daemon.logs())

if __name__ == '__main__':
    unittest.main(verbosity=2)
