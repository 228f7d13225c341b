#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Strict SOAP 1.2 over HTTP: one row for each refusal of the Core's generic faults table
# and of the HTTP layer, against the running daemon.
"""usage: strict_soap_test.py WS_IMAGING_ONVIFD"""
import sys

from wstest.world import DaemonAlone
from wstest.soap import envelope

SOAP11 = 'http://schemas.xmlsoap.org/soap/envelope/'
WSA = 'http://www.w3.org/2005/08/addressing'
LONG = 'A' * 100000


def raw_http(lines, body=b''):
    return ('\r\n'.join(lines) + '\r\n\r\n').encode() + body


# (what, how: a function of the daemon giving the Response, HTTP status, fault codes or None)
ROWS = [
    ('an answer to a good request', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>')), 200, None),
    ('a SOAP 1.1 envelope', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>', ns=SOAP11),
                                             content_type='text/xml'), 500, ['VersionMismatch']),
    ('a root element that is no envelope',
     lambda d: d.post('<Envelope xmlns="urn:other"><Body/></Envelope>'), 500, ['VersionMismatch']),
    ('a body that is not XML', lambda d: d.post('hello, camera'), 400, ['Sender', 'WellFormed']),
    ('a closing tag that is not its element\'s (not well-formed XML)',
     lambda d: d.post(envelope('<tds:GetSystemDateAndTime></tds:GetDeviceInformation>')), 400,
     ['Sender', 'WellFormed']),
    ('an element the operation does not have',
     lambda d: d.post(envelope('<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability>'
                               '<tds:Colour/></tds:GetServices>')), 400, ['Sender', 'TagMismatch']),
    ('an argument in another namespace',
     lambda d: d.post(envelope('<tds:GetServices><tt:IncludeCapability>true</tt:IncludeCapability>'
                               '</tds:GetServices>')), 400, ['Sender', 'TagMismatch']),
    ('an unknown operation', lambda d: d.post(envelope('<tds:Frobnicate/>')), 400, ['Sender', 'UnknownAction']),
    ('an empty Body', lambda d: d.post(envelope('')), 400, ['Sender', 'UnknownAction']),
    ('an operation of another service than the path\'s',
     lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>'), path='/onvif/imaging_service'), 400,
     ['Sender', 'UnknownAction']),
    ('a missing argument', lambda d: d.post(envelope('<tds:SetHostname/>')), 400, ['Sender', 'InvalidArgs']),
    ('an argument of the wrong data type',
     lambda d: d.post(envelope('<tds:GetServices><tds:IncludeCapability>maybe</tds:IncludeCapability>'
                               '</tds:GetServices>')), 400, ['Sender', 'InvalidArgs']),
    ('an invalid argument value',
     lambda d: d.post(envelope('<trt:GetProfile><trt:ProfileToken>no-such-profile</trt:ProfileToken>'
                               '</trt:GetProfile>'), path='/onvif/media_service'), 400,
     ['Sender', 'InvalidArgVal', 'NoProfile']),
    ('a header that must be understood and is not',
     lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>',
                               header='<x:Billing xmlns:x="urn:example" s:mustUnderstand="true">1</x:Billing>')),
     500, ['MustUnderstand']),
    ('a header that need not be understood',
     lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>',
                               header='<x:Billing xmlns:x="urn:example">1</x:Billing>')), 200, None),
    ('wsse:Security with mustUnderstand, to a daemon without users',
     lambda d: d.post(envelope('<tds:GetDeviceInformation/>',
                               header='<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/'
                                      'oasis-200401-wss-wssecurity-secext-1.0.xsd" s:mustUnderstand="1">'
                                      '</wsse:Security>')), 200, None),
    ('WS-Addressing headers with mustUnderstand',
     lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>',
                               header='<a:Action xmlns:a="%s" s:mustUnderstand="1">'
                                      'http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime</a:Action>'
                                      '<a:MessageID xmlns:a="%s">urn:uuid:1</a:MessageID>'
                                      '<a:To xmlns:a="%s" s:mustUnderstand="1">http://camera/</a:To>'
                                      % (WSA, WSA, WSA))), 200, None),
    ('GET', lambda d: d.send(raw_http(['GET /onvif/device_service HTTP/1.1', 'Host: camera'])), 405, None),
    ('DELETE', lambda d: d.send(raw_http(['DELETE /onvif/device_service HTTP/1.1', 'Host: camera'])), 405, None),
    ('PUT', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>'), method='PUT'), 405, None),
    ('a JSON content type', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>'),
                                             content_type='application/json'), 415, None),
    ('no content type', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>'), content_type=None), 415, None),
    ('an unknown path', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>'), path='/onvif/ptz_service'),
     404, None),
    ('the root path', lambda d: d.post(envelope('<tds:GetSystemDateAndTime/>'), path='/'), 404, None),
    ('a request that is not HTTP', lambda d: d.send(b'hello, camera\r\n\r\n'), 400, None),
    # Debian's libonvif writes its first request this way; the operation names the service.
    ('a first line with no method and no path, then headers and a SOAP body',
     lambda d: d.send(raw_http(['http://camera/onvif/device_service', 'Content-Type: application/soap+xml',
                                'Content-Length: %d' % len(envelope('<tds:GetSystemDateAndTime/>'))],
                               envelope('<tds:GetSystemDateAndTime/>').encode())), 200, None),
    ('a request cut short inside its body',
     lambda d: d.send(raw_http(['POST /onvif/device_service HTTP/1.1', 'Host: camera',
                                'Content-Type: application/soap+xml', 'Content-Length: 500'],
                               envelope('<tds:GetSystemDateAndTime/>')[:120].encode())), 400, None),
    ('a request cut short inside its headers',
     lambda d: d.send(b'POST /onvif/device_service HTTP/1.1\r\nHost: camera\r\nContent-Ty'), 400, None),
    ('an empty request', lambda d: d.post(''), 400, ['Sender', 'WellFormed']),
]


def check(daemon, row):
    what, how, status, codes = row
    r = how(daemon)
    problems = []
    if r.status != status:
        problems.append('HTTP %s, not %d' % (r.status, status))
    if codes is not None and r.fault_codes()[:len(codes)] != codes:
        problems.append('fault codes %s, not %s' % (r.fault_codes(), codes))
    if status == 405 and r.header_values('Allow') != ['POST']:
        problems.append('Allow: %s' % r.header_values('Allow'))
    if status >= 400 and r.body and 'Envelope' in r.text and codes is None and 'Fault' not in r.text:
        problems.append('an envelope that is no fault')
    return problems


def check_long_input(daemon):
    """Fault texts quote at most a short prefix of what came in."""
    problems = []
    for what, body in [('a long unknown operation', envelope('<tds:%s/>' % LONG)),
                       ('a long unexpected element', envelope('<tds:GetServices><tds:%s/></tds:GetServices>' % LONG)),
                       ('a long header', envelope('<tds:GetSystemDateAndTime/>',
                                                  header='<x:%s xmlns:x="urn:x" s:mustUnderstand="1"/>' % LONG))]:
        r = daemon.post(body)
        if r.status not in (400, 500) or len(r.body) > 4096 or 'A' * 64 in r.text:
            problems.append('%s: HTTP %s, %d bytes of answer' % (what, r.status, len(r.body)))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    failed = 0
    with DaemonAlone(sys.argv[1]) as daemon:
        for row in ROWS:
            problems = check(daemon, row)
            print('%s %s%s' % ('ok  ' if not problems else 'FAIL', row[0], ': ' + '; '.join(problems) if problems else ''))
            failed += bool(problems)
        problems = check_long_input(daemon)
        print('%s fault texts quote a short prefix%s' % ('ok  ' if not problems else 'FAIL',
                                                         ': ' + '; '.join(problems) if problems else ''))
        failed += bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
