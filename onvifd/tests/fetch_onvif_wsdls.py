#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The onvif-specs wrap's fetch path, run offline: git reads ONVIF's repository from a bundle.
"""usage: fetch_onvif_wsdls.py MESON SOURCE_ROOT BUNDLE

Copies SOURCE_ROOT/subprojects (the wrap file and our patch directory, nothing fetched)
into a temporary project whose meson.build takes the onvif-specs subproject and prints
its specs_dir, and configures it with --wrap-mode=default. The wrap file's URL is
redirected to BUNDLE by git's url.<bundle>.insteadOf, given through GIT_CONFIG_COUNT, so
the wrap file is the one in the tree. Then checks that the fetched tree is at the wrap's
pinned revision, that our meson.build lies over it, and that the daemon's five files are
there. Exit status 77 (skipped) when BUNDLE is absent.
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile

URL = 'https://github.com/onvif/specs.git'
FILES = ('wsdl/ver10/device/wsdl/devicemgmt.wsdl', 'wsdl/ver10/media/wsdl/media.wsdl',
         'wsdl/ver20/media/wsdl/media.wsdl', 'wsdl/ver20/imaging/wsdl/imaging.wsdl',
         'wsdl/ver10/schema/onvif.xsd', 'wsdl/ver10/schema/common.xsd')


def fail(message, output=''):
    sys.stderr.write(output)
    print('FAIL: ' + message)
    return 1


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    meson, source_root, bundle = argv[1:]
    if not os.path.isfile(bundle):
        print('skipped: no git bundle of ONVIF\'s repository at %s' % bundle)
        return 77
    if not shutil.which('git'):
        print('skipped: git is not installed')
        return 77
    wrap = configparser.ConfigParser()
    wrap.read(os.path.join(source_root, 'subprojects', 'onvif-specs.wrap'))
    if wrap.get('wrap-git', 'url') != URL:
        return fail('the wrap file fetches %s, not %s' % (wrap.get('wrap-git', 'url'), URL))
    revision = wrap.get('wrap-git', 'revision')

    with tempfile.TemporaryDirectory(prefix='ws-imaging-fetch-specs-') as work:
        project = os.path.join(work, 'project')
        os.makedirs(os.path.join(project, 'subprojects'))
        shutil.copy(os.path.join(source_root, 'subprojects', 'onvif-specs.wrap'), os.path.join(project, 'subprojects'))
        shutil.copytree(os.path.join(source_root, 'subprojects', 'packagefiles'),
                        os.path.join(project, 'subprojects', 'packagefiles'))
        with open(os.path.join(project, 'meson.build'), 'w', encoding='utf-8') as f:
            f.write("project('fetch-specs', meson_version : '>= 1.0.0')\n"
                    "message('specs_dir=' + subproject('onvif-specs').get_variable('specs_dir'))\n")
        env = dict(os.environ)
        env.update({'GIT_CONFIG_COUNT': '1', 'GIT_CONFIG_KEY_0': 'url.%s.insteadOf' % os.path.abspath(bundle),
                    'GIT_CONFIG_VALUE_0': URL, 'GIT_TERMINAL_PROMPT': '0'})
        done = subprocess.run([meson, 'setup', '--wrap-mode=default', os.path.join(work, 'build'), project],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        if done.returncode != 0:
            return fail('configuring with the wrap failed', done.stdout)
        tree = os.path.join(project, 'subprojects', 'onvif-specs')
        if 'specs_dir=' + tree not in done.stdout:
            return fail('the subproject did not give its folder as specs_dir', done.stdout)
        head = subprocess.run(['git', '-C', tree, 'rev-parse', 'HEAD'], stdout=subprocess.PIPE, text=True,
                              check=True).stdout.strip()
        if head != revision:
            return fail('the fetched tree is at %s, not at the pinned %s' % (head, revision))
        with open(os.path.join(tree, 'meson.build'), encoding='utf-8') as f, \
                open(os.path.join(source_root, 'subprojects', 'packagefiles', 'onvif-specs', 'meson.build'),
                     encoding='utf-8') as ours:
            if f.read() != ours.read():
                return fail('our meson.build does not lie over the fetched tree')
        lacking = [name for name in FILES if not os.path.isfile(os.path.join(tree, name))]
        if lacking:
            return fail('the fetched tree lacks ' + ', '.join(lacking))
        print('PASS: the onvif-specs wrap fetched %s from %s through %s' % (head, URL, bundle))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
