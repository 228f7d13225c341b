#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# WS-Discovery of ws-imaging-onvifd between two network namespaces of the test's own.
"""usage: discovery_test.py ONVIFD SIM BUS_CONFIG MODEL [LIBONVIF_DISCOVER]

Makes two network namespaces joined by a veth pair (the device at 192.0.2.1, the client at
192.0.2.2, a multicast route on each side), runs the system bus, the simulator and the daemon
in the device's namespace and, from the client's, the discovery cases of ONVIF's Base Device
Test Specification (DISCOVERY-1-1-2 to -1-1-6, -1-1-8 to -1-1-10) with a small SOAP-over-UDP
client, one PASS/FAIL line per case; with LIBONVIF_DISCOVER (libonvif_discover.cpp), Debian's
libonvif finds the camera by discovery and sets its brightness. The daemon serves the namespace's
address with a users file of the test's, as it serves any non-loopback address; the HTTP calls
carry a UsernameToken. Multicast never leaves the pair. The daemon has no
SystemReboot, so "reboot" is a stop by SIGTERM and a new start of the same configuration.
Skips (77) with the reason when not root, when iproute2 is missing or when namespaces cannot
be made here.
"""
import ctypes
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
import xml.etree.ElementTree as ET

from wstest.soap import username_token
from wstest.world import TIMEOUT_S, World

SKIP = 77
DUT_ADDR, CLIENT_ADDR = '192.0.2.1', '192.0.2.2'
PORT = 8080
# The daemon serves a non-loopback address only with its users file: the test's one user.
USER, PASSWORD = 'admin', 'discovery-test-password'
GROUP, WSD_PORT = '239.255.255.250', 3702
DISCOVERY_TIMEOUT = 5.0  # ONVIF's Base Device Test Specification, Annex A.7

NS = {
    'env': 'http://www.w3.org/2003/05/soap-envelope',
    'wsa': 'http://schemas.xmlsoap.org/ws/2004/08/addressing',
    'd': 'http://schemas.xmlsoap.org/ws/2005/04/discovery',
    'tds': 'http://www.onvif.org/ver10/device/wsdl',
    'dn': 'http://www.onvif.org/ver10/network/wsdl',
    'tt': 'http://www.onvif.org/ver10/schema',
}
DISCOVERY_URN = 'urn:schemas-xmlsoap-org:ws:2005:04:discovery'
RFC3986 = 'http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986'


def skip(reason):
    print('skipped: ' + reason)
    sys.exit(SKIP)


def ip(*args, check=True):
    return subprocess.run(['ip'] + list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)


def enter_netns(name):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open('/run/netns/' + name, os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), 'setns ' + name)
    finally:
        os.close(fd)


# ---- Messages ------------------------------------------------------------------------

def envelope(action, body, extra_header='', message_id=None):
    message_id = message_id or 'urn:uuid:' + str(uuid.uuid4())
    return message_id, (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<s:Envelope xmlns:s="%s" xmlns:a="%s" xmlns:d="%s" xmlns:dn="%s" xmlns:tds="%s">'
        '<s:Header><a:Action s:mustUnderstand="1">%s</a:Action><a:MessageID>%s</a:MessageID>'
        '<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>'
        '</a:ReplyTo><a:To s:mustUnderstand="1">%s</a:To>%s</s:Header><s:Body>%s</s:Body></s:Envelope>'
        % (NS['env'], NS['wsa'], NS['d'], NS['dn'], NS['tds'], action, message_id, DISCOVERY_URN, extra_header,
           body)).encode()


def probe(types=None, scopes=None, match_by=None):
    parts = ''
    if types is not None:
        parts += '<d:Types>%s</d:Types>' % types
    if scopes is not None:
        parts += '<d:Scopes%s>%s</d:Scopes>' % (' MatchBy="%s"' % match_by if match_by else '', scopes)
    return envelope(NS['d'] + '/Probe', '<d:Probe>%s</d:Probe>' % parts)


def resolve(epr):
    return envelope(NS['d'] + '/Resolve',
                    '<d:Resolve><a:EndpointReference><a:Address>%s</a:Address></a:EndpointReference></d:Resolve>'
                    % epr)




def parse(datagram):
    """The envelope, and the namespace declarations it makes (prefix to URI)."""
    text = datagram.decode('utf-8')
    prefixes = dict(re.findall(r'xmlns:([\w.-]+)="([^"]*)"', text))
    return ET.fromstring(text), prefixes


def types_of(element, prefixes):
    found = set()
    for q in (element.text or '').split():
        prefix, _, local = q.rpartition(':')
        found.add((prefixes.get(prefix), local))
    return found


DEVICE_TYPE = (NS['tds'], 'Device')
NVT_TYPE = (NS['dn'], 'NetworkVideoTransmitter')


class Udp:
    """The client's discovery socket: sends to the group or to the device, reads what comes back."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((CLIENT_ADDR, 0))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(CLIENT_ADDR))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)

    def ask(self, message, unicast=False, timeout=DISCOVERY_TIMEOUT):
        """Every answer within @timeout that relates to the message: (envelope, prefixes)."""
        message_id, data = message
        self.sock.sendto(data, (DUT_ADDR, WSD_PORT) if unicast else (GROUP, WSD_PORT))
        answers = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return answers
            self.sock.settimeout(left)
            try:
                datagram, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                return answers
            env, prefixes = parse(datagram)
            relates = env.find('env:Header/wsa:RelatesTo', NS)
            if relates is not None and relates.text.strip() == message_id:
                answers.append((env, prefixes))
                # One device: its one answer ends the wait, as a client would.
                return answers

    def close(self):
        self.sock.close()


class Announcements:
    """The group's traffic on the client's side of the link: Hello and Bye."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('', WSD_PORT))
        mreq = socket.inet_aton(GROUP) + socket.inet_aton(CLIENT_ADDR)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)

    def wait(self, kind, timeout):
        """The first message of @kind ('Hello', 'Bye') within @timeout, or None."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                datagram, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                return None
            env, prefixes = parse(datagram)
            if env.find('env:Body/d:' + kind, NS) is not None:
                return env, prefixes

    def drain(self):
        self.sock.setblocking(False)
        got = []
        try:
            while True:
                got.append(parse(self.sock.recv(65536)))
        except BlockingIOError:
            pass
        self.sock.setblocking(True)
        return got

    def close(self):
        self.sock.close()


def soap_call(body):
    data = ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="%s" xmlns:tds="%s"><s:Header>%s'
            '</s:Header><s:Body>%s</s:Body></s:Envelope>'
            % (NS['env'], NS['tds'], username_token(USER, PASSWORD), body)).encode()
    request = urllib.request.Request('http://%s:%d/onvif/device_service' % (DUT_ADDR, PORT), data=data,
                                     headers={'Content-Type': 'application/soap+xml; charset=utf-8'})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return ET.fromstring(answer.read())
    except urllib.error.HTTPError as error:
        return ET.fromstring(error.read())


# ---- Checks --------------------------------------------------------------------------

class Failed(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failed(what)


def check_match(match, prefixes, scopes=True, xaddr=None):
    """The elements every Hello, ProbeMatch and ResolveMatch must carry."""
    address = match.find('wsa:EndpointReference/wsa:Address', NS)
    expect(address is not None and re.fullmatch(r'urn:uuid:[0-9a-f-]{36}', address.text.strip()),
           'no urn:uuid EndpointReference')
    types = match.find('d:Types', NS)
    expect(types is not None, 'no Types')
    expect(DEVICE_TYPE in types_of(types, prefixes), 'Types lacks tds:Device in its namespace: %r' % types.text)
    if scopes:
        s = match.find('d:Scopes', NS)
        expect(s is not None and s.text, 'no Scopes')
        items = s.text.split()
        for kind in ('hardware', 'name'):
            expect(any(i.startswith('onvif://www.onvif.org/%s/' % kind) for i in items), 'no %s scope' % kind)
    xaddrs = match.find('d:XAddrs', NS)
    expect(xaddrs is not None and xaddrs.text, 'no XAddrs')
    if xaddr:
        expect(xaddrs.text.split() == [xaddr], 'XAddrs %r, not %r' % (xaddrs.text, xaddr))
    version = match.find('d:MetadataVersion', NS)
    expect(version is not None and version.text.strip().isdigit(), 'no MetadataVersion')
    return address.text.strip()


def check_probe_match(answers, xaddr, epr):
    expect(answers, 'no ProbeMatch within %g s' % DISCOVERY_TIMEOUT)
    env, prefixes = answers[0]
    action = env.find('env:Header/wsa:Action', NS)
    expect(action is not None and action.text.strip() == NS['d'] + '/ProbeMatches', 'wrong Action')
    matches = env.findall('env:Body/d:ProbeMatches/d:ProbeMatch', NS)
    expect(len(matches) == 1, '%d ProbeMatch elements' % len(matches))
    scopes = matches[0].find('d:Scopes', NS)
    expect(scopes is not None and scopes.get('MatchBy'), 'no scope matching rule (MatchBy)')
    expect(check_match(matches[0], prefixes, xaddr=xaddr) == epr, 'another EndpointReference than Hello\'s')


def expect_no_match(answers):
    expect(not any(e.find('env:Body/d:ProbeMatches', NS) is not None for e, _ in answers),
           'a ProbeMatch came to a Probe that matches nothing')


# ---- The device -----------------------------------------------------------------------

class Device:
    """The bus, the simulator and the daemon, in the device's namespace."""

    def __init__(self, onvifd, sim, bus_config, model, netns, state):
        self.onvifd, self.sim, self.bus_config, self.model = onvifd, sim, bus_config, model
        self.netns, self.state = netns, state
        # The users file beside the state file, readable by its owner only.
        self.users = os.path.join(os.path.dirname(state), 'users')
        fd = os.open(self.users, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            f.write('Administrator %s %s\n' % (USER, PASSWORD))
        self.daemon = None
        self.world = None

    def start_stack(self):
        self.world = World(bus_config=self.bus_config, prefix=['ip', 'netns', 'exec', self.netns])
        self.env = self.world.env
        self.world.start_simulator(self.sim, self.model)

    def start(self):
        # WS_DISCOVERY_WRAPPER runs the daemon under another program (valgrind, say).
        self.daemon = self.world.start_daemon(
            self.onvifd, '--listen-address', DUT_ADDR, '--port', str(PORT), '--users-file', self.users,
            '--discovery', '--discovery-state', self.state, '--model', 'WS-CAM 1',
            '--name', 'namespace camera', '--manufacturer', 'ws-imaging',
            wrapper=os.environ.get('WS_DISCOVERY_WRAPPER', '').split())
        return self.daemon.url

    def stop(self):
        """SIGTERM, as a service manager stops it; the exit status."""
        status = self.daemon.stop()
        if status != 0:
            sys.stderr.write(self.daemon.logs())
        self.daemon = None
        return status

    def close(self):
        if self.world:
            self.world.close()


# ---- The cases ------------------------------------------------------------------------

def run_cases(device, libonvif_client):
    results = []

    def case(name, fn):
        try:
            fn()
            results.append((name, None))
            print('PASS %s' % name, flush=True)
        except Failed as failure:
            results.append((name, str(failure)))
            print('FAIL %s: %s' % (name, failure), flush=True)

    heard = Announcements()
    udp = Udp()
    state = {}
    try:
        xaddr = device.start()
        hello = heard.wait('Hello', TIMEOUT_S)

        def hello_case():
            expect(hello is not None, 'no multicast Hello after the start')
            env, prefixes = hello
            state['epr'] = check_match(env.find('env:Body/d:Hello', NS), prefixes, xaddr=xaddr)
            to = env.find('env:Header/wsa:To', NS)
            expect(to is not None and to.text.strip() == DISCOVERY_URN, 'Hello is not addressed to %s' % DISCOVERY_URN)
        case('DISCOVERY-1-1-2', hello_case)
        epr = state.get('epr')

        def scope_list():
            answer = soap_call('<tds:GetScopes/>')
            items = [s.text for s in answer.iter('{%s}ScopeItem' % NS['tt'])]
            for kind in ('hardware', 'name'):
                expect(any(i.startswith('onvif://www.onvif.org/%s/' % kind) for i in items),
                       'GetScopes has no %s scope' % kind)
            return items

        def by_scopes(unicast):
            def run():
                for item in scope_list():
                    check_probe_match(udp.ask(probe('tds:Device', item), unicast), xaddr, epr)
                    # A prefix of a scope matches it, segment by segment.
                    check_probe_match(udp.ask(probe('dn:NetworkVideoTransmitter', item.rsplit('/', 1)[0]), unicast),
                                      xaddr, epr)
                check_probe_match(udp.ask(probe('tds:Device', ' '.join(scope_list()), RFC3986), unicast), xaddr, epr)
            return run

        def omitted(unicast):
            return lambda: check_probe_match(udp.ask(probe(), unicast), xaddr, epr)

        def invalid(unicast):
            def run():
                invalid_type = '<d:Probe><d:Types xmlns:i="http://www.onvif.org/ver10/device/wsdl/invalid">' \
                               'i:Device</d:Types><d:Scopes>onvif://www.onvif.org/name/invalid</d:Scopes></d:Probe>'
                answers = udp.ask(envelope(NS['d'] + '/Probe', invalid_type), unicast)
                # The right type with a scope the device does not have matches nothing either.
                answers += udp.ask(probe('tds:Device', 'onvif://www.onvif.org/hardware/none-such'), unicast, 2.0)
                expect_no_match(answers)
            return run

        case('DISCOVERY-1-1-3', by_scopes(False))
        case('DISCOVERY-1-1-4', omitted(False))
        case('DISCOVERY-1-1-5', invalid(False))

        def unicast_case():
            for name, fn in (('1-1-3', by_scopes(True)), ('1-1-4', omitted(True)), ('1-1-5', invalid(True))):
                try:
                    fn()
                except Failed as failure:
                    raise Failed('as %s: %s' % (name, failure))
        case('DISCOVERY-1-1-6', unicast_case)

        # The device's own loopback is not a served interface: a Probe that comes in there
        # (sent from inside the device's namespace) is not answered.
        def other_interface_case():
            listener = ('import socket, sys\n'
                        's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n'
                        's.sendto(sys.stdin.buffer.read(), ("127.0.0.1", %d))\n'
                        's.settimeout(%g)\n'
                        'try:\n    s.recvfrom(65536)\n    print("answered")\n'
                        'except socket.timeout:\n    print("silent")\n' % (WSD_PORT, DISCOVERY_TIMEOUT))
            done = subprocess.run(['ip', 'netns', 'exec', device.netns, sys.executable, '-c', listener],
                                  input=probe()[1], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
            expect(done.stdout.strip() == b'silent', 'a Probe on the loopback interface got %r' % done.stdout)
        case('OTHER-INTERFACE', other_interface_case)

        def resolve_case():
            answers = udp.ask(resolve(epr), unicast=False)
            expect(answers, 'no ResolveMatches')
            env, prefixes = answers[0]
            match = env.find('env:Body/d:ResolveMatches/d:ResolveMatch', NS)
            expect(match is not None, 'no ResolveMatch')
            expect(check_match(match, prefixes, xaddr=xaddr) == epr, 'another EndpointReference')
            expect(not udp.ask(resolve('urn:uuid:' + str(uuid.uuid4())), timeout=2.0),
                   'an answer to a Resolve for another endpoint')
        case('RESOLVE', resolve_case)

        def endpoint_reference_case():
            answer = soap_call('<tds:GetEndpointReference/>')
            guid = answer.find('.//{%s}GUID' % NS['tds'])
            expect(guid is not None and guid.text.strip() == epr,
                   'GetEndpointReference gives %r, not the endpoint reference of Hello' %
                   (guid.text if guid is not None else None))
        case('ENDPOINT-REFERENCE', endpoint_reference_case)

        def fault_case():
            answers = udp.ask(probe('tds:Device', 'onvif://www.onvif.org/name', 'http://www.onvif.org/invalid/rule'),
                              unicast=True)
            expect(answers, 'no SOAP 1.2 fault within %g s' % DISCOVERY_TIMEOUT)
            env, prefixes = answers[0]
            fault = env.find('env:Body/env:Fault', NS)
            expect(fault is not None, 'not a fault')
            code = fault.find('env:Code/env:Value', NS)
            expect(code is not None and code.text.strip().endswith(':Sender')
                   and prefixes.get(code.text.strip().split(':')[0]) == NS['env'], 'the code is not env:Sender')
            sub = fault.find('env:Code/env:Subcode/env:Value', NS)
            expect(sub is not None, 'no subcode')
            prefix, _, local = sub.text.strip().rpartition(':')
            expect(local == 'MatchingRuleNotSupported' and prefixes.get(prefix) == NS['d'],
                   'the subcode is %r, not d:MatchingRuleNotSupported' % sub.text)
            # To the group the same Probe gets no answer at all.
            expect_no_match(udp.ask(probe('tds:Device', 'onvif://www.onvif.org/name',
                                          'http://www.onvif.org/invalid/rule'), timeout=2.0))

        # Bye when the daemon stops (the test's reboot), the same endpoint after the new start.
        def bye_case():
            heard.drain()
            status = device.stop()
            bye = heard.wait('Bye', DISCOVERY_TIMEOUT)
            expect(status == 0, 'the daemon ended with %s on SIGTERM' % status)
            expect(bye is not None, 'no Bye on SIGTERM')
            env, _ = bye
            address = env.find('env:Body/d:Bye/wsa:EndpointReference/wsa:Address', NS)
            expect(address is not None and address.text.strip() == epr, 'Bye names another endpoint')
            device.start()
            again = heard.wait('Hello', TIMEOUT_S)
            expect(again is not None, 'no Hello after the new start')
            address = again[0].find('env:Body/d:Hello/wsa:EndpointReference/wsa:Address', NS)
            expect(address is not None and address.text.strip() == epr,
                   'the endpoint reference changed across the restart')
        case('DISCOVERY-1-1-8', bye_case)

        def mode(value=None):
            if value:
                answer = soap_call('<tds:SetDiscoveryMode><tds:DiscoveryMode>%s</tds:DiscoveryMode>'
                                   '</tds:SetDiscoveryMode>' % value)
                expect(answer.find('env:Body/tds:SetDiscoveryModeResponse', NS) is not None,
                       'no SetDiscoveryModeResponse for %s' % value)
                return value
            answer = soap_call('<tds:GetDiscoveryMode/>')
            found = answer.find('env:Body/tds:GetDiscoveryModeResponse/tds:DiscoveryMode', NS)
            expect(found is not None, 'no GetDiscoveryModeResponse')
            return found.text.strip()

        def mode_case():
            expect(mode() == 'Discoverable', 'GetDiscoveryMode is not Discoverable')
            mode('NonDiscoverable')
            expect(mode() == 'NonDiscoverable', 'GetDiscoveryMode is not NonDiscoverable after the set')
            expect_no_match(udp.ask(probe()))
            heard.drain()
            status = device.stop()
            expect(status == 0, 'the daemon ended with %s on SIGTERM' % status)
            device.start()
            # Step 13: neither Bye nor Hello across the restart while NonDiscoverable.
            time.sleep(DISCOVERY_TIMEOUT)
            sent = [e for e, _ in heard.drain()
                    if e.find('env:Body/d:Hello', NS) is not None or e.find('env:Body/d:Bye', NS) is not None]
            expect(not sent, 'a Hello or Bye while NonDiscoverable')
            expect(mode() == 'NonDiscoverable', 'the mode did not hold across the restart')
            mode('Discoverable')
            expect(heard.wait('Hello', DISCOVERY_TIMEOUT) is not None, 'no Hello on becoming Discoverable')
            check_probe_match(udp.ask(probe()), xaddr, epr)
        case('DISCOVERY-1-1-9', mode_case)
        case('DISCOVERY-1-1-10', fault_case)

        def capabilities_case():
            answer = soap_call('<tds:GetCapabilities><tds:Category>Device</tds:Category></tds:GetCapabilities>')
            system = answer.find('.//tt:Device/tt:System', NS)
            expect(system is not None, 'no System capabilities')
            for flag in ('DiscoveryResolve', 'DiscoveryBye'):
                node = system.find('tt:' + flag, NS)
                expect(node is not None and node.text.strip() == 'true', '%s is not true' % flag)
        case('CAPABILITIES-DISCOVERY', capabilities_case)

        if libonvif_client:
            def libonvif_case():
                # libonvif leaks its libxml2 documents: under AddressSanitizer that is its
                # leak, not the daemon's, and must not fail the client.
                asan = ':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'), 'detect_leaks=0']))
                done = subprocess.run([libonvif_client, CLIENT_ADDR, xaddr], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=120,
                                      env=dict(os.environ, ASAN_OPTIONS=asan, WS_ONVIF_USER=USER,
                                               WS_ONVIF_PASSWORD=PASSWORD))
                sys.stdout.write(done.stdout)
                expect(done.returncode == 0, 'the libonvif client ended with %d' % done.returncode)
            case('LIBONVIF-DISCOVERY', libonvif_case)

        bye_status = device.stop()
        if bye_status != 0:
            results.append(('STOP', 'exit status %s' % bye_status))
            print('FAIL STOP: the daemon ended with %s on SIGTERM' % bye_status)

        # The endpoint reference's file: made once, world-readable, and never silently replaced.
        def state_case():
            mode_bits = os.stat(device.state).st_mode & 0o777
            expect(mode_bits == 0o644, 'the state file has mode %o, not 644' % mode_bits)
            with open(device.state, encoding='utf-8') as f:
                expect('EndpointReference=%s\n' % epr in f.read(), 'the state file does not hold %s' % epr)
            with open(device.state, 'w', encoding='utf-8') as f:
                f.write('[discovery]\nEndpointReference=not-a-uuid\n')
            refused = subprocess.run(
                ['ip', 'netns', 'exec', device.netns, device.onvifd, '--listen-address', DUT_ADDR, '--port', '0',
                 '--users-file', device.users, '--discovery', '--discovery-state', device.state],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30, env=device.env)
            expect(refused.returncode == 1 and device.state in refused.stdout,
                   'a daemon with a broken state file ended with %d: %s' % (refused.returncode, refused.stdout))
            with open(device.state, encoding='utf-8') as f:
                expect('not-a-uuid' in f.read(), 'the broken state file was replaced')
        case('STATE-FILE', state_case)
    finally:
        udp.close()
        heard.close()
    return all(failure is None for _, failure in results)


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__)
    onvifd, sim, bus_config, model = argv[1:5]
    libonvif_client = argv[5] if len(argv) == 6 else None
    if os.geteuid() != 0:
        skip('network namespaces need root (run as root to test discovery)')
    if not shutil.which('ip'):
        skip('iproute2 (the ip command) is not installed')
    if not shutil.which('dbus-daemon'):
        skip('dbus-daemon is not installed')
    tag = '%d' % os.getpid()
    dut, client = 'wsdisc-dut-' + tag, 'wsdisc-cli-' + tag
    made = []
    work = tempfile.mkdtemp(prefix='ws-imaging-discovery-')
    device = None
    try:
        for name in (dut, client):
            done = ip('netns', 'add', name, check=False)
            if done.returncode != 0:
                skip('cannot make a network namespace here: ' + done.stderr.strip())
            made.append(name)
        ip('link', 'add', 'veth0', 'netns', dut, 'type', 'veth', 'peer', 'name', 'veth1', 'netns', client)
        for name, dev, addr in ((dut, 'veth0', DUT_ADDR), (client, 'veth1', CLIENT_ADDR)):
            ip('-n', name, 'link', 'set', 'lo', 'up')
            ip('-n', name, 'addr', 'add', addr + '/24', 'dev', dev)
            ip('-n', name, 'link', 'set', dev, 'up')
            ip('-n', name, 'route', 'add', '224.0.0.0/4', 'dev', dev)
        enter_netns(client)
        device = Device(onvifd, sim, bus_config, model, dut, os.path.join(work, 'discovery-state'))
        device.start_stack()
        ok = run_cases(device, libonvif_client)
    finally:
        if device:
            device.close()
        for name in made:
            ip('netns', 'del', name, check=False)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main(sys.argv)
