# SPDX-License-Identifier: LGPL-2.1-or-later
# The Real Time Streaming Device Test Specifications' cases, over Media (ver10) and Media2:
# H.264 over RTP-Unicast/UDP and RTP/RTSP/TCP, synchronization points, resolutions, and the
# N/A cases of the codecs, transports and media that the DUT does not offer.
import shutil
import subprocess
import threading
import time
import urllib.parse

import xml.etree.ElementTree as ET

import event_cases as ev
import features
import media_cases as mc
import rtsp
from onvif import NS, CaseFailed, NotApplicable, el, path, text, number
from registry import case

RTSS_SPEC = 'Real Time Streaming Device Test Specification'
RTSS2_SPEC = 'Real Time Streaming using Media2 Device Test Specification'

# How many H.264 access units (frames) a stream must deliver, with at least one key frame and
# one RTCP sender report, before the client tears it down.
FRAMES = 10
# How long a stream may take to deliver them: RTCP reports come every 5 s or so (RFC 3550
# 6.2), randomized, so the first may take up to 7.5 s.
STREAM_WAIT_S = 15


class Stream:
    """What one played stream delivered."""

    def __init__(self):
        self.check = None
        self.reports = 0
        self.size = None
        self.key_times = []   # when each key frame started to arrive (time.monotonic())


def failing(function):
    """Runs a streaming case with the RTSP client's complaints as the case's failure."""
    def run(dut, warnings):
        try:
            return function(dut, warnings)
        except rtsp.RtspError as e:
            raise CaseFailed('RTSP: %s' % e)
    run.__name__ = function.__name__
    return run


def check_stream_uri(uri, protocol):
    """HelperGetStreamUri's checks of the URI itself."""
    if len(uri.encode()) > 128:
        raise CaseFailed('the stream URI is longer than 128 octets: %s' % uri)
    if protocol != 'HTTP' and urllib.parse.urlsplit(uri).scheme.lower() != 'rtsp':
        raise CaseFailed('the stream URI %s does not have the rtsp scheme' % uri)


def play(uri, transport, warnings, during=None, frames=FRAMES):
    """HelperStreamingRTPUnicastUDP or HelperStreamingRTPRTSPTCP for an H.264 video stream:
    DESCRIBE, SETUP (@transport 'UDP' or 'TCP'), PLAY, the RTP and RTCP packets checked, a
    GET_PARAMETER keep-alive, TEARDOWN. @during(client, stream) runs once a key frame came, and
    may return a function that tells when it has what it waits for. Returns the Stream."""
    stream = Stream()
    with rtsp.Client(uri) as client:
        _, public = client.options()
        response, sdp, base = client.describe()
        media = None
        payload_type = None
        for m in sdp.find('video'):
            for pt, (name, clock) in m.rtpmap().items():
                if name.upper() == 'H264' and clock == 90000:
                    media, payload_type = m, pt
        if media is None:
            raise CaseFailed('the SDP has no video media with rtpmap H264/90000')
        if 'sendonly' in sdp.attributes or 'sendonly' in media.attributes:
            raise CaseFailed('the SDP marks the H.264 video a=sendonly')
        rtsp.check_address_types(response.headers, sdp, uri)
        fmtp = media.fmtp(payload_type)
        mode = int(fmtp.get('packetization-mode', '0') or 0)
        media_url = rtsp.control_url(base, media.attribute('control'))
        aggregate = rtsp.control_url(base, sdp.attributes.get('control', [None])[0])
        udp = None
        try:
            if transport == 'UDP':
                udp = rtsp.udp_pair()
                ports = (udp[0].getsockname()[1], udp[1].getsockname()[1])
                r = client.setup(media_url, 'RTP/AVP;unicast;client_port=%d-%d' % ports)
                protocol, params = rtsp.parse_transport(r.header('transport'))
                if protocol not in ('RTP/AVP', 'RTP/AVP/UDP') or 'unicast' not in params:
                    raise CaseFailed('SETUP answered Transport %s for RTP/AVP unicast over UDP' % r.header('transport'))
                if params.get('client_port') != '%d-%d' % ports:
                    raise CaseFailed('SETUP answered client_port %s, the client asked for %d-%d'
                                     % ((params.get('client_port'),) + ports))
                if not params.get('server_port'):
                    raise CaseFailed('SETUP answered Transport %s without server_port' % r.header('transport'))
            else:
                r = client.setup(media_url, 'RTP/AVP/TCP;unicast;interleaved=0-1')
                protocol, params = rtsp.parse_transport(r.header('transport'))
                if protocol != 'RTP/AVP/TCP' or not params.get('interleaved'):
                    raise CaseFailed('SETUP answered Transport %s for RTP/AVP/TCP interleaved' % r.header('transport'))
                channels = [int(c) for c in str(params['interleaved']).split('-')]
                rtp_channel = channels[0]
                rtcp_channel = channels[1] if len(channels) > 1 else rtp_channel + 1
            r = client.play(aggregate)
            if not r.header('rtp-info'):
                raise CaseFailed('PLAY answered without RTP-Info')
            stream.check = check = rtsp.H264Check(payload_type, mode)
            sps = [u for u in rtsp.sprop_units(fmtp) if u[0] & 0x1f == 7]
            state = {'waiting': None, 'kept_alive': False}

            def on_rtp(data):
                before = check.key_frames
                check.add(rtsp.parse_rtp(data))
                if check.key_frames > before:
                    stream.key_times.append(time.monotonic())

            def on_rtcp(data):
                if 200 in rtsp.rtcp_types(data):
                    stream.reports += 1

            def done():
                if check.key_frames and during is not None and state['waiting'] is None:
                    state['waiting'] = during(client, stream) or (lambda: True)
                if check.access_units >= frames // 2 and not state['kept_alive']:
                    state['kept_alive'] = True
                    if 'GET_PARAMETER' in public:
                        answer = client.request('GET_PARAMETER', aggregate, expect=None)
                        if answer.status != 200:
                            warnings.append('GET_PARAMETER (keep-alive): RTSP %d %s' % (answer.status, answer.reason))
                waited = state['waiting']() if state['waiting'] else during is None
                return (check.access_units >= frames and check.key_frames > 0 and stream.reports > 0
                        and waited)

            deadline = time.monotonic() + STREAM_WAIT_S
            if transport == 'UDP':
                while not done():
                    if not rtsp.receive_udp(udp[0], udp[1], lambda: done() or time.monotonic() > deadline,
                                            on_rtp, on_rtcp) or time.monotonic() > deadline:
                        break
            else:
                def on_frame(channel, data):
                    if channel == rtp_channel:
                        on_rtp(data)
                    elif channel == rtcp_channel:
                        on_rtcp(data)
                client.receive_interleaved(done, on_frame, deadline)
            if not done():
                raise CaseFailed('in %d s the stream delivered %d RTP packets, %d frames, %d key frames and %d RTCP '
                                 'sender reports (%d, one and one wanted)%s' % (
                                     STREAM_WAIT_S, check.packets, check.access_units, check.key_frames,
                                     stream.reports, frames,
                                     '' if state['waiting'] is None or state['waiting']() else
                                     '; what the case waited for did not come'))
            if not sps and check.sps is None:
                raise CaseFailed('neither sprop-parameter-sets nor the stream carry an H.264 sequence parameter set')
            if 8 not in check.types and not any(u[0] & 0x1f == 8 for u in rtsp.sprop_units(fmtp)):
                raise CaseFailed('neither sprop-parameter-sets nor the stream carry an H.264 picture parameter set')
            stream.size = rtsp.sps_size(check.sps or sps[0])
            client.teardown(aggregate)
        finally:
            if udp:
                for s in udp:
                    s.close()
    return stream


def decode(uri, transport, warnings):
    """"The client decodes and renders them": GStreamer's rtspsrc and avdec_h264 decode 10
    frames of the stream over @transport ('UDP' or 'TCP'). Without GStreamer's tools the step
    is a warning: the runner's own checks stop at the payload headers."""
    missing = [tool for tool in ('gst-launch-1.0', 'gst-inspect-1.0') if shutil.which(tool) is None]
    if not missing and subprocess.run(['gst-inspect-1.0', 'avdec_h264'], capture_output=True).returncode != 0:
        missing = ['avdec_h264']
    if missing:
        warnings.append('the stream was not decoded: %s is not installed' % ', '.join(missing))
        return
    argv = ['gst-launch-1.0', '-q', 'rtspsrc', 'location=' + uri, 'protocols=' + transport.lower(), '!',
            'rtph264depay', '!', 'h264parse', '!', 'avdec_h264', '!', 'identity', 'eos-after=10', '!', 'fakesink']
    try:
        run = subprocess.run(argv, capture_output=True, text=True, timeout=STREAM_WAIT_S * 2)
    except subprocess.TimeoutExpired:
        raise CaseFailed('GStreamer decoded no 10 frames of %s over %s in %d s' % (uri, transport, STREAM_WAIT_S * 2))
    if run.returncode != 0:
        raise CaseFailed('GStreamer could not decode %s over %s: %s' % (
            uri, transport, (run.stderr.strip() or run.stdout.strip()).splitlines()[-1:]))


# ---- Media (ver10): profile selection, encoder setup, stream URI ------------------------

def h264_profile(dut):
    """Media Profile Configuration for Video Streaming: the first profile whose encoder options
    offer H.264, its encoder configuration and the options."""
    for p in mc.get_profiles(dut):
        encoder = path(p, 'tt:VideoEncoderConfiguration')
        if encoder is None or path(p, 'tt:VideoSourceConfiguration') is None:
            continue
        options = mc.encoder_options(dut, profile=p.get('token'))
        if path(options, 'tt:H264') is not None:
            return p, encoder, options
    raise CaseFailed('no media profile with a video source and a video encoder offers H.264')


def configure_h264(dut, encoder, options, resolution=None, gov=None):
    """SetVideoEncoderConfiguration to H.264 at the resolution nearest 640x480 (or @resolution)
    and the frame rate nearest 25, as ONVIF's selection notes say; returns the resolution set."""
    choice = mc.EncoderChoice(options, 'H264')
    resolution = resolution or choice.nearest()
    lo, hi = choice.frame_rate
    rate = min(max(25, lo), hi)
    interval = choice.interval[0]
    current_gov = number(encoder, 'tt:H264/tt:GovLength')
    gov = gov or int(min(max(current_gov or choice.gov[0], choice.gov[0]), choice.gov[1]))
    current_profile = text(encoder, 'tt:H264/tt:H264Profile')
    profile = current_profile if current_profile in choice.profiles else choice.profile(['Main', 'High', 'Baseline'])
    quality = number(encoder, 'tt:Quality')
    if quality is None or not choice.quality[0] <= quality <= choice.quality[1]:
        quality = choice.quality[0]
    bitrate = choice.bitrate_within(int(number(encoder, 'tt:RateControl/tt:BitrateLimit') or 1024))
    configuration = mc.shape(mc.as_configuration(encoder), options, 'H264', resolution, quality, rate, bitrate,
                             interval, gov, profile)
    mc.set_encoder(dut, configuration)
    return resolution


def stream_uri(dut, profile_token, protocol):
    """HelperGetStreamUri over Media (ver10)."""
    body = dut.client.response('trt', el('trt:GetStreamUri', mc.stream_setup(protocol),
                                         el('trt:ProfileToken', text=profile_token)))
    uri = mc.check_media_uri(body, 'GetStreamUriResponse')
    check_stream_uri(uri, protocol)
    return uri


def media_stream(dut, warnings, protocol, transport, resolution=None, during=None, gov=None, decoded=False):
    """The common body of the Media (ver10) H.264 streaming cases."""
    features.require_streaming(dut)
    if 'H264' not in features.video_encodings(dut):
        raise NotApplicable('H.264: the DUT\'s video encoder options offer %s only'
                            % ', '.join(sorted(features.video_encodings(dut))))
    profile, encoder, options = h264_profile(dut)
    try:
        resolution = configure_h264(dut, encoder, options, resolution, gov)
        uri = stream_uri(dut, profile.get('token'), protocol)
        stream = play(uri, transport, warnings, during=during)
        check_size(stream, resolution)
        if decoded:
            decode(uri, transport, warnings)
        return stream
    finally:
        mc.restore_encoder(dut, encoder)


def check_size(stream, resolution):
    """The stream's picture is the resolution set, within 8 pixels as ONVIF's note allows."""
    w, h = stream.size
    if abs(w - resolution[0]) > 8 or abs(h - resolution[1]) > 8:
        raise CaseFailed('the stream is %dx%d, the encoder configuration %dx%d' % (w, h, resolution[0], resolution[1]))


@case('RTSS-1-1-41', 'MEDIA STREAMING – H.264 (RTP-Unicast/UDP)', RTSS_SPEC)
@failing
def h264_udp(dut, warnings):
    media_stream(dut, warnings, 'UDP', 'UDP', decoded=True)


@case('RTSS-1-1-43', 'MEDIA STREAMING – H.264 (RTP/RTSP/TCP)', RTSS_SPEC)
@failing
def h264_rtsp_tcp(dut, warnings):
    features.require_streams(dut)
    if not features.streaming_flag(dut, 'RTP_RTSP_TCP'):
        raise NotApplicable('RTP/RTSP/TCP: the Media service capabilities do not claim RTP_RTSP_TCP')
    media_stream(dut, warnings, 'RTSP', 'TCP', decoded=True)


def sync_point(request):
    """A @during for the synchronization point cases: once a key frame came, asks for another
    (@request(), the service's SetSynchronizationPoint) and waits for the next key frame,
    which must come before half the I-frame interval would bring one."""
    def during(client, stream):
        seen = stream.check.key_frames
        request()
        return lambda: stream.check.key_frames > seen
    return during


def sync_gov(options):
    """The GovLength for the synchronization cases: long enough that a key frame on request
    stands out, at least 8 s at 25 frames per second, within the options' range."""
    choice = mc.EncoderChoice(options, 'H264')
    return int(min(max(200, choice.gov[0]), choice.gov[1]))


@case('RTSS-1-1-44', 'SET SYNCHRONIZATION POINT – H.264', RTSS_SPEC)
@failing
def h264_sync_point(dut, warnings):
    features.require_streaming(dut)
    if 'H264' not in features.video_encodings(dut):
        raise NotApplicable('H.264: the DUT\'s video encoder options offer %s only'
                            % ', '.join(sorted(features.video_encodings(dut))))
    profile, _, options = h264_profile(dut)
    gov = sync_gov(options)
    if gov < 50:
        raise CaseFailed('GovLengthRange ends at %d frames: no I-frame interval long enough to tell a requested '
                         'key frame from a regular one' % gov)
    asked = {}

    def request():
        asked['at'] = time.monotonic()
        dut.client.response('trt', el('trt:SetSynchronizationPoint', el('trt:ProfileToken', text=profile.get('token'))))
    stream = media_stream(dut, warnings, 'UDP', 'UDP', during=sync_point(request), gov=gov)
    lo, hi = mc.EncoderChoice(options, 'H264').frame_rate
    check_sync(stream, asked['at'], gov, min(max(25, lo), hi))


def check_sync(stream, asked_at, gov, rate):
    """The key frame asked for came before half the regular I-frame interval (GovLength frames
    at the configured frame rate) was over."""
    later = [t for t in stream.key_times if t >= asked_at]
    if not later:
        raise CaseFailed('no key frame followed SetSynchronizationPoint')
    limit = gov / float(rate) / 2
    if later[0] - asked_at > limit:
        raise CaseFailed('the key frame came %.1f s after SetSynchronizationPoint; the regular interval is %d frames '
                         'at %s per second, and half of it %.1f s' % (later[0] - asked_at, gov, rate, limit))


def resolution_case(dut, warnings, every):
    """RTSS-1-1-26 and -1-1-48: the first encoder configuration set to H.264 at each resolution
    (all of them, or the largest, the smallest and the middle), streamed over UDP."""
    features.require_streaming(dut)
    if 'H264' not in features.video_encodings(dut):
        raise NotApplicable('H.264: the DUT\'s video encoder options offer %s only'
                            % ', '.join(sorted(features.video_encodings(dut))))
    profile, encoder, options = h264_profile(dut)
    choice = mc.EncoderChoice(options, 'H264')
    ordered = sorted(choice.resolutions, key=lambda r: r[0] * r[1])
    picks = mc.resolutions(options, 'H264') if every else [ordered[-1], ordered[0], ordered[len(ordered) // 2]]
    try:
        for resolution in picks:
            configure_h264(dut, encoder, options, resolution)
            mc.check_applied(dut, encoder.get('token'), 'H264', resolution)
            uri = stream_uri(dut, profile.get('token'), 'UDP')
            check_size(play(uri, 'UDP', warnings), resolution)
    finally:
        mc.restore_encoder(dut, encoder)


@case('RTSS-1-1-26', 'VIDEO ENCODER CONFIGURATION – H.264 RESOLUTION (ALL RESOLUTIONS)', RTSS_SPEC)
@failing
def h264_all_resolutions(dut, warnings):
    resolution_case(dut, warnings, every=True)


@case('RTSS-1-1-48', 'VIDEO ENCODER CONFIGURATION – H.264 RESOLUTION', RTSS_SPEC)
@failing
def h264_resolutions(dut, warnings):
    resolution_case(dut, warnings, every=False)


def find_or_create(dut, source, count, created):
    """The annex's Find or Create Specified Number of Profiles: @count profiles that hold the
    video source configuration @source and each another video encoder configuration; the
    profiles it creates go to @created (deleted by the caller)."""
    found, encoders = [], set()
    for p in mc.get_profiles(dut):
        vsc, vec = path(p, 'tt:VideoSourceConfiguration'), path(p, 'tt:VideoEncoderConfiguration')
        if vsc is not None and vec is not None and vsc.get('token') == source and vec.get('token') not in encoders:
            found.append(p.get('token'))
            encoders.add(vec.get('token'))
    while len(found) < count:
        profile = mc.CreatedProfile(dut, name='Guaranteed%d' % len(found))
        created.append(profile)
        if source not in mc.compatible(dut, 'VideoSource', profile.token):
            raise CaseFailed('GetCompatibleVideoSourceConfigurations for a new profile lacks %s' % source)
        profile.add('VideoSource', source)
        spare = [t for t in mc.compatible(dut, 'VideoEncoder', profile.token) if t not in encoders]
        if not spare:
            raise CaseFailed('the DUT guarantees %d encoder instances for %s but offers %d video encoder '
                             'configurations for profiles with it: it does not provide TotalNumber profiles'
                             % (count, source, len(found)))
        profile.add('VideoEncoder', spare[0])
        encoders.add(spare[0])
        found.append(profile.token)
    return found[:count]


WAITED = 'the other streams did not all start'


def play_together(uris, transports, warnings):
    """Plays every stream at once: each in its own thread, every one holding its stream until
    all have a key frame. Fails with the first stream's failure."""
    barrier = threading.Barrier(len(uris), timeout=STREAM_WAIT_S)
    failures = [None] * len(uris)

    def during(client, stream):
        try:
            barrier.wait()
        except threading.BrokenBarrierError:
            raise CaseFailed(WAITED)

    def run(i):
        try:
            play(uris[i], transports[i], warnings, during=during)
        except (CaseFailed, rtsp.RtspError) as e:
            failures[i] = e
            barrier.abort()
    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(uris))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # A stream's own failure rather than the others' wait that it broke.
    order = sorted(range(len(uris)), key=lambda i: str(failures[i]) == WAITED)
    for i, e in ((i, failures[i]) for i in order):
        if e is not None:
            raise CaseFailed('stream %d of %d (%s over %s): %s' % (i + 1, len(uris), uris[i], transports[i], e))


def guaranteed_case(dut, warnings, transports, every_source):
    """RTSS-1-1-27, -29, -30 and -49, -51, -52: as many streams at once as the guaranteed
    number of encoder instances of a video source configuration (the first, last and middle
    one, or every one), over @transports in turn."""
    features.require_streaming(dut)
    if 'TCP' in transports and not features.streaming_flag(dut, 'RTP_RTSP_TCP'):
        raise NotApplicable('RTP/RTSP/TCP: the Media service capabilities do not claim RTP_RTSP_TCP')
    sources = [c.get('token') for c in mc.get_video_source_configurations(dut)]
    if not sources:
        raise CaseFailed('GetVideoSourceConfigurationsResponse lists no configuration')
    picked = sources if every_source else [sources[0]] + sources[-1:] * (len(sources) > 1) + \
        [sources[len(sources) // 2]] * (len(sources) > 2)
    for source in picked:
        body = dut.client.response('trt', el('trt:GetGuaranteedNumberOfVideoEncoderInstances',
                                             el('trt:ConfigurationToken', text=source)))
        total = int(text(body, 'trt:TotalNumber'))
        created = []
        try:
            profiles = find_or_create(dut, source, total, created)
            kinds = [transports[i % len(transports)] for i in range(len(profiles))]
            uris = [stream_uri(dut, p, 'UDP' if k == 'UDP' else 'RTSP') for p, k in zip(profiles, kinds)]
            if uris:
                play_together(uris, kinds, warnings)
        finally:
            for profile in created:
                profile.close()


for _ids, _transports, _name in ((('RTSS-1-1-27', 'RTSS-1-1-49'), ['UDP'], 'RTP-Unicast/UDP'),
                                 (('RTSS-1-1-29', 'RTSS-1-1-51'), ['TCP'], 'RTP/RTSP/TCP'),
                                 (('RTSS-1-1-30', 'RTSS-1-1-52'), ['UDP', 'TCP'], 'MIX OF TRANSPORT TYPES')):
    for _id, _every in zip(_ids, (False, True)):
        case(_id, 'MEDIA STREAMING – GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES (%s)%s' % (
            _name, ' (ALL VIDEO SOURCE CONFIGURATIONS)' if _every else ''), RTSS_SPEC)(failing(
                lambda dut, warnings, transports=_transports, every=_every:
                guaranteed_case(dut, warnings, transports, every)))


# ---- Media2 ---------------------------------------------------------------------------

def media2_h264_profile(dut):
    """A Media2 profile with a video source and an H.264 video encoder configuration (or one
    whose options offer H.264), its encoder and the options of H.264."""
    profiles = dut.client.response('tr2', el('tr2:GetProfiles', el('tr2:Type', text='All'))).findall('tr2:Profiles', NS)
    for p in profiles:
        encoder = path(p, 'tr2:Configurations/tr2:VideoEncoder')
        if encoder is None or path(p, 'tr2:Configurations/tr2:VideoSource') is None:
            continue
        body = dut.client.response('tr2', el('tr2:GetVideoEncoderConfigurationOptions',
                                              el('tr2:ConfigurationToken', text=encoder.get('token')),
                                              el('tr2:ProfileToken', text=p.get('token'))))
        for o in body.findall('tr2:Options', NS):
            if text(o, 'tt:Encoding') == 'H264':
                return p, encoder, o
    raise CaseFailed('no Media2 profile with a video source and a video encoder offers H264')


def media2_configure(dut, encoder, options, gov=None):
    """SetVideoEncoderConfiguration (Media2) to H264 at the resolution nearest 640x480."""
    sizes = [(int(number(r, 'tt:Width')), int(number(r, 'tt:Height')))
             for r in options.findall('tt:ResolutionsAvailable', NS)]
    if not sizes:
        raise CaseFailed('the H264 options list no ResolutionsAvailable')
    resolution = min(sizes, key=lambda r: (abs(r[0] * r[1] - 640 * 480), r))
    configuration = el('tr2:Configuration')
    configuration.attrib.update(encoder.attrib)
    for c in encoder:
        configuration.append(mc.copy.deepcopy(c))
    enc = path(configuration, 'tt:Encoding')
    enc.text = 'H264'
    res = path(configuration, 'tt:Resolution')
    path(res, 'tt:Width').text, path(res, 'tt:Height').text = str(resolution[0]), str(resolution[1])
    rates = [float(r) for r in (options.get('FrameRatesSupported') or '').split()]
    rate_limit = path(configuration, 'tt:RateControl/tt:FrameRateLimit')
    if rates and rate_limit is not None:
        rate_limit.text = mc.fmt_number(min(rates, key=lambda r: abs(r - 25)))
    govs = [int(g) for g in (options.get('GovLengthRange') or '').split()]
    if gov and govs:
        configuration.set('GovLength', str(min(max(gov, govs[0]), govs[-1])))
    profiles = (options.get('ProfilesSupported') or '').split()
    if configuration.get('Profile') not in profiles and profiles:
        configuration.set('Profile', profiles[0])
    dut.client.response('tr2', el('tr2:SetVideoEncoderConfiguration', configuration))
    return resolution


def media2_restore(dut, encoder):
    configuration = el('tr2:Configuration')
    configuration.attrib.update(encoder.attrib)
    for c in encoder:
        configuration.append(mc.copy.deepcopy(c))
    dut.client.call('tr2', el('tr2:SetVideoEncoderConfiguration', configuration))


def media2_stream_uri(dut, profile_token, protocol):
    body = dut.client.response('tr2', el('tr2:GetStreamUri', el('tr2:Protocol', text=protocol),
                                         el('tr2:ProfileToken', text=profile_token)))
    uri = text(body, 'tr2:Uri')
    if not uri:
        raise CaseFailed('GetStreamUriResponse has no Uri')
    check_stream_uri(uri, protocol)
    return uri


def media2_stream(dut, warnings, protocol, transport, during=None, gov=None, profile=None, decoded=False):
    features.require_streaming(dut, media2=True)
    if 'H264' not in features.video_encodings(dut, media2=True):
        raise NotApplicable('H.264: the DUT\'s Media2 video encoder options offer %s only'
                            % ', '.join(sorted(e for e in features.video_encodings(dut, media2=True) if e)))
    found, encoder, options = profile or media2_h264_profile(dut)
    try:
        resolution = media2_configure(dut, encoder, options, gov)
        uri = media2_stream_uri(dut, found.get('token'), protocol)
        stream = play(uri, transport, warnings, during=during)
        check_size(stream, resolution)
        if decoded:
            decode(uri, transport, warnings)
        return stream
    finally:
        media2_restore(dut, encoder)


@case('MEDIA2_RTSS-1-1-1', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/UDP)', RTSS2_SPEC)
@failing
def media2_h264_udp(dut, warnings):
    media2_stream(dut, warnings, 'RtspUnicast', 'UDP', decoded=True)


@case('MEDIA2_RTSS-1-1-3', 'MEDIA2 STREAMING – H.264 (RTP/RTSP/TCP)', RTSS2_SPEC)
@failing
def media2_h264_tcp(dut, warnings):
    features.require_streaming(dut, media2=True)
    if not features.streaming_flag(dut, 'RTP_RTSP_TCP', media2=True):
        raise NotApplicable('RTP/RTSP/TCP: the Media2 service capabilities do not claim RTP_RTSP_TCP')
    media2_stream(dut, warnings, 'RTSP', 'TCP', decoded=True)


@case('MEDIA2_RTSS-1-1-4', 'MEDIA2 SET SYNCHRONIZATION POINT – H.264', RTSS2_SPEC)
@failing
def media2_h264_sync_point(dut, warnings):
    features.require_streaming(dut, media2=True)
    if 'H264' not in features.video_encodings(dut, media2=True):
        raise NotApplicable('H.264: the DUT\'s Media2 video encoder options offer no H264')
    found = media2_h264_profile(dut)
    token = found[0].get('token')
    govs = [int(g) for g in (found[2].get('GovLengthRange') or '').split()]
    gov = min(max(200, govs[0]), govs[-1]) if govs else 200
    if gov < 50:
        raise CaseFailed('GovLengthRange ends at %d frames: no I-frame interval long enough to tell a requested '
                         'key frame from a regular one' % gov)
    asked = {}

    def request():
        asked['at'] = time.monotonic()
        dut.client.response('tr2', el('tr2:SetSynchronizationPoint', el('tr2:ProfileToken', text=token)))
    stream = media2_stream(dut, warnings, 'RtspUnicast', 'UDP', gov=gov, profile=found, during=sync_point(request))
    rates = [float(r) for r in (found[2].get('FrameRatesSupported') or '').split()] or [25.0]
    check_sync(stream, asked['at'], gov, min(rates, key=lambda r: abs(r - 25)))


# ---- the cases whose pre-requisites the DUT does not meet --------------------------------

def transport_probe(title, media2=False):
    """The probe that a streaming case's title names: its codec, transport and IP version."""
    probes = []
    upper = title.upper()
    for word, encoding in (('JPEG', 'JPEG'), ('MPEG4', 'MPEG4'), ('H.265', 'H265')):
        if word in upper:
            probes.append(features.lacks_encoding(encoding, media2))
    if any(a in upper for a in ('G.711', 'G.726', 'AAC', 'AUDIO')):
        probes.append(features.lacks_audio(media2))
    if 'BACKCHANNEL' in upper:
        probes.append(features.lacks_audio_output(media2))
    if 'MULTICAST' in upper:
        probes.append(features.lacks_streaming_flag('RTPMulticast', 'multicast', media2))
    if 'HTTPS' in upper:
        probes.append(features.lacks_tls)
    elif 'RTSP/HTTP/TCP' in upper and not media2:
        probes.append(features.lacks_streaming_flag('RTP_TCP', 'RTP-Unicast/RTSP/HTTP/TCP'))
    if 'WEBSOCKET' in upper:
        probes.append(features.lacks_streaming_flag('RTSPWebSocketUri', 'RTSP over WebSockets', media2=True))
    if 'IPV6' in upper:
        probes.append(features.lacks_ipv6)
    if 'METADATA' in upper:
        probes.insert(0, features.lacks_media2_configuration('Metadata', 'metadata streaming'))
    if 'NOTIFICATION' in upper:
        probes.append(features.lacks_service(features.EVENTS_NS, 'Event'))
    if not probes:
        raise AssertionError('no pre-requisite probe for %s' % title)
    if media2:
        probes.insert(0, media2_service)
    return first_missing(probes)


def media2_service(dut):
    features.require_media2(dut)
    return 'the Media2 service'


def first_missing(probes):
    """N/A with the first missing feature's reason; what the DUT has when it has them all."""
    def probe(dut):
        found = []
        for p in probes:
            found.append(p(dut))
        return ' and '.join(f for f in found if f != 'the Media2 service') or found[0]
    return probe

# The keep-alive and RTSP control cases stream JPEG, as their pre-requisites say.
JPEG_CONTROL = {'RTSS-1-1-31', 'RTSS-1-1-32', 'RTSS-1-1-33'}

RTSS_NOT_OFFERED = [
    ('RTSS-1-1-28', 'MEDIA STREAMING – GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-1-1-50', 'MEDIA STREAMING – GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES (RTP-Unicast/RTSP/HTTP/TCP) '
                    '(ALL VIDEO SOURCE CONFIGURATIONS)'),
    ('RTSS-1-2-12', 'MEDIA STREAMING – GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES (RTP-Multicast/UDP)'),
    ('RTSS-1-2-23', 'MEDIA STREAMING – GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES (RTP-Multicast/UDP) '
                    '(ALL VIDEO SOURCE CONFIGURATIONS)'),
    ('RTSS-1-1-24', 'VIDEO ENCODER CONFIGURATION – JPEG RESOLUTION (ALL RESOLUTIONS)'),
    ('RTSS-1-1-25', 'VIDEO ENCODER CONFIGURATION – MPEG4 RESOLUTION (ALL RESOLUTIONS)'),
    ('RTSS-1-1-31', 'MEDIA CONTROL – RTSP/TCP'),
    ('RTSS-1-1-32', 'MEDIA STREAMING – RTSP KEEPALIVE (SET_PARAMETER)'),
    ('RTSS-1-1-33', 'MEDIA STREAMING - RTSP KEEPALIVE (OPTIONS)'),
    ('RTSS-1-1-34', 'MEDIA STREAMING – JPEG (RTP-Unicast/UDP)'),
    ('RTSS-1-1-35', 'MEDIA STREAMING – JPEG (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-1-1-36', 'MEDIA STREAMING – JPEG (RTP/RTSP/TCP)'),
    ('RTSS-1-1-37', 'MEDIA STREAMING – MPEG4 (RTP-Unicast/UDP)'),
    ('RTSS-1-1-38', 'MEDIA STREAMING – MPEG4 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-1-1-39', 'MEDIA STREAMING – MPEG4 (RTP/RTSP/TCP)'),
    ('RTSS-1-1-40', 'SET SYNCHRONIZATION POINT – MPEG4'),
    ('RTSS-1-1-42', 'MEDIA STREAMING – H.264 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-1-1-45', 'MEDIA STREAMING – RTP-Unicast/RTSP/HTTP/TCP (LINE BREAKS IN BASE64 ENCODING)'),
    ('RTSS-1-1-46', 'VIDEO ENCODER CONFIGURATION – JPEG RESOLUTION'),
    ('RTSS-1-1-47', 'VIDEO ENCODER CONFIGURATION – MPEG4 RESOLUTION'),
    ('RTSS-1-1-53', 'MEDIA STREAMING – JPEG (VALIDATING RTP HEADER EXTENSION)'),
    ('RTSS-1-1-54', 'MEDIA STREAMING – JPEG (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-1-1-55', 'MEDIA STREAMING – JPEG (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-1-1-56', 'MEDIA STREAMING – JPEG (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-1-1-57', 'MEDIA STREAMING – MPEG4 (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-1-1-58', 'MEDIA STREAMING – MPEG4 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-1-1-59', 'MEDIA STREAMING – MPEG4 (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-1-1-60', 'MEDIA STREAMING – H.264 (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-1-1-61', 'MEDIA STREAMING – H.264 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-1-1-62', 'MEDIA STREAMING – H.264 (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-1-2-13', 'MEDIA STREAMING – JPEG (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-1-2-14', 'MEDIA STREAMING – MPEG4 (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-1-2-15', 'MEDIA STREAMING – H.264 (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-1-2-16', 'MEDIA STREAMING – JPEG (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-1-2-17', 'MEDIA STREAMING – MPEG4 (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-1-2-18', 'MEDIA STREAMING – H.264 (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-1-2-19', 'VIDEO ENCODER CONFIGURATION – MULTICAST PORT (IPv4)'),
    ('RTSS-1-2-20', 'VIDEO ENCODER CONFIGURATION – MULTICAST ADDRESS (IPv4)'),
    ('RTSS-1-2-21', 'VIDEO ENCODER CONFIGURATION – MULTICAST ADDRESS AND PORT IN RTSP SETUP (IPv4)'),
    ('RTSS-1-2-22', 'VIDEO ENCODER CONFIGURATION – MULTICAST ADDRESS AND PORT IN RTSP SETUP (IPv6)'),
    ('RTSS-2-1-19', 'MEDIA STREAMING – G.711 (RTP-Unicast/UDP)'),
    ('RTSS-2-1-20', 'MEDIA STREAMING – G.711 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-2-1-21', 'MEDIA STREAMING – G.711 (RTP/RTSP/TCP)'),
    ('RTSS-2-1-22', 'MEDIA STREAMING – G.726 (RTP-Unicast/UDP)'),
    ('RTSS-2-1-23', 'MEDIA STREAMING – G.726 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-2-1-24', 'MEDIA STREAMING – G.726 (RTP/RTSP/TCP)'),
    ('RTSS-2-1-25', 'MEDIA STREAMING – AAC (RTP-Unicast/UDP)'),
    ('RTSS-2-1-26', 'MEDIA STREAMING – AAC (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-2-1-27', 'MEDIA STREAMING – AAC (RTP/RTSP/TCP)'),
    ('RTSS-2-1-28', 'AUDIO STREAMING – G.711 (RTP-Unicast/UDP)'),
    ('RTSS-2-1-29', 'AUDIO STREAMING – G.711 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-2-1-30', 'AUDIO STREAMING – G.711 (RTP/RTSP/TCP)'),
    ('RTSS-2-1-31', 'AUDIO STREAMING – G.726 (RTP-Unicast/UDP)'),
    ('RTSS-2-1-32', 'AUDIO STREAMING – G.726 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-2-1-33', 'AUDIO STREAMING – G.726 (RTP/RTSP/TCP)'),
    ('RTSS-2-1-34', 'AUDIO STREAMING – AAC (RTP-Unicast/UDP)'),
    ('RTSS-2-1-35', 'AUDIO STREAMING – AAC (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-2-1-36', 'AUDIO STREAMING – AAC (RTP/RTSP/TCP)'),
    ('RTSS-2-1-37', 'MEDIA STREAMING – G.711 (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-2-1-38', 'MEDIA STREAMING – G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-2-1-39', 'MEDIA STREAMING – G.711 (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-2-1-40', 'MEDIA STREAMING – G.726 (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-2-1-41', 'MEDIA STREAMING – G.726 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-2-1-42', 'MEDIA STREAMING – G.726 (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-2-1-43', 'MEDIA STREAMING – AAC (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-2-1-44', 'MEDIA STREAMING – AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-2-1-45', 'MEDIA STREAMING – AAC (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-2-1-46', 'AUDIO STREAMING – G.711 (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-2-1-47', 'AUDIO STREAMING – G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-2-1-48', 'AUDIO STREAMING – G.711 (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-2-1-49', 'AUDIO STREAMING – G.726 (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-2-1-50', 'AUDIO STREAMING – G.726 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-2-1-51', 'AUDIO STREAMING – G.726 (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-2-1-52', 'AUDIO STREAMING – AAC (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-2-1-53', 'AUDIO STREAMING – AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-2-1-54', 'AUDIO STREAMING – AAC (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-2-2-9', 'AUDIO ENCODER CONFIGURATION – MULTICAST PORT (IPv4)'),
    ('RTSS-2-2-10', 'AUDIO ENCODER CONFIGURATION – MULTICAST ADDRESS (IPv4)'),
    ('RTSS-2-2-11', 'MEDIA STREAMING – G.711 (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-2-2-12', 'MEDIA STREAMING – G.711 (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-2-2-13', 'MEDIA STREAMING – G.726 (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-2-2-14', 'MEDIA STREAMING – G.726 (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-2-2-15', 'MEDIA STREAMING – AAC (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-2-2-16', 'MEDIA STREAMING – AAC (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-3-1-10', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP-Unicast/UDP)'),
    ('RTSS-3-1-11', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-3-1-12', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP/RTSP/TCP)'),
    ('RTSS-3-1-13', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP-Unicast/UDP)'),
    ('RTSS-3-1-14', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-3-1-15', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP/RTSP/TCP)'),
    ('RTSS-3-1-16', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP-Unicast/UDP)'),
    ('RTSS-3-1-17', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('RTSS-3-1-18', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP/RTSP/TCP)'),
    ('RTSS-3-1-19', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-3-1-20', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-3-1-21', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-3-1-22', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-3-1-23', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-3-1-24', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-3-1-25', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP-Unicast/UDP, IPv6)'),
    ('RTSS-3-1-26', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('RTSS-3-1-27', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP/RTSP/TCP, IPv6)'),
    ('RTSS-3-2-16', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-3-2-17', 'MEDIA STREAMING – VIDEO AND G.711 AUDIO (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-3-2-18', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-3-2-19', 'MEDIA STREAMING – VIDEO AND G.726 AUDIO (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-3-2-20', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP-Multicast/UDP, IPv4)'),
    ('RTSS-3-2-21', 'MEDIA STREAMING – VIDEO AND AAC AUDIO (RTP-Multicast/UDP, IPv6)'),
    ('RTSS-3-2-22', 'VIDEO AND AUDIO ENCODER CONFIGURATION – DIFFERENT PORTS'),
    ('RTSS-3-2-23', 'VIDEO AND AUDIO ENCODER CONFIGURATION – DIFFERENT ADDRESS'),
    ('RTSS-5-1-7', 'START AND STOP MULTICAST STREAMING – JPEG (IPv4)'),
    ('RTSS-5-1-9', 'START AND STOP MULTICAST STREAMING – VIDEO AND G.711 AUDIO (IPv4)'),
    ('RTSS-5-1-10', 'START AND STOP MULTICAST STREAMING – G.711 (IPv4, ONLY AUDIO PROFILE)'),
    ('RTSS-5-1-11', 'START AND STOP MULTICAST STREAMING – G.726 (IPv4, ONLY AUDIO PROFILE)'),
    ('RTSS-5-1-12', 'START AND STOP MULTICAST STREAMING – AAC (IPv4, ONLY AUDIO PROFILE)'),
    ('RTSS-6-1-1', 'BACKCHANNEL – G.711 (RTP-Unicast/UDP, IPv4)'),
    ('RTSS-6-1-3', 'BACKCHANNEL – G.711 (RTP/RTSP/TCP, IPv4)'),
    ('RTSS-6-1-4', 'BACKCHANNEL – G.726 (RTP-Unicast/UDP, IPv4)'),
    ('RTSS-6-1-6', 'BACKCHANNEL – G.726 (RTP/RTSP/TCP, IPv4)'),
    ('RTSS-6-1-7', 'BACKCHANNEL – AAC (RTP-Unicast/UDP, IPv4)'),
    ('RTSS-6-1-9', 'BACKCHANNEL – AAC (RTP/RTSP/TCP, IPv4)'),
    ('RTSS-6-1-10', 'BACKCHANNEL STREAMING BY POST – G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv4)'),
    ('RTSS-6-1-11', 'BACKCHANNEL STREAMING BY POST – G.726 (RTP-Unicast/RTSP/HTTP/TCP, IPv4)'),
    ('RTSS-6-1-12', 'BACKCHANNEL STREAMING BY POST – AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv4)'),
]
RTSS2_NOT_OFFERED = [
    ('MEDIA2_RTSS-4-1-1', 'METADATA STREAMING (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-4-1-2', 'METADATA STREAMING (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('MEDIA2_RTSS-4-1-3', 'METADATA STREAMING (RTP/RTSP/TCP)'),
    ('MEDIA2_RTSS-4-1-4', 'METADATA STREAMING - SET SYNCHRONIZATION POINT'),
    ('MEDIA2_RTSS-4-1-5', 'METADATA STREAMING (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-4-1-6', 'METADATA STREAMING (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-4-1-7', 'METADATA STREAMING (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-4-1-8', 'METADATA STREAMING (RTP-Unicast/RTSP/HTTPS/TCP)'),
    ('MEDIA2_RTSS-4-1-9', 'METADATA STREAMING (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-4-1-10', 'METADATA STREAMING (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-4-1-11', 'METADATA STREAMING (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-4-2-1', 'METADATA STREAMING (RTP-Multicast/UDP)'),
    ('MEDIA2_RTSS-4-2-2', 'METADATA STREAMING (RTP-Multicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-1-1-5', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-1-1-6', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-1-1-7', 'MEDIA2 STREAMING – H.264 (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-1-1-8', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-1-1-9', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('MEDIA2_RTSS-1-1-10', 'MEDIA2 STREAMING – H.265 (RTP/RTSP/TCP)'),
    ('MEDIA2_RTSS-1-1-11', 'MEDIA2 SET SYNCHRONIZATION POINT – H.265'),
    ('MEDIA2_RTSS-1-1-12', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-1-1-13', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-1-1-14', 'MEDIA2 STREAMING – H.265 (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-1-1-15', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/RTSP/HTTPS/TCP)'),
    ('MEDIA2_RTSS-1-1-16', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/RTSP/HTTPS/TCP)'),
    ('MEDIA2_RTSS-1-1-17', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-1-1-18', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-1-1-19', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-1-1-20', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-1-1-21', 'MEDIA2 STREAMING – H.264 (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-1-1-22', 'MEDIA2 STREAMING – H.265 (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-1-2-1', 'MEDIA2 STREAMING – H.264 (RTP-Multicast, IPv4)'),
    ('MEDIA2_RTSS-1-2-2', 'MEDIA2 STREAMING – H.264 (RTP-Multicast, IPv6)'),
    ('MEDIA2_RTSS-1-2-3', 'MEDIA2 STREAMING – H.265 (RTP-Multicast, IPv4)'),
    ('MEDIA2_RTSS-1-2-4', 'MEDIA2 STREAMING – H.265 (RTP-Multicast, IPv6)'),
    ('MEDIA2_RTSS-2-1-1', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-2-1-2', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('MEDIA2_RTSS-2-1-3', 'MEDIA2 STREAMING – G.711 (RTP/RTSP/TCP)'),
    ('MEDIA2_RTSS-2-1-4', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-2-1-5', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-2-1-6', 'MEDIA2 STREAMING – G.711 (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-2-1-7', 'MEDIA2 STREAMING – AAC (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-2-1-8', 'MEDIA2 STREAMING – AAC (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('MEDIA2_RTSS-2-1-9', 'MEDIA2 STREAMING – AAC (RTP/RTSP/TCP)'),
    ('MEDIA2_RTSS-2-1-10', 'MEDIA2 STREAMING – AAC (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-2-1-11', 'MEDIA2 STREAMING – AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-2-1-12', 'MEDIA2 STREAMING – AAC (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-2-1-13', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/RTSP/HTTPS/TCP)'),
    ('MEDIA2_RTSS-2-1-14', 'MEDIA2 STREAMING – AAC (RTP-Unicast/RTSP/HTTPS/TCP)'),
    ('MEDIA2_RTSS-2-1-15', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-2-1-16', 'MEDIA2 STREAMING – AAC (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-2-1-17', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-2-1-18', 'MEDIA2 STREAMING – AAC (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-2-1-19', 'MEDIA2 STREAMING – G.711 (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-2-1-20', 'MEDIA2 STREAMING – AAC (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-2-1-21', 'MEDIA2 AUDIO STREAMING – G.711 (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-2-2-1', 'MEDIA2 STREAMING – G.711 (RTP-Multicast, IPv4)'),
    ('MEDIA2_RTSS-2-2-2', 'MEDIA2 STREAMING – G.711 (RTP-Multicast, IPv6)'),
    ('MEDIA2_RTSS-2-2-3', 'MEDIA2 STREAMING – AAC (RTP-Multicast, IPv4)'),
    ('MEDIA2_RTSS-2-2-4', 'MEDIA2 STREAMING – AAC (RTP-Multicast, IPv6)'),
    ('MEDIA2_RTSS-3-1-1', 'BACKCHANNEL – G.711 (RTP-Unicast/UDP, IPv4)'),
    ('MEDIA2_RTSS-3-1-3', 'BACKCHANNEL – G.711 (RTP/RTSP/TCP, IPv4)'),
    ('MEDIA2_RTSS-3-1-4', 'BACKCHANNEL – G.711 (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-3-1-6', 'BACKCHANNEL – G.711 (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-3-1-7', 'BACKCHANNEL – AAC (RTP-Unicast/UDP, IPv4)'),
    ('MEDIA2_RTSS-3-1-9', 'BACKCHANNEL – AAC (RTP/RTSP/TCP, IPv4)'),
    ('MEDIA2_RTSS-3-1-10', 'BACKCHANNEL – AAC (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-3-1-12', 'BACKCHANNEL – AAC (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-3-1-13', 'BACKCHANNEL – G.711 (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-3-1-14', 'BACKCHANNEL – AAC (RTP-Unicast/RTSP/WebSockets)'),
    ('MEDIA2_RTSS-3-1-15', 'BACKCHANNEL – G.711 (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-3-1-16', 'BACKCHANNEL – AAC (RTP-Unicast/RTSP/WebSockets, IPv6)'),
    ('MEDIA2_RTSS-3-1-21', 'BACKCHANNEL STREAMING BY POST – G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv4)'),
    ('MEDIA2_RTSS-3-1-22', 'BACKCHANNEL STREAMING BY POST – G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-3-1-23', 'BACKCHANNEL STREAMING BY POST – AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv4)'),
    ('MEDIA2_RTSS-3-1-24', 'BACKCHANNEL STREAMING BY POST – AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-3-1-25', 'BACKCHANNEL STREAMING BY POST – G.711 (RTP-Unicast/RTSP/HTTPS/TCP, IPv4)'),
    ('MEDIA2_RTSS-3-1-26', 'BACKCHANNEL STREAMING BY POST – AAC (RTP-Unicast/RTSP/HTTPS/TCP, IPv4)'),
    ('MEDIA2_RTSS-3-1-27', 'BACKCHANNEL STREAMING BY POST – G.711 (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-3-1-28', 'BACKCHANNEL STREAMING BY POST – AAC (RTP-Unicast/RTSP/HTTPS/TCP, IPv6)'),
    ('MEDIA2_RTSS-3-2-1', 'BACKCHANNEL – G.711 (RTP-Multicast/UDP, IPv4)'),
    ('MEDIA2_RTSS-3-2-2', 'BACKCHANNEL – G.711 (RTP-Multicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-3-2-3', 'BACKCHANNEL – AAC (RTP-Multicast/UDP, IPv4)'),
    ('MEDIA2_RTSS-3-2-4', 'BACKCHANNEL – AAC (RTP-Multicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-5-1-1', 'MEDIA2 STREAMING – H.26X/G.711 (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-5-1-2', 'MEDIA2 STREAMING – H.26X/G.711 (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('MEDIA2_RTSS-5-1-3', 'MEDIA2 STREAMING – H.26X/G.711 (RTP/RTSP/TCP)'),
    ('MEDIA2_RTSS-5-1-4', 'MEDIA2 STREAMING – H.26X/G.711 (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-5-1-5', 'MEDIA2 STREAMING – H.26X/G.711 (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-5-1-6', 'MEDIA2 STREAMING – H.26X/G.711 (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-5-1-7', 'MEDIA2 STREAMING – H.26X/AAC (RTP-Unicast/UDP)'),
    ('MEDIA2_RTSS-5-1-8', 'MEDIA2 STREAMING – H.26X/AAC (RTP-Unicast/RTSP/HTTP/TCP)'),
    ('MEDIA2_RTSS-5-1-9', 'MEDIA2 STREAMING – H.26X/AAC (RTP/RTSP/TCP)'),
    ('MEDIA2_RTSS-5-1-10', 'MEDIA2 STREAMING – H.26X/AAC (RTP-Unicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-5-1-11', 'MEDIA2 STREAMING – H.26X/AAC (RTP-Unicast/RTSP/HTTP/TCP, IPv6)'),
    ('MEDIA2_RTSS-5-1-12', 'MEDIA2 STREAMING – H.26X/AAC (RTP/RTSP/TCP, IPv6)'),
    ('MEDIA2_RTSS-5-2-1', 'MEDIA2 STREAMING – H.26X/G.711 (RTP-Multicast/UDP)'),
    ('MEDIA2_RTSS-5-2-2', 'MEDIA2 STREAMING – H.26X/G.711 (RTP-Multicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-5-2-3', 'MEDIA2 STREAMING – H.26X/AAC (RTP-Multicast/UDP)'),
    ('MEDIA2_RTSS-5-2-4', 'MEDIA2 STREAMING – H.26X/AAC (RTP-Multicast/UDP, IPv6)'),
    ('MEDIA2_RTSS-6-1-1', 'MEDIA2 STREAMING – G.711 BACKCHANNEL AND H.26X VIDEO AND G.711/AAC AUDIO '
                          '(RTP-Unicast/UDP)'),
]

features.not_applicable([(case_id, title, features.lacks_encoding('JPEG') if case_id in JPEG_CONTROL
                          else transport_probe(title)) for case_id, title in RTSS_NOT_OFFERED], RTSS_SPEC)
features.not_applicable([(case_id, title, transport_probe(title, media2=True))
                         for case_id, title in RTSS2_NOT_OFFERED], RTSS2_SPEC)
# The encoder instance cases' pre-requisite is Profile T, which GetScopes tells.
features.not_applicable([
    ('MEDIA2_RTSS-1-1-23', 'VIDEO ENCODER INSTANCES', features.lacks_profile_scope('T')),
    ('MEDIA2_RTSS-1-1-24', 'VIDEO ENCODER INSTANCES - H.264', features.lacks_profile_scope('T')),
    ('MEDIA2_RTSS-1-1-25', 'VIDEO ENCODER INSTANCES - H.265',
     features.all_of(features.lacks_profile_scope('T'), features.lacks_encoding('H265', media2=True))),
], RTSS2_SPEC)


# ---- notification streaming ----------------------------------------------------------

def metadata_with_events(initial):
    """RTSS-4-1-3's SetMetadataConfiguration: @initial with Analytics false and an empty Events
    (every event, no filter), in the schema's order."""
    c = el('trt:Configuration')
    c.attrib.update(initial.attrib)
    for child in initial:
        if child.tag not in (el('tt:Events').tag, el('tt:Analytics').tag):
            c.append(mc.copy.deepcopy(child))
    names = [child.tag for child in c]
    after = max([i for i, t in enumerate(names) if t in (el('tt:Name').tag, el('tt:UseCount').tag,
                                                        el('tt:PTZStatus').tag)] or [-1])
    c.insert(after + 1, el('tt:Events'))
    c.insert(after + 2, el('tt:Analytics', text='false'))
    return c


def notifications(documents):
    """The wsnt:NotificationMessage elements of the metadata documents received, each of which
    must be a tt:MetadataStream (metadatastream.xsd is not among the schemas the runner reads)."""
    found = []
    for doc in documents:
        try:
            root = ET.fromstring(doc)
        except ET.ParseError as e:
            raise CaseFailed('an RTP metadata document is not well-formed XML: %s' % e)
        if root.tag != el('tt:MetadataStream').tag:
            raise CaseFailed('an RTP metadata document is a %s, not a tt:MetadataStream' % root.tag)
        found += root.findall('.//wsnt:NotificationMessage', NS)
    return found


@case('RTSS-4-1-3', 'NOTIFICATION STREAMING', RTSS_SPEC)
@failing
def notification_streaming(dut, warnings):
    features.require_streaming(dut)
    ev.require_events(dut)
    body = dut.client.response('trt', el('trt:CreateProfile', el('trt:Name', text='Test')))
    profile = path(body, 'trt:Profile')
    token = profile.get('token') if profile is not None else None
    if not token:
        raise CaseFailed('CreateProfileResponse has no Profile token')
    try:
        metadata = dut.client.response('trt', el('trt:GetMetadataConfigurations')).findall('trt:Configurations', NS)
        if not metadata:
            raise CaseFailed('GetMetadataConfigurationsResponse holds no MetadataConfiguration')
        sources = dut.client.response('trt', el('trt:GetVideoSourceConfigurations')).findall('trt:Configurations', NS)
        if not sources:
            raise CaseFailed('GetVideoSourceConfigurationsResponse holds no VideoSourceConfiguration')
        dut.client.response('trt', el('trt:AddVideoSourceConfiguration', el('trt:ProfileToken', text=token),
                                      el('trt:ConfigurationToken', text=sources[0].get('token'))))
        dut.client.response('trt', el('trt:AddMetadataConfiguration', el('trt:ProfileToken', text=token),
                                      el('trt:ConfigurationToken', text=metadata[0].get('token'))))
        dut.client.response('trt', el('trt:SetMetadataConfiguration', metadata_with_events(metadata[0]),
                                      el('trt:ForcePersistence', text='false')))
        uri = stream_uri(dut, token, 'UDP')
        with rtsp.Client(uri) as client:
            response, sdp, base = client.describe()
            if len(sdp.media) != 1:
                raise CaseFailed('the SDP holds %d media sections, one (the metadata) wanted: %s'
                                 % (len(sdp.media), ', '.join(m.type for m in sdp.media)))
            media = sdp.media[0]
            payload_type = next((pt for pt, (name, _) in media.rtpmap().items()
                                 if name.lower() == 'vnd.onvif.metadata'), None)
            if payload_type is None:
                raise CaseFailed('the SDP\'s media section has no rtpmap vnd.onvif.metadata: %s'
                                 % media.attributes.get('rtpmap'))
            rtsp.check_address_types(response.headers, sdp, uri)
            media_url = rtsp.control_url(base, media.attribute('control'))
            aggregate = rtsp.control_url(base, sdp.attributes.get('control', [None])[0])
            udp = rtsp.udp_pair()
            try:
                ports = (udp[0].getsockname()[1], udp[1].getsockname()[1])
                client.setup(media_url, 'RTP/AVP;unicast;client_port=%d-%d' % ports)
                client.play(aggregate)
                documents, part = [], bytearray()

                def on_rtp(data):
                    packet = rtsp.parse_rtp(data)
                    if packet.payload_type == payload_type:
                        part.extend(packet.payload)
                        if packet.marker:
                            documents.append(bytes(part))
                            part.clear()

                def receive(until):
                    deadline = time.monotonic() + STREAM_WAIT_S
                    while not until() and time.monotonic() < deadline:
                        if not rtsp.receive_udp(udp[0], udp[1], lambda: until() or time.monotonic() > deadline,
                                                on_rtp, lambda data: None):
                            break

                receive(lambda: bool(documents))
                if not documents:
                    raise CaseFailed('the metadata stream sent no RTP data in %d s' % STREAM_WAIT_S)
                before = len(documents)
                dut.client.response('trt', el('trt:SetSynchronizationPoint', el('trt:ProfileToken', text=token)))
                receive(lambda: notifications(documents[before:]))
                notifications(documents[:before])
                sent = notifications(documents[before:])
                if not sent:
                    raise CaseFailed('no event came in the metadata stream within %d s of SetSynchronizationPoint'
                                     % STREAM_WAIT_S)
                for m in sent:
                    inner = path(m, 'wsnt:Message/tt:Message')
                    operation = inner.get('PropertyOperation') if inner is not None else None
                    if operation is not None and operation not in ('Initialized', 'Changed'):
                        raise CaseFailed('a property event after SetSynchronizationPoint has PropertyOperation %s'
                                         % operation)
                client.teardown(aggregate)
            finally:
                for sock in udp:
                    sock.close()
        dut.client.response('trt', el('trt:DeleteProfile', el('trt:ProfileToken', text=token)))
        token = None
    finally:
        if token:
            dut.client.call('trt', el('trt:DeleteProfile', el('trt:ProfileToken', text=token)))
