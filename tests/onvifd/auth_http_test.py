#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Authentication over HTTP: the outcome of every kind of credentials, and each access
# class against each user level, against the running daemon with a users file.
"""usage: auth_http_test.py WS_IMAGING_ONVIFD"""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import time

from wstest.world import DaemonAlone
from wstest.soap import digest_authorization, envelope, username_token

USERS = [('Administrator', 'admin', 'admin-Secret1'), ('Operator', 'operator', 'operator-Secret2'),
         ('User', 'viewer', 'viewer-Secret3')]
PASSWORD = {name: password for _, name, password in USERS}
LEVEL = {name: level for level, name, _ in USERS}

# One operation of each access class that needs no camera: (class, path, body).
OPERATIONS = [
    ('PRE_AUTH', '/onvif/device_service', '<tds:GetSystemDateAndTime/>'),
    ('READ_SYSTEM', '/onvif/device_service', '<tds:GetDeviceInformation/>'),
    ('READ_SYSTEM_SECRET', '/onvif/device_service', '<tds:GetUsers/>'),
    ('WRITE_SYSTEM', '/onvif/device_service', '<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/x</tds:Scopes>'
                                              '</tds:SetScopes>'),
    ('UNRECOVERABLE', '/onvif/device_service', '<tds:SystemReboot/>'),
    ('READ_MEDIA', '/onvif/media_service', '<trt:GetProfiles/>'),
    ('ACTUATE', '/onvif/media_service', '<trt:CreateProfile><trt:Name>p</trt:Name></trt:CreateProfile>'),
]
OPERATION = {c: (path, body) for c, path, body in OPERATIONS}

# The Core's default access policy: which levels may call each class.
POLICY = {
    'PRE_AUTH': {'Administrator', 'Operator', 'User', 'Anonymous'},
    'READ_SYSTEM': {'Administrator', 'Operator', 'User'},
    'READ_SYSTEM_SECRET': {'Administrator'},
    'WRITE_SYSTEM': {'Administrator'},
    'UNRECOVERABLE': {'Administrator'},
    'READ_MEDIA': {'Administrator', 'Operator', 'User'},
    'ACTUATE': {'Administrator', 'Operator'},
}

CHALLENGED = 'challenged'          # HTTP 401 with the Digest challenges
NOT_AUTHORIZED = 'not authorized'  # HTTP 400, env:Sender ter:NotAuthorized
PASSED = 'passed'                  # the operation ran (its answer or its own fault)


def outcome(r):
    if r.status == 401:
        return CHALLENGED
    if r.status == 400 and r.fault_codes()[:2] == ['Sender', 'NotAuthorized']:
        return NOT_AUTHORIZED
    return PASSED


class Client:
    def __init__(self, daemon):
        self.daemon = daemon

    def challenge(self, path):
        # An empty request, as curl's and others' first try, is answered with the challenge.
        r = self.daemon.post('', path=path)
        return r.header_values('WWW-Authenticate')

    def call(self, access, token=None, digest=None, algorithm='SHA-256'):
        """@token: a wsse:Security header; @digest: (user, password) for HTTP Digest."""
        path, body = OPERATION[access]
        headers = []
        if digest:
            challenges = [c for c in self.challenge(path) if 'algorithm=%s' % algorithm in c]
            headers.append(('Authorization', digest_authorization(challenges[0], digest[0], digest[1], uri=path)))
        return self.daemon.post(envelope(body, header=token or ''), path=path, headers=headers)


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    failed = []

    def expect(what, got, want):
        ok = got == want
        print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, '' if ok else ': %s, not %s' % (got, want)))
        if not ok:
            failed.append(what)

    # The users file is the secret, and without one the daemon stays on this machine.
    with tempfile.TemporaryDirectory() as tmp:
        shared = os.path.join(tmp, 'users')
        with open(shared, 'w') as f:
            f.write('Administrator admin %s\n' % PASSWORD['admin'])
        os.chmod(shared, 0o640)
        for what, argv, message in [
                ('a users file that group may read', ['--users-file', shared], 'chmod 600'),
                ('a users file that is not there', ['--users-file', os.path.join(tmp, 'none')], 'No such file'),
                ('a non-loopback address without a users file', ['--listen-address', '192.0.2.1'], 'loopback')]:
            r = subprocess.run([sys.argv[1], '--port', '0'] + argv, capture_output=True, text=True, timeout=20)
            expect('refused at start: %s' % what, (r.returncode, message in r.stderr,
                                                    PASSWORD['admin'] in r.stderr), (78, True, False))

    with DaemonAlone(sys.argv[1], users=USERS, extra=['--verbose']) as daemon:
        c = Client(daemon)

        r = daemon.post(envelope(OPERATION['READ_SYSTEM'][1]))
        challenges = r.header_values('WWW-Authenticate')
        expect('no credentials: 401', r.status, 401)
        expect('no credentials: Digest challenges SHA-256 and MD5',
               [re.search(r'algorithm=([\w-]+)', v).group(1) for v in challenges], ['SHA-256', 'MD5'])
        expect('no credentials: no Basic challenge', any(v.startswith('Basic') for v in challenges), False)

        r = daemon.send(b'GET /onvif/device_service HTTP/1.1\r\nHost: camera\r\nContent-Length: 0\r\n\r\n')
        expect('GET with users: 405, not a challenge', r.status, 405)
        r = daemon.post('')
        expect('an empty POST: 401 with the challenges', (r.status, len(r.header_values('WWW-Authenticate'))),
               (401, 2))

        admin = ('admin', PASSWORD['admin'])
        rows = [
            ('right UsernameToken', dict(token=username_token(*admin)), PASSED),
            ('wrong UsernameToken', dict(token=username_token('admin', 'not-the-password')), NOT_AUTHORIZED),
            ('unknown user\'s UsernameToken', dict(token=username_token('nobody', 'x')), NOT_AUTHORIZED),
            ('PasswordText with the right password', dict(token=username_token(*admin, text=True)), NOT_AUTHORIZED),
            ('PasswordDigest without Nonce', dict(token=username_token(*admin, with_nonce=False)), NOT_AUTHORIZED),
            ('PasswordDigest without Created', dict(token=username_token(*admin, with_created=False)),
             NOT_AUTHORIZED),
            ('Created outside the clock window (-10 min)',
             dict(token=username_token(*admin, created=now() - datetime.timedelta(minutes=10))), NOT_AUTHORIZED),
            ('Created outside the clock window (+10 min)',
             dict(token=username_token(*admin, created=now() + datetime.timedelta(minutes=10))), NOT_AUTHORIZED),
            ('UsernameToken without mustUnderstand', dict(token=username_token(*admin, must_understand=False)),
             PASSED),
            ('right Digest, SHA-256', dict(digest=admin), PASSED),
            ('right Digest, MD5', dict(digest=admin, algorithm='MD5'), PASSED),
            ('wrong Digest', dict(digest=('admin', 'not-the-password')), CHALLENGED),
            ('Digest of an unknown user', dict(digest=('nobody', 'x')), CHALLENGED),
            # Both levels: HTTP first, then WS; the less privileged user's level applies.
            ('both levels right, both Administrator', dict(digest=admin, token=username_token(*admin)), PASSED),
            ('both levels, wrong Digest and right token', dict(digest=('admin', 'no'), token=username_token(*admin)),
             CHALLENGED),
            ('both levels, right Digest and wrong token',
             dict(digest=admin, token=username_token('admin', 'no')), NOT_AUTHORIZED),
        ]
        for what, kwargs, want in rows:
            expect(what + ' (READ_SYSTEM)', outcome(c.call('READ_SYSTEM', **kwargs)), want)

        # A token passes again only from the same client within two seconds of its first use (as
        # clients that make one token a second send it); its Nonce has one spelling.
        token = username_token(*admin)
        nonce = re.search(r'<wsse:Nonce [^>]*>([^<]*)<', token).group(1)
        alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
        unused = alphabet[alphabet.index(nonce[-3]) ^ 1]  # 16 bytes: 4 unused bits before "=="
        path, body = OPERATION['READ_SYSTEM']
        expect('a token: first use', outcome(c.call('READ_SYSTEM', token=token)), PASSED)
        expect('a token: again at once from the same client', outcome(c.call('READ_SYSTEM', token=token)), PASSED)
        expect('a token: again from another client', outcome(daemon.post(envelope(body, token), source='127.0.0.2')),
               NOT_AUTHORIZED)
        for what, spelling in [('a space', nonce[:8] + ' ' + nonce[8:]), ('a newline', nonce[:8] + '\n' + nonce[8:]),
                               ('a tab', nonce[:8] + '\t' + nonce[8:]),
                               ('other unused bits', nonce[:-3] + unused + '==')]:
            expect('a token: its Nonce with %s' % what,
                   outcome(c.call('READ_SYSTEM', token=token.replace(nonce, spelling))), NOT_AUTHORIZED)
        time.sleep(2.2)
        expect('a token: again from the same client two seconds later', outcome(c.call('READ_SYSTEM', token=token)),
               NOT_AUTHORIZED)

        viewer = ('viewer', PASSWORD['viewer'])
        expect('too low a level by UsernameToken: HTTP 400 NotAuthorized',
               outcome(c.call('READ_SYSTEM_SECRET', token=username_token(*viewer))), NOT_AUTHORIZED)
        expect('too low a level by Digest: HTTP 400 NotAuthorized',
               outcome(c.call('READ_SYSTEM_SECRET', digest=viewer)), NOT_AUTHORIZED)
        expect('both levels, Administrator by Digest and User by token: User applies',
               outcome(c.call('READ_SYSTEM_SECRET', digest=admin, token=username_token(*viewer))), NOT_AUTHORIZED)
        expect('both levels, User by Digest and Administrator by token: User applies',
               outcome(c.call('READ_SYSTEM_SECRET', digest=viewer, token=username_token(*admin))), NOT_AUTHORIZED)
        for what, kwargs in [('wrong token', dict(token=username_token('admin', 'no'))),
                             ('PasswordText', dict(token=username_token(*admin, text=True))),
                             ('wrong Digest', dict(digest=('admin', 'no')))]:
            expect('PRE_AUTH answered with a %s' % what, c.call('PRE_AUTH', **kwargs).status, 200)

        # Each access class against each level, by UsernameToken and by Digest.
        for access, _, _ in OPERATIONS:
            for level, name, password in USERS + [('Anonymous', None, None)]:
                want = PASSED if level in POLICY[access] else (NOT_AUTHORIZED if name else CHALLENGED)
                if name:
                    expect('%s as %s by UsernameToken' % (access, level),
                           outcome(c.call(access, token=username_token(name, password))), want)
                    expect('%s as %s by Digest' % (access, level), outcome(c.call(access, digest=(name, password))),
                           want)
                else:
                    expect('%s as Anonymous' % access, outcome(c.call(access)), want)

        # The last Administrator stays one: neither deleted nor demoted.
        for what, body in [('DeleteUsers', '<tds:DeleteUsers><tds:Username>admin</tds:Username></tds:DeleteUsers>'),
                           ('SetUser to Operator', '<tds:SetUser><tds:User><tt:Username>admin</tt:Username>'
                            '<tt:Password>Other-Pass-9</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User>'
                            '</tds:SetUser>')]:
            r = daemon.post(envelope(body, header=username_token(*admin)))
            expect('the last Administrator is kept: %s' % what, r.fault_codes(), ['Sender', 'InvalidArgVal', 'FixedUser'])
        r = daemon.post(envelope('<tds:GetUsers/>', header=username_token(*admin)))
        expect('the last Administrator is kept: still there with its password', r.status, 200)

        r = daemon.post(envelope('<tds:GetServiceCapabilities/>'))
        security = re.search(r'<tds:Security ([^>]*)/?>', r.text)
        attributes = dict(re.findall(r'(\w+)="([^"]*)"', security.group(1))) if security else {}
        for key, value in [('UsernameToken', 'true'), ('HttpDigest', 'true'), ('HashingAlgorithms', 'MD5 SHA-256'),
                           ('DefaultAccessPolicy', 'true'), ('MaxUsers', '32')]:
            expect('SecurityCapabilities %s' % key, attributes.get(key), value)

        # The request log: what each of these requests must leave as its one line.
        viewer_digest = ('viewer', PASSWORD['viewer'])
        log_rows = [
            ('an answered request', dict(access='READ_SYSTEM', token=username_token(*admin)),
             r'GetDeviceInformation client=127\.0\.0\.1 user=admin status=200 time='),
            ('a Digest user refused by level', dict(access='READ_SYSTEM_SECRET', digest=viewer_digest),
             r'GetUsers client=127\.0\.0\.1 user=viewer status=400 fault=ter:NotAuthorized time='),
            ('no credentials', dict(access='READ_MEDIA'),
             r'GetProfiles client=127\.0\.0\.1 user=- status=401 fault=ter:NotAuthorized time='),
            ('a receiver fault', dict(access='UNRECOVERABLE', token=username_token(*admin)),
             r'SystemReboot client=\S+ user=admin status=500 fault=ter:\S+ time='),
            ('a user name with a line break, a space and a quote',
             dict(access='WRITE_SYSTEM', token=username_token('ev&#10;il "x', 'x')),
             r'SetScopes client=\S+ user=ev\\x0ail\\x20\\x22x status=400 fault=ter:NotAuthorized time='),
        ]
        for _, kwargs, _ in log_rows:
            c.call(kwargs.pop('access'), **kwargs)
        daemon.post(envelope('<tds:SetUser><tds:User><tt:Username>admin</tt:Username><tt:Password>Other-Pass-9'
                             '</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:SetUser>',
                             header=username_token(*admin)))
        log_rows.append(('a fault with a second subcode', None,
                         r'SetUser client=\S+ user=admin status=400 fault=ter:InvalidArgVal/ter:FixedUser time='))

        daemon.daemon.stop()
        log = daemon.daemon.stderr()
        for _, name, password in USERS:
            expect('%s\'s password is nowhere in the log' % name, password in log, False)
        lines = [line for line in log.split('\n') if line.startswith('ws-imaging-onvifd: request ')]
        line_form = re.compile(r'ws-imaging-onvifd: request [!-~]+ client=[!-~]+ user=[!-~]+ status=\d{3}'
                               r'( fault=[!-~]+)? time=\d+\.\d{3}ms$')
        expect('every request line has its fields and nothing else',
               [line for line in lines if not line_form.match(line)], [])
        for what, _, pattern in log_rows:
            expect('request log: %s' % what,
                   any(re.match('ws-imaging-onvifd: request ' + pattern, line) for line in lines), True)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
