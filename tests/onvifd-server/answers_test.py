#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd's answers to raw SOAP requests against the simulated camera: device calls,
# faults, the checks and translations of SetImagingSettings, and ONVIF's schema on every answer.
"""usage: answers_test.py DAEMON SIM BUS_CONFIG MODELS_DIR ONVIF_SPECS SCHEMA_STUBS

Each group of cases runs against a camera of its own and ends with the schema check of every
answer that group kept. WS_ONVIFD_SANITIZED=1 (a sanitized build) leaves the leak case to the
sanitizer's own check instead of valgrind's."""
import http.client
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import warnings
import xml.etree.ElementTree as ET

from wstest.camera import Camera
from wstest.soap import envelope

DAEMON, SIM, BUS_CONFIG, MODELS, SPECS, STUBS = sys.argv[1:7]
SENDER = 'SOAP-ENV:Sender'
RECEIVER = 'SOAP-ENV:Receiver'
SOAP = '{http://www.w3.org/2003/05/soap-envelope}'

failures = []


def check(ok, what, detail=''):
    print(('PASS: ' if ok else 'FAIL: ') + what + ('' if ok or not detail else '\n      %s' % detail))
    if not ok:
        failures.append(what)


def token(t):
    return '<timg:VideoSourceToken>%s</timg:VideoSourceToken>' % t


def set_settings(t, settings):
    return ('<timg:SetImagingSettings>%s<timg:ImagingSettings>%s</timg:ImagingSettings></timg:SetImagingSettings>'
            % (token(t), settings))


def ext3(inner):
    """The third extension level, where tone compensation, defogging and noise reduction live."""
    return '<tt:Extension><tt:Extension><tt:Extension>%s</tt:Extension></tt:Extension></tt:Extension>' % inner


def fault_codes(xml):
    """The fault's codes from top to bottom ("SOAP-ENV:Sender", "ter:InvalidArgVal", ...)."""
    code = re.search(r'<SOAP-ENV:Code>([\s\S]*?)</SOAP-ENV:Code>', xml)
    return re.findall(r'<SOAP-ENV:Value>([^<]*)</SOAP-ENV:Value>', code.group(1)) if code else []


def text_of(xml, name):
    """The text of the first element called @name (prefix included), or None."""
    m = re.search(r'<%s(?:\s[^>]*)?>([^<]*)</%s>' % (name, name), xml)
    return m.group(1) if m else None


def all_of(pattern, xml):
    return re.findall(pattern, xml)


_schemas = []


def schemas():
    """ONVIF's message schemas, read once; None (and why) without python3-xmlschema."""
    if not _schemas:
        try:
            from wstest.schema import Schemas
            warnings.filterwarnings('ignore', message='Maybe a not equivalent type table')
            _schemas.append((Schemas(SPECS, STUBS), None))
        except (ImportError, RuntimeError) as e:
            _schemas.append((None, str(e)))
    return _schemas[0]


class Group:
    """One group's camera, and the answers it got for the schema check."""

    def __init__(self, model, *daemon_args, wrapper=()):
        self.cam = Camera(BUS_CONFIG, SIM, DAEMON, os.path.join(MODELS, model), daemon_args, wrapper=wrapper)
        self.port = self.cam.port
        self.answers = []

    def soap(self, body, service='device_service', keep=True, header=''):
        """POSTs an envelope around @body to @service: (status, xml); keeps the answer."""
        conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=60)
        try:
            conn.request('POST', '/onvif/' + service, envelope(body, header=header).encode(),
                         {'Content-Type': 'application/soap+xml; charset=utf-8'})
            r = conn.getresponse()
            xml = r.read().decode('utf-8', 'replace')
        finally:
            conn.close()
        if keep:
            self.answers.append(xml)
        return r.status, xml

    def imaging(self, body, keep=True):
        return self.soap(body, 'imaging_service', keep)

    def media(self, body):
        return self.soap(body, 'media_service')

    def control_value(self, name, source=1, service='ImageControl'):
        return self.cam.control_value(name, source, service)

    def schema_check(self, group):
        validator, why = schemas()
        if validator is None:
            print('SKIP: %s: the schema check (%s)' % (group, why))
            return
        bad = []
        for xml in self.answers:
            try:
                body = ET.fromstring(xml.encode()).find(SOAP + 'Body')
            except ET.ParseError as e:
                bad.append('not well-formed: %s' % e)
                continue
            for element in (list(body) if body is not None else []):
                if element.tag != SOAP + 'Fault':
                    error = validator.errors(element)
                    if error:
                        bad.append('<%s>: %s' % (element.tag, error))
        check(self.answers and not bad, '%s: the %d answers kept are valid ONVIF' % (group, len(self.answers)),
              '\n      '.join(bad))

    def close(self):
        """Stops the camera; the daemon's standard error."""
        status = self.cam.stop()
        log = self.cam.daemon.stderr()
        check(status == 0, 'the daemon ends with status 0 on SIGTERM (%s)' % status, self.cam.daemon.logs())
        self.cam.close()
        return log


def group(model, *daemon_args, schema_check=True, **kw):
    """Runs the decorated cases against a camera of their own, then checks its answers."""
    def wrap(cases):
        def run():
            g = Group(model, *daemon_args, **kw)
            try:
                cases(g)
                if schema_check:
                    g.schema_check(cases.__name__)
            finally:
                g.close()
        run.__name__ = cases.__name__
        return run
    return wrap


@group('imagecontrol.ini', '--video-sources', '2')
def device_service(g):
    status, xml = g.soap('<tds:GetSystemDateAndTime/>')
    check(status == 200 and 'xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"' in xml
          and text_of(xml, 'tt:Year') == str(time.gmtime().tm_year) and text_of(xml, 'tt:DateTimeType') == 'Manual',
          'GetSystemDateAndTime answers in SOAP 1.2', xml)

    for include, expected in (('true', True), ('false', False)):
        _, xml = g.soap('<tds:GetServices><tds:IncludeCapability>%s</tds:IncludeCapability></tds:GetServices>' % include)
        ok = all_of(r'<tds:Namespace>([^<]*)<', xml) == ['http://www.onvif.org/ver10/device/wsdl',
                                                         'http://www.onvif.org/ver10/media/wsdl',
                                                         'http://www.onvif.org/ver20/media/wsdl',
                                                         'http://www.onvif.org/ver20/imaging/wsdl',
                                                         'http://www.onvif.org/ver10/events/wsdl']
        for service in ('media_service', 'media2_service', 'imaging_service', 'events_service'):
            ok &= '<tds:XAddr>http://127.0.0.1:%d/onvif/%s</tds:XAddr>' % (g.port, service) in xml
        ok &= bool(re.search(r'<timg:Capabilities ImageStabilization="true" Presets="true"', xml)) == expected
        ok &= ('<tds:Capabilities>' in xml) == expected
        ok &= bool(re.search(r'<trt:Capabilities SnapshotUri="false"', xml)) == expected
        ok &= bool(re.search(r'<tr2:Capabilities SnapshotUri="false"', xml)) == expected
        ok &= bool(re.search(r'<tev:Capabilities WSSubscriptionPolicySupport="false"', xml)) == expected
        # Honest until the daemon authenticates: no UsernameToken, no HTTP digest, no users.
        if expected:
            for attribute in ('UsernameToken="false"', 'HttpDigest="false"', 'MaxUsers="0"'):
                ok &= bool(re.search(r'<tds:Security [^>]*' + attribute, xml))
        check(ok, 'GetServices lists the five services, capabilities only when asked (%s)' % include, xml)

    # (categories asked for, device, media, imaging, events XAddr given)
    categories = [
        ([], True, True, True, True),
        (['All'], True, True, True, True),
        (['Imaging'], False, False, True, False),
        (['Device', 'Media'], True, True, False, False),
        (['Media', 'PTZ'], False, True, False, False),
        (['Events'], False, False, False, True),
    ]
    for asked, device, media, imaging, events in categories:
        _, xml = g.soap('<tds:GetCapabilities>%s</tds:GetCapabilities>'
                        % ''.join('<tds:Category>%s</tds:Category>' % a for a in asked))
        got = tuple(bool(re.search(r'<tt:%s>\s*<tt:XAddr>[^<]*%s_service<' % (name, name.lower()), xml))
                    for name in ('Device', 'Media', 'Imaging', 'Events'))
        check(got == (device, media, imaging, events),
              'GetCapabilities gives the XAddrs of the categories asked for: %s' % (', '.join(asked) or 'none'), xml)

    status, xml = g.soap('<tds:GetCapabilities><tds:Category>PTZ</tds:Category></tds:GetCapabilities>')
    check(status == 500 and fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported', 'ter:NoSuchService'],
          'GetCapabilities refuses a service it does not have', xml)

    security = ('<wsse:Security s:mustUnderstand="1" xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/'
                'oasis-200401-wss-wssecurity-secext-1.0.xsd"><wsse:UsernameToken><wsse:Username>admin</wsse:Username>'
                '</wsse:UsernameToken></wsse:Security>')
    status, xml = g.soap('<tds:GetSystemDateAndTime/>', header=security)
    check(status == 200, 'a WS-Security header it must understand but does not check is read past', xml)


CONFIG = ('[device]\nManufacturer=Example Optics\nModel=EX-100 Dome\nFirmwareVersion=1.2.3\nSerialNumber=SN0042\n'
          'HardwareId=HW7\nLocation=Gate 3\n[video]\nResolution=1280x720\nFramerate=25\n')


def own_information():
    # A configuration file beside the command line: the command line wins.
    with tempfile.TemporaryDirectory(prefix='ws-imaging-onvifd-config-') as d:
        config = os.path.join(d, 'onvifd.conf')
        with open(config, 'w') as f:
            f.write(CONFIG)
        group('imagecontrol.ini', '--config', config, '--serial-number', 'SN0099', '--video-sources', '2')(
            own_information_cases)()


def own_information_cases(g):
    _, xml = g.soap('<tds:GetDeviceInformation/>')
    got = [text_of(xml, 'tds:' + n) for n in ('Manufacturer', 'Model', 'FirmwareVersion', 'SerialNumber', 'HardwareId')]
    check(got == ['Example Optics', 'EX-100 Dome', '1.2.3', 'SN0099', 'HW7'],
          'GetDeviceInformation comes from the configuration file, the command line winning', got)

    _, xml = g.soap('<tds:GetScopes/>')
    check(all_of(r'<tt:ScopeItem>([^<]*)<', xml) == ['onvif://www.onvif.org/hardware/EX-100%20Dome',
                                                     'onvif://www.onvif.org/name/EX-100%20Dome',
                                                     'onvif://www.onvif.org/location/Gate%203']
          and all_of(r'<tt:ScopeDef>([^<]*)<', xml) == ['Fixed'] * 3,
          'GetScopes gives fixed scopes for the hardware, the name and the location, percent-encoded', xml)

    _, host = g.soap('<tds:GetHostname/>')
    _, xml = g.soap('<tds:GetNetworkInterfaces/>')
    check(text_of(host, 'tt:Name') == socket.gethostname() and text_of(host, 'tt:FromDHCP') == 'false'
          and re.search(r'<tds:NetworkInterfaces token="lo">[\s\S]*?<tt:Address>127\.0\.0\.1</tt:Address>\s*'
                        r'<tt:PrefixLength>8<', xml) is not None,
          'the host name and the network interfaces come from the OS', host + xml)

    _, mode = g.soap('<tds:GetDiscoveryMode/>')
    _, url = g.soap('<tds:GetWsdlUrl/>')
    check(text_of(mode, 'tds:DiscoveryMode') == 'NonDiscoverable'
          and re.match(r'^https://www\.onvif\.org/', text_of(url, 'tds:WsdlUrl') or '') is not None,
          'it says that it is not discoverable and where ONVIF\'s WSDLs are', mode + url)

    _, xml = g.media('<trt:GetVideoSources/>')
    check(all_of(r'<trt:VideoSources token="(\d+)"', xml) == ['0', '1']
          and all_of(r'<tt:Framerate>([^<]*)<', xml) == ['25', '25']
          and all_of(r'<tt:Width>([^<]*)<', xml) == ['1280', '1280']
          and all_of(r'<tt:Height>([^<]*)<', xml) == ['720', '720'],
          'the video sources have the configured resolution and frame rate', xml)


def command_line():
    cam = Camera(BUS_CONFIG, SIM, DAEMON, os.path.join(MODELS, 'imagecontrol.ini'))
    try:
        def run(args):
            return subprocess.run([DAEMON] + args, capture_output=True, text=True, timeout=20, env=cam.env)
        r = run(['--port', str(cam.port)])
        check(r.returncode == 1 and r.stderr == 'ws-imaging-onvifd: port %d on 127.0.0.1 is in use; choose another '
              'with --port\n' % cam.port, 'a port in use is said in one line, with the option that changes it', r.stderr)
        # 2: the command line's form; 78 (EX_CONFIG): a value or file that no restart cures.
        refused = [
            (['--port', '70000'], 78, r'PORT is a number from 0 to 65535'),
            (['127.0.0.1'], 2, r'either no arguments or an ADDRESS and a PORT'),
            (['--config', '/nonexistent/onvifd.conf'], 78, r'cannot read /nonexistent/onvifd.conf'),
            (['--resolution', '1920', '--port', '0'], 78, r'WIDTHxHEIGHT'),
            (['--framerate', '0', '--port', '0'], 78, r'frame rate'),
            (['--video-sources', '-1', '--port', '0'], 78, r'cannot be negative'),
            (['--listen-address', '192.0.2.1', '--port', '0'], 78, r'192\.0\.2\.1 is not a loopback address'),
            # --address, the old name of --listen-address, still taken.
            (['--address', '192.0.2.1', '--port', '0'], 78, r'192\.0\.2\.1 is not a loopback address'),
            # A Profile scope whose support check the device would fail.
            (['--profile', 'T', '--port', '0'], 78, r"profile T: the device would fail Profile T's support check"),
        ]
        for args, status, message in refused:
            r = run(args)
            check(r.returncode == status and re.search(message, r.stderr.split('\n')[0]) is not None,
                  'it refuses %s with status %d' % (' '.join(args), status), '%d %s' % (r.returncode, r.stderr))
    finally:
        cam.stop()
        cam.close()


EPR = 'urn:uuid:8e1f3c52-7a4b-4d1e-9c2a-5b6d7e8f9a0b'
# The host's files for the device service's network settings, under a root of their own.
HOST_FILES = {
    'etc/resolv.conf': '# written by hand\nnameserver 192.0.2.53\nnameserver 2001:db8::35\nsearch example.com lab.example\n',
    'proc/self/net/route': ('Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n'
                       'eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n'),
    'proc/self/net/ipv6_route': ('00000000000000000000000000000000 00 00000000000000000000000000000000 00 '
                            'fe800000000000000000000000000001 00000400 00000001 00000000 00450003 eth0\n'),
    'etc/systemd/timesyncd.conf': '[Time]\nNTP=ntp.example.com 192.0.2.123 2001:db8::7b\n',
    'discovery': '[discovery]\nEndpointReference=%s\nDiscoverable=false\n' % EPR,
}


def host_settings():
    with tempfile.TemporaryDirectory(prefix='ws-imaging-onvifd-host-') as root:
        for name, content in HOST_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), 'w') as f:
                f.write(content)
        group('imagecontrol.ini', '--host-root', root, '--discovery-state', os.path.join(root, 'discovery'))(
            host_settings_cases)()
        # Nothing to read: empty answers, still valid.
        empty = os.path.join(root, 'empty')
        os.mkdir(empty)
        group('imagecontrol.ini', '--host-root', empty, '--discovery-state', os.path.join(empty, 'discovery'))(
            host_settings_empty)()


def host_settings_cases(g):
    _, xml = g.soap('<tds:GetDNS/>')
    check(text_of(xml, 'tt:FromDHCP') == 'false'
          and all_of(r'<tt:SearchDomain>([^<]*)<', xml) == ['example.com', 'lab.example']
          and all_of(r'<tt:Type>([^<]*)<', xml) == ['IPv4', 'IPv6']
          and all_of(r'<tt:IPv4Address>([^<]*)<', xml) == ['192.0.2.53']
          and all_of(r'<tt:IPv6Address>([^<]*)<', xml) == ['2001:db8::35'] and '<tt:DNSFromDHCP>' not in xml,
          'GetDNS gives resolv.conf\'s nameservers and search domains, set by hand', xml)
    _, xml = g.soap('<tds:GetNetworkDefaultGateway/>')
    check(all_of(r'<tt:IPv4Address>([^<]*)<', xml) == ['10.0.2.1']
          and all_of(r'<tt:IPv6Address>([^<]*)<', xml) == ['fe80::1'],
          'GetNetworkDefaultGateway gives the default routes\' gateways', xml)
    _, xml = g.soap('<tds:GetNTP/>')
    check(text_of(xml, 'tt:FromDHCP') == 'false' and all_of(r'<tt:Type>([^<]*)<', xml) == ['DNS', 'IPv4', 'IPv6']
          and all_of(r'<tt:DNSname>([^<]*)<', xml) == ['ntp.example.com'] and '<tt:NTPFromDHCP>' not in xml,
          'GetNTP gives timesyncd\'s servers, set by hand', xml)
    _, xml = g.soap('<tds:GetZeroConfiguration/>')
    _, interfaces = g.soap('<tds:GetNetworkInterfaces/>', keep=False)
    check(text_of(xml, 'tt:InterfaceToken') == 'lo' and text_of(xml, 'tt:Enabled') == 'false'
          and '<tds:NetworkInterfaces token="lo">' in interfaces,
          'GetZeroConfiguration: the served interface, by the token GetNetworkInterfaces gives it, has none', xml)
    _, xml = g.soap('<tds:GetRelayOutputs/>')
    check(re.search(r'<tds:GetRelayOutputsResponse\s*(/>|>\s*</tds:GetRelayOutputsResponse>)', xml) is not None,
          'GetRelayOutputs lists none', xml)
    _, xml = g.soap('<tds:GetEndpointReference/>')
    check(text_of(xml, 'tds:GUID') == EPR, 'GetEndpointReference gives the kept discovery endpoint reference', xml)
    _, xml = g.soap('<tds:GetServiceCapabilities/>')
    check(re.search(r'<tds:Network [^>]*ZeroConfiguration="false"', xml) is not None,
          'no ZeroConfiguration capability while SetZeroConfiguration is not served', xml)
    for body in ('<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP></tds:SetDNS>',
                 '<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP></tds:SetNTP>',
                 '<tds:SetNetworkDefaultGateway/>',
                 '<tds:SetZeroConfiguration><tds:InterfaceToken>lo</tds:InterfaceToken><tds:Enabled>true'
                 '</tds:Enabled></tds:SetZeroConfiguration>'):
        status, xml = g.soap(body, keep=False)
        check(status == 500 and fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported'],
              '%s changes nothing: ActionNotSupported' % re.match(r'<(\w+:\w+)', body).group(1), xml)


def host_settings_empty(g):
    for body, element in (('<tds:GetDNS/>', 'tds:DNSInformation'), ('<tds:GetNTP/>', 'tds:NTPInformation'),
                          ('<tds:GetNetworkDefaultGateway/>', 'tds:NetworkGateway')):
        status, xml = g.soap(body)
        check(status == 200 and '<%s>' % element in xml and '<tt:IPv4Address>' not in xml
              and '<tt:DNSManual>' not in xml and '<tt:NTPManual>' not in xml,
              '%s without its files answers an empty %s' % (body, element), xml)
    status, xml = g.soap('<tds:GetEndpointReference/>', keep=False)
    check(status == 500 and fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported'],
          'GetEndpointReference without discovery or its state file: ActionNotSupported', xml)


@group('imagecontrol.ini')
def not_served(g):
    # Optional actions answer the Core's fault for an action not implemented.
    unserved = [
        ('device_service', '<tds:CreateUsers><tds:User><tt:Username>a</tt:Username><tt:UserLevel>User</tt:UserLevel>'
                           '</tds:User></tds:CreateUsers>'),
        ('device_service', '<tds:GetUsers/>'),
        ('device_service', '<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/x</tds:Scopes></tds:SetScopes>'),
        ('device_service', '<tds:SystemReboot/>'),
        ('media_service', '<trt:GetAudioSources/>'),
        ('media_service', '<trt:StartMulticastStreaming><trt:ProfileToken>Profile_0</trt:ProfileToken>'
                          '</trt:StartMulticastStreaming>'),
        ('media_service', '<trt:AddPTZConfiguration><trt:ProfileToken>Profile_0</trt:ProfileToken>'
                          '<trt:ConfigurationToken>PTZ_0</trt:ConfigurationToken></trt:AddPTZConfiguration>'),
        ('media_service', '<trt:GetOSDs/>'),
        ('device_service', '<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name>'
                           '<tt:Enabled>true</tt:Enabled><tt:Port>554</tt:Port></tds:NetworkProtocols>'
                           '</tds:SetNetworkProtocols>'),
    ]
    for service, body in unserved:
        name = re.match(r'^<(\w+:\w+)', body).group(1)
        status, xml = g.soap(body, service)
        check(status == 500 and fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported']
              and re.search(name + ' is not implemented', text_of(xml, 'SOAP-ENV:Text') or '') is not None,
              '%s is answered with env:Receiver ter:ActionNotSupported' % name, xml)

    unknown = [
        '<tds:NoSuchOperation/>',
        '<timg:GetImagingSettingz><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetImagingSettingz>',
        '<x:GetProfiles xmlns:x="http://example.com/not-onvif"/>',
    ]
    for body in unknown:
        status, xml = g.soap(body)
        check(status == 400 and fault_codes(xml) == [SENDER, 'ter:UnknownAction'],
              'an unknown action is answered with env:Sender ter:UnknownAction: %s' % body[:40], xml)


@group('imagecontrol.ini', '--video-sources', '2', '--multi-view-channels', '1')
def media_service(g):
    _, xml = g.media('<trt:GetVideoSources/>')
    check(all_of(r'<trt:VideoSources token="(\d+)"', xml) == ['0', '1']
          and all_of(r'<tt:Width>([^<]*)<', xml) == ['1920', '1920']
          and all_of(r'<tt:Framerate>([^<]*)<', xml) == ['30', '30'],
          'one video source per source, not the multi-view channels, at the default resolution', xml)

    _, xml = g.media('<trt:GetProfiles/>')
    profiles = re.findall(r'<trt:Profiles token="([^"]+)" fixed="true">[\s\S]*?<tt:SourceToken>([^<]*)<', xml)
    statuses = [g.imaging('<timg:GetImagingSettings>%s</timg:GetImagingSettings>' % token(source))[0]
                for _, source in profiles]
    check(profiles == [('Profile_0', '0'), ('Profile_1', '1')] and statuses == [200, 200],
          'one fixed profile per source, whose SourceToken is the token imaging takes', xml)

    # (request, what its answer holds)
    by_token = [
        ('<trt:GetProfile><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetProfile>',
         lambda x: re.search(r'<trt:Profile token="Profile_1" fixed="true">[\s\S]*'
                             r'<tt:VideoSourceConfiguration token="VideoSourceConfig_1">', x)),
        ('<trt:GetVideoSourceConfiguration><trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken>'
         '</trt:GetVideoSourceConfiguration>',
         lambda x: re.search(r'<tt:SourceToken>0</tt:SourceToken>\s*<tt:Bounds x="0" y="0" width="1920" height="1080"', x)),
        ('<trt:GetVideoSourceConfigurations/>', lambda x: len(all_of(r'<trt:Configurations token=', x)) == 2),
        ('<trt:GetCompatibleVideoSourceConfigurations><trt:ProfileToken>Profile_1</trt:ProfileToken>'
         '</trt:GetCompatibleVideoSourceConfigurations>',
         lambda x: all_of(r'<trt:Configurations token="([^"]+)"', x) == ['VideoSourceConfig_1']),
        ('<trt:GetVideoSourceConfigurationOptions><trt:ConfigurationToken>VideoSourceConfig_1</trt:ConfigurationToken>'
         '</trt:GetVideoSourceConfigurationOptions>',
         lambda x: all_of(r'<tt:VideoSourceTokensAvailable>([^<]*)<', x) == ['1']),
        ('<trt:GetVideoSourceConfigurationOptions/>',
         lambda x: all_of(r'<tt:VideoSourceTokensAvailable>([^<]*)<', x) == ['0', '1']
         and 'MaximumNumberOfProfiles="18"' in x),
    ]
    for body, holds in by_token:
        _, xml = g.media(body)
        check(bool(holds(xml)), 'the media service answers %s' % body[:90], xml)

    refused = [
        ('<trt:GetProfile><trt:ProfileToken>Profile_2</trt:ProfileToken></trt:GetProfile>', 'ter:NoProfile'),
        ('<trt:GetProfile><trt:ProfileToken>Profile_01</trt:ProfileToken></trt:GetProfile>', 'ter:NoProfile'),
        ('<trt:GetCompatibleVideoSourceConfigurations><trt:ProfileToken>0</trt:ProfileToken>'
         '</trt:GetCompatibleVideoSourceConfigurations>', 'ter:NoProfile'),
        ('<trt:GetVideoSourceConfiguration><trt:ConfigurationToken>VideoSourceConfig_9</trt:ConfigurationToken>'
         '</trt:GetVideoSourceConfiguration>', 'ter:NoConfig'),
        ('<trt:GetVideoSourceConfigurationOptions><trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken>'
         '<trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetVideoSourceConfigurationOptions>', 'ter:NoConfig'),
    ]
    for body, subcode in refused:
        status, xml = g.media(body)
        check(status == 400 and fault_codes(xml) == [SENDER, 'ter:InvalidArgVal', subcode],
              'a token that names nothing is refused with %s: %s' % (subcode, re.search(r'Token>([^<]*)<', body).group(1)),
              xml)


def stream_uri(profile, protocol='UDP', stream='RTP-Unicast'):
    return ('<trt:GetStreamUri><trt:StreamSetup><tt:Stream>%s</tt:Stream><tt:Transport><tt:Protocol>%s'
            '</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>%s</trt:ProfileToken></trt:GetStreamUri>'
            % (stream, protocol, profile))


def on_profile(operation, profile, config=None):
    """A request of @operation (ProfileToken, and ConfigurationToken when @config)."""
    inner = '<trt:ProfileToken>%s</trt:ProfileToken>' % profile
    if config is not None:
        inner += '<trt:ConfigurationToken>%s</trt:ConfigurationToken>' % config
    return '<trt:%s>%s</trt:%s>' % (operation, inner, operation)


def on_config(operation, config):
    return '<trt:%s><trt:ConfigurationToken>%s</trt:ConfigurationToken></trt:%s>' % (operation, config, operation)


MULTICAST = ('<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>%s</tt:IPv4Address></tt:Address>'
             '<tt:Port>0</tt:Port><tt:TTL>%d</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>')


def set_encoder(token='VideoEncoderConfig_0', encoding='H264', width=1920, height=1080, fps=15, bitrate=2048,
                gov=30, profile='Main', timeout='PT60S', interval=1, address='0.0.0.0', ttl=0):
    return ('<trt:SetVideoEncoderConfiguration><trt:Configuration token="%s"><tt:Name>encoder</tt:Name>'
            '<tt:UseCount>1</tt:UseCount><tt:Encoding>%s</tt:Encoding><tt:Resolution><tt:Width>%d</tt:Width>'
            '<tt:Height>%d</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl>'
            '<tt:FrameRateLimit>%d</tt:FrameRateLimit><tt:EncodingInterval>%d</tt:EncodingInterval>'
            '<tt:BitrateLimit>%d</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>%d</tt:GovLength>'
            '<tt:H264Profile>%s</tt:H264Profile></tt:H264>%s<tt:SessionTimeout>%s</tt:SessionTimeout>'
            '</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>'
            % (token, encoding, width, height, fps, interval, bitrate, gov, profile, MULTICAST % (address, ttl),
               timeout))


def set_source(token='VideoSourceConfig_0', name='source', source='0', width=1920, use_count=7):
    return ('<trt:SetVideoSourceConfiguration><trt:Configuration token="%s"><tt:Name>%s</tt:Name>'
            '<tt:UseCount>%d</tt:UseCount><tt:SourceToken>%s</tt:SourceToken><tt:Bounds x="0" y="0" width="%d" '
            'height="1080"/></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>'
            '</trt:SetVideoSourceConfiguration>' % (token, name, use_count, source, width))


def set_metadata(token='MetadataConfig_0', name='metadata', inner=''):
    return ('<trt:SetMetadataConfiguration><trt:Configuration token="%s"><tt:Name>%s</tt:Name>'
            '<tt:UseCount>0</tt:UseCount>%s%s<tt:SessionTimeout>PT30S</tt:SessionTimeout></trt:Configuration>'
            '<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetMetadataConfiguration>'
            % (token, name, inner, MULTICAST % ('0.0.0.0', 0)))


def answers(g, cases):
    """Each case (body, None or the fault's codes, None or what the answer holds; optionally
    the service) against the camera of @g, in order."""
    for case in cases:
        body, codes, holds = case[:3]
        service = case[3] if len(case) > 3 else 'media_service'
        status, xml = g.soap(body, service)
        what = re.sub(r'<tt:Multicast>.*', '...', body)[:150]
        if codes:
            check(status == (400 if codes[0] == SENDER else 500) and fault_codes(xml) == codes,
                  '%s is refused with %s' % (what, ' '.join(codes[1:])), xml)
        else:
            check(status == 200 and (holds is None or bool(holds(xml))), 'the media service answers %s' % what, xml)


NO_PROFILE = [SENDER, 'ter:InvalidArgVal', 'ter:NoProfile']
NO_CONFIG = [SENDER, 'ter:InvalidArgVal', 'ter:NoConfig']
CONFIG_MODIFY = [SENDER, 'ter:InvalidArgVal', 'ter:ConfigModify']
CONFLICT = [RECEIVER, 'ter:Action', 'ter:ConfigurationConflict']
INVALID_SETUP = [SENDER, 'ter:InvalidArgVal', 'ter:InvalidStreamSetup']


@group('imagecontrol.ini', '--video-sources', '2', '--stream-uri', 'rtsp://{host}:8554/video{number}',
       '--snapshot-uri', 'http://{host}:8081/snapshot/video{number}.jpg')
def media_streams(g):
    uri = lambda x: text_of(x, 'tt:Uri')
    answers(g, [
        ('<trt:GetServiceCapabilities/>',
         None, lambda x: re.search(r'MaximumNumberOfProfiles="18"', x) and re.search(r'RTP_RTSP_TCP="true"', x)
         and re.search(r'NoRTSPStreaming="false"', x) and re.search(r'SnapshotUri="true"', x)),
        ('<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>',
         None, lambda x: re.search(r'<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>', x), 'device_service'),
        ('<tds:GetNetworkProtocols/>', None,
         lambda x: all_of(r'<tt:Name>(\w+)</tt:Name>\s*<tt:Enabled>true</tt:Enabled>\s*<tt:Port>(\d+)<', x)
         == [('HTTP', str(g.port)), ('RTSP', '8554')], 'device_service'),
        # Every profile has its encoder, H.264 at the source's resolution and frame rate.
        ('<trt:GetProfiles/>', None,
         lambda x: all_of(r'<tt:VideoEncoderConfiguration token="([^"]+)"', x)
         == ['VideoEncoderConfig_0', 'VideoEncoderConfig_1']
         and all_of(r'<tt:Encoding>([^<]*)<', x) == ['H264', 'H264']
         and all_of(r'<tt:FrameRateLimit>([^<]*)<', x) == ['30', '30']),
        ('<trt:GetVideoEncoderConfigurations/>', None, lambda x: len(all_of(r'<trt:Configurations token=', x)) == 2),
        (on_config('GetVideoEncoderConfiguration', 'VideoEncoderConfig_1'), None,
         lambda x: '<tt:Width>1920</tt:Width>' in x and '<tt:UseCount>1</tt:UseCount>' in x),
        (on_config('GetVideoEncoderConfiguration', 'VideoEncoderConfig_2'), NO_CONFIG, None),
        (on_profile('GetCompatibleVideoEncoderConfigurations', 'Profile_1'), None,
         lambda x: all_of(r'<trt:Configurations token="([^"]+)"', x) == ['VideoEncoderConfig_1']),
        (on_profile('GetCompatibleVideoEncoderConfigurations', 'Profile_9'), NO_PROFILE, None),
        # Without the streamer on the bus: the configured resolution, frame rates up to the
        # configured one.
        (on_config('GetVideoEncoderConfigurationOptions', 'VideoEncoderConfig_0'), None,
         lambda x: all_of(r'<tt:ResolutionsAvailable>\s*<tt:Width>(\d+)</tt:Width>\s*<tt:Height>(\d+)<', x)
         == [('1920', '1080')] * 2
         and re.search(r'<tt:FrameRateRange>\s*<tt:Min>1</tt:Min>\s*<tt:Max>30</tt:Max>', x)
         and re.search(r'<tt:BitrateRange>\s*<tt:Min>64</tt:Min>\s*<tt:Max>20000</tt:Max>', x)),
        ('<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>VideoEncoderConfig_0'
         '</trt:ConfigurationToken><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetVideoEncoderConfigurationOptions>',
         NO_CONFIG, None),
        (on_config('GetGuaranteedNumberOfVideoEncoderInstances', 'VideoSourceConfig_1'), None,
         lambda x: text_of(x, 'trt:TotalNumber') == '1'),
        (on_config('GetGuaranteedNumberOfVideoEncoderInstances', 'VideoEncoderConfig_1'), NO_CONFIG, None),
        # RTP unicast over UDP and over RTSP; nothing else.
        (stream_uri('Profile_0'), None, lambda x: uri(x) == 'rtsp://127.0.0.1:8554/video1'
         and text_of(x, 'tt:Timeout') == 'PT0S'),
        (stream_uri('Profile_1', 'RTSP'), None, lambda x: uri(x) == 'rtsp://127.0.0.1:8554/video2'),
        (stream_uri('Profile_0', 'HTTP'), INVALID_SETUP, None),
        (stream_uri('Profile_0', 'TCP'), INVALID_SETUP, None),
        (stream_uri('Profile_0', 'UDP', 'RTP-Multicast'), INVALID_SETUP, None),
        (stream_uri('Profile_2'), NO_PROFILE, None),
        (on_profile('GetSnapshotUri', 'Profile_1'), None,
         lambda x: uri(x) == 'http://127.0.0.1:8081/snapshot/video2.jpg'),
        (on_profile('GetSnapshotUri', 'nothing'), NO_PROFILE, None),
        (on_profile('SetSynchronizationPoint', 'Profile_0'), None, None),
        (on_profile('SetSynchronizationPoint', 'nothing'), NO_PROFILE, None),
        # The one metadata configuration, and what it can carry: nothing of PTZ.
        ('<trt:GetMetadataConfigurations/>', None,
         lambda x: all_of(r'<trt:Configurations token="([^"]+)"', x) == ['MetadataConfig_0']),
        (on_config('GetMetadataConfiguration', 'MetadataConfig_0'), None, None),
        (on_config('GetMetadataConfiguration', 'MetadataConfig_1'), NO_CONFIG, None),
        (on_profile('GetCompatibleMetadataConfigurations', 'Profile_0'), None,
         lambda x: all_of(r'<trt:Configurations token="([^"]+)"', x) == ['MetadataConfig_0']),
        ('<trt:GetMetadataConfigurationOptions><trt:ProfileToken>Profile_0</trt:ProfileToken>'
         '</trt:GetMetadataConfigurationOptions>', None,
         lambda x: re.search(r'PanTiltStatusSupported>false<', x)),
        ('<trt:GetMetadataConfigurationOptions><trt:ConfigurationToken>M</trt:ConfigurationToken>'
         '</trt:GetMetadataConfigurationOptions>', NO_CONFIG, None),
        (set_metadata(inner='<tt:Analytics>true</tt:Analytics>'), CONFIG_MODIFY, None),
        (set_metadata(inner='<tt:PTZStatus><tt:Status>true</tt:Status><tt:Position>false</tt:Position></tt:PTZStatus>'),
         CONFIG_MODIFY, None),
        (set_metadata(token='MetadataConfig_1'), NO_CONFIG, None),
        (set_metadata(name='renamed'), None, None),
        (on_config('GetMetadataConfiguration', 'MetadataConfig_0'), None,
         lambda x: text_of(x, 'tt:Name') == 'renamed' and text_of(x, 'tt:SessionTimeout') == 'PT30S'),
        # A video source configuration takes a new name; its source and bounds stay, and the
        # use count a client sends changes nothing.
        (set_source(width=1921), CONFIG_MODIFY, None),
        (set_source(source='1'), CONFIG_MODIFY, None),
        (set_source(token='VideoSourceConfig_9'), NO_CONFIG, None),
        (set_source(name='front'), None, None),
        (on_config('GetVideoSourceConfiguration', 'VideoSourceConfig_0'), None,
         lambda x: text_of(x, 'tt:Name') == 'front' and text_of(x, 'tt:UseCount') == '1'),
    ])

    # A profile built as Profile S clients build one, used, and taken apart.
    answers(g, [
        ('<trt:CreateProfile><trt:Name>mine</trt:Name><trt:Token>mine-1</trt:Token></trt:CreateProfile>', None,
         lambda x: re.search(r'<trt:Profile token="mine-1" fixed="false">\s*<tt:Name>mine</tt:Name>\s*</trt:Profile>', x)),
        ('<trt:CreateProfile><trt:Name>mine</trt:Name><trt:Token>mine-1</trt:Token></trt:CreateProfile>',
         [SENDER, 'ter:InvalidArgVal', 'ter:ProfileExists'], None),
        ('<trt:CreateProfile><trt:Name>mine</trt:Name><trt:Token>a/b</trt:Token></trt:CreateProfile>',
         [SENDER, 'ter:InvalidArgVal'], None),
        (on_profile('AddVideoEncoderConfiguration', 'mine-1', 'VideoEncoderConfig_1'), CONFLICT, None),
        (on_profile('AddVideoSourceConfiguration', 'mine-1', 'VideoSourceConfig_9'), NO_CONFIG, None),
        (on_profile('AddVideoSourceConfiguration', 'nothing', 'VideoSourceConfig_1'), NO_PROFILE, None),
        (stream_uri('mine-1'), [RECEIVER, 'ter:Action', 'ter:IncompleteConfiguration'], None),
        (on_profile('AddVideoSourceConfiguration', 'mine-1', 'VideoSourceConfig_1'), None, None),
        (on_profile('GetCompatibleVideoEncoderConfigurations', 'mine-1'), None,
         lambda x: all_of(r'<trt:Configurations token="([^"]+)"', x) == ['VideoEncoderConfig_1']),
        (on_profile('AddVideoEncoderConfiguration', 'mine-1', 'VideoEncoderConfig_0'), CONFLICT, None),
        (on_profile('AddVideoEncoderConfiguration', 'mine-1', 'VideoEncoderConfig_1'), None, None),
        (on_profile('AddMetadataConfiguration', 'mine-1', 'MetadataConfig_0'), None, None),
        (on_profile('GetProfile', 'mine-1'), None,
         lambda x: re.search(r'<tt:VideoSourceConfiguration token="VideoSourceConfig_1">\s*<tt:Name>[^<]*</tt:Name>'
                             r'\s*<tt:UseCount>2<', x)
         and '<tt:VideoEncoderConfiguration token="VideoEncoderConfig_1">' in x
         and '<tt:MetadataConfiguration token="MetadataConfig_0">' in x),
        # The video and the metadata beside it; without the encoder, the metadata alone.
        (stream_uri('mine-1', 'RTSP'), None, lambda x: uri(x) == 'rtsp://127.0.0.1:8554/video2/video+metadata'),
        (on_profile('SetSynchronizationPoint', 'mine-1'), None, None),
        (on_profile('RemoveVideoSourceConfiguration', 'mine-1'), CONFLICT, None),
        (on_profile('RemoveVideoEncoderConfiguration', 'mine-1'), None, None),
        (stream_uri('mine-1', 'RTSP'), None, lambda x: uri(x) == 'rtsp://127.0.0.1:8554/video2/metadata'),
        (on_profile('RemoveMetadataConfiguration', 'mine-1'), None, None),
        (stream_uri('mine-1', 'RTSP'), [RECEIVER, 'ter:Action', 'ter:IncompleteConfiguration'], None),
        (on_profile('RemoveVideoSourceConfiguration', 'mine-1'), None, None),
        (on_profile('RemoveVideoSourceConfiguration', 'nothing'), NO_PROFILE, None),
        ('<trt:DeleteProfile><trt:ProfileToken>Profile_0</trt:ProfileToken></trt:DeleteProfile>',
         [SENDER, 'ter:Action', 'ter:DeletionOfFixedProfile'], None),
        ('<trt:DeleteProfile><trt:ProfileToken>mine-1</trt:ProfileToken></trt:DeleteProfile>', None, None),
        ('<trt:DeleteProfile><trt:ProfileToken>mine-1</trt:ProfileToken></trt:DeleteProfile>', NO_PROFILE, None),
    ])
    # Up to MaximumNumberOfProfiles, then ter:MaxNVTProfiles.
    created = [g.soap('<trt:CreateProfile><trt:Name>n</trt:Name></trt:CreateProfile>', 'media_service', keep=False)[0]
               for _ in range(17)]
    status, xml = g.media('<trt:CreateProfile><trt:Name>n</trt:Name></trt:CreateProfile>')
    check(created[:16] == [200] * 16 and created[16] == 500 and status == 500
          and fault_codes(xml) == [RECEIVER, 'ter:Action', 'ter:MaxNVTProfiles'],
          'profiles are created up to MaximumNumberOfProfiles, then refused with ter:MaxNVTProfiles', xml)

    # The encoder's settings: any combination of the options is taken; anything else is
    # refused and changes nothing.
    answers(g, [
        (set_encoder(fps=15, gov=60, profile='High'), None, None),
        (on_config('GetVideoEncoderConfiguration', 'VideoEncoderConfig_0'), None,
         lambda x: text_of(x, 'tt:FrameRateLimit') == '15' and text_of(x, 'tt:GovLength') == '60'
         and text_of(x, 'tt:H264Profile') == 'High' and text_of(x, 'tt:Name') == 'encoder'),
        (set_encoder(bitrate=10 ** 6), None, None),  # a bitrate out of range is adapted
        (on_config('GetVideoEncoderConfiguration', 'VideoEncoderConfig_0'), None,
         lambda x: text_of(x, 'tt:BitrateLimit') == '20000'),
        (set_encoder(width=640, height=480), CONFIG_MODIFY, None),
        (set_encoder(fps=31), CONFIG_MODIFY, None),
        (set_encoder(encoding='JPEG'), CONFIG_MODIFY, None),
        (set_encoder(profile='Extended'), CONFIG_MODIFY, None),
        (set_encoder(interval=2), CONFIG_MODIFY, None),
        (set_encoder(timeout='P1Y'), CONFIG_MODIFY, None),
        (set_encoder(timeout='PT'), CONFIG_MODIFY, None),
        (set_encoder(address='999.0.0.1'), CONFIG_MODIFY, None),
        (set_encoder(ttl=256), CONFIG_MODIFY, None),
        (set_encoder(token='VideoEncoderConfig_2'), NO_CONFIG, None),
        (on_config('GetVideoEncoderConfiguration', 'VideoEncoderConfig_0'), None,
         lambda x: text_of(x, 'tt:FrameRateLimit') == '15' and text_of(x, 'tt:Width') == '1920'
         and text_of(x, 'tt:SessionTimeout') == 'PT60S'),
    ])

    # {host} is the address the connection reached, whatever the Host header claims.
    conn = http.client.HTTPConnection('127.0.0.1', g.port, timeout=60)
    try:
        conn.request('POST', '/onvif/media_service', envelope(stream_uri('Profile_0')).encode(),
                     {'Content-Type': 'application/soap+xml; charset=utf-8', 'Host': 'attacker.example:80'})
        xml = conn.getresponse().read().decode()
    finally:
        conn.close()
    check(text_of(xml, 'tt:Uri') == 'rtsp://127.0.0.1:8554/video1',
          'the stream URI names the address reached, not the Host header', xml)


@group('imagecontrol.ini')
def media_without_streams(g):
    answers(g, [
        ('<trt:GetServiceCapabilities/>', None,
         lambda x: re.search(r'NoRTSPStreaming="true"', x) and re.search(r'SnapshotUri="false"', x)
         and re.search(r'RTP_RTSP_TCP="false"', x)),
        (stream_uri('Profile_0'), [RECEIVER, 'ter:ActionNotSupported'], None),
        (on_profile('GetSnapshotUri', 'Profile_0'), [RECEIVER, 'ter:ActionNotSupported'], None),
        (stream_uri('nothing'), NO_PROFILE, None),
        ('<tds:GetNetworkProtocols/>', None,
         lambda x: all_of(r'<tt:Name>(\w+)</tt:Name>', x) == ['HTTP'], 'device_service'),
        # No stream to synchronise: nothing to do.
        (on_profile('SetSynchronizationPoint', 'Profile_0'), None, None),
    ])


@group('imagecontrol.ini', '--video-sources', '2')
def presets(g):
    def current(t):
        m = re.search(r'<timg:Preset token="([^"]*)"', g.imaging('<timg:GetCurrentPreset>%s</timg:GetCurrentPreset>'
                                                                 % token(t))[1])
        return m.group(1) if m else None

    _, xml = g.imaging('<timg:GetPresets>%s</timg:GetPresets>' % token('0'))
    check(all_of(r'<timg:Preset token="([^"]*)" type="([^"]*)">\s*<timg:Name>([^<]*)<', xml)
          == [('vivid', 'Custom', 'vivid'), ('traffic', 'Custom', 'traffic')],
          'the scene profiles of the source\'s range are its presets', xml)

    before = current('0')
    status, _ = g.imaging('<timg:SetCurrentPreset>%s<timg:PresetToken>traffic</timg:PresetToken></timg:SetCurrentPreset>'
                          % token('0'))
    check(before == 'vivid' and status == 200 and g.control_value('SceneProfile') == "'traffic'"
          and current('0') == 'traffic', 'the current scene profile is reported and another one applied')

    before = g.control_value('SceneProfile')
    for preset in ('TRAFFIC', 'forensic', ''):
        status, xml = g.imaging('<timg:SetCurrentPreset>%s<timg:PresetToken>%s</timg:PresetToken>'
                                '</timg:SetCurrentPreset>' % (token('0'), preset))
        check(status == 400 and fault_codes(xml) == [SENDER, 'ter:InvalidArgVal'],
              'a preset token the source does not list is refused: %r' % preset, xml)
    check(g.control_value('SceneProfile') == before, 'a refused preset leaves the camera\'s as it was')

    # The model's second source reports no SceneProfile.
    for body in ('<timg:GetPresets>%s</timg:GetPresets>' % token('1'),
                 '<timg:SetCurrentPreset>%s<timg:PresetToken>vivid</timg:PresetToken></timg:SetCurrentPreset>' % token('1')):
        status, xml = g.imaging(body)
        check(status == 500 and fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported'],
              'a source without scene profiles has no presets: %s' % body[:30], xml)

    for body in ('<timg:GetPresets>%s</timg:GetPresets>' % token('7'),
                 '<timg:GetCurrentPreset>%s</timg:GetCurrentPreset>' % token('x'),
                 '<timg:SetCurrentPreset>%s<timg:PresetToken>vivid</timg:PresetToken></timg:SetCurrentPreset>' % token('2')):
        _, xml = g.imaging(body)
        check(fault_codes(xml) == [SENDER, 'ter:InvalidArgVal', 'ter:NoSource'],
              'a token that names no video source is refused: %s' % body[:30], xml)

    status, xml = g.imaging('<timg:GetStatus>%s</timg:GetStatus>' % token('1'))
    check(status == 200 and re.search(r'<timg:Status>\s*</timg:Status>|<timg:Status/>', xml) is not None,
          'GetStatus is empty: the lens has no focus moves', xml)


@group('imagecontrol.ini', '--video-sources', '2', '--multi-view-channels', '1')
def token_check(g):
    # Tokens 0 and 1 are video sources, 2 is a multi-view channel.
    operations = [
        lambda t: '<timg:GetImagingSettings>%s</timg:GetImagingSettings>' % token(t),
        lambda t: '<timg:GetOptions>%s</timg:GetOptions>' % token(t),
        lambda t: set_settings(t, '<tt:Brightness>60</tt:Brightness>'),
        lambda t: '<timg:GetMoveOptions>%s</timg:GetMoveOptions>' % token(t),
        lambda t: '<timg:GetStatus>%s</timg:GetStatus>' % token(t),
        lambda t: ('<timg:Move>%s<timg:Focus><tt:Continuous><tt:Speed>1</tt:Speed></tt:Continuous></timg:Focus>'
                   '</timg:Move>' % token(t)),
    ]
    tokens = [
        ('3', 400, [SENDER, 'ter:InvalidArgVal', 'ter:NoSource']),
        ('main', 400, [SENDER, 'ter:InvalidArgVal', 'ter:NoSource']),
        ('-1', 400, [SENDER, 'ter:InvalidArgVal', 'ter:NoSource']),
        ('2', 500, [RECEIVER, 'ter:ActionNotSupported', 'ter:NoImagingForSource']),
    ]
    for op in operations:
        name = re.search(r'<timg:(\w+)>', op('0')).group(1)
        for t, want_status, codes in tokens:
            status, xml = g.imaging(op(t))
            check(status == want_status and fault_codes(xml) == codes,
                  '%s refuses token %s, which names no video source' % (name, t), xml)
        check(g.control_value('Brightness') == '40', '%s\'s refusals change nothing' % name)

    _, xml = g.imaging('<timg:GetMoveOptions>%s</timg:GetMoveOptions>' % token('1'))
    check(re.search(r'<timg:MoveOptions>\s*</timg:MoveOptions>', xml) is not None,
          'GetMoveOptions gives empty move options', xml)
    _, xml = g.imaging('<timg:Stop>%s</timg:Stop>' % token('0'))
    check(fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported'], 'the focus moves the camera lacks are refused', xml)


@group('imagecontrol.ini', '--video-sources', '2', '--autofocus', 'auto')
def imaging_answers(g):
    _, xml = g.imaging('<timg:GetServiceCapabilities/>')
    check(re.search(r'<timg:Capabilities ImageStabilization="true" Presets="true"\s*(/>|></timg:Capabilities>)', xml)
          is not None, 'the capabilities are attributes, not child elements', xml)

    _, xml = g.imaging('<timg:GetImagingSettings>%s</timg:GetImagingSettings>' % token('0'))
    check(all(re.search(p, xml) for p in (r'<tt:Extension>\s*<tt:ImageStabilization>\s*<tt:Mode>OFF</tt:Mode>',
                                          r'<tt:Extension>\s*<tt:Extension>\s*<tt:ToneCompensation>\s*<tt:Mode>ON<',
                                          r'<tt:Focus>\s*<tt:AutoFocusMode>AUTO</tt:AutoFocusMode>',
                                          r'<tt:Priority>LowNoise</tt:Priority>')),
          'the newer settings are under Extension, in ONVIF\'s enumeration words', xml)

    _, xml = g.imaging('<timg:GetOptions>%s</timg:GetOptions>' % token('1'))
    check(all_of(r'<tt:IrCutFilterModes>([^<]*)</tt:IrCutFilterModes>', xml) == ['ON', 'OFF']
          and all_of(r'<tt:AutoFocusModes>([^<]*)</tt:AutoFocusModes>', xml) == ['AUTO', 'MANUAL']
          and re.search(r'<tt:Brightness>\s*<tt:Min>10</tt:Min>\s*<tt:Max>90</tt:Max>', xml) is not None
          and 'DefoggingOptions' not in xml, 'the options are the option builders\', each mode once', xml)

    g.imaging(set_settings('0', '<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode></tt:Focus>'))
    _, xml = g.imaging('<timg:GetImagingSettings>%s</timg:GetImagingSettings>' % token('0'))
    check(text_of(xml, 'tt:AutoFocusMode') == 'MANUAL', 'the focus library\'s autofocus is switched', xml)


# What the image-control model holds before any write, as the simulator gives it.
UNCHANGED = [
    ('Brightness', 1, '40'), ('ColorLevel', 1, '55'), ('Contrast', 1, '45'), ('Exposure', 1, "'auto'"),
    ('MinGain', 1, '3'), ('Defog', 1, "b'auto'"), ('DefogEffect', 1, '50'), ('LocalContrast', 1, '30'),
    ('StabilizerMargin', 1, '20'), ('Brightness', 2, '35'), ('ColorLevel', 2, '50'), ('DayNightEnabled', 2, "'no'"),
]


@group('imagecontrol.ini', '--video-sources', '2', schema_check=False)  # faults only
def settings_outside_the_options(g):
    # Each request carries a valid colour saturation as well: nothing of it may be applied.
    cases = [
        ('a number above its range', '0', '<tt:Contrast>170</tt:Contrast>', r'Contrast 170 is outside its range, 0 to 100'),
        ('a number below this source\'s range', '1', '<tt:Brightness>5</tt:Brightness>',
         r'Brightness 5 is outside its range, 10 to 90'),
        ('a number that is not one', '0', '<tt:Contrast>NaN</tt:Contrast>', r'Contrast is not a number'),
        ('a level that is not one', '0', ext3('<tt:Defogging><tt:Mode>ON</tt:Mode><tt:Level>NaN</tt:Level></tt:Defogging>'),
         r'Defogging Level is not a number'),
        ('an IR cut filter mode the source does not list', '1', '<tt:IrCutFilter>AUTO</tt:IrCutFilter>', r'IrCutFilter AUTO'),
        ('an exposure gain above its range', '0', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinGain>60</tt:MinGain></tt:Exposure>',
         r'MinGain 60'),
        ('a new exposure window', '0', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Window bottom="90" top="20" right="75" '
         'left="25"/></tt:Exposure>', r'Window'),
        ('a wide dynamic range level the camera has no option for', '0',
         '<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>0.5</tt:Level></tt:WideDynamicRange>', r'WideDynamicRange Level'),
        ('backlight compensation, which the camera lacks', '0',
         '<tt:BacklightCompensation><tt:Mode>ON</tt:Mode></tt:BacklightCompensation>', r'BacklightCompensation'),
        ('a focus mode without autofocus', '0', '<tt:Focus><tt:AutoFocusMode>AUTO</tt:AutoFocusMode></tt:Focus>',
         r'Focus AutoFocusMode'),
        ('an image stabilization level above its range', '0', '<tt:Extension><tt:ImageStabilization><tt:Mode>ON</tt:Mode>'
         '<tt:Level>250</tt:Level></tt:ImageStabilization></tt:Extension>', r'ImageStabilization Level 250'),
        ('a defogging mode the camera does not list', '0', ext3('<tt:Defogging><tt:Mode>FOG</tt:Mode></tt:Defogging>'),
         r'Defogging Mode FOG'),
        ('a defogging mode in the wrong letter case', '0', ext3('<tt:Defogging><tt:Mode>auto</tt:Mode></tt:Defogging>'),
         r'Defogging Mode auto'),
        ('a defogging level above 1', '0', ext3('<tt:Defogging><tt:Mode>ON</tt:Mode><tt:Level>1.5</tt:Level></tt:Defogging>'),
         r'Defogging Level 1.5'),
        ('defogging on a source that has none', '1', ext3('<tt:Defogging><tt:Mode>ON</tt:Mode></tt:Defogging>'),
         r'Defogging cannot be set'),
        ('tone compensation off with a level above 1', '0',
         ext3('<tt:ToneCompensation><tt:Mode>OFF</tt:Mode><tt:Level>1.5</tt:Level></tt:ToneCompensation>'),
         r'ToneCompensation Level 1.5'),
        ('tone compensation switched on without a level', '1',
         ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode></tt:ToneCompensation>'), r'needs a Level'),
        ('noise reduction, which this camera lacks', '0', ext3('<tt:NoiseReduction><tt:Level>0.5</tt:Level></tt:NoiseReduction>'),
         r'NoiseReduction Level'),
    ]
    for what, t, member, reason in cases:
        status, xml = g.imaging(set_settings(t, '<tt:ColorSaturation>77</tt:ColorSaturation>' + member))
        now = [(name, source, g.control_value(name, source)) for name, source, _ in UNCHANGED]
        changed = [row for row, was in zip(now, UNCHANGED) if row != was]
        daynight = g.cam.daynight_mode(1)
        check(status == 400 and fault_codes(xml) == [SENDER, 'ter:InvalidArgVal', 'ter:SettingsInvalid']
              and re.search(reason, text_of(xml, 'SOAP-ENV:Text') or '') is not None
              and not changed and daynight == "'auto'",
              'SetImagingSettings is refused whole: %s' % what, '%s changed %s, day/night %s' % (xml, changed, daynight))


@group('imagecontrol.ini', '--video-sources', '2')
def settings_within_the_options(g):
    # Each row: the source's token, the members sent, and what the camera then holds.
    cases = [
        ('a number, rounded to the camera\'s integers', '0', '<tt:Brightness>72.4</tt:Brightness>', [('Brightness', 1, '72')]),
        ('manual exposure with its time', '0',
         '<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>10000</tt:ExposureTime></tt:Exposure>',
         [('Exposure', 1, "'hold'"), ('ManualShutter', 1, '10000')]),
        ('the exposure priority, as the camera\'s number', '0',
         '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Priority>FrameRate</tt:Priority></tt:Exposure>',
         [('ExposurePriorityNormal', 1, '100'), ('Exposure', 1, "'auto'")]),
        ('the IR cut filter through the optics service', '0', '<tt:IrCutFilter>OFF</tt:IrCutFilter>', [('optics', 1, "'off'")]),
        ('the IR cut filter in the control service\'s words', '1', '<tt:IrCutFilter>ON</tt:IrCutFilter>',
         [('DayNightEnabled', 2, "'yes'")]),
        ('white balance and wide dynamic range modes', '0',
         '<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode></tt:WideDynamicRange><tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode>'
         '</tt:WhiteBalance>', [('WDR', 1, "'off'"), ('WhiteBalance', 1, "'manual'")]),
        ('image stabilization with a level on the camera\'s scale', '0',
         '<tt:Extension><tt:ImageStabilization><tt:Mode>ON</tt:Mode><tt:Level>120</tt:Level></tt:ImageStabilization>'
         '</tt:Extension>', [('Stabilizer', 1, "'on'"), ('StabilizerMargin', 1, '120')]),
        ('defogging in the byte strings the camera uses, its level scaled to 0..100', '0',
         ext3('<tt:Defogging><tt:Mode>OFF</tt:Mode><tt:Level>0.25</tt:Level></tt:Defogging>'),
         [('Defog', 1, "b'off'"), ('DefogEffect', 1, '25')]),
        ('tone compensation on at a level', '1',
         ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode><tt:Level>0.6</tt:Level></tt:ToneCompensation>'),
         [('LocalContrast', 2, '60')]),
        ('tone compensation off', '0', ext3('<tt:ToneCompensation><tt:Mode>OFF</tt:Mode></tt:ToneCompensation>'),
         [('LocalContrast', 1, '0')]),
        # ONVIF's procedure switches the mode and repeats the current level: off is off.
        ('tone compensation off with the level it had', '0',
         ext3('<tt:ToneCompensation><tt:Mode>OFF</tt:Mode><tt:Level>0.3</tt:Level></tt:ToneCompensation>'),
         [('LocalContrast', 1, '0')]),
        # ... and on with the level it had while off, 0: on at the lowest level above 0.
        ('tone compensation on with level 0', '0',
         ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode><tt:Level>0</tt:Level></tt:ToneCompensation>'),
         [('LocalContrast', 1, '1')]),
    ]
    for what, t, members, expected in cases:
        status, xml = g.imaging(set_settings(t, members))
        got = [(name, source, g.cam.daynight_mode(source) if name == 'optics' else g.control_value(name, source))
               for name, source, _ in expected]
        check(status == 200 and got == expected, 'SetImagingSettings applies %s' % what, '%s %s' % (got, xml))

    def get():
        return g.imaging('<timg:GetImagingSettings>%s</timg:GetImagingSettings>' % token('0'))[1]
    before = get()
    g.imaging(set_settings('0', '<tt:Sharpness>66</tt:Sharpness>'))
    after = get()
    check(text_of(after, 'tt:Sharpness') == '66'
          and re.sub(r'<tt:Sharpness>\d+<', '', after, 1) == re.sub(r'<tt:Sharpness>\d+<', '', before, 1),
          'what the request omits stays as it was', before + '\n' + after)

    xml = get()
    settings = re.search(r'<timg:ImagingSettings>([\s\S]*)</timg:ImagingSettings>', xml).group(1)
    status, _ = g.imaging(set_settings('0', settings))
    check(status == 200 and get() == xml, 'the settings it reported are taken back unchanged, as clients send them')


@group('videocontrol.ini')
def video_control_camera(g):
    _, caps = g.imaging('<timg:GetServiceCapabilities/>')
    check(re.search(r'<timg:Capabilities ImageStabilization="true" Presets="false"', caps) is not None,
          'a video-control camera offers no presets, as its probe says', caps)
    for body in ('<timg:GetPresets>%s</timg:GetPresets>' % token('0'),
                 '<timg:GetCurrentPreset>%s</timg:GetCurrentPreset>' % token('0'),
                 '<timg:SetCurrentPreset>%s<timg:PresetToken>vivid</timg:PresetToken></timg:SetCurrentPreset>' % token('0')):
        status, xml = g.imaging(body)
        check(status == 500 and fault_codes(xml) == [RECEIVER, 'ter:ActionNotSupported'],
              'a video-control camera answers the preset operations so: %s' % body[:30], xml)

    _, xml = g.imaging('<timg:GetOptions>%s</timg:GetOptions>' % token('0'))
    g.imaging(set_settings('0', ext3('<tt:NoiseReduction><tt:Level>0.45</tt:Level></tt:NoiseReduction>')))
    check(re.search(r'<tt:NoiseReductionOptions>\s*<tt:Level>true</tt:Level>', xml) is not None
          and g.control_value('NoiseReductionTuning', 1, 'VideoControl') == '45'
          and g.control_value('NoiseReduction', 1, 'VideoControl') == "'on'",
          'a video-control camera offers noise reduction and takes its level', xml)

    _, xml = g.imaging(set_settings('0', ext3('<tt:NoiseReduction><tt:Level>2</tt:Level></tt:NoiseReduction>')))
    check(fault_codes(xml) == [SENDER, 'ter:InvalidArgVal', 'ter:SettingsInvalid']
          and g.control_value('NoiseReductionTuning', 1, 'VideoControl') == '45',
          'a noise reduction level above 1 is refused and the one it has kept', xml)


# Valgrind's memory check around the daemon; in a sanitized build AddressSanitizer's own leak
# check runs at its exit instead.
SANITIZED = os.environ.get('WS_ONVIFD_SANITIZED') == '1'
LEAK_CHECK = [] if SANITIZED else [
    'valgrind', '--leak-check=full', '--errors-for-leak-kinds=definite,indirect', '--error-exitcode=99',
    '--suppressions=' + os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'glib.supp')]


def lacking_members_lose_no_memory():
    # Every value staged before a refused member is released.
    lacking = [
        '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinGain>3</tt:MinGain></tt:Exposure>',
        '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>100</tt:MinExposureTime></tt:Exposure>',
        '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Priority>FrameRate</tt:Priority></tt:Exposure>',
        ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode><tt:Level>0.5</tt:Level></tt:ToneCompensation>'),
        '<tt:BacklightCompensation><tt:Mode>ON</tt:Mode></tt:BacklightCompensation>',
    ]
    g = Group('videocontrol.ini', wrapper=LEAK_CHECK)
    log = ''
    try:
        wrong = []
        for _ in range(20):
            for member in lacking:
                status, xml = g.imaging(set_settings('0', '<tt:Brightness>61</tt:Brightness>' + member), keep=False)
                if status != 400 or fault_codes(xml) != [SENDER, 'ter:InvalidArgVal', 'ter:SettingsInvalid']:
                    wrong.append((member, status, xml))
        check(not wrong and g.control_value('Brightness', 1, 'VideoControl') != '61',
              'SetImagingSettings with what the video-control camera lacks is refused whole', wrong[:1])
    finally:
        log = g.close()
    if LEAK_CHECK:
        check(re.search(r'definitely lost: 0 bytes in 0 blocks|All heap blocks were freed', log) is not None,
              'the refused requests lose no memory', log[-2000:])


def main():
    for case in (host_settings, device_service, own_information, command_line, not_served, media_service, presets,
                 token_check,
                 imaging_answers, settings_outside_the_options, settings_within_the_options, video_control_camera,
                 lacking_members_lose_no_memory, media_streams, media_without_streams):
        try:
            case()
        except Exception as e:  # a case that breaks is a failure, and the others still run
            check(False, '%s raised %r' % (case.__name__, e))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
