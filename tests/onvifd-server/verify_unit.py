#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks ws-imaging-onvifd's packaging: systemd-analyze verify on the unit, and the bus policy's grants.
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77


def check_policy(path):
    root = ET.parse(path).getroot()
    policies = root.findall('policy')
    assert [p.get('user') for p in policies] == ['ws-imaging-onvifd'], 'one policy, for the daemon user alone'
    sends = sorted(a.get('send_destination') for a in policies[0].findall('allow') if a.get('send_destination'))
    assert sends == ['com.quvo.ImageControl', 'com.quvo.Optics2', 'com.quvo.VideoControl',
                     'org.wsimaging.Streamer1'], sends
    assert not root.findall('.//allow[@own]'), 'the daemon owns no name'
    assert not root.findall(".//policy[@context='default']"), 'nothing granted to everyone'


def main():
    unit, policy = sys.argv[1], sys.argv[2]
    check_policy(policy)
    text = open(unit).read()
    for option in ['User=ws-imaging-onvifd', 'ProtectSystem=strict', 'ProtectHome=yes', 'PrivateTmp=yes',
                   'NoNewPrivileges=yes', 'StateDirectory=ws-imaging-onvifd']:
        assert re.search('^' + re.escape(option) + '$', text, re.M), option + ' missing'
    analyze = shutil.which('systemd-analyze')
    if not analyze:
        print('SKIP: systemd-analyze is not installed (Debian\'s systemd package)')
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        # verify wants ExecStart's program to exist: the installed path need not yet.
        program = re.search(r'^ExecStart=(\S+)', text, re.M).group(1)
        if not os.access(program, os.X_OK):
            text = text.replace('ExecStart=' + program, 'ExecStart=' + shutil.which('true'), 1)
        copy = os.path.join(scratch, os.path.basename(unit))
        with open(copy, 'w') as f:
            f.write(text)
        run = subprocess.run([analyze, 'verify', '--man=no', copy], capture_output=True, text=True)
        out = (run.stdout + run.stderr).strip()
        # Lines about other units of this machine are not this unit's concern.
        ours = [line for line in out.splitlines() if os.path.basename(unit) in line]
        print(out)
        if run.returncode != 0 or ours:
            print('FAIL: systemd-analyze verify found fault with the unit')
            return 1
    print('PASS: systemd-analyze verify, bus policy')
    return 0


if __name__ == '__main__':
    sys.exit(main())
