#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd under its systemd unit's sandbox, without systemd: the unit's address
# families (seccomp, as RestrictAddressFamilies= does it) and, as root, ProtectSystem=strict
# (a read-only mount namespace with only the state directory writable) and ProcSubset=pid (a
# /proc of the processes alone).
"""usage: sandbox_test.py UNIT DAEMON RESTRICT_FAMILIES

Reads RestrictAddressFamilies=, ProtectSystem=, ProcSubset= from UNIT (the configured unit), then runs
DAEMON through RESTRICT_FAMILIES with the unit's families, and with them less AF_NETLINK
(the unit's old line: the case that shows the filter bites). As root each run is in a
mount and network namespace of its own: the file system read-only but for the state
directory (when the unit says ProtectSystem=strict), /proc mounted with subset=pid (when the
unit says ProcSubset=pid) and a private loopback with a default route, so that WS-Discovery's
port is the test's alone and the device service has a gateway to report; elsewhere those
parts skip with their reason.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from wstest.soap import envelope, username_token
from wstest.world import DAEMON_READY, Daemon, NotReady, World

ADMIN = ('admin', 'admin-Secret1')
failures = []


def check(ok, what, detail=''):
    print(('PASS: ' if ok else 'FAIL: ') + what)
    if not ok:
        failures.append(what)
        if detail:
            print(detail)


def unit_settings(path):
    """The unit's [Service] settings that the sandbox takes: name -> list of values."""
    settings = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^(RestrictAddressFamilies|ProtectSystem|ProcSubset|ProtectProc|StateDirectory)=(.*)$', line.strip())
            if m:
                settings.setdefault(m.group(1), []).append(m.group(2))
    return settings


# The default route that the daemon's namespace gets, through a gateway on its loopback.
GATEWAY = '10.9.9.2'


def inside(state, read_only, pid_only, argv):
    """In the new namespaces: loopback up with a default route, everything read-only but
    @state, /proc of the processes alone when @pid_only, then @argv."""
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    subprocess.run(['ip', 'addr', 'add', '10.9.9.1/24', 'dev', 'lo'], check=True)
    subprocess.run(['ip', 'route', 'add', 'default', 'via', GATEWAY, 'dev', 'lo'], check=True)
    if read_only:
        subprocess.run(['mount', '--make-rprivate', '/'], check=True)
        subprocess.run(['mount', '--bind', state, state], check=True)
        with open('/proc/self/mounts') as f:
            points = sorted({re.sub(r'\\([0-7]{3})', lambda m: chr(int(m.group(1), 8)), line.split()[1])
                             for line in f})
        for point in points:
            if point == state or re.match(r'^/(proc|sys|dev)(/|$)', point):
                continue
            # A mount that cannot be remounted (gone, or locked) stays as it is; the
            # check below says whether the file system became read-only.
            subprocess.run(['mount', '-o', 'remount,bind,ro', point], stderr=subprocess.DEVNULL)
    if pid_only:
        subprocess.run(['mount', '-t', 'proc', '-o', 'subset=pid,hidepid=invisible', 'proc', '/proc'], check=True)
    os.execvp(argv[0], argv)


class Run:
    """The daemon through the launcher, in namespaces of its own as root."""

    def __init__(self, launcher, families, daemon, state, read_only, pid_only, discovery):
        argv = [launcher] + families + ['--', daemon, '--port', '0', '--users-file', os.path.join(state, 'users'),
                                        '--discovery-state', os.path.join(state, 'discovery')]
        if discovery:
            argv.append('--discovery')
        if os.geteuid() == 0:
            argv = ['unshare', '--mount', '--net', '--', sys.executable, os.path.abspath(__file__), '--inside',
                    state, '1' if read_only else '0', '1' if pid_only else '0', '--'] + argv
        self.world = World(bus=False, env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS='unix:path=/nonexistent/bus'))
        try:
            self.proc = self.world.start(argv, DAEMON_READY, name='ws-imaging-onvifd', kind=Daemon)
            self.port = self.proc.port
        except NotReady as e:
            self.proc, self.port = e.program, None
            self.status, self.error = e.program.proc.returncode, e.program.stderr()

    def post(self, body):
        """One request in the daemon's network namespace (nsenter), with an admin token."""
        request = envelope(body, header=username_token(*ADMIN)).encode()
        raw = (b'POST /onvif/device_service HTTP/1.1\r\nHost: camera\r\nContent-Type: application/soap+xml\r\n'
               b'Content-Length: %d\r\nConnection: close\r\n\r\n' % len(request)) + request
        client = [sys.executable, '-c', 'import socket,sys; s=socket.create_connection(("127.0.0.1",%d),10); '
                  's.sendall(sys.stdin.buffer.read()); s.shutdown(1); '
                  'sys.stdout.buffer.write(b"".join(iter(lambda: s.recv(65536), b"")))' % self.port]
        if os.geteuid() == 0:
            client = ['nsenter', '--net=/proc/%d/ns/net' % self.daemon_pid()] + client
        return subprocess.run(client, input=raw, stdout=subprocess.PIPE, timeout=30).stdout.decode('utf-8', 'replace')

    def daemon_pid(self):
        # unshare execs the helper, which execs the launcher, which execs the daemon: one pid.
        return self.proc.pid

    def close(self):
        self.world.close()


def main(argv):
    if len(argv) > 1 and argv[1] == '--inside':
        inside(argv[2], argv[3] == '1', argv[4] == '1', argv[6:])
    if len(argv) != 4:
        sys.exit(__doc__)
    unit, daemon, launcher = argv[1:]
    settings = unit_settings(unit)
    families = ' '.join(settings.get('RestrictAddressFamilies', [])).split()
    if not families or any(f.startswith('~') for f in families):
        print('FAIL: the unit gives no allow-list of address families: %s' % families)
        return 1
    root = os.geteuid() == 0 and all(shutil.which(p) for p in ('unshare', 'nsenter', 'ip', 'mount'))
    if root and subprocess.run(['unshare', '--mount', '--net', '--', 'true'], stderr=subprocess.DEVNULL).returncode:
        print('SKIP: ProtectSystem and WS-Discovery: this machine gives no mount and network namespace '
              '(a container without CAP_SYS_ADMIN?)')
        root = False
    elif not root:
        print('SKIP: ProtectSystem and WS-Discovery: not root, or no unshare, nsenter, ip and mount '
              '(a mount and network namespace need them)')
    read_only = root and settings.get('ProtectSystem') == ['strict']
    if root and not read_only:
        print('SKIP: ProtectSystem: the unit does not say strict (%s)' % settings.get('ProtectSystem'))
    pid_only = root and settings.get('ProcSubset') == ['pid']
    if root and not pid_only:
        print('SKIP: ProcSubset: the unit does not say pid (%s)' % settings.get('ProcSubset'))

    # (what, the families, whether the daemon's interfaces can be read)
    cases = [('the unit\'s address families (%s)' % ' '.join(families), families, True)]
    if 'AF_NETLINK' in families:
        cases.append(('without AF_NETLINK, as the unit once was', [f for f in families if f != 'AF_NETLINK'], False))
    else:
        check(False, 'the unit allows AF_NETLINK, which getifaddrs needs')

    with tempfile.TemporaryDirectory(prefix='onvifd-sandbox-') as scratch:
        os.chmod(scratch, 0o755)
        for what, allowed, readable in cases:
            for discovery in ([False, True] if root else [False]):
                state = os.path.join(scratch, 'state-%d' % len(os.listdir(scratch)))
                os.mkdir(state, 0o700)
                fd = os.open(os.path.join(state, 'users'), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                with os.fdopen(fd, 'w') as f:
                    f.write('Administrator %s %s\n' % ADMIN)
                label = what + (', with WS-Discovery' if discovery else '')
                run = Run(launcher, allowed, daemon, state, read_only, pid_only, discovery)
                try:
                    if discovery:
                        # Discovery looks its interface up at start.
                        check((run.port is not None) == readable, label + ': the daemon %s'
                              % ('serves' if readable else 'refuses to start'),
                              '' if run.port else run.error)
                        continue
                    if run.port is None:
                        check(False, label + ': the daemon serves', run.error)
                        continue
                    answer = run.post('<tds:GetNetworkInterfaces/>')
                    got = '<tt:Name>lo</tt:Name>' in answer and ' 200 ' in answer.split('\r\n', 1)[0]
                    check(got == readable, label + ': GetNetworkInterfaces %s'
                          % ('answers with the interfaces' if readable else 'cannot read the interfaces'),
                          answer[:600])
                    if root and readable:
                        # Under ProcSubset=pid /proc/net is gone: the routes are read from the
                        # daemon's own /proc/self/net.
                        answer = run.post('<tds:GetNetworkDefaultGateway/>')
                        check('<tt:IPv4Address>%s</tt:IPv4Address>' % GATEWAY in answer,
                              label + ': GetNetworkDefaultGateway finds the default route%s'
                              % (' under ProcSubset=pid' if pid_only else ''), answer[:600])
                    if read_only and readable:
                        # The state directory stays writable: a user change replaces the users file.
                        answer = run.post('<tds:CreateUsers><tds:User><tt:Username>viewer</tt:Username>'
                                          '<tt:Password>Viewer-Pass-7</tt:Password><tt:UserLevel>User'
                                          '</tt:UserLevel></tds:User></tds:CreateUsers>')
                        with open(os.path.join(state, 'users')) as f:
                            users = f.read()
                        check(' 200 ' in answer.split('\r\n', 1)[0] and 'viewer' in users,
                              label + ': CreateUsers writes the users file in the state directory', answer[:600])
                finally:
                    run.close()
        if read_only:
            # The namespace's file system is read-only indeed, but for the state directory.
            outside = os.path.join(os.path.dirname(scratch), 'onvifd-sandbox-probe-%d' % os.getpid())
            probe = subprocess.run(['unshare', '--mount', '--net', '--', sys.executable, os.path.abspath(__file__),
                                    '--inside', scratch, '1', '0', '--', 'sh', '-c',
                                    'touch %s/ok && ! touch %s 2>/dev/null' % (scratch, outside)],
                                   capture_output=True, text=True, timeout=60)
            if os.path.exists(outside):
                os.unlink(outside)
            check(probe.returncode == 0, 'ProtectSystem=strict as the test makes it: only the state directory '
                  'is writable', probe.stdout + probe.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
