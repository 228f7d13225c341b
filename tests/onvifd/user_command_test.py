#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd-user: each command on a users file, its refusals and exit statuses, the
# file's mode and its atomic replacement, the password from a pipe and from a terminal.
"""usage: user_command_test.py WS_IMAGING_ONVIFD_USER"""
import os
import pty
import select
import stat
import subprocess
import sys
import tempfile

COMMAND = None
failed = []


def expect(what, got, want):
    ok = got == want
    print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, '' if ok else ': %r, not %r' % (got, want)))
    if not ok:
        failed.append(what)


def run(path, *args, stdin=''):
    argv = [COMMAND] + (['--users-file', path] if path else []) + list(args)
    return subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=20)


def write(path, text, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, 'w') as f:
        f.write(text)
    os.chmod(path, mode)


def users_of(path):
    """The file's (level, name, password) lines, comments left out."""
    with open(path) as f:
        return [tuple(line.split(' ')) for line in f.read().splitlines() if line and not line.startswith('#')]


ADMIN = 'Administrator admin admin-Secret1\n'
BOTH = ADMIN + 'User viewer viewer-Secret2\n'


def main():
    global COMMAND
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    COMMAND = sys.argv[1]

    # (what, file before or None for none, file mode, arguments, standard input,
    #  exit status, what stderr says, the file's users after or None when unchanged)
    rows = [
        ('set: a first Administrator creates the file', None, None, ['set', 'admin', 'Administrator'],
         'admin-Secret1\n', 0, '', [('Administrator', 'admin', 'admin-Secret1')]),
        ('set: the level in any letter case, CR LF ending', ADMIN, 0o600, ['set', 'op', 'oPeRaToR'],
         'op-Secret3\r\n', 0, '', [('Administrator', 'admin', 'admin-Secret1'), ('Operator', 'op', 'op-Secret3')]),
        ('set: an existing user gets a new password and level', BOTH, 0o600, ['set', 'viewer', 'operator'],
         'new Secret%4\n', 0, '',
         [('Administrator', 'admin', 'admin-Secret1'), ('Operator', 'viewer', 'new%20Secret%254')]),
        ('set: a password without a line end', ADMIN, 0o600, ['set', 'v', 'User'], 'v-Secret', 0, '',
         [('Administrator', 'admin', 'admin-Secret1'), ('User', 'v', 'v-Secret')]),
        ('set: a first user who is no Administrator', None, None, ['set', 'op', 'Operator'], 'op-Secret3\n', 1,
         'no Administrator would be left', 'absent'),
        ('set: an unknown level', ADMIN, 0o600, ['set', 'x', 'Root'], 'x-Secret\n', 2, 'LEVEL is', None),
        ('set: the Anonymous level', ADMIN, 0o600, ['set', 'x', 'Anonymous'], 'x-Secret\n', 2, 'LEVEL is', None),
        ('set: an empty password is too weak', ADMIN, 0o600, ['set', 'x', 'User'], '\n', 1,
         'an empty password is not accepted', None),
        ('set: no password at all', ADMIN, 0o600, ['set', 'x', 'User'], '', 1, 'no password on standard input',
         None),
        ('set: more than one line', ADMIN, 0o600, ['set', 'x', 'User'], 'x-Secret\nmore\n', 1,
         'more than the password', None),
        ('set: a password too long', ADMIN, 0o600, ['set', 'x', 'User'], 'p' * 65 + '\n', 1,
         'the password is too long', None),
        ('set: a name too long', ADMIN, 0o600, ['set', 'n' * 65, 'User'], 'x-Secret\n', 1, 'the name is too long',
         None),
        ('set: a control character in the name', ADMIN, 0o600, ['set', 'a\x1b[2Jb', 'User'], 'x-Secret\n', 1,
         'without control characters', None),
        ('set: a control character in the password', ADMIN, 0o600, ['set', 'x', 'User'], 'x\x01Secret\n', 1,
         'without control characters', None),
        ('set: demoting the last Administrator', BOTH, 0o600, ['set', 'admin', 'User'], 'admin-Secret1\n', 1,
         'no Administrator would be left', None),
        ('set: a file that group may read is not trusted', ADMIN, 0o640, ['set', 'x', 'User'], 'x-Secret\n', 1,
         'chmod 600', None),
        ('set: a file that others may write is not trusted', ADMIN, 0o602, ['set', 'x', 'User'], 'x-Secret\n', 1,
         'chmod 600', None),
        ('set: a malformed file', 'Administrator admin\n', 0o600, ['set', 'x', 'User'], 'x-Secret\n', 1,
         ':1: expected LEVEL NAME PASSWORD', None),
        ('delete: another user', BOTH, 0o600, ['delete', 'viewer'], '', 0, '',
         [('Administrator', 'admin', 'admin-Secret1')]),
        ('delete: the last Administrator', BOTH, 0o600, ['delete', 'admin'], '', 1,
         'no Administrator would be left', None),
        ('delete: the last Administrator and only user', ADMIN, 0o600, ['delete', 'admin'], '', 1,
         'no Administrator would be left', None),
        ('delete: nobody of that name', ADMIN, 0o600, ['delete', 'nobody'], '', 1, 'no such user', None),
        ('delete: no file', None, None, ['delete', 'admin'], '', 1, 'No such file', 'absent'),
        ('list: no file', None, None, ['list'], '', 1, 'No such file', 'absent'),
        ('list: a file that others may read', ADMIN, 0o604, ['list'], '', 1, 'chmod 600', None),
        ('usage: no command', ADMIN, 0o600, [], '', 2, 'expected set NAME LEVEL', None),
        ('usage: an unknown command', ADMIN, 0o600, ['add', 'x', 'User'], '', 2, 'expected set NAME LEVEL', None),
        ('usage: set without a level', ADMIN, 0o600, ['set', 'x'], '', 2, 'expected set NAME LEVEL', None),
        ('usage: delete with two names', BOTH, 0o600, ['delete', 'admin', 'viewer'], '', 2,
         'expected set NAME LEVEL', None),
        ('usage: the password as an argument', ADMIN, 0o600, ['set', 'x', 'User', 'x-Secret'], '', 2,
         'expected set NAME LEVEL', None),
        ('usage: an unknown option', ADMIN, 0o600, ['--password', 'x', 'list'], '', 2, 'Unknown option', None),
    ]
    for what, before, mode, args, stdin, status, message, after in rows:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'users')
            if before is not None:
                write(path, before, mode)
            r = run(path, *args, stdin=stdin)
            lines = r.stderr.splitlines()
            expect(what + ': exit status', r.returncode, status)
            expect(what + ': one line on stderr' + (' naming why' if message else ''),
                   (len(lines), message in r.stderr) if message else len(lines),
                   (1 if status == 1 else len(lines), True) if message else 0)
            if stdin.strip():
                expect(what + ': the password is not echoed', stdin.strip() in r.stdout + r.stderr, False)
            if after == 'absent':
                expect(what + ': no file made', os.path.exists(path), False)
            elif after is None:
                with open(path) as f:
                    expect(what + ': the file is unchanged', f.read(), before)
            else:
                expect(what + ': the users after', users_of(path), after)
                expect(what + ': mode 0600', stat.S_IMODE(os.stat(path).st_mode), 0o600)
            # Nothing but the file and the lock stays beside it.
            expect(what + ': no temporary file left', sorted(n for n in os.listdir(tmp) if n not in ('users', '.users.lock')),
                   [])

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'users')
        write(path, BOTH + 'Operator na%20me%0A op-pw\n')
        r = run(path, 'list')
        expect('list: levels and names, escaped, never a password',
               (r.returncode, r.stdout), (0, 'Administrator admin\nUser viewer\nOperator na me\\x0a\n'))

        # The replacement is a new file renamed over the old one: a reader holding the old
        # one still reads all of it, and a killed writer's temporary file is removed.
        with open(path) as old:
            before = os.stat(path).st_ino
            write(os.path.join(tmp, '.users.Xy12Z9'), ADMIN)
            r = run(path, 'set', 'new', 'User', stdin='new-Secret\n')
            expect('set: replaces the file by a rename', (r.returncode, os.stat(path).st_ino != before), (0, True))
            expect('set: the old file is whole for its reader', old.read(), BOTH + 'Operator na%20me%0A op-pw\n')
        expect('set: a killed writer\'s temporary file is gone', os.path.exists(os.path.join(tmp, '.users.Xy12Z9')),
               False)

        r = run(os.path.join(tmp, 'no-such-dir', 'users'), 'set', 'admin', 'Administrator', stdin='admin-Secret1\n')
        expect('set: a missing directory is refused', (r.returncode, 'No such file' in r.stderr), (1, True))

    # Run by root on the daemon's own file (or in its directory): what it writes stays the
    # daemon user's, or the daemon could read and change it no more.
    if os.geteuid() == 0:
        for what, before in [('an existing file', ADMIN), ('a new file', None)]:
            with tempfile.TemporaryDirectory() as tmp:
                os.chown(tmp, 65534, 65534)
                path = os.path.join(tmp, 'users')
                if before:
                    write(path, before)
                    os.chown(path, 65534, 65534)
                r = run(path, 'set', 'admin', 'Administrator', stdin='root-Secret1\n')
                owners = sorted((n, os.stat(os.path.join(tmp, n)).st_uid) for n in os.listdir(tmp))
                expect('run by root on %s: the daemon user keeps the file and the lock' % what,
                       (r.returncode, owners), (0, [('.users.lock', 65534), ('users', 65534)]))
    else:
        print('skip run by root: not root')

    for what, args in [('--version', ['--version']), ('--help', ['--help'])]:
        r = run(None, *args)
        expect(what + ': exit 0 and text on stdout', (r.returncode, bool(r.stdout.strip())), (0, True))
    r = run(None, '--help')
    expect('--help names the default users file', '/lib/ws-imaging-onvifd/users' in r.stdout, True)

    # From a terminal: asked twice, never echoed; two different answers change nothing.
    for what, answers, status, after in [
            ('a terminal: the password asked twice', ['tty-Secret1', 'tty-Secret1'], 0,
             [('Administrator', 'admin', 'tty-Secret1')]),
            ('a terminal: two different answers', ['tty-Secret1', 'tty-Secret2'], 1, None)]:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'users')
            status_got, shown = on_terminal([COMMAND, '--users-file', path, 'set', 'admin', 'Administrator'], answers)
            expect(what + ': exit status', status_got, status)
            expect(what + ': prompted', 'Password:' in shown, True)
            expect(what + ': not echoed', any(a in shown for a in answers), False)
            if after:
                expect(what + ': the users after', users_of(path), after)
            else:
                expect(what + ': no file made', os.path.exists(path), False)

    sys.exit(1 if failed else 0)


def on_terminal(argv, answers):
    """Runs @argv on a new pseudo-terminal, typing each answer after each prompt; returns its
    exit status and everything the terminal showed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    shown = b''
    pending = list(answers)
    while True:
        ready, _, _ = select.select([fd], [], [], 20)
        if not ready:
            os.kill(pid, 9)
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if pending and shown.rstrip().endswith(b':'):
            os.write(fd, pending.pop(0).encode() + b'\n')
            shown += b'\n[typed]\n'
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode('utf-8', 'replace')


if __name__ == '__main__':
    main()
