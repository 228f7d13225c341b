#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Base Device Test Specification's security cases (SECURITY-1-1-1, -1-1-2) and user
# management cases (DEVICE-4-1-1 to -4-1-9), against the daemon with a users file.
"""usage: security_cases.py WS_IMAGING_ONVIFD [CASE-ID ...]"""
import sys
import xml.etree.ElementTree as ET

from wstest.world import DaemonAlone
from wstest.soap import digest_authorization, envelope, username_token

NS = {'s': 'http://www.w3.org/2003/05/soap-envelope', 'tds': 'http://www.onvif.org/ver10/device/wsdl',
      'tt': 'http://www.onvif.org/ver10/schema'}
ADMIN = ('admin', 'Admin-Pass-1')
CASES = []


class Failure(Exception):
    pass


def case(case_id, title):
    def register(f):
        CASES.append((case_id, title, f))
        return f
    return register


class Dut:
    def __init__(self, daemon):
        self.daemon = daemon

    def call(self, body, token=True):
        r = self.daemon.post(envelope(body, header=username_token(*ADMIN) if token else ''))
        return r

    def ok(self, body, what):
        r = self.call(body)
        if r.status != 200:
            raise Failure('%s: HTTP %s %s' % (what, r.status, r.fault_codes()))
        return ET.fromstring(r.body)

    def fault(self, body, codes, what):
        r = self.call(body)
        if r.fault_codes()[:len(codes)] != codes:
            raise Failure('%s: %s, not the fault %s' % (what, r.fault_codes() or 'HTTP %s' % r.status, codes))

    def users(self):
        root = self.ok('<tds:GetUsers/>', 'GetUsers')
        return [(u.findtext('tt:Username', namespaces=NS), u.findtext('tt:UserLevel', namespaces=NS))
                for u in root.iterfind('.//tds:GetUsersResponse/tds:User', NS)]

    def expect_users(self, want, what):
        """The users other than the test's own administrator, in any order."""
        got = sorted(u for u in self.users() if u[0] != ADMIN[0])
        if got != sorted(want):
            raise Failure('%s: GetUsers lists %s, not %s' % (what, got, sorted(want)))


def users_xml(element, users):
    return ''.join('<tds:%s><tt:Username>%s</tt:Username><tt:Password>%s</tt:Password>'
                   '<tt:UserLevel>%s</tt:UserLevel></tds:%s>' % (element, n, p, lvl, element)
                   for n, p, lvl in users)


def create(dut, users, what='CreateUsers'):
    return dut.ok('<tds:CreateUsers>%s</tds:CreateUsers>' % users_xml('User', users), what)


def set_user(dut, users, what='SetUser'):
    return dut.ok('<tds:SetUser>%s</tds:SetUser>' % users_xml('User', users), what)


def delete(dut, names, what='DeleteUsers'):
    return dut.ok('<tds:DeleteUsers>%s</tds:DeleteUsers>' % ''.join('<tds:Username>%s</tds:Username>' % n
                                                                     for n in names), what)


@case('SECURITY-1-1-1', 'USER TOKEN PROFILE')
def user_token_profile(dut):
    for what, token in [('missing nonce', username_token(*ADMIN, with_nonce=False)),
                        ('missing timestamp', username_token(*ADMIN, with_created=False)),
                        ('incorrect password type', username_token(*ADMIN, text=True))]:
        r = dut.daemon.post(envelope('<tds:GetUsers/>', header=token))
        if r.status == 200:
            raise Failure('GetUsers with a UsernameToken with %s was accepted' % what)
    r = dut.daemon.post(envelope('<tds:GetUsers/>', header=username_token(*ADMIN)))
    if r.status != 200:
        raise Failure('GetUsers with a correct UsernameToken: HTTP %s %s' % (r.status, r.fault_codes()))


@case('SECURITY-1-1-2', 'DIGEST AUTHENTICATION')
def digest_authentication(dut):
    r = dut.daemon.post(envelope('<tds:GetUsers/>'))
    if r.status != 401:
        raise Failure('GetUsers without authentication: HTTP %s, not 401' % r.status)
    challenges = [c for c in r.header_values('WWW-Authenticate') if c.startswith('Digest ')]
    if not challenges or not all('realm=' in c and 'nonce=' in c for c in challenges):
        raise Failure('no valid WWW-Authenticate Digest header: %s' % r.header_values('WWW-Authenticate'))
    # Both challenges may share one nonce: each answer counts on.
    for nc, challenge in enumerate(challenges, 1):
        authorization = digest_authorization(challenge, *ADMIN, nc=nc)
        r = dut.daemon.post(envelope('<tds:GetUsers/>'), headers=[('Authorization', authorization)])
        if r.status != 200:
            raise Failure('GetUsers with HTTP Digest (%s): HTTP %s' % (challenge.split('algorithm=')[1][:7], r.status))


@case('DEVICE-4-1-1', 'SECURITY COMMAND GETUSERS')
def get_users(dut):
    for name, level in dut.users():
        if not name or level not in ('Administrator', 'Operator', 'User', 'Anonymous', 'Extended'):
            raise Failure('GetUsers lists (%r, %r)' % (name, level))


@case('DEVICE-4-1-3', 'SECURITY COMMAND CREATEUSERS ERROR CASE')
def create_users_error(dut):
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Operator')])
    dut.expect_users([('OnvifTest1', 'Operator')], 'after CreateUsers')
    clash = ['Sender', 'OperationProhibited', 'UsernameClash']
    dut.fault('<tds:CreateUsers>%s</tds:CreateUsers>' % users_xml('User', [('OnvifTest1', 'OnvifTest123', 'User')]),
              clash, 'CreateUsers of an existing user')
    dut.fault('<tds:CreateUsers>%s</tds:CreateUsers>' % users_xml(
        'User', [('OnvifTest4', 'OnvifTest123', 'Operator'), ('OnvifTest1', 'OnvifTest123', 'User')]),
        clash, 'CreateUsers of a new and an existing user')
    dut.expect_users([('OnvifTest1', 'Operator')], 'after the refused CreateUsers')
    delete(dut, ['OnvifTest1'])


@case('DEVICE-4-1-4', 'SECURITY COMMAND DELETEUSERS')
def delete_users(dut):
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Operator'), ('OnvifTest2', 'OnvifTest123', 'Operator'),
                 ('OnvifTest3', 'OnvifTest123', 'User')])
    dut.expect_users([('OnvifTest1', 'Operator'), ('OnvifTest2', 'Operator'), ('OnvifTest3', 'User')],
                     'after CreateUsers')
    delete(dut, ['OnvifTest1'])
    dut.expect_users([('OnvifTest2', 'Operator'), ('OnvifTest3', 'User')], 'after DeleteUsers OnvifTest1')
    delete(dut, ['OnvifTest2', 'OnvifTest3'])
    dut.expect_users([], 'after DeleteUsers OnvifTest2, OnvifTest3')


@case('DEVICE-4-1-5', 'SECURITY COMMAND DELETEUSERS ERROR CASE')
def delete_users_error(dut):
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Operator')])
    dut.fault('<tds:DeleteUsers><tds:Username>OnvifTest1</tds:Username><tds:Username>OnvifTest2</tds:Username>'
              '</tds:DeleteUsers>', ['Sender', 'InvalidArgVal', 'UsernameMissing'], 'DeleteUsers of a missing user')
    dut.expect_users([('OnvifTest1', 'Operator')], 'after the refused DeleteUsers')
    delete(dut, ['OnvifTest1'])
    dut.expect_users([], 'after DeleteUsers')


@case('DEVICE-4-1-6', 'SECURITY COMMAND DELETEUSERS DELETE ALL USERS')
def delete_all_users(dut):
    names = [n for n, _ in dut.users()]
    body = '<tds:DeleteUsers>%s</tds:DeleteUsers>' % ''.join('<tds:Username>%s</tds:Username>' % n for n in names)
    r = dut.call(body)
    # Either the users go or the device keeps a fixed one.
    if r.status != 200 and r.fault_codes()[:3] != ['Sender', 'InvalidArgVal', 'FixedUser']:
        raise Failure('DeleteUsers of every user: HTTP %s %s' % (r.status, r.fault_codes()))


@case('DEVICE-4-1-7', 'SECURITY COMMAND SETUSER')
def set_user_case(dut):
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Operator'), ('OnvifTest2', 'OnvifTest123', 'Operator')])
    dut.expect_users([('OnvifTest1', 'Operator'), ('OnvifTest2', 'Operator')], 'after CreateUsers')
    set_user(dut, [('OnvifTest1', 'OnvifTest321', 'Operator')])
    dut.expect_users([('OnvifTest1', 'Operator'), ('OnvifTest2', 'Operator')], 'after SetUser')
    # The procedure sets OnvifTest2 to Operator and then expects User; the level it sets is checked.
    set_user(dut, [('OnvifTest1', 'OnvifTest123', 'Operator'), ('OnvifTest2', 'OnvifTest321', 'Operator')])
    dut.expect_users([('OnvifTest1', 'Operator'), ('OnvifTest2', 'Operator')], 'after SetUser of both')
    # The new password is the one that authenticates.
    r = dut.daemon.post(envelope('<tds:GetDeviceInformation/>', header=username_token('OnvifTest2', 'OnvifTest321')))
    if r.status != 200:
        raise Failure('OnvifTest2 with its new password: HTTP %s' % r.status)
    delete(dut, ['OnvifTest1', 'OnvifTest2'])


@case('DEVICE-4-1-8', 'SECURITY COMMAND USER MANAGEMENT ERROR CASE')
def user_management_error(dut):
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Operator')])
    dut.expect_users([('OnvifTest1', 'Operator')], 'after CreateUsers')
    dut.fault('<tds:SetUser>%s</tds:SetUser>' % users_xml(
        'User', [('OnvifTest1', 'OnvifTest123', 'User'), ('OnvifTest5', 'OnvifTest123', 'User')]),
        ['Sender', 'InvalidArgVal', 'UsernameMissing'], 'SetUser of a missing user')
    dut.expect_users([('OnvifTest1', 'Operator')], 'after the refused SetUser')
    delete(dut, ['OnvifTest1'])
    dut.expect_users([], 'after DeleteUsers')


@case('DEVICE-4-1-9', 'SECURITY COMMAND CREATEUSERS')
def create_users(dut):
    dut.users()
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Operator')])
    dut.expect_users([('OnvifTest1', 'Operator')], 'after CreateUsers OnvifTest1')
    create(dut, [('OnvifTest2', 'OnvifTest123', 'User')])
    dut.expect_users([('OnvifTest1', 'Operator'), ('OnvifTest2', 'User')], 'after CreateUsers OnvifTest2')
    delete(dut, ['OnvifTest1', 'OnvifTest2'])
    create(dut, [('OnvifTest1', 'OnvifTest123', 'Administrator')])
    dut.expect_users([('OnvifTest1', 'Administrator')], 'after CreateUsers of an Administrator')
    delete(dut, ['OnvifTest1'])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    only = set(sys.argv[2:])
    failed = 0
    for case_id, title, run in CASES:
        if only and case_id not in only:
            continue
        # Each case on a fresh device whose only user is the test's administrator; the
        # destructive DELETE ALL USERS case cannot spoil the next one.
        with DaemonAlone(sys.argv[1], users=[('Administrator',) + ADMIN]) as daemon:
            try:
                run(Dut(daemon))
                print('PASS %s %s' % (case_id, title))
            except Failure as e:
                print('FAIL %s %s: %s' % (case_id, title, e))
                failed += 1
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
