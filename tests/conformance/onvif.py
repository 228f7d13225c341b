# SPDX-License-Identifier: LGPL-2.1-or-later
# A small ONVIF client for the conformance runner: SOAP 1.2 over HTTP, built and read with ElementTree.
import http.client
import urllib.parse
import xml.etree.ElementTree as ET

from wstest import soap

NS = {
    'env': 'http://www.w3.org/2003/05/soap-envelope',
    'tds': 'http://www.onvif.org/ver10/device/wsdl',
    'trt': 'http://www.onvif.org/ver10/media/wsdl',
    'tr2': 'http://www.onvif.org/ver20/media/wsdl',
    'timg': 'http://www.onvif.org/ver20/imaging/wsdl',
    'tt': 'http://www.onvif.org/ver10/schema',
    'tmd': 'http://www.onvif.org/ver10/deviceIO/wsdl',
    'tev': 'http://www.onvif.org/ver10/events/wsdl',
    'wsnt': 'http://docs.oasis-open.org/wsn/b-2',
    'wstop': 'http://docs.oasis-open.org/wsn/t-1',
    'wsa': 'http://www.w3.org/2005/08/addressing',
    'ter': 'http://www.onvif.org/ver10/error',
    'xml': 'http://www.w3.org/XML/1998/namespace',
}
for _prefix, _uri in NS.items():
    if _prefix != 'xml':
        ET.register_namespace(_prefix, _uri)

ENV = '{%s}' % NS['env']
SOAP_CODES = {'VersionMismatch', 'MustUnderstand', 'DataEncodingUnknown', 'Sender', 'Receiver'}

# How long one exchange may take before the case fails.
TIMEOUT_S = 10


def username_token(user, password):
    """A wsse:Security header with a fresh PasswordDigest UsernameToken, as ONVIF clients send it."""
    holder = ET.fromstring('<s:Header xmlns:s="%s">%s</s:Header>' % (NS['env'], soap.username_token(user, password)))
    return holder[0]


class CaseFailed(Exception):
    """A pass criterion of the running case did not hold."""


class NotApplicable(Exception):
    """The DUT lacks the feature that the case's pre-requisite names."""


def q(name):
    """'tt:Brightness' as ElementTree's '{uri}Brightness'."""
    prefix, local = name.split(':')
    return '{%s}%s' % (NS[prefix], local)


def el(name, *children, text=None, **attrs):
    """A new element @name ('prefix:Local') holding @children, @text and attributes @attrs."""
    e = ET.Element(q(name), {k: v for k, v in attrs.items()})
    if text is not None:
        e.text = text
    for c in children:
        if c is not None:
            e.append(c)
    return e


def path(root, dotted):
    """The first element below @root along 'tt:Exposure/tt:MinGain', or None."""
    if root is None:
        return None
    return root.find(dotted, NS)


def text(root, dotted, default=None):
    e = path(root, dotted)
    return e.text.strip() if e is not None and e.text is not None else default


def number(root, dotted):
    t = text(root, dotted)
    return float(t) if t is not None else None


class Scopes(dict):
    """The namespace prefixes in scope at each element of a parsed answer (fault codes are
    QNames in element text, and ElementTree drops the declarations)."""

    def qname(self, element):
        """@element's text, a QName such as 'ter:InvalidArgVal', as '{uri}local'; a prefix
        that is not declared comes back as written."""
        if element is None or element.text is None:
            return None
        value = element.text.strip()
        prefix, _, local = value.rpartition(':')
        uri = self.get(element, {}).get(prefix)
        return '{%s}%s' % (uri, local) if uri is not None else value


class Fault:
    """A SOAP 1.2 fault: its codes from top to bottom as '{uri}local' and its reasons."""

    def __init__(self, status, element, scopes):
        self.status = status
        self.element = element
        self.codes = []
        self.reasons = []
        self.problems = check_fault_element(status, element, scopes)
        code = element.find('env:Code', NS)
        while code is not None:
            self.codes.append(scopes.qname(code.find('env:Value', NS)))
            code = code.find('env:Subcode', NS)
        for t in element.findall('env:Reason/env:Text', NS):
            self.reasons.append(t.text or '')

    def short(self):
        return '/'.join(short_qname(c) for c in self.codes)

    def matches(self, expected):
        """Whether the fault's codes start with @expected ('env:Sender', 'ter:InvalidArgVal', ...)."""
        return self.codes[:len(expected)] == [q(e) for e in expected]


def short_qname(value):
    if value is None:
        return '?'
    for prefix, uri in NS.items():
        if value.startswith('{%s}' % uri):
            return prefix + ':' + value[len(uri) + 2:]
    return value


def check_fault_element(status, fault, scopes):
    """Why @fault (env:Fault) is not a SOAP 1.2 fault as SOAP 1.2 Part 1 section 5.4 and its
    HTTP binding define it: a list of reasons, empty when it is one."""
    problems = []
    children = [c.tag for c in fault]
    order = [ENV + n for n in ('Code', 'Reason', 'Node', 'Role', 'Detail')]
    if children[:2] != order[:2]:
        problems.append('env:Fault does not start with env:Code and env:Reason')
    if any(c not in order for c in children) or [c for c in order if c in children] != children:
        problems.append('env:Fault has unexpected or misordered children: %s' % ', '.join(children))
    code = fault.find('env:Code', NS)
    top = None
    if code is not None:
        top = scopes.qname(code.find('env:Value', NS))
        if top is None or not top.startswith(ENV) or top[len(ENV):] not in SOAP_CODES:
            problems.append('env:Code/env:Value is not one of SOAP 1.2\'s fault codes: %s' % short_qname(top))
        sub = code.find('env:Subcode', NS)
        while sub is not None:
            v = sub.find('env:Value', NS)
            if v is None or not (v.text or '').strip():
                problems.append('an env:Subcode without env:Value')
                break
            if not scopes.qname(v).startswith('{'):
                problems.append('the subcode %s has an undeclared prefix' % v.text.strip())
            sub = sub.find('env:Subcode', NS)
    texts = fault.findall('env:Reason/env:Text', NS)
    if not texts:
        problems.append('env:Reason has no env:Text')
    for t in texts:
        if t.get(q('xml:lang')) is None:
            problems.append('env:Reason/env:Text has no xml:lang')
    # SOAP 1.2's HTTP binding: env:Sender is 400, every other fault 500.
    want = 400 if top == ENV + 'Sender' else 500
    if status != want:
        problems.append('HTTP status %d for a %s fault (SOAP 1.2 over HTTP wants %d)' % (status, short_qname(top), want))
    return problems


class Answer:
    """One exchange: the HTTP status, the parsed envelope and its body's first element."""

    def __init__(self, status, data, operation):
        self.status = status
        self.operation = operation
        self.raw = data
        self.root = None
        self.body = None
        self.fault = None
        self.error = None
        self.scopes = Scopes()
        try:
            self.root, scopes = _parse_with_scopes(data)
            self.scopes = scopes
        except ET.ParseError as e:
            self.error = 'not well-formed XML: %s' % e
            return
        if self.root.tag != ENV + 'Envelope':
            self.error = 'the answer is not a SOAP 1.2 envelope: %s' % self.root.tag
            return
        body = self.root.find('env:Body', NS)
        if body is None or len(body) == 0:
            self.error = 'the SOAP envelope has an empty or no env:Body'
            return
        self.body = body[0]
        if self.body.tag == ENV + 'Fault':
            self.fault = Fault(status, self.body, scopes)


def _parse_with_scopes(data):
    """Parses @data into its root element and the Scopes of every element."""
    parser = ET.XMLPullParser(events=('start-ns', 'start', 'end'))
    parser.feed(data)
    stack = [{}]
    pending = {}
    root = None
    scopes = Scopes()
    for event, item in parser.read_events():
        if event == 'start-ns':
            pending[item[0]] = item[1]
        elif event == 'start':
            scope = dict(stack[-1])
            scope.update(pending)
            pending = {}
            scopes[item] = scope
            stack.append(scope)
            if root is None:
                root = item
        else:
            stack.pop()
    parser.close()
    return root, scopes


class Client:
    """Sends requests to the services' addresses; @schemas checks every answer's body."""

    def __init__(self, device_url, schemas, log, credentials=None):
        self.device_url = device_url
        self.schemas = schemas
        self.log = log
        self.addresses = {'tds': device_url}
        # (user, password): every request then carries a UsernameToken.
        self.credentials = credentials
        # The last exchange's Answer (its header and the prefixes in scope).
        self.last = None

    def call(self, service, request, schema_valid=True, headers=()):
        """Sends @request (an element) to @service ('tds', 'trt', 'timg'), with the header
        blocks @headers (elements, e.g. WS-Addressing's); returns the Answer.

        A request is checked against the schema first unless @schema_valid is false (a case
        that sends a deliberately invalid message): an invalid one is the runner's own fault."""
        if schema_valid:
            problem = self.schemas.errors(request)
            if problem:
                raise RuntimeError('the runner built an invalid %s: %s' % (request.tag, problem))
        url = self.addresses.get(service)
        if url is None:
            raise CaseFailed('the DUT gave no address for the %s service' % service)
        header = el('env:Header')
        if self.credentials:
            header.append(username_token(*self.credentials))
        for h in headers:
            header.append(h)
        envelope = el('env:Envelope', header, el('env:Body', request))
        data = ET.tostring(envelope, encoding='utf-8', xml_declaration=True)
        parts = urllib.parse.urlsplit(url)
        conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=TIMEOUT_S)
        operation = request.tag.split('}')[1]
        try:
            conn.request('POST', parts.path or '/', body=data, headers={
                'Content-Type': 'application/soap+xml; charset=utf-8; action="%s/%s"' % (
                    request.tag[1:].split('}')[0], operation)})
            response = conn.getresponse()
            answer = Answer(response.status, response.read(), operation)
        except (OSError, http.client.HTTPException) as e:
            raise CaseFailed('%s: no answer from %s: %s' % (operation, url, e))
        finally:
            conn.close()
        self.log.append((operation, data, answer.status, answer.raw))
        self.last = answer
        return answer

    def response(self, service, request, headers=(), schema_valid=True):
        """Sends @request and returns the body of its valid response; fails the case otherwise."""
        answer = self.call(service, request, schema_valid, headers=headers)
        operation = answer.operation
        if answer.error:
            raise CaseFailed('%s: %s' % (operation, answer.error))
        if answer.fault is not None:
            raise CaseFailed('the DUT did not send %sResponse: fault %s (%s)' % (
                operation, answer.fault.short(), '; '.join(answer.fault.reasons)))
        want = request.tag + 'Response'
        if answer.body.tag != want:
            raise CaseFailed('%s: the body holds %s instead of %sResponse' % (
                operation, answer.body.tag, operation))
        if answer.status != 200:
            raise CaseFailed('%sResponse came with HTTP status %d' % (operation, answer.status))
        problem = self.schemas.errors(answer.body)
        if problem:
            raise CaseFailed('the DUT did not send a valid %sResponse: %s' % (operation, problem))
        return answer.body

    def fault(self, service, request, expected, warnings, any_fault_ok=True, schema_valid=True):
        """Sends @request, which must earn a valid SOAP 1.2 fault; @expected codes are preferred.

        With @any_fault_ok (ONVIF's "other faults than specified are acceptable") another
        fault is a warning, otherwise a failure. Returns the Fault."""
        answer = self.call(service, request, schema_valid)
        operation = answer.operation
        if answer.error:
            raise CaseFailed('%s: %s' % (operation, answer.error))
        if answer.fault is None:
            raise CaseFailed('the DUT did not send a SOAP 1.2 fault for %s: it sent %s' % (
                operation, answer.body.tag.split('}')[1]))
        f = answer.fault
        if f.problems:
            raise CaseFailed('the DUT sent an invalid SOAP 1.2 fault for %s: %s' % (operation, '; '.join(f.problems)))
        if expected and not f.matches(expected):
            message = '%s: fault %s, expected %s' % (operation, f.short(), '/'.join(expected))
            if not any_fault_ok:
                raise CaseFailed('the DUT sent an incorrect SOAP 1.2 fault: ' + message)
            warnings.append(message)
        return f
