#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The users over HTTP, against the running daemon: changes made at once keep an
# Administrator and lose nothing (the daemon's own and ws-imaging-onvifd-user's), a NUL or
# another control character never shortens or enters a name, and a killed writer's
# temporary file is gone once the daemon starts.
"""usage: users_http_test.py WS_IMAGING_ONVIFD WS_IMAGING_ONVIFD_USER"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

from wstest.world import DaemonAlone
from wstest.soap import envelope, read_response, username_token

failed = []


def expect(what, got, want):
    ok = got == want
    print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, '' if ok else ': %r, not %r' % (got, want)))
    if not ok:
        failed.append(what)


def user_xml(name, password, level):
    return ('<tds:User><tt:Username>%s</tt:Username><tt:Password>%s</tt:Password><tt:UserLevel>%s</tt:UserLevel>'
            '</tds:User>' % (name, password, level))


def users_of(daemon, who):
    r = daemon.post(envelope('<tds:GetUsers/>', header=username_token(*who)))
    return re.findall(r'<tt:Username>([^<]*)</tt:Username>\s*<tt:UserLevel>([^<]*)</tt:UserLevel>', r.text)


def at_once(*calls):
    """Runs each call on its own thread, all let go at the same moment; their results."""
    barrier = threading.Barrier(len(calls))
    results = [None] * len(calls)

    def run(i, call):
        barrier.wait()
        results[i] = call()

    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def chunked(daemon, body, cut):
    """@body (bytes) sent in two HTTP chunks, split at @cut."""
    head = ('POST /onvif/device_service HTTP/1.1\r\nHost: %s:%d\r\nTransfer-Encoding: chunked\r\n'
            'Content-Type: application/soap+xml; charset=utf-8\r\nConnection: close\r\n\r\n'
            % (daemon.host, daemon.port)).encode()
    parts = [body[:cut], body[cut:]]
    data = b''.join(b'%x\r\n%s\r\n' % (len(p), p) for p in parts if p) + b'0\r\n\r\n'
    return daemon.send(head + data)


def together(daemon, bodies):
    """Posts each body on its own connection, all but their last bytes first, so that the
    daemon's workers read the requests' ends at the same moment; the responses."""
    socks = []
    for body in bodies:
        data = body.encode()
        head = ('POST /onvif/device_service HTTP/1.1\r\nHost: %s:%d\r\nContent-Length: %d\r\n'
                'Content-Type: application/soap+xml; charset=utf-8\r\nConnection: close\r\n\r\n'
                % (daemon.host, daemon.port, len(data))).encode()
        s = socket.create_connection((daemon.host, daemon.port), timeout=20)
        s.sendall(head + data[:-1])
        socks.append((s, data[-1:]))
    time.sleep(0.005)
    for s, last in socks:
        s.sendall(last)
    out = []
    for s, _ in socks:
        out.append(read_response(s))
        s.close()
    return out


def mutual_deletions(binary):
    a1, a2 = ('a1', 'a1-Secret1'), ('a2', 'a2-Secret2')
    with DaemonAlone(binary, users=[('Administrator',) + a1, ('Administrator',) + a2, ('User', 'v', 'v-Secret3')]) as d:
        both_deleted = zero_admins = 0
        for _ in range(100):
            def delete(who, whom):
                return envelope('<tds:DeleteUsers><tds:Username>%s</tds:Username></tds:DeleteUsers>' % whom[0],
                                header=username_token(*who))
            r1, r2 = together(d, [delete(a1, a2), delete(a2, a1)])
            ok = [r.status == 200 for r in (r1, r2)]
            both_deleted += all(ok)
            survivor = a1 if ok[0] else a2
            gone = a2 if ok[0] else a1
            admins = [n for n, level in users_of(d, survivor) if level == 'Administrator']
            zero_admins += not admins
            if any(ok) and not all(ok):
                d.post(envelope('<tds:CreateUsers>%s</tds:CreateUsers>' % user_xml(gone[0], gone[1], 'Administrator'),
                                header=username_token(*survivor)))
            if all(ok):
                break  # nobody is left to put them back
        expect('100 mutual deletions of two Administrators: never both deleted', both_deleted, 0)
        expect('100 mutual deletions of two Administrators: never no Administrator', zero_admins, 0)


def command_and_daemon_at_once(binary, command):
    admin = ('admin', 'admin-Secret1')
    with DaemonAlone(binary, users=[('Administrator',) + admin]) as d:
        lost = []
        for i in range(20):
            def by_daemon():
                return d.post(envelope('<tds:CreateUsers>%s</tds:CreateUsers>' % user_xml('d%d' % i, 'd-Secret', 'User'),
                                       header=username_token(*admin)))

            def by_command():
                return subprocess.run([command, '--users-file', d.users_file, 'set', 'c%d' % i, 'User'],
                                      input='c-Secret\n', capture_output=True, text=True, timeout=20)
            r, c = at_once(by_daemon, by_command)
            with open(d.users_file) as f:
                names = [line.split(' ')[1] for line in f.read().splitlines() if line and line[0] != '#']
            if r.status != 200 or c.returncode != 0 or 'd%d' % i not in names or 'c%d' % i not in names:
                lost.append(i)
            # The daemon's next change starts from the file: it knows the command's user.
            r = d.post(envelope('<tds:DeleteUsers><tds:Username>d%d</tds:Username><tds:Username>c%d</tds:Username>'
                                '</tds:DeleteUsers>' % (i, i), header=username_token(*admin)))
            if r.status != 200:
                lost.append('deleting c%d' % i)
        expect('20 changes at once by the daemon and the command: neither lost', lost, [])
        with open(d.users_file) as f:
            expect('the daemon\'s changes after the command\'s: just the Administrator left',
                   [line.split(' ')[1] for line in f.read().splitlines() if line[0] != '#'], ['admin'])


def control_characters(binary):
    admin = ('admin', 'admin-Secret1')
    with DaemonAlone(binary, users=[('Administrator',) + admin, ('User', 'nul', 'nul-Secret2')]) as d:
        def create(name, password='Pass-word-1'):
            return envelope('<tds:CreateUsers>%s</tds:CreateUsers>' % user_xml(name, password, 'User'),
                            header=username_token(*admin))
        set_password = envelope('<tds:SetUser>%s</tds:SetUser>' % user_xml('nul', 'pw&#0;', 'User'),
                                header=username_token(*admin))
        WELL_FORMED = ['Sender', 'WellFormed']
        rows = [
            # gSOAP decodes these into a NUL that would cut the name short.
            ('log in as admin&#0;x', envelope('<tds:GetUsers/>', header=username_token('admin&#0;x', admin[1])),
             WELL_FORMED),
            ('log in as admin&#x0;x', envelope('<tds:GetUsers/>', header=username_token('admin&#x0;x', admin[1])),
             WELL_FORMED),
            ('log in as admin&#;x', envelope('<tds:GetUsers/>', header=username_token('admin&#;x', admin[1])),
             WELL_FORMED),
            ('CreateUsers nul&#0;x', create('nul&#0;x'), WELL_FORMED),
            ('CreateUsers nul2&#0;x', create('nul2&#0;x'), WELL_FORMED),
            ('CreateUsers a password with &#0;', create('pw0', 'Pass&#0;word'), WELL_FORMED),
            ('SetUser a password with &#0;', set_password, WELL_FORMED),
            ('CreateUsers a name with &#1;', create('c&#1;1'), WELL_FORMED),
            ('CreateUsers a name with a raw control byte', create('c\x012'), WELL_FORMED),
            # Control characters that XML allows, refused by the users' own rule.
            ('CreateUsers a name with DEL', create('c\x7f3'), ['Sender', 'InvalidArgVal']),
            ('CreateUsers a name with U+0085', create('c\u00854'), ['Sender', 'InvalidArgVal']),
            ('CreateUsers a name with &#x85;', create('c&#x85;5'), ['Sender', 'InvalidArgVal']),
            ('CreateUsers a password with &#x7f;', create('c6', 'Pass&#x7f;word'), ['Sender', 'InvalidArgVal']),
        ]
        before = open(d.users_file).read()
        for what, request, codes in rows:
            r = d.post(request)
            expect(what + ': refused', (r.status, r.fault_codes()[:len(codes)]), (400, codes))
        body = create('nul3&#0;x').encode()
        at = body.index(b'&#0;') + 2
        r = chunked(d, body, at)
        expect('CreateUsers nul3&#0;x, chunked, the reference split: refused', (r.status, r.fault_codes()[:2]),
               (400, WELL_FORMED))
        expect('none of them changed the file', open(d.users_file).read(), before)
        expect('the users are as they were', sorted(users_of(d, admin)),
               [('admin', 'Administrator'), ('nul', 'User')])
        # Text without them still works, chunked as well.
        r = chunked(d, create('plain-7').encode(), 100)
        expect('a plain CreateUsers, chunked: accepted', r.status, 200)


def stale_temporaries(binary):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'users')
        for name in ('users', '.users.Ab12Cd', '.users.zz99ZZ', '.users.keep'):
            fd = os.open(os.path.join(tmp, name), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, b'Administrator admin admin-Secret1\n')
            os.close(fd)
        with DaemonAlone(binary, extra=['--users-file', path]):
            left = sorted(os.listdir(tmp))
        expect('a killed writer\'s temporary files are gone once the daemon serves', left,
               ['.users.keep', '.users.lock', 'users'])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, command = sys.argv[1:]
    mutual_deletions(binary)
    command_and_daemon_at_once(binary, command)
    control_characters(binary)
    stale_temporaries(binary)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
