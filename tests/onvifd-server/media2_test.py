#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd's ver20 media service (tr2:) against the simulated camera: each operation's
# main path, its faults as a table, the ver10 service seeing the same profiles, the access
# classes, and ONVIF's schema on every answer that is not a fault.
"""usage: media2_test.py DAEMON SIM BUS_CONFIG MODELS_DIR ONVIF_SPECS SCHEMA_STUBS"""
import http.client
import os
import sys
import warnings
import xml.etree.ElementTree as ET

from wstest.camera import Camera
from wstest.soap import envelope, username_token

DAEMON, SIM, BUS_CONFIG, MODELS, SPECS, STUBS = sys.argv[1:7]
NS = {
    's': 'http://www.w3.org/2003/05/soap-envelope',
    'tds': 'http://www.onvif.org/ver10/device/wsdl',
    'trt': 'http://www.onvif.org/ver10/media/wsdl',
    'tr2': 'http://www.onvif.org/ver20/media/wsdl',
    'tt': 'http://www.onvif.org/ver10/schema',
}
MODEL = 'imagecontrol.ini'
# The daemon's stream and snapshot templates: where the simulator would serve them.
STREAM = 'rtsp://{host}:8554/video{number}'
SNAPSHOT = 'http://{host}:8080/snapshot/video{number}.jpg'
# No streamer on the bus: the encoder settings are the daemon's own.
STREAMING = ('--stream-uri', STREAM, '--snapshot-uri', SNAPSHOT, '--streamer', '')

failures = []


def check(ok, what, detail=''):
    print(('PASS: ' if ok else 'FAIL: ') + what + ('' if ok or not detail else '\n      %s' % str(detail)[:3000]))
    if not ok:
        failures.append(what)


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


class Answer:
    def __init__(self, status, text):
        self.status, self.text = status, text
        try:
            self.body = ET.fromstring(text.encode()).find('s:Body', NS)
        except ET.ParseError:
            self.body = None
        self.element = self.body[0] if self.body is not None and len(self.body) else None
        fault = self.element if self.element is not None and self.element.tag == '{%s}Fault' % NS['s'] else None
        self.codes = [v.text.split(':')[-1] for v in fault.iter('{%s}Value' % NS['s'])] if fault is not None else []

    def find(self, path):
        return self.element.find(path, NS) if self.element is not None else None

    def findtext(self, path):
        return self.element.findtext(path, None, NS) if self.element is not None else None

    def findall(self, path):
        return self.element.findall(path, NS) if self.element is not None else []

    def ok(self):
        return self.status == 200 and not self.codes


class Device:
    """One camera: the simulator and the daemon with @args; answers kept for the schema check."""

    def __init__(self, *args, users=None):
        self.cam = Camera(BUS_CONFIG, SIM, DAEMON, os.path.join(MODELS, MODEL),
                          list(args) + (['--users-file', self.users(users)] if users else []))
        self.answers = []
        self.header = ''

    def users(self, users):
        # The camera's world folder does not exist before the camera: a file beside this one's.
        path = os.path.join(os.environ.get('TMPDIR', '/tmp'), 'media2-users-%d' % os.getpid())
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            for level, user, password in users:
                f.write('%s %s %s\n' % (level, user, password))
        self.users_path = path
        return path

    def call(self, body, service='media2_service', header=None):
        conn = http.client.HTTPConnection('127.0.0.1', self.cam.port, timeout=60)
        try:
            conn.request('POST', '/onvif/' + service,
                         envelope(body, header=self.header if header is None else header).encode(),
                         {'Content-Type': 'application/soap+xml; charset=utf-8'})
            r = conn.getresponse()
            answer = Answer(r.status, r.read().decode('utf-8', 'replace'))
        finally:
            conn.close()
        self.answers.append(answer)
        return answer

    def profiles(self, *types, token=None):
        body = ''.join(['<tr2:Token>%s</tr2:Token>' % token] if token else [])
        body += ''.join('<tr2:Type>%s</tr2:Type>' % t for t in types)
        return self.call('<tr2:GetProfiles>%s</tr2:GetProfiles>' % body)

    def profile(self, token, *types):
        a = self.profiles(*(types or ('All',)), token=token)
        return a.find('tr2:Profiles')

    def create(self, name, *refs):
        a = self.call('<tr2:CreateProfile><tr2:Name>%s</tr2:Name>%s</tr2:CreateProfile>' % (name, refs_xml(refs)))
        token = a.find('tr2:Token')
        return a, (token.text if token is not None else None)

    def schema_check(self, what):
        validator, why = schemas()
        if validator is None:
            print('SKIP: %s: the schema check (%s)' % (what, why))
            return
        bad = []
        for a in self.answers:
            if a.element is None:
                bad.append('not a SOAP answer: %s' % a.text[:200])
            elif not a.codes:
                error = validator.errors(a.element)
                if error:
                    bad.append('<%s>: %s' % (a.element.tag, error))
        check(self.answers and not bad, '%s: the %d answers are valid ONVIF' % (what, len(self.answers)),
              '\n      '.join(bad))

    def close(self):
        status = self.cam.stop()
        check(status == 0, 'the daemon ends with status 0 on SIGTERM (%s)' % status, self.cam.daemon.logs())
        self.cam.close()
        if getattr(self, 'users_path', None):
            os.unlink(self.users_path)


def refs_xml(refs):
    return ''.join('<tr2:Configuration><tr2:Type>%s</tr2:Type>%s</tr2:Configuration>'
                   % (t, '<tr2:Token>%s</tr2:Token>' % k if k else '') for t, k in refs)


def held(profile):
    """{type: token} of what a tr2:Profiles element holds."""
    c = profile.find('tr2:Configurations', NS) if profile is not None else None
    return {e.tag.split('}')[1]: e.get('token') for e in c} if c is not None else {}


def device(*args, **kw):
    """Runs the decorated cases on a camera of their own, then checks its answers' schema."""
    def wrap(cases):
        def run():
            d = Device(*args, **kw)
            try:
                cases(d)
                d.schema_check(cases.__name__)
            finally:
                d.close()
        run.__name__ = cases.__name__
        return run
    return wrap


def encoder_xml(token, name='enc', encoding='H264', width=1920, height=1080, rate='30', bitrate=4096,
                quality='5', gov=None, profile=None, multicast=None, extra_rate=''):
    attrs = (' GovLength="%s"' % gov if gov is not None else '') + (' Profile="%s"' % profile if profile else '')
    multicast = multicast if multicast is not None else (
        '<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>'
        '<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>')
    return ('<tr2:SetVideoEncoderConfiguration><tr2:Configuration token="%s"%s><tt:Name>%s</tt:Name>'
            '<tt:UseCount>1</tt:UseCount><tt:Encoding>%s</tt:Encoding><tt:Resolution><tt:Width>%d</tt:Width>'
            '<tt:Height>%d</tt:Height></tt:Resolution><tt:RateControl%s><tt:FrameRateLimit>%s</tt:FrameRateLimit>'
            '<tt:BitrateLimit>%d</tt:BitrateLimit></tt:RateControl>%s<tt:Quality>%s</tt:Quality>'
            '</tr2:Configuration></tr2:SetVideoEncoderConfiguration>'
            % (token, attrs, name, encoding, width, height, extra_rate, rate, bitrate, multicast, quality))


def source_xml(token, name='src', source='0', bounds=(0, 0, 1920, 1080)):
    return ('<tr2:SetVideoSourceConfiguration><tr2:Configuration token="%s"><tt:Name>%s</tt:Name>'
            '<tt:UseCount>1</tt:UseCount><tt:SourceToken>%s</tt:SourceToken>'
            '<tt:Bounds x="%d" y="%d" width="%d" height="%d"/></tr2:Configuration>'
            '</tr2:SetVideoSourceConfiguration>' % ((token, name, source) + tuple(bounds)))


def encoder(d, token):
    return d.call('<tr2:GetVideoEncoderConfigurations><tr2:ConfigurationToken>%s</tr2:ConfigurationToken>'
                  '</tr2:GetVideoEncoderConfigurations>' % token).find('tr2:Configurations')


def options(d, token):
    return d.call('<tr2:GetVideoEncoderConfigurationOptions><tr2:ConfigurationToken>%s</tr2:ConfigurationToken>'
                  '</tr2:GetVideoEncoderConfigurationOptions>' % token).find('tr2:Options')


@device('--video-sources', '2', *STREAMING)
def main_paths(d):
    a = d.call('<tr2:GetServiceCapabilities/>')
    caps = a.find('tr2:Capabilities')
    pc = caps.find('tr2:ProfileCapabilities', NS) if caps is not None else None
    sc = caps.find('tr2:StreamingCapabilities', NS) if caps is not None else None
    check(pc is not None and pc.get('ConfigurationsSupported') == 'VideoSource VideoEncoder'
          and int(pc.get('MaximumNumberOfProfiles', '0')) > 2 and sc is not None
          and sc.get('RTSPStreaming') == 'true' and sc.get('RTPMulticast') == 'false'
          and caps.get('SnapshotUri') == 'true',
          'GetServiceCapabilities: the configurations, the profiles, RTSP streaming and snapshots', a.text)
    services = d.call('<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>',
                      'device_service')
    entry = [s for s in services.findall('tds:Service') if s.findtext('tds:Namespace', None, NS) == NS['tr2']]
    check(len(entry) == 1 and entry[0].findtext('tds:XAddr', None, NS) == 'http://127.0.0.1:%d/onvif/media2_service'
          % d.cam.port and entry[0].find('tds:Capabilities/tr2:Capabilities', NS) is not None,
          'GetServices lists the ver20 media service with its XAddr and capabilities', services.text)

    # The fixed profiles: nothing of their configurations without a Type, all with All.
    bare = d.profiles()
    check([p.get('token') for p in bare.findall('tr2:Profiles')] == ['Profile_0', 'Profile_1']
          and all(p.find('tr2:Configurations', NS) is None for p in bare.findall('tr2:Profiles'))
          and all(p.get('fixed') == 'true' for p in bare.findall('tr2:Profiles')),
          'GetProfiles without a Type: the fixed profiles, no configurations', bare.text)
    every = d.profiles('All')
    check([held(p) for p in every.findall('tr2:Profiles')]
          == [{'VideoSource': 'VideoSourceConfig_%d' % i, 'VideoEncoder': 'VideoEncoderConfig_%d' % i}
              for i in (0, 1)], 'GetProfiles with All: each fixed profile\'s source and encoder', every.text)
    one = d.profiles('VideoSource', token='Profile_1')
    check([held(p) for p in one.findall('tr2:Profiles')] == [{'VideoSource': 'VideoSourceConfig_1'}]
          and one.find('tr2:Profiles/tr2:Configurations/tr2:VideoSource/tt:SourceToken').text == '1',
          'GetProfiles with a Token and one Type: that profile, that type', one.text)

    # A profile made with a configuration, then changed, then emptied, then deleted.
    a, token = d.create('two', ('VideoSource', 'VideoSourceConfig_1'), ('All', None))
    check(a.ok() and token and held(d.profile(token)) == {'VideoSource': 'VideoSourceConfig_1'}
          and d.profile(token).get('fixed') == 'false',
          'CreateProfile with a video source configuration', a.text)
    compatible = d.call('<tr2:GetVideoEncoderConfigurations><tr2:ProfileToken>%s</tr2:ProfileToken>'
                        '</tr2:GetVideoEncoderConfigurations>' % token)
    check([c.get('token') for c in compatible.findall('tr2:Configurations')] == ['VideoEncoderConfig_1'],
          'GetVideoEncoderConfigurations with a ProfileToken: the encoder of its source', compatible.text)
    a = d.call('<tr2:AddConfiguration><tr2:ProfileToken>%s</tr2:ProfileToken><tr2:Name>renamed</tr2:Name>%s'
               '</tr2:AddConfiguration>' % (token, refs_xml([('VideoEncoder', 'VideoEncoderConfig_1')])))
    check(a.ok() and held(d.profile(token)) == {'VideoSource': 'VideoSourceConfig_1',
                                                'VideoEncoder': 'VideoEncoderConfig_1'}
          and d.profile(token).findtext('tr2:Name', None, NS) == 'renamed',
          'AddConfiguration puts the encoder in and renames the profile', a.text)
    # Both moved to the other source at once: the encoder out before its source changes.
    a = d.call('<tr2:AddConfiguration><tr2:ProfileToken>%s</tr2:ProfileToken>%s</tr2:AddConfiguration>'
               % (token, refs_xml([('VideoSource', 'VideoSourceConfig_0'), ('VideoEncoder', 'VideoEncoderConfig_0')])))
    check(a.ok() and held(d.profile(token)) == {'VideoSource': 'VideoSourceConfig_0',
                                                'VideoEncoder': 'VideoEncoderConfig_0'},
          'AddConfiguration moves a profile to another source with its encoder', a.text)
    uses = d.call('<tr2:GetVideoSourceConfigurations><tr2:ConfigurationToken>VideoSourceConfig_0'
                  '</tr2:ConfigurationToken></tr2:GetVideoSourceConfigurations>')
    check(uses.find('tr2:Configurations/tt:UseCount').text == '2',
          'the use count counts the profiles holding a configuration', uses.text)
    a = d.call('<tr2:RemoveConfiguration><tr2:ProfileToken>%s</tr2:ProfileToken>%s</tr2:RemoveConfiguration>'
               % (token, refs_xml([('VideoEncoder', None)])))
    check(a.ok() and held(d.profile(token)) == {'VideoSource': 'VideoSourceConfig_0'},
          'RemoveConfiguration takes the encoder out', a.text)
    a = d.call('<tr2:RemoveConfiguration><tr2:ProfileToken>Profile_1</tr2:ProfileToken>%s</tr2:RemoveConfiguration>'
               % refs_xml([('All', None)]))
    check(a.ok() and d.profile('Profile_1').find('tr2:Configurations', NS) is None,
          'RemoveConfiguration with All empties even a fixed profile', a.text)
    a = d.call('<tr2:AddConfiguration><tr2:ProfileToken>Profile_1</tr2:ProfileToken>%s</tr2:AddConfiguration>'
               % refs_xml([('VideoSource', 'VideoSourceConfig_1'), ('VideoEncoder', 'VideoEncoderConfig_1')]))
    check(a.ok() and held(d.profile('Profile_1')) == {'VideoSource': 'VideoSourceConfig_1',
                                                      'VideoEncoder': 'VideoEncoderConfig_1'},
          'AddConfiguration puts a fixed profile\'s configurations back', a.text)
    a = d.call('<tr2:DeleteProfile><tr2:Token>%s</tr2:Token></tr2:DeleteProfile>' % token)
    gone = d.profiles(token=token)
    check(a.ok() and gone.codes == ['Sender', 'InvalidArgVal', 'NoProfile'],
          'DeleteProfile: the profile is gone', a.text + gone.text)

    sources = d.call('<tr2:GetVideoSourceConfigurations/>')
    check([(c.get('token'), c.findtext('tt:SourceToken', None, NS)) for c in sources.findall('tr2:Configurations')]
          == [('VideoSourceConfig_0', '0'), ('VideoSourceConfig_1', '1')],
          'GetVideoSourceConfigurations: one per video source', sources.text)
    for_profile = d.call('<tr2:GetVideoSourceConfigurations><tr2:ProfileToken>Profile_1</tr2:ProfileToken>'
                         '</tr2:GetVideoSourceConfigurations>')
    check('VideoSourceConfig_1' in [c.get('token') for c in for_profile.findall('tr2:Configurations')],
          'GetVideoSourceConfigurations with a ProfileToken lists the profile\'s own', for_profile.text)
    for body, tokens in (('', ['0', '1']),
                         ('<tr2:ConfigurationToken>VideoSourceConfig_1</tr2:ConfigurationToken>', ['1']),
                         ('<tr2:ProfileToken>Profile_0</tr2:ProfileToken>', ['0'])):
        a = d.call('<tr2:GetVideoSourceConfigurationOptions>%s</tr2:GetVideoSourceConfigurationOptions>' % body)
        bounds = a.find('tr2:Options/tt:BoundsRange')
        check([t.text for t in a.findall('tr2:Options/tt:VideoSourceTokensAvailable')] == tokens
              and bounds is not None and bounds.findtext('tt:WidthRange/tt:Max', None, NS) == '1920',
              'GetVideoSourceConfigurationOptions %s: the sources %s, the whole picture'
              % (body[5:body.index('>')] if body else 'without tokens', tokens), a.text)
    a = d.call('<tr2:GetVideoEncoderInstances><tr2:ConfigurationToken>VideoSourceConfig_1</tr2:ConfigurationToken>'
               '</tr2:GetVideoEncoderInstances>')
    check(a.findtext('tr2:Info/tr2:Total') == '1' and a.findtext('tr2:Info/tr2:Codec/tr2:Encoding') == 'H264',
          'GetVideoEncoderInstances: one H.264 encoder per source', a.text)
    # A name is 64 characters, however many bytes they take.
    wide = '\u00e9' * 64
    a, token = d.create(wide)
    check(token is not None and d.profile(token).findtext('tr2:Name', None, NS) == wide,
          'CreateProfile keeps a name of 64 two-byte characters', a.text)
    d.call('<tr2:DeleteProfile><tr2:Token>%s</tr2:Token></tr2:DeleteProfile>' % token)
    encoders = d.call('<tr2:GetVideoEncoderConfigurations/>')
    check([(c.get('token'), c.findtext('tt:Encoding', None, NS)) for c in encoders.findall('tr2:Configurations')]
          == [('VideoEncoderConfig_0', 'H264'), ('VideoEncoderConfig_1', 'H264')],
          'GetVideoEncoderConfigurations: one H.264 encoder per video source', encoders.text)

    # Every option set, lowest and highest, reads back as it was set.
    o = options(d, 'VideoEncoderConfig_0')
    gov = [int(v) for v in (o.get('GovLengthRange') or '').split()] if o is not None else []
    rates = [float(v) for v in (o.get('FrameRatesSupported') or '').split()] if o is not None else []
    check(o is not None and len(gov) == 2 and gov[0] <= gov[1] and rates and rates == sorted(rates, reverse=True)
          and o.findtext('tt:Encoding', None, NS) == 'H264' and o.findall('tt:ResolutionsAvailable', NS),
          'GetVideoEncoderConfigurationOptions: two GovLength bounds, frame rates highest first',
          o is not None and ET.tostring(o).decode())
    if o is not None and gov and rates:
        resolutions = o.findall('tt:ResolutionsAvailable', NS)
        profiles = (o.get('ProfilesSupported') or '').split()
        for end, pick, rate, quality, bitrate in (
                ('lowest', 0, min(rates), 'Min', 'Min'), ('highest', -1, max(rates), 'Max', 'Max')):
            res = resolutions[pick]
            width, height = int(res.findtext('tt:Width', None, NS)), int(res.findtext('tt:Height', None, NS))
            a = d.call(encoder_xml('VideoEncoderConfig_0', name='Test' + end, width=width, height=height,
                                   rate='%g' % rate, bitrate=int(o.findtext('tt:BitrateRange/tt:' + bitrate, None, NS)),
                                   quality=o.findtext('tt:QualityRange/tt:' + quality, None, NS),
                                   gov=gov[pick], profile=profiles[pick] if profiles else None))
            got = encoder(d, 'VideoEncoderConfig_0')
            check(a.ok() and got is not None and got.findtext('tt:Name', None, NS) == 'Test' + end
                  and (int(got.findtext('tt:Resolution/tt:Width', None, NS)),
                       int(got.findtext('tt:Resolution/tt:Height', None, NS))) == (width, height)
                  and float(got.findtext('tt:RateControl/tt:FrameRateLimit', None, NS)) == rate
                  and int(got.get('GovLength')) == gov[pick],
                  'SetVideoEncoderConfiguration to the %s options reads back' % end,
                  a.text + (ET.tostring(got).decode() if got is not None else ''))

    # A video source configuration takes a new name and keeps its source and bounds.
    a = d.call(source_xml('VideoSourceConfig_1', name='TestName1', source='1'))
    got = d.call('<tr2:GetVideoSourceConfigurations><tr2:ConfigurationToken>VideoSourceConfig_1'
                 '</tr2:ConfigurationToken></tr2:GetVideoSourceConfigurations>')
    check(a.ok() and got.findtext('tr2:Configurations/tt:Name') == 'TestName1'
          and got.findtext('tr2:Configurations/tt:SourceToken') == '1',
          'SetVideoSourceConfiguration: the new name reads back, the source stays', a.text + got.text)

    a = d.call('<tr2:GetStreamUri><tr2:Protocol>RtspUnicast</tr2:Protocol><tr2:ProfileToken>Profile_1'
               '</tr2:ProfileToken></tr2:GetStreamUri>')
    check(a.find('tr2:Uri') is not None and a.find('tr2:Uri').text == 'rtsp://127.0.0.1:8554/video2',
          'GetStreamUri: the template with the address the client reached and the source\'s number', a.text)
    a = d.call('<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>Profile_0'
               '</tr2:ProfileToken></tr2:GetStreamUri>')
    check(a.find('tr2:Uri') is not None and a.find('tr2:Uri').text == 'rtsp://127.0.0.1:8554/video1',
          'GetStreamUri for RTP over the RTSP connection', a.text)
    a = d.call('<tr2:GetSnapshotUri><tr2:ProfileToken>Profile_0</tr2:ProfileToken></tr2:GetSnapshotUri>')
    check(a.find('tr2:Uri') is not None and a.find('tr2:Uri').text == 'http://127.0.0.1:8080/snapshot/video1.jpg',
          'GetSnapshotUri: the snapshot template', a.text)
    a = d.call('<tr2:SetSynchronizationPoint><tr2:ProfileToken>Profile_0</tr2:ProfileToken>'
               '</tr2:SetSynchronizationPoint>')
    check(a.ok(), 'SetSynchronizationPoint answers (no streamer: nothing to ask)', a.text)


@device('--video-sources', '2', *STREAMING)
def faults(d):
    _, empty = d.create('empty')
    _, made = d.create('made', ('VideoSource', 'VideoSourceConfig_0'))
    before = d.profiles('All').text
    # Each refused set differs from one the options allow in one value.
    o = options(d, 'VideoEncoderConfig_0')
    first = o.find('tt:ResolutionsAvailable', NS)
    base = dict(width=int(first.findtext('tt:Width', None, NS)), height=int(first.findtext('tt:Height', None, NS)),
                rate=o.get('FrameRatesSupported').split()[0], bitrate=int(o.findtext('tt:BitrateRange/tt:Min', None, NS)),
                quality=o.findtext('tt:QualityRange/tt:Min', None, NS))

    def set_encoder(token='VideoEncoderConfig_0', **kw):
        return encoder_xml(token, **dict(base, **kw))

    def stream(protocol, token='Profile_0'):
        return ('<tr2:GetStreamUri><tr2:Protocol>%s</tr2:Protocol><tr2:ProfileToken>%s</tr2:ProfileToken>'
                '</tr2:GetStreamUri>' % (protocol, token))

    no_profile = ['Sender', 'InvalidArgVal', 'NoProfile']
    no_config = ['Sender', 'InvalidArgVal', 'NoConfig']
    modify = ['Sender', 'InvalidArgVal', 'ConfigModify']
    conflict = ['Receiver', 'Action', 'ConfigurationConflict']
    incomplete = ['Receiver', 'Action', 'IncompleteConfiguration']
    setup = ['Sender', 'InvalidArgVal', 'InvalidStreamSetup']
    # (what, request, the fault's codes)
    cases = [
        ('GetProfiles of a token that names nothing', '<tr2:GetProfiles><tr2:Token>nope</tr2:Token></tr2:GetProfiles>',
         no_profile),
        ('CreateProfile with a configuration that does not exist',
         '<tr2:CreateProfile><tr2:Name>x</tr2:Name>%s</tr2:CreateProfile>'
         % refs_xml([('VideoSource', 'nope')]), no_config),
        ('CreateProfile with a type this device has none of',
         '<tr2:CreateProfile><tr2:Name>x</tr2:Name>%s</tr2:CreateProfile>'
         % refs_xml([('AudioSource', 'AudioSourceConfig_0')]), no_config),
        ('CreateProfile with a configuration but no token',
         '<tr2:CreateProfile><tr2:Name>x</tr2:Name>%s</tr2:CreateProfile>' % refs_xml([('VideoSource', None)]),
         no_config),
        ('CreateProfile with an encoder of another source than its source',
         '<tr2:CreateProfile><tr2:Name>x</tr2:Name>%s</tr2:CreateProfile>'
         % refs_xml([('VideoSource', 'VideoSourceConfig_0'), ('VideoEncoder', 'VideoEncoderConfig_1')]), conflict),
        ('CreateProfile with a Name longer than 64 characters',
         '<tr2:CreateProfile><tr2:Name>%s</tr2:Name></tr2:CreateProfile>' % ('n' * 65), ['Sender', 'InvalidArgVal']),
        ('AddConfiguration to a profile that does not exist',
         '<tr2:AddConfiguration><tr2:ProfileToken>nope</tr2:ProfileToken>%s</tr2:AddConfiguration>'
         % refs_xml([('VideoSource', 'VideoSourceConfig_0')]), no_profile),
        ('AddConfiguration of an encoder of another source than the profile\'s',
         '<tr2:AddConfiguration><tr2:ProfileToken>%s</tr2:ProfileToken>%s</tr2:AddConfiguration>'
         % (made, refs_xml([('VideoEncoder', 'VideoEncoderConfig_1')])), conflict),
        ('AddConfiguration whose second configuration does not exist, with a Name',
         '<tr2:AddConfiguration><tr2:ProfileToken>%s</tr2:ProfileToken><tr2:Name>not-this</tr2:Name>%s'
         '</tr2:AddConfiguration>'
         % (made, refs_xml([('VideoSource', 'VideoSourceConfig_1'), ('VideoEncoder', 'nope')])), no_config),
        ('RemoveConfiguration of the source that its encoder needs',
         '<tr2:RemoveConfiguration><tr2:ProfileToken>Profile_0</tr2:ProfileToken>%s</tr2:RemoveConfiguration>'
         % refs_xml([('VideoSource', None)]), conflict),
        ('RemoveConfiguration from a profile that does not exist',
         '<tr2:RemoveConfiguration><tr2:ProfileToken>nope</tr2:ProfileToken>%s</tr2:RemoveConfiguration>'
         % refs_xml([('All', None)]), no_profile),
        ('DeleteProfile of a fixed profile', '<tr2:DeleteProfile><tr2:Token>Profile_0</tr2:Token></tr2:DeleteProfile>',
         ['Sender', 'Action', 'DeletionOfFixedProfile']),
        ('DeleteProfile of a profile that does not exist',
         '<tr2:DeleteProfile><tr2:Token>nope</tr2:Token></tr2:DeleteProfile>', no_profile),
        ('GetVideoSourceConfigurations of a token that names nothing',
         '<tr2:GetVideoSourceConfigurations><tr2:ConfigurationToken>nope</tr2:ConfigurationToken>'
         '</tr2:GetVideoSourceConfigurations>', no_config),
        ('GetVideoSourceConfigurations for a profile that does not exist',
         '<tr2:GetVideoSourceConfigurations><tr2:ProfileToken>nope</tr2:ProfileToken>'
         '</tr2:GetVideoSourceConfigurations>', no_profile),
        ('GetVideoSourceConfigurationOptions of a token that names nothing',
         '<tr2:GetVideoSourceConfigurationOptions><tr2:ConfigurationToken>nope</tr2:ConfigurationToken>'
         '</tr2:GetVideoSourceConfigurationOptions>', no_config),
        ('GetVideoSourceConfigurationOptions for a profile that does not exist',
         '<tr2:GetVideoSourceConfigurationOptions><tr2:ProfileToken>nope</tr2:ProfileToken>'
         '</tr2:GetVideoSourceConfigurationOptions>', no_profile),
        ('GetVideoEncoderInstances of a token that names no video source configuration',
         '<tr2:GetVideoEncoderInstances><tr2:ConfigurationToken>VideoEncoderConfig_0</tr2:ConfigurationToken>'
         '</tr2:GetVideoEncoderInstances>', no_config),
        ('GetVideoEncoderConfigurations of a token that names nothing',
         '<tr2:GetVideoEncoderConfigurations><tr2:ConfigurationToken>VideoSourceConfig_0</tr2:ConfigurationToken>'
         '</tr2:GetVideoEncoderConfigurations>', no_config),
        ('GetVideoEncoderConfigurationOptions of a token that names nothing',
         '<tr2:GetVideoEncoderConfigurationOptions><tr2:ConfigurationToken>nope</tr2:ConfigurationToken>'
         '</tr2:GetVideoEncoderConfigurationOptions>', no_config),
        ('GetVideoEncoderConfigurationOptions of an encoder the profile cannot take',
         '<tr2:GetVideoEncoderConfigurationOptions><tr2:ConfigurationToken>VideoEncoderConfig_1'
         '</tr2:ConfigurationToken><tr2:ProfileToken>Profile_0</tr2:ProfileToken>'
         '</tr2:GetVideoEncoderConfigurationOptions>', no_config),
        ('SetVideoEncoderConfiguration of a token that names nothing', set_encoder('nope'), no_config),
        ('SetVideoEncoderConfiguration to another encoding', set_encoder(encoding='H265'), modify),
        ('SetVideoEncoderConfiguration to a resolution not offered', set_encoder(width=17, height=9), modify),
        ('SetVideoEncoderConfiguration to a frame rate between whole ones', set_encoder(rate='12.5'), modify),
        # NaN and infinities are no value to compare with a range or to make a whole frame rate of.
        ('SetVideoEncoderConfiguration to a Quality of NaN', set_encoder(quality='NaN'), modify),
        ('SetVideoEncoderConfiguration to a frame rate of INF', set_encoder(rate='INF'), modify),
        ('SetVideoEncoderConfiguration to a frame rate of NaN', set_encoder(rate='NaN'), modify),
        ('SetVideoEncoderConfiguration to a Quality above the range', set_encoder(quality='1000000'), modify),
        ('SetVideoEncoderConfiguration to a constant bit rate',
         set_encoder(extra_rate=' ConstantBitRate="true"'), modify),
        ('SetVideoEncoderConfiguration to an H.264 profile that does not exist', set_encoder(profile='Main10'),
         modify),
        ('SetVideoEncoderConfiguration to a Name longer than 64 characters', set_encoder(name='n' * 65),
         ['Sender', 'InvalidArgVal']),
        ('SetVideoEncoderConfiguration to a multicast address that is none',
         set_encoder(multicast='<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.300'
                               '</tt:IPv4Address></tt:Address><tt:Port>5000</tt:Port><tt:TTL>1</tt:TTL>'
                               '<tt:AutoStart>false</tt:AutoStart></tt:Multicast>'), modify),
        ('SetVideoEncoderConfiguration to a multicast port that is none',
         set_encoder(multicast='<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.3'
                               '</tt:IPv4Address></tt:Address><tt:Port>70000</tt:Port><tt:TTL>1</tt:TTL>'
                               '<tt:AutoStart>false</tt:AutoStart></tt:Multicast>'), modify),
        ('SetVideoSourceConfiguration of a token that names nothing', source_xml('nope'), no_config),
        ('SetVideoSourceConfiguration to another video source',
         source_xml('VideoSourceConfig_0', source='1'), modify),
        ('SetVideoSourceConfiguration to bounds that are not its whole picture',
         source_xml('VideoSourceConfig_0', bounds=(0, 0, 960, 540)), modify),
        ('SetVideoSourceConfiguration to a Name longer than 64 characters',
         source_xml('VideoSourceConfig_0', name='n' * 65),
         ['Sender', 'InvalidArgVal']),
        ('GetStreamUri for multicast', stream('RtspMulticast'), setup),
        ('GetStreamUri for RTSP over HTTP', stream('RtspOverHttp'), setup),
        ('GetStreamUri for a protocol of no name', stream('rtspunicast'), setup),
        ('GetStreamUri of a profile that does not exist', stream('RtspUnicast', 'nope'), no_profile),
        ('GetStreamUri of a profile without an encoder', stream('RtspUnicast', made), incomplete),
        ('GetSnapshotUri of a profile without configurations',
         '<tr2:GetSnapshotUri><tr2:ProfileToken>%s</tr2:ProfileToken></tr2:GetSnapshotUri>' % empty, incomplete),
        ('GetSnapshotUri of a profile that does not exist',
         '<tr2:GetSnapshotUri><tr2:ProfileToken>nope</tr2:ProfileToken></tr2:GetSnapshotUri>', no_profile),
        ('SetSynchronizationPoint of a profile that does not exist',
         '<tr2:SetSynchronizationPoint><tr2:ProfileToken>nope</tr2:ProfileToken></tr2:SetSynchronizationPoint>',
         no_profile),
        ('an operation this device does not serve', '<tr2:GetOSDs/>', ['Receiver', 'ActionNotSupported']),
    ]
    settings = ET.tostring(encoder(d, 'VideoEncoderConfig_0')).decode()
    for what, body, codes in cases:
        a = d.call(body)
        check(a.codes == codes and a.status == (400 if codes[0] == 'Sender' else 500),
              '%s: %s' % (what, '/'.join(codes)), a.text)
    check(d.profiles('All').text == before and ET.tostring(encoder(d, 'VideoEncoderConfig_0')).decode() == settings,
          'the refused requests changed no profile and no encoder setting', d.profiles('All').text)

    # Profiles beyond the bound are refused, and deleting one makes room again.
    made_now = []
    while True:
        a, token = d.create('p%d' % len(made_now))
        if not token:
            break
        made_now.append(token)
        if len(made_now) > 100:
            break
    caps = d.call('<tr2:GetServiceCapabilities/>').find('tr2:Capabilities/tr2:ProfileCapabilities')
    total = len(d.profiles().findall('tr2:Profiles'))
    check(a.codes == ['Receiver', 'Action', 'MaxNVTProfiles'] and caps is not None
          and total == int(caps.get('MaximumNumberOfProfiles')),
          'CreateProfile beyond MaximumNumberOfProfiles: Receiver/Action/MaxNVTProfiles', a.text)
    d.call('<tr2:DeleteProfile><tr2:Token>%s</tr2:Token></tr2:DeleteProfile>' % made_now[-1])
    a, token = d.create('again')
    check(token is not None, 'a deleted profile makes room for another', a.text)


@device('--video-sources', '1', '--stream-uri', '', '--snapshot-uri', '', '--streamer', '')
def without_streaming(d):
    caps = d.call('<tr2:GetServiceCapabilities/>').find('tr2:Capabilities')
    check(caps is not None and caps.get('SnapshotUri') == 'false'
          and caps.find('tr2:StreamingCapabilities', NS).get('RTSPStreaming') == 'false',
          'a device without stream and snapshot templates says it streams nothing')
    a = d.call('<tr2:GetStreamUri><tr2:Protocol>RtspUnicast</tr2:Protocol><tr2:ProfileToken>Profile_0'
               '</tr2:ProfileToken></tr2:GetStreamUri>')
    check(a.codes == ['Receiver', 'ActionNotSupported'], 'and gives no stream URI, as the ver10 service', a.text)
    a = d.call('<tr2:GetSnapshotUri><tr2:ProfileToken>Profile_0</tr2:ProfileToken></tr2:GetSnapshotUri>')
    check(a.codes == ['Receiver', 'ActionNotSupported'], 'and no snapshot URI', a.text)


def ver10_serves(a):
    """Whether the ver10 answer is not the fault of an operation it does not serve."""
    return a.codes[:2] != ['Receiver', 'ActionNotSupported']


@device('--video-sources', '2', *STREAMING)
def one_model(d):
    """What one media service changes, the other sees."""
    a, token = d.create('from-ver20', ('VideoSource', 'VideoSourceConfig_1'),
                        ('VideoEncoder', 'VideoEncoderConfig_1'))
    v10 = d.call('<trt:GetProfile><trt:ProfileToken>%s</trt:ProfileToken></trt:GetProfile>' % token, 'media_service')
    check(v10.find('trt:Profile/tt:Name').text == 'from-ver20'
          and v10.find('trt:Profile/tt:VideoSourceConfiguration').get('token') == 'VideoSourceConfig_1',
          'a profile made through ver20 is a ver10 profile', v10.text)

    a = d.call(encoder_xml('VideoEncoderConfig_1', name='seen-by-ver10', gov=10))
    v10 = d.call('<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>VideoEncoderConfig_1'
                 '</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>', 'media_service')
    if ver10_serves(v10):
        check(a.ok() and v10.find('trt:Configuration/tt:Name').text == 'seen-by-ver10'
              and v10.find('trt:Configuration/tt:H264/tt:GovLength').text == '10',
              'an encoder set through ver20 reads so through ver10', a.text + v10.text)
    else:
        print('SKIP: ver10 reads no video encoder configuration yet')

    v10 = d.call('<trt:CreateProfile><trt:Name>from-ver10</trt:Name></trt:CreateProfile>', 'media_service')
    if ver10_serves(v10):
        token10 = v10.find('trt:Profile').get('token')
        d.call('<trt:AddVideoSourceConfiguration><trt:ProfileToken>%s</trt:ProfileToken><trt:ConfigurationToken>'
               'VideoSourceConfig_0</trt:ConfigurationToken></trt:AddVideoSourceConfiguration>' % token10,
               'media_service')
        seen = d.profile(token10)
        check(seen is not None and seen.findtext('tr2:Name', None, NS) == 'from-ver10'
              and held(seen) == {'VideoSource': 'VideoSourceConfig_0'},
              'a profile made and filled through ver10 is a ver20 profile', v10.text)
        d.call('<trt:DeleteProfile><trt:ProfileToken>%s</trt:ProfileToken></trt:DeleteProfile>' % token,
               'media_service')
        check(d.profiles(token=token).codes == ['Sender', 'InvalidArgVal', 'NoProfile'],
              'a ver20 profile deleted through ver10 is gone from ver20')
    else:
        print('SKIP: ver10 makes no profiles yet')


ADMIN, USER = ('Administrator', 'admin', 'Adm1n-pass'), ('User', 'viewer', 'V1ewer-pass')


@device('--video-sources', '1', *STREAMING, users=[ADMIN, USER])
def access(d):
    """Reads for users, changes for operators and administrators, capabilities for anyone."""
    # (who, request, answered)
    rows = [
        (None, '<tr2:GetServiceCapabilities/>', True),
        (None, '<tr2:GetProfiles/>', False),
        (USER, '<tr2:GetProfiles/>', True),
        (USER, '<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>Profile_0</tr2:ProfileToken>'
               '</tr2:GetStreamUri>', True),
        (USER, '<tr2:CreateProfile><tr2:Name>x</tr2:Name></tr2:CreateProfile>', False),
        (USER, '<tr2:SetSynchronizationPoint><tr2:ProfileToken>Profile_0</tr2:ProfileToken>'
               '</tr2:SetSynchronizationPoint>', False),
        (ADMIN, '<tr2:CreateProfile><tr2:Name>x</tr2:Name></tr2:CreateProfile>', True),
    ]
    for who, body, answered in rows:
        header = username_token(who[1], who[2]) if who else ''
        a = d.call(body, header=header)
        name = body[1:body.index('>')].split('/')[0]
        check(a.ok() == answered and (answered or a.status in (400, 401)),
              '%s by %s: %s' % (name, who[0] if who else 'no one', 'answered' if answered else 'refused'), a.text)
    # What was refused leaves nothing behind for the schema check to read.
    d.answers = [a for a in d.answers if a.ok()]


def main():
    for case in (main_paths, faults, without_streaming, one_model, access):
        try:
            case()
        except Exception as e:  # a case that breaks is a failure, and the others still run
            check(False, '%s raised %r' % (case.__name__, e))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
