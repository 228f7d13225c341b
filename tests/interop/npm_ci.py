#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the pinned npm client into the build directory with `npm ci` and the lock file.
"""usage: npm_ci.py NPM SOURCE_DIR BUILD_DIR STAMP

Copies package.json and package-lock.json from SOURCE_DIR to BUILD_DIR and runs `npm ci`
there, so that the source tree holds no node_modules. When npm fails, its output goes to
BUILD_DIR/npm-ci.log for the client test to report, STAMP is not written (so the next
build tries again), and the build itself goes on: the other tests do not need npm.
"""
import os
import shutil
import subprocess
import sys


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    npm, source_dir, build_dir, stamp = argv[1:]
    for name in ('package.json', 'package-lock.json'):
        shutil.copyfile(os.path.join(source_dir, name), os.path.join(build_dir, name))
    log = os.path.join(build_dir, 'npm-ci.log')
    done = subprocess.run([npm, 'ci', '--no-audit', '--no-fund', '--ignore-scripts'], cwd=build_dir,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(log, 'w', encoding='utf-8') as f:
        f.write(done.stdout)
    if done.returncode != 0:
        sys.stderr.write('npm_ci.py: npm ci failed (status %d); see %s\n' % (done.returncode, log))
        if os.path.exists(stamp):
            os.remove(stamp)
        return 0
    with open(stamp, 'w', encoding='utf-8') as f:
        f.write('npm ci done\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
