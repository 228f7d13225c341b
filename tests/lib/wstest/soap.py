# SPDX-License-Identifier: LGPL-2.1-or-later
# SOAP 1.2 envelopes, WS-Security UsernameTokens, HTTP Digest answers and raw HTTP for the
# tests that speak to ws-imaging-onvifd.
import base64
import datetime
import hashlib
import os
import re
import socket

SOAP12 = 'http://www.w3.org/2003/05/soap-envelope'
WSSE = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd'
WSU = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd'
TOKEN_PROFILE = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0'
NAMESPACES = ('xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
              'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
              'xmlns:tr2="http://www.onvif.org/ver20/media/wsdl" '
              'xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl" '
              'xmlns:tt="http://www.onvif.org/ver10/schema"')


def envelope(body, header='', ns=SOAP12):
    head = '<s:Header>%s</s:Header>' % header if header else ''
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="%s" %s>%s<s:Body>%s</s:Body>'
            '</s:Envelope>' % (ns, NAMESPACES, head, body))


def username_token(user, password, created=None, nonce=None, text=False, with_nonce=True,
                   with_created=True, must_understand=True):
    """A wsse:Security header with a UsernameToken, PasswordDigest unless @text; @created a
    datetime or its text (default now), @must_understand the attribute's value when a string
    ("1" when True, none when False)."""
    nonce = nonce if nonce is not None else os.urandom(16)
    if created is None:
        created = datetime.datetime.now(datetime.timezone.utc)
    created_text = created if isinstance(created, str) else created.strftime('%Y-%m-%dT%H:%M:%SZ')
    digest = base64.b64encode(hashlib.sha1(nonce + created_text.encode() + password.encode()).digest()).decode()
    kind = 'PasswordText' if text else 'PasswordDigest'
    parts = ['<wsse:Username>%s</wsse:Username>' % user,
             '<wsse:Password Type="%s#%s">%s</wsse:Password>' % (TOKEN_PROFILE, kind, password if text else digest)]
    if with_nonce:
        parts.append('<wsse:Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/'
                     'oasis-200401-wss-soap-message-security-1.0#Base64Binary">%s</wsse:Nonce>'
                     % base64.b64encode(nonce).decode())
    if with_created:
        parts.append('<wsu:Created>%s</wsu:Created>' % created_text)
    if isinstance(must_understand, str):
        mu = ' s:mustUnderstand="%s"' % must_understand
    else:
        mu = ' s:mustUnderstand="1"' if must_understand else ''
    return ('<wsse:Security xmlns:wsse="%s" xmlns:wsu="%s"%s><wsse:UsernameToken>%s</wsse:UsernameToken>'
            '</wsse:Security>' % (WSSE, WSU, mu, ''.join(parts)))


class Response:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b'\r\n\r\n')
        lines = head.decode('latin-1').split('\r\n')
        m = re.match(r'HTTP/1\.[01] (\d{3})', lines[0]) if lines and lines[0] else None
        self.status = int(m.group(1)) if m else None
        self.headers = [tuple(x.strip() for x in line.split(':', 1)) for line in lines[1:] if ':' in line]
        self.text = self.body.decode('utf-8', 'replace')

    def header_values(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def fault_codes(self):
        """The fault's Code Value and its Subcode Values, outermost first, without prefixes."""
        return [v.split(':')[-1] for v in re.findall(r'<[\w-]+:Value>([^<]*)</[\w-]+:Value>', self.text)]


def read_response(sock):
    """Everything @sock gives until the daemon closes it, as a Response."""
    out = b''
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return Response(out)
        out += chunk


class Client:
    """Raw HTTP to a daemon at (host, port); the daemon closes after each request here."""

    def __init__(self, host, port):
        self.host, self.port = host, port

    def send(self, data, half_close=True, timeout=20, source=None):
        """Raw bytes in, the whole answer out (the daemon closes after each request); from the
        local address @source when given, as another client would send them."""
        with socket.create_connection((self.host, self.port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            return read_response(s)

    def post(self, body, path='/onvif/device_service', content_type='application/soap+xml; charset=utf-8',
             method='POST', headers=(), source=None):
        data = body.encode() if isinstance(body, str) else body
        head = ['%s %s HTTP/1.1' % (method, path), 'Host: %s:%d' % (self.host, self.port),
                'Content-Length: %d' % len(data), 'Connection: close']
        if content_type:
            head.append('Content-Type: ' + content_type)
        head += ['%s: %s' % h for h in headers]
        return self.send(('\r\n'.join(head) + '\r\n\r\n').encode() + data, source=source)


def digest_authorization(challenge, user, password, method='POST', uri='/onvif/device_service', nc=1):
    """The Authorization header answering one WWW-Authenticate Digest value (RFC 7616)."""
    fields = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]+))', challenge)}
    algorithm = fields.get('algorithm', 'MD5')
    h = (lambda s: hashlib.sha256(s.encode()).hexdigest()) if algorithm == 'SHA-256' else \
        (lambda s: hashlib.md5(s.encode()).hexdigest())
    cnonce = os.urandom(8).hex()
    ncs = '%08x' % nc
    ha1 = h('%s:%s:%s' % (user, fields['realm'], password))
    ha2 = h('%s:%s' % (method, uri))
    response = h('%s:%s:%s:%s:auth:%s' % (ha1, fields['nonce'], ncs, cnonce, ha2))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=%s, qop=auth, nc=%s, '
            'cnonce="%s", response="%s"' % (user, fields['realm'], fields['nonce'], uri, algorithm, ncs,
                                            cnonce, response))
