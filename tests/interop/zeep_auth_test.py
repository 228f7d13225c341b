#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian's python3-zeep with credentials (WS-UsernameToken PasswordDigest, and HTTP Digest)
# against ws-imaging-onvifd with a users file: ONVIF's WSDLs loaded offline.
"""usage: zeep_auth_test.py WS_IMAGING_ONVIFD ONVIF_SPECS_DIR"""
import os
import sys

from wstest.world import DaemonAlone

try:
    import requests
    import zeep
    import zeep.transports
    from zeep.wsse.username import UsernameToken
except ImportError as e:
    print('skipped: python3-zeep is not installed (%s)' % e)
    sys.exit(77)

STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'onvifd', 'schema-stubs')
WEB_IMPORTS = {
    'https://www.w3.org/2005/05/xmlmime': 'xmlmime.xsd',
    'https://www.w3.org/2003/05/soap-envelope': 'soap-envelope.xsd',
    'http://docs.oasis-open.org/wsn/b-2.xsd': 'b-2.xsd',
    'https://www.w3.org/2004/08/xop/include': 'xop-include.xsd',
}
DEVICE = '{http://www.onvif.org/ver10/device/wsdl}DeviceBinding'
USERS = [('Administrator', 'admin', 'Admin-Pass-1'), ('User', 'viewer', 'Viewer-Pass-2')]


class OfflineTransport(zeep.transports.Transport):
    """onvif.xsd's web imports come from our stand-ins; nothing is fetched."""

    def load(self, url):
        if url in WEB_IMPORTS:
            with open(os.path.join(STUBS, WEB_IMPORTS[url]), 'rb') as f:
                return f.read()
        if url.startswith(('http://', 'https://')):
            raise RuntimeError('zeep wanted to fetch %s' % url)
        return super().load(url)


def device(onvif_specs, daemon, wsse=None, auth=None):
    session = requests.Session()
    session.auth = auth
    client = zeep.Client(os.path.join(onvif_specs, 'wsdl', 'ver10', 'device', 'wsdl', 'devicemgmt.wsdl'),
                         transport=OfflineTransport(session=session), wsse=wsse)
    return client.create_service(DEVICE, 'http://%s:%d/onvif/device_service' % (daemon.host, daemon.port))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, onvif_specs = sys.argv[1:]
    failed = []

    def expect(what, run, want_ok):
        try:
            run()
            got = True
            detail = ''
        except (zeep.exceptions.Fault, requests.HTTPError, zeep.exceptions.TransportError) as e:
            got = False
            detail = repr(e)[:200]
        ok = got == want_ok
        print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, '' if ok else ': ' + (detail or 'accepted')))
        if not ok:
            failed.append(what)

    with DaemonAlone(binary, users=USERS) as daemon:
        admin = device(onvif_specs, daemon, wsse=UsernameToken('admin', 'Admin-Pass-1', use_digest=True))
        expect('UsernameToken: GetDeviceInformation', admin.GetDeviceInformation, True)
        expect('UsernameToken: GetUsers lists both users',
               lambda: sorted(u.Username for u in admin.GetUsers()) == ['admin', 'viewer'] or 1 / 0, True)
        expect('UsernameToken: CreateUsers, then SetUser, then DeleteUsers',
               lambda: (admin.CreateUsers(User=[{'Username': 'zeep', 'Password': 'Zeep-Pass-3',
                                                 'UserLevel': 'Operator'}]),
                        admin.SetUser(User=[{'Username': 'zeep', 'Password': 'Zeep-Pass-4', 'UserLevel': 'User'}]),
                        admin.DeleteUsers(Username=['zeep'])), True)
        wrong = device(onvif_specs, daemon, wsse=UsernameToken('admin', 'wrong', use_digest=True))
        expect('UsernameToken with a wrong password is refused', wrong.GetDeviceInformation, False)
        viewer = device(onvif_specs, daemon, wsse=UsernameToken('viewer', 'Viewer-Pass-2', use_digest=True))
        expect('a User may not call GetUsers', viewer.GetUsers, False)
        text = device(onvif_specs, daemon, wsse=UsernameToken('admin', 'Admin-Pass-1'))
        expect('a PasswordText token is refused', text.GetDeviceInformation, False)
        digest = device(onvif_specs, daemon, auth=requests.auth.HTTPDigestAuth('admin', 'Admin-Pass-1'))
        expect('HTTP Digest: GetDeviceInformation', digest.GetDeviceInformation, True)
        wrong_digest = device(onvif_specs, daemon, auth=requests.auth.HTTPDigestAuth('admin', 'wrong'))
        expect('HTTP Digest with a wrong password is refused', wrong_digest.GetDeviceInformation, False)
        anonymous = device(onvif_specs, daemon)
        expect('no credentials: GetSystemDateAndTime is answered', anonymous.GetSystemDateAndTime, True)
        expect('no credentials: GetDeviceInformation is refused', anonymous.GetDeviceInformation, False)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
