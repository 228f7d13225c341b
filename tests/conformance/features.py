# SPDX-License-Identifier: LGPL-2.1-or-later
# What the DUT offers, as the cases' pre-requisites name it: each probe asks the DUT once
# (answers kept on the Dut) and raises NotApplicable, with what the DUT said, when it lacks it.
from onvif import NS, CaseFailed, NotApplicable, el, path, text
from registry import case

MEDIA_NS = 'http://www.onvif.org/ver10/media/wsdl'
MEDIA2_NS = 'http://www.onvif.org/ver20/media/wsdl'
PTZ_NS = 'http://www.onvif.org/ver20/ptz/wsdl'
EVENTS_NS = 'http://www.onvif.org/ver10/events/wsdl'
ANALYTICS_NS = 'http://www.onvif.org/ver20/analytics/wsdl'


def _once(dut, key, ask):
    if key not in dut.probed:
        dut.probed[key] = ask()
    return dut.probed[key]


def require_media(dut):
    if 'trt' not in dut.client.addresses:
        raise NotApplicable('the DUT gives no Media service entry point in GetCapabilities')


def require_media2(dut):
    if 'tr2' not in dut.client.addresses:
        raise NotApplicable('the DUT lists no Media2 service in GetServices')


def require_encoders(dut, media2=False):
    """The Media (or Media2) service, in a daemon built with the video encoder operations."""
    require_media2(dut) if media2 else require_media(dut)
    if dut.media_operations:
        raise NotApplicable(dut.media_operations)


def require_streams(dut):
    """The build's own precondition for every case that streams or fetches a snapshot."""
    if isinstance(dut.video, str) or dut.video is None:
        raise NotApplicable('this build serves no streams: %s' % (dut.video or 'no video'))


def require_property_events(dut):
    """The build's own precondition for the cases that wait for a property event: the image
    states come from the simulator's picture, and a build without it raises none."""
    if isinstance(dut.video, str) or dut.video is None:
        raise NotApplicable('this build raises no property event (its simulator has no picture: %s)'
                            % (dut.video or 'no video'))


def _flag(value):
    return value is not None and value.strip().lower() in ('true', '1')


def media_capabilities(dut):
    require_media(dut)
    return _once(dut, 'trt-caps', lambda: path(dut.client.response('trt', el('trt:GetServiceCapabilities')),
                                               'trt:Capabilities'))


def media2_capabilities(dut):
    require_media2(dut)
    return _once(dut, 'tr2-caps', lambda: path(dut.client.response('tr2', el('tr2:GetServiceCapabilities')),
                                               'tr2:Capabilities'))


def streaming_flag(dut, name, media2=False):
    """A StreamingCapabilities attribute of the Media (or Media2) service, as a boolean."""
    caps = media2_capabilities(dut) if media2 else media_capabilities(dut)
    streaming = path(caps, 'tr2:StreamingCapabilities' if media2 else 'trt:StreamingCapabilities')
    return _flag(streaming.get(name) if streaming is not None else None)


def require_streaming(dut, media2=False):
    """Real-time streaming: the Media service's RTSP streaming (RTSPStreaming for Media2;
    ver10 media has no such flag and every profile S device streams)."""
    require_encoders(dut, media2)
    require_streams(dut)
    if media2:
        if not streaming_flag(dut, 'RTSPStreaming', media2=True):
            raise NotApplicable('the Media2 service capabilities do not claim RTSPStreaming')
    else:
        require_media(dut)


def _listed(dut, service, request, child):
    answer = dut.client.call(service, el(request))
    if answer.fault is not None or answer.body is None:
        return 0
    return len(answer.body.findall(child, NS))


def audio_sources(dut, media2=False):
    """How many audio sources the DUT has: Media's GetAudioSources, or Media2's audio source
    configurations (a fault counts as none)."""
    if media2:
        require_media2(dut)
        return _once(dut, 'tr2-audio', lambda: _listed(dut, 'tr2', 'tr2:GetAudioSourceConfigurations',
                                                        'tr2:Configurations'))
    require_media(dut)
    return _once(dut, 'trt-audio', lambda: _listed(dut, 'trt', 'trt:GetAudioSources', 'trt:AudioSources'))


def audio_outputs(dut, media2=False):
    if media2:
        require_media2(dut)
        return _once(dut, 'tr2-audio-out', lambda: _listed(dut, 'tr2', 'tr2:GetAudioOutputConfigurations',
                                                            'tr2:Configurations'))
    require_media(dut)
    return _once(dut, 'trt-audio-out', lambda: _listed(dut, 'trt', 'trt:GetAudioOutputConfigurations',
                                                        'trt:Configurations'))


def video_encodings(dut, media2=False):
    """The video encodings that the DUT's encoder options offer: 'JPEG', 'MPEG4', 'H264',
    'H265' (Media's GetVideoEncoderConfigurationOptions without tokens, or Media2's)."""
    require_encoders(dut, media2)
    if media2:
        def ask():
            body = dut.client.response('tr2', el('tr2:GetVideoEncoderConfigurationOptions'))
            return {text(o, 'tt:Encoding') for o in body.findall('tr2:Options', NS)}
        return _once(dut, 'tr2-encodings', ask)

    def ask():
        options = path(dut.client.response('trt', el('trt:GetVideoEncoderConfigurationOptions')), 'trt:Options')
        return {name for name in ('JPEG', 'MPEG4', 'H264') if path(options, 'tt:' + name) is not None}
    return _once(dut, 'trt-encodings', ask)


# ---- the N/A cases: a pre-requisite that the DUT does not meet ----------------------

def lacks_audio(media2=False):
    def probe(dut):
        if audio_sources(dut, media2) == 0:
            raise NotApplicable('audio: the DUT has no audio sources (%s lists none)'
                                % ('GetAudioSourceConfigurations' if media2 else 'GetAudioSources'))
        return 'audio sources'
    return probe


def lacks_audio_output(media2=False):
    def probe(dut):
        if audio_outputs(dut, media2) == 0:
            raise NotApplicable('audio output: the DUT has no audio outputs (GetAudioOutputConfigurations '
                                'lists none)')
        return 'audio outputs'
    return probe


def lacks_service(namespace, name):
    def probe(dut):
        if namespace not in dut.services:
            raise NotApplicable('%s: the DUT lists no %s service in GetServices' % (name, name))
        return 'the %s service' % name
    return probe


def lacks_encoding(encoding, media2=False):
    def probe(dut):
        if encoding not in video_encodings(dut, media2):
            raise NotApplicable('%s: the DUT\'s video encoder options offer %s only' % (
                encoding, ', '.join(sorted(e for e in video_encodings(dut, media2) if e)) or 'no encoding'))
        return '%s encoding' % encoding
    return probe


def lacks_streaming_flag(name, what, media2=False):
    def probe(dut):
        if not streaming_flag(dut, name, media2):
            raise NotApplicable('%s: the %s service capabilities do not claim %s' % (
                what, 'Media2' if media2 else 'Media', name))
        return what
    return probe


def lacks_media2_flag(name, what):
    def probe(dut):
        caps = media2_capabilities(dut)
        if not _flag(caps.get(name) if caps is not None else None):
            raise NotApplicable('%s: the Media2 service capabilities do not claim %s' % (what, name))
        return what
    return probe


def lacks_media2_configuration(kind, what):
    """Media2's ProfileCapabilities.ConfigurationsSupported without @kind ('Analytics', ...)."""
    def probe(dut):
        caps = media2_capabilities(dut)
        profile = path(caps, 'tr2:ProfileCapabilities')
        supported = (profile.get('ConfigurationsSupported') or '').split() if profile is not None else []
        if kind not in supported:
            raise NotApplicable('%s: Media2 ProfileCapabilities.ConfigurationsSupported lists %s only'
                                % (what, ' '.join(supported) or 'nothing'))
        return what
    return probe


def lacks_profile_scope(letter):
    """The DUT claims no onvif://www.onvif.org/Profile/@letter scope (GetScopes)."""
    def probe(dut):
        def ask():
            body = dut.client.response('tds', el('tds:GetScopes'))
            return [text(s, 'tt:ScopeItem') or '' for s in body.findall('tds:Scopes', NS)]
        scopes = _once(dut, 'scopes', ask)
        want = 'onvif://www.onvif.org/Profile/' + letter
        if not any(s.rstrip('/').lower() == want.lower() for s in scopes):
            raise NotApplicable('Profile %s: GetScopes lists no %s scope' % (letter, want))
        return 'Profile %s' % letter
    return probe


def lacks_ipv6(dut):
    raise NotApplicable('IPv6: the runner serves the DUT on 127.0.0.1 only, it has no IPv6 address to test')


def lacks_tls(dut):
    raise NotApplicable('HTTPS: the runner serves the DUT over HTTP only, without a TLS certificate')


def all_of(*probes):
    """A case that needs several features: N/A when any is missing."""
    def probe(dut):
        return ' and '.join(p(dut) for p in probes)
    return probe


def not_applicable(rows, document):
    """Registers each (case id, title, probe) row: N/A with the probe's reason when the DUT
    lacks the feature; when it has it, the case fails, for the runner does not test it."""
    for case_id, title, probe in rows:
        def run(dut, warnings, probe=probe):
            has = probe(dut)
            raise CaseFailed('the DUT offers %s, which this case needs and the runner does not test' % has)
        case(case_id, title, document)(run)
