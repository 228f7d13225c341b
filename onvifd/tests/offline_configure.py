#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Configuring a copy of the tree where nothing can be fetched, and README's firmware line.
"""usage: offline_configure.py MESON SOURCE_ROOT

Copies the tracked files of SOURCE_ROOT into a temporary folder (with no ../shared beside
it, so no ONVIF tree is found there) and configures it with git's fetches of ONVIF's
repository sent to a path that does not exist. Each case checks that the configure
succeeds, what the daemon's summary line says, and that no subprojects/onvif-specs/ is
left behind that was not there before. Then the firmware configure line of README.md
must build the library and nothing else, with ONVIF's tree given (when there is one) so
that the daemon would be built unless the line leaves it out.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

URL = 'https://github.com/onvif/specs.git'
FAST = ['-Dtests=false', '-Dtools=false', '-Dsimulator=false', '-Dman=disabled', '-Ddocs=false']

failures = []


def check(ok, what, detail=''):
    print(('PASS: ' if ok else 'FAIL: ') + what)
    if not ok:
        failures.append(what)
        if detail:
            print(detail)


def copy_tree(source_root, dest):
    files = subprocess.run(['git', '-C', source_root, 'ls-files', '-z'], stdout=subprocess.PIPE,
                           check=True).stdout.decode().split('\0')
    for name in filter(None, files):
        src = os.path.join(source_root, name)
        if not os.path.isfile(src):
            continue  # deleted in the work tree
        os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
        shutil.copy2(src, os.path.join(dest, name))


def configure(meson, tree, build, options, remote='/nonexistent/onvif-specs'):
    env = dict(os.environ, GIT_CONFIG_COUNT='1', GIT_CONFIG_KEY_0='url.%s.insteadOf' % remote,
               GIT_CONFIG_VALUE_0=URL, GIT_TERMINAL_PROMPT='0')
    return subprocess.run([meson, 'setup', build, tree] + options, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=240)


def daemon_summary(out):
    m = re.search(r'^\s*ws-imaging-onvifd\s*:\s*(.*)$', out, re.M)
    return m.group(1) if m else ''


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    meson, source_root = argv[1:]
    if not shutil.which('git') or not os.path.isdir(os.path.join(source_root, '.git')) and \
            not os.path.isfile(os.path.join(source_root, '.git')):
        print('skipped: the source is no git work tree')
        return 77
    with tempfile.TemporaryDirectory(prefix='ws-imaging-offline-') as work:
        tree = os.path.join(work, 'src')
        copy_tree(source_root, tree)
        specs = os.path.join(tree, 'subprojects', 'onvif-specs')
        # (what, whether an empty subprojects/onvif-specs/ is there first, what the summary says):
        # the configure tries the fetch, which fails, and leaves no folder behind, also none
        # that an earlier failed fetch left.
        cases = [
            ('no network, nothing downloaded', False, 'meson subprojects download onvif-specs'),
            ('an empty subprojects/onvif-specs/ from an earlier failed fetch', True,
             'meson subprojects download onvif-specs'),
        ]
        for i, (what, leftover, says) in enumerate(cases):
            shutil.rmtree(specs, ignore_errors=True)
            if leftover:
                os.makedirs(specs)
            r = configure(meson, tree, os.path.join(work, 'build-%d' % i), FAST)
            check(r.returncode == 0, what + ': the configure succeeds', r.stdout)
            summary = daemon_summary(r.stdout)
            check(says in summary and '-Donvif_specs=DIR' in summary,
                  what + ': the summary says how to fetch or where to point (%s)' % summary)
            check(not os.path.isdir(specs), what + ': no subprojects/onvif-specs/ left behind')

        # Where the network answers (here ONVIF's repository from a bundle), the configure
        # fetches the tree itself and the daemon's serializers come from it.
        bundle = os.path.join(os.path.dirname(os.path.abspath(source_root)), 'shared', 'onvif-specs.bundle')
        if os.path.isfile(bundle):
            shutil.rmtree(specs, ignore_errors=True)
            r = configure(meson, tree, os.path.join(work, 'build-fetch'), FAST, remote=bundle)
            summary = daemon_summary(r.stdout)
            check(r.returncode == 0 and 'the onvif-specs subproject' in summary,
                  'with a network: the configure fetches ONVIF\'s tree (%s)' % summary, r.stdout[-3000:])
            shutil.rmtree(specs, ignore_errors=True)
        else:
            print('SKIP: the fetch itself: no %s' % bundle)

        with open(os.path.join(source_root, 'README.md'), encoding='utf-8') as f:
            m = re.search(r'a firmware image\s+configures with `([^`]*)`, which builds the library\s+alone',
                          f.read())
        check(m is not None, 'README names the firmware configure line')
        shared_specs = os.path.join(os.path.dirname(os.path.abspath(source_root)), 'shared', 'onvif-specs-26.06')
        if m and not os.path.isdir(shared_specs):
            print('SKIP: README\'s firmware line: no ONVIF tree at %s, so the daemon could not be built anyway'
                  % shared_specs)
        elif m:
            # With ONVIF's tree at hand, the daemon is built unless the line says otherwise.
            build = os.path.join(work, 'build-firmware')
            r = configure(meson, tree, build, m.group(1).split() + ['-Dman=disabled', '-Donvif_specs=' + shared_specs])
            check(r.returncode == 0, 'README\'s firmware line configures', r.stdout)
            if r.returncode == 0:
                targets = json.loads(subprocess.run([meson, 'introspect', '--targets', build],
                                                    stdout=subprocess.PIPE, check=True, text=True).stdout)
                installed = sorted(t['name'] for t in targets if t.get('installed'))
                check(installed == ['ws-imaging'], 'README\'s firmware line installs the library alone: %s'
                      % installed)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
