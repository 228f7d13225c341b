# SPDX-License-Identifier: LGPL-2.1-or-later
# The Media2 Configuration Device Test Specification's profile, video source, video encoder,
# snapshot, capabilities and metadata cases, and the N/A cases of what the DUT does not offer.
import event_cases as ev
import features
import media_cases as mc
from imaging_cases import service_capabilities_consistency
from onvif import NS, CaseFailed, NotApplicable, el, path, text, number
from registry import case

MEDIA2_SPEC = 'Media2 Configuration Device Test Specification'
MEDIA2_NS = 'http://www.onvif.org/ver20/media/wsdl'
CONFIGURATION_TYPES = ['VideoSource', 'AudioSource', 'VideoEncoder', 'AudioEncoder', 'Analytics', 'PTZ', 'Metadata',
                       'AudioOutput', 'AudioDecoder', 'Receiver']


def get_profiles(dut, *types, token=None):
    request = el('tr2:GetProfiles', el('tr2:Token', text=token) if token else None,
                 *[el('tr2:Type', text=t) for t in types])
    return dut.client.response('tr2', request).findall('tr2:Profiles', NS)


def configurations(dut, operation, token=None, profile=None):
    request = el('tr2:' + operation, el('tr2:ConfigurationToken', text=token) if token else None,
                 el('tr2:ProfileToken', text=profile) if profile else None)
    return dut.client.response('tr2', request).findall('tr2:Configurations', NS)


def video_sources(dut):
    """The video source tokens: Device IO's GetVideoSources, else Media's."""
    if 'tmd' in dut.client.addresses:
        return [t.text.strip() for t in dut.client.response('tmd', el('tmd:GetVideoSources')).findall('tmd:Token', NS)
                if t.text]
    if 'trt' in dut.client.addresses:
        body = dut.client.response('trt', el('trt:GetVideoSources'))
        return [v.get('token') for v in body.findall('trt:VideoSources', NS)]
    raise CaseFailed('the DUT offers neither a Device IO nor a Media service to list its video sources')


def same_record(a, b, label):
    a, b = mc.copy.deepcopy(a), mc.copy.deepcopy(b)
    b.tag = a.tag
    why = mc.differences(a, b)
    if why:
        raise CaseFailed('%s differs: %s' % (label, why))


def require_video(dut):
    """Media2 with the Video feature: video encoder configurations in its profiles."""
    features.require_encoders(dut, media2=True)
    caps = features.media2_capabilities(dut)
    supported = (path(caps, 'tr2:ProfileCapabilities').get('ConfigurationsSupported') or '').split() \
        if path(caps, 'tr2:ProfileCapabilities') is not None else []
    if 'VideoEncoder' not in supported and 'All' not in supported:
        raise NotApplicable('Video: Media2 ProfileCapabilities.ConfigurationsSupported lacks VideoEncoder')


def require_metadata(dut):
    features.lacks_media2_configuration('Metadata', 'Metadata')(dut)


@case('MEDIA2-1-1-1', 'READY TO USE MEDIA PROFILE FOR VIDEO STREAMING', MEDIA2_SPEC)
def ready_profile(dut, warnings):
    require_video(dut)
    sources = video_sources(dut)
    profiles = get_profiles(dut, 'All')
    for source in sources:
        if not any(text(p, 'tr2:Configurations/tr2:VideoSource/tt:SourceToken') == source
                   and text(p, 'tr2:Configurations/tr2:VideoEncoder/tt:Encoding') in ('H264', 'H265')
                   for p in profiles):
            raise CaseFailed('no Media2 profile holds video source %s with an H264 or H265 video encoder' % source)


@case('MEDIA2-1-1-4', 'GET PROFILES', MEDIA2_SPEC)
def get_profiles_types(dut, warnings):
    features.require_media2(dut)
    everything = get_profiles(dut, 'All')
    mc.unique_tokens(everything, 'Profiles (Type All)')
    by_token = {p.get('token'): p for p in everything}
    bare = get_profiles(dut)
    mc.unique_tokens(bare, 'Profiles (no Type)')
    if len(bare) != len(everything):
        raise CaseFailed('GetProfiles without Type lists %d profiles, with Type All %d' % (len(bare), len(everything)))
    for p in bare:
        if p.get('token') not in by_token:
            raise CaseFailed('profile %s is listed without Type but not with Type All' % p.get('token'))
        held = path(p, 'tr2:Configurations')
        if held is not None and len(held):
            raise CaseFailed('profile %s holds configurations although GetProfiles asked for no Type' % p.get('token'))
    kinds = ['VideoSource']
    caps = features.media2_capabilities(dut)
    supported = (path(caps, 'tr2:ProfileCapabilities').get('ConfigurationsSupported') or '').split() \
        if path(caps, 'tr2:ProfileCapabilities') is not None else []
    kinds += [k for k in ('Analytics', 'Metadata') if k in supported]
    for kind in kinds:
        some = get_profiles(dut, kind)
        mc.unique_tokens(some, 'Profiles (Type %s)' % kind)
        if len(some) != len(everything):
            raise CaseFailed('GetProfiles Type %s lists %d profiles, Type All %d' % (kind, len(some), len(everything)))
        for p in some:
            held = path(p, 'tr2:Configurations')
            others = [c.tag.split('}')[1] for c in (held if held is not None else []) if c.tag.split('}')[1] != kind]
            if others:
                raise CaseFailed('profile %s, asked for Type %s, holds %s' % (p.get('token'), kind, ', '.join(others)))
            mine = p.findall('tr2:Configurations/tr2:' + kind, NS)
            full = by_token[p.get('token')].findall('tr2:Configurations/tr2:' + kind, NS)
            if len(mine) != len(full):
                raise CaseFailed('profile %s holds %d %s configurations with Type %s, %d with Type All'
                                 % (p.get('token'), len(mine), kind, kind, len(full)))
            for a, b in zip(mine, full):
                same_record(a, b, 'profile %s\'s %s configuration between Type %s and Type All'
                            % (p.get('token'), kind, kind))


def source_options(dut, token=None, profile=None):
    request = el('tr2:GetVideoSourceConfigurationOptions', el('tr2:ConfigurationToken', text=token) if token else None,
                 el('tr2:ProfileToken', text=profile) if profile else None)
    options = path(dut.client.response('tr2', request), 'tr2:Options')
    if options is None:
        raise CaseFailed('GetVideoSourceConfigurationOptionsResponse has no Options')
    return options


def check_source_options(options, rotation):
    for rng in ('XRange', 'YRange', 'WidthRange', 'HeightRange'):
        lo = number(options, 'tt:BoundsRange/tt:%s/tt:Min' % rng)
        hi = number(options, 'tt:BoundsRange/tt:%s/tt:Max' % rng)
        if lo is None or hi is None or lo > hi:
            raise CaseFailed('BoundsRange.%s Min %s is above Max %s' % (rng, lo, hi))
    if rotation and path(options, 'tt:Extension/tt:Rotate') is None:
        raise CaseFailed('the capabilities claim Rotation but the options have no Extension.Rotate')


def rotation(dut):
    caps = features.media2_capabilities(dut)
    return (caps.get('Rotation') or '').lower() in ('true', '1')


@case('MEDIA2-2-2-1', 'GET VIDEO SOURCE CONFIGURATION OPTIONS', MEDIA2_SPEC)
def source_configuration_options(dut, warnings):
    features.require_media2(dut)
    check_source_options(source_options(dut), rotation(dut))
    listed = configurations(dut, 'GetVideoSourceConfigurations')
    if not listed:
        raise CaseFailed('GetVideoSourceConfigurationsResponse lists no configuration')
    source_options(dut, token=listed[0].get('token'))
    holder = next((p for p in get_profiles(dut, 'All')
                   if path(p, 'tr2:Configurations/tr2:VideoSource') is not None), None)
    if holder is None:
        raise CaseFailed('no Media2 profile holds a video source configuration')
    source_options(dut, profile=holder.get('token'))


@case('MEDIA2-2-2-2', 'GET VIDEO SOURCE CONFIGURATIONS', MEDIA2_SPEC)
def source_configurations(dut, warnings):
    features.require_media2(dut)
    listed = configurations(dut, 'GetVideoSourceConfigurations')
    mc.unique_tokens(listed, 'VideoSourceConfigurations')
    for c in listed:
        one = configurations(dut, 'GetVideoSourceConfigurations', token=c.get('token'))
        if len(one) != 1:
            raise CaseFailed('GetVideoSourceConfigurations for %s lists %d configurations' % (c.get('token'), len(one)))
        same_record(c, one[0], 'VideoSourceConfiguration %s' % c.get('token'))
    for p in get_profiles(dut, 'All'):
        mine = path(p, 'tr2:Configurations/tr2:VideoSource')
        if mine is not None:
            compatible = configurations(dut, 'GetVideoSourceConfigurations', profile=p.get('token'))
            if mine.get('token') not in [c.get('token') for c in compatible]:
                raise CaseFailed('GetVideoSourceConfigurations for profile %s lacks its own configuration %s'
                                 % (p.get('token'), mine.get('token')))


@case('MEDIA2-2-2-3', 'VIDEO SOURCE CONFIGURATIONS AND VIDEO SOURCE CONFIGURATION OPTIONS CONSISTENCY', MEDIA2_SPEC)
def source_configurations_and_options(dut, warnings):
    features.require_media2(dut)
    for c in configurations(dut, 'GetVideoSourceConfigurations'):
        options = source_options(dut, token=c.get('token'))
        mc.check_against_options(c, options, 'VideoSourceConfiguration %s' % c.get('token'))
        if rotation(dut):
            modes = [m.text.strip() for m in options.findall('tt:Extension/tt:Rotate/tt:Mode', NS) if m.text]
            if text(c, 'tt:Extension/tt:Rotate/tt:Mode') not in modes:
                raise CaseFailed('VideoSourceConfiguration %s: Rotate.Mode %s is not in %s'
                                 % (c.get('token'), text(c, 'tt:Extension/tt:Rotate/tt:Mode'), modes))


@case('MEDIA2-2-2-4', 'PROFILES AND VIDEO SOURCE CONFIGURATIONS CONSISTENCY', MEDIA2_SPEC)
def profiles_and_source_configurations(dut, warnings):
    features.require_media2(dut)
    for p in get_profiles(dut, 'VideoSource'):
        mine = path(p, 'tr2:Configurations/tr2:VideoSource')
        if mine is None:
            continue
        listed = configurations(dut, 'GetVideoSourceConfigurations', token=mine.get('token'))
        if not listed:
            raise CaseFailed('GetVideoSourceConfigurations lacks %s, which profile %s holds'
                             % (mine.get('token'), p.get('token')))
        same_record(listed[0], mine, 'VideoSourceConfiguration %s between GetProfiles and GetVideoSourceConfigurations'
                    % mine.get('token'))


@case('MEDIA2-2-2-6', 'GET VIDEO SOURCE CONFIGURATIONS – INVALID TOKEN', MEDIA2_SPEC)
def source_configurations_invalid_token(dut, warnings):
    features.require_media2(dut)
    tokens = {c.get('token') for c in configurations(dut, 'GetVideoSourceConfigurations')}
    request = el('tr2:GetVideoSourceConfigurations', el('tr2:ConfigurationToken', text=other_token(tokens)))
    dut.client.fault('tr2', request, ['env:Sender', 'ter:InvalidArgVal', 'ter:NoConfig'], warnings, any_fault_ok=False)


def other_token(tokens):
    n = 0
    while 'InvalidToken%d' % n in tokens:
        n += 1
    return 'InvalidToken%d' % n


@case('MEDIA2-2-2-7', 'PROFILES AND VIDEO SOURCE CONFIGURATION OPTIONS CONSISTENCY', MEDIA2_SPEC)
def profiles_and_source_options(dut, warnings):
    features.require_media2(dut)
    for p in get_profiles(dut, 'VideoSource'):
        mine = path(p, 'tr2:Configurations/tr2:VideoSource')
        if mine is not None:
            mc.check_against_options(mine, source_options(dut, profile=p.get('token')),
                                     'profile %s, VideoSourceConfiguration %s' % (p.get('token'), mine.get('token')))


def encoder_options(dut, token=None, profile=None):
    request = el('tr2:GetVideoEncoderConfigurationOptions', el('tr2:ConfigurationToken', text=token) if token else None,
                 el('tr2:ProfileToken', text=profile) if profile else None)
    return dut.client.response('tr2', request).findall('tr2:Options', NS)


def fits(c, o):
    """Why the Media2 encoder configuration @c does not fit the options @o, or None."""
    if text(c, 'tt:Encoding') != text(o, 'tt:Encoding'):
        return 'Encoding %s, options for %s' % (text(c, 'tt:Encoding'), text(o, 'tt:Encoding'))
    size = (int(number(c, 'tt:Resolution/tt:Width')), int(number(c, 'tt:Resolution/tt:Height')))
    sizes = [(int(number(r, 'tt:Width')), int(number(r, 'tt:Height')))
             for r in o.findall('tt:ResolutionsAvailable', NS)]
    if size not in sizes:
        return 'Resolution %dx%d not in ResolutionsAvailable %s' % (size + (sizes,))
    quality = number(c, 'tt:Quality')
    if quality is not None and \
            not number(o, 'tt:QualityRange/tt:Min') <= quality <= number(o, 'tt:QualityRange/tt:Max'):
        return 'Quality %s outside QualityRange' % quality
    bitrate = number(c, 'tt:RateControl/tt:BitrateLimit')
    if bitrate is not None and path(o, 'tt:BitrateRange') is not None and \
            not number(o, 'tt:BitrateRange/tt:Min') <= bitrate <= number(o, 'tt:BitrateRange/tt:Max'):
        return 'BitrateLimit %s outside BitrateRange' % bitrate
    rate = number(c, 'tt:RateControl/tt:FrameRateLimit')
    rates = [float(r) for r in (o.get('FrameRatesSupported') or '').split()]
    if rate is not None and rates and not any(abs(rate - r) < 1e-6 for r in rates):
        return 'FrameRateLimit %s not in FrameRatesSupported %s' % (rate, rates)
    gov = c.get('GovLength')
    govs = [int(g) for g in (o.get('GovLengthRange') or '').split()]
    if gov is not None and len(govs) == 2 and not govs[0] <= int(gov) <= govs[1]:
        return 'GovLength %s outside GovLengthRange %s' % (gov, govs)
    profiles = (o.get('ProfilesSupported') or '').split()
    if c.get('Profile') is not None and profiles and c.get('Profile') not in profiles:
        return 'Profile %s not in ProfilesSupported %s' % (c.get('Profile'), profiles)
    return None


def check_encoder(c, options, where):
    if not options:
        raise CaseFailed('%s: GetVideoEncoderConfigurationOptions gave no Options' % where)
    reasons = [fits(c, o) for o in options]
    if all(reasons):
        raise CaseFailed('%s fits none of its options: %s' % (where, '; '.join(reasons)))


@case('MEDIA2-2-3-2', 'VIDEO ENCODER CONFIGURATIONS AND VIDEO ENCODER CONFIGURATION OPTIONS CONSISTENCY', MEDIA2_SPEC)
def encoders_and_options(dut, warnings):
    require_video(dut)
    for c in configurations(dut, 'GetVideoEncoderConfigurations'):
        check_encoder(c, encoder_options(dut, token=c.get('token')), 'VideoEncoderConfiguration %s' % c.get('token'))


@case('MEDIA2-2-3-3', 'PROFILES AND VIDEO ENCODER CONFIGURATION OPTIONS CONSISTENCY', MEDIA2_SPEC)
def profiles_and_encoder_options(dut, warnings):
    require_video(dut)
    for p in get_profiles(dut, 'VideoEncoder'):
        mine = path(p, 'tr2:Configurations/tr2:VideoEncoder')
        if mine is not None:
            check_encoder(mine, encoder_options(dut, profile=p.get('token')),
                          'profile %s, VideoEncoderConfiguration %s' % (p.get('token'), mine.get('token')))


def check_option_lists(options, where):
    for o in options:
        if o.get('GovLengthRange') is not None:
            govs = o.get('GovLengthRange').split()
            if len(govs) != 2 or int(govs[0]) > int(govs[1]):
                raise CaseFailed('%s: GovLengthRange %r is not two values, the first not above the second'
                                 % (where, o.get('GovLengthRange')))
        rates = [float(r) for r in (o.get('FrameRatesSupported') or '').split()]
        if rates != sorted(rates, reverse=True):
            raise CaseFailed('%s: FrameRatesSupported %s is not in descending order' % (where, rates))


@case('MEDIA2-2-3-5', 'VIDEO ENCODER CONFIGURATION OPTIONS', MEDIA2_SPEC)
def encoder_configuration_options(dut, warnings):
    require_video(dut)
    check_option_lists(encoder_options(dut), 'the generic options')
    listed = configurations(dut, 'GetVideoEncoderConfigurations')
    if not listed:
        raise CaseFailed('GetVideoEncoderConfigurationsResponse lists no configuration')
    for c in listed:
        check_option_lists(encoder_options(dut, token=c.get('token')), 'the options of %s' % c.get('token'))


@case('MEDIA2-5-1-1', 'SNAPSHOT URI', MEDIA2_SPEC)
def media2_snapshot_uri(dut, warnings):
    require_video(dut)
    features.lacks_media2_flag('SnapshotUri', 'SnapshotUri')(dut)
    features.require_streams(dut)
    profile = next((p for p in get_profiles(dut, 'All') if path(p, 'tr2:Configurations/tr2:VideoSource') is not None
                    and path(p, 'tr2:Configurations/tr2:VideoEncoder') is not None), None)
    if profile is None:
        raise CaseFailed('no Media2 profile holds a video source and a video encoder configuration')
    uri = text(dut.client.response('tr2', el('tr2:GetSnapshotUri', el('tr2:ProfileToken', text=profile.get('token')))),
               'tr2:Uri')
    if not uri:
        raise CaseFailed('GetSnapshotUriResponse has no Uri')
    mc.fetch_snapshot(uri)


@case('MEDIA2-5-1-2', 'VIDEO ENCODER INSTANCES PER VIDEO SOURCE', MEDIA2_SPEC)
def encoder_instances(dut, warnings):
    require_video(dut)
    listed = configurations(dut, 'GetVideoSourceConfigurations')
    for source in video_sources(dut):
        total = 0
        for c in listed:
            if text(c, 'tt:SourceToken') == source:
                body = dut.client.response('tr2', el('tr2:GetVideoEncoderInstances',
                                                      el('tr2:ConfigurationToken', text=c.get('token'))))
                total = int(text(body, 'tr2:Info/tr2:Total', '0'))
                if total > 0:
                    break
        if total <= 0:
            raise CaseFailed('no video source configuration of video source %s has encoder instances (Total > 0)'
                             % source)


@case('MEDIA2-7-1-1', 'MEDIA2 SERVICE CAPABILITIES', MEDIA2_SPEC)
def media2_capabilities(dut, warnings):
    features.require_media2(dut)
    if path(dut.client.response('tr2', el('tr2:GetServiceCapabilities')), 'tr2:Capabilities') is None:
        raise CaseFailed('GetServiceCapabilitiesResponse has no Capabilities')


@case('MEDIA2-7-1-2', 'GET SERVICES AND GET MEDIA2 SERVICE CAPABILITIES CONSISTENCY', MEDIA2_SPEC)
def media2_capabilities_consistency(dut, warnings):
    features.require_media2(dut)
    service_capabilities_consistency(dut, MEDIA2_NS, 'tr2', el('tr2:GetServiceCapabilities'))


@case('MEDIA2-8-1-2', 'GET METADATA CONFIGURATIONS', MEDIA2_SPEC)
def metadata_configurations(dut, warnings):
    features.require_media2(dut)
    require_metadata(dut)
    listed = configurations(dut, 'GetMetadataConfigurations')
    mc.unique_tokens(listed, 'MetadataConfigurations')
    for c in listed:
        one = configurations(dut, 'GetMetadataConfigurations', token=c.get('token'))
        if len(one) != 1:
            raise CaseFailed('GetMetadataConfigurations for %s lists %d configurations' % (c.get('token'), len(one)))
        same_record(c, one[0], 'MetadataConfiguration %s' % c.get('token'))


@case('MEDIA2-8-1-3', 'PROFILES AND METADATA CONFIGURATIONS CONSISTENCY', MEDIA2_SPEC)
def profiles_and_metadata(dut, warnings):
    features.require_media2(dut)
    require_metadata(dut)
    for p in get_profiles(dut, 'Metadata'):
        mine = path(p, 'tr2:Configurations/tr2:Metadata')
        if mine is not None:
            listed = configurations(dut, 'GetMetadataConfigurations', token=mine.get('token'))
            if not listed:
                raise CaseFailed('GetMetadataConfigurations lacks %s, which profile %s holds'
                                 % (mine.get('token'), p.get('token')))
            same_record(listed[0], mine, 'MetadataConfiguration %s between GetProfiles and GetMetadataConfigurations'
                        % mine.get('token'))


@case('MEDIA2-8-1-4', 'GET METADATA CONFIGURATIONS – INVALID TOKEN', MEDIA2_SPEC)
def metadata_invalid_token(dut, warnings):
    features.require_media2(dut)
    require_metadata(dut)
    tokens = {c.get('token') for c in configurations(dut, 'GetMetadataConfigurations')}
    dut.client.fault('tr2', el('tr2:GetMetadataConfigurations', el('tr2:ConfigurationToken', text=other_token(tokens))),
                     ['env:Sender', 'ter:InvalidArgVal', 'ter:NoConfig'], warnings, any_fault_ok=False)


_audio = features.lacks_audio(media2=True)
_audio_out = features.lacks_audio_output(media2=True)
_ptz = features.lacks_service(features.PTZ_NS, 'PTZ')
_osd = features.lacks_media2_flag('OSD', 'OSD')
_mask = features.lacks_media2_flag('Mask', 'Masks')
_analytics = features.lacks_media2_configuration('Analytics', 'Analytics')
_modes = features.lacks_media2_flag('VideoSourceMode', 'video source modes')

features.not_applicable([
    ('MEDIA2-1-1-8', 'READY TO USE MEDIA PROFILE FOR METADATA STREAMING',
     features.all_of(features.lacks_profile_scope('M'), features.lacks_media2_configuration('Metadata', 'Metadata'))),
    ('MEDIA2-1-1-9', 'READY TO USE MEDIA PROFILE FOR VIDEO STREAMING (PROFILE M)', features.lacks_profile_scope('M')),
    ('MEDIA2-2-4-1', 'GET VIDEO SOURCE MODES', _modes),
    ('MEDIA2-2-4-2', 'SET VIDEO SOURCE MODES', _modes),
    ('MEDIA2-3-1-1', 'GET AUDIO SOURCE CONFIGURATION OPTIONS', _audio),
    ('MEDIA2-3-1-2', 'GET AUDIO SOURCE CONFIGURATIONS', _audio),
    ('MEDIA2-3-1-3', 'AUDIO SOURCE CONFIGURATIONS AND AUDIO SOURCE CONFIGURATION OPTIONS CONSISTENCY', _audio),
    ('MEDIA2-3-1-4', 'PROFILES AND AUDIO SOURCE CONFIGURATIONS CONSISTENCY', _audio),
    ('MEDIA2-3-1-5', 'MODIFY ALL SUPPORTED AUDIO SOURCE CONFIGURATIONS', _audio),
    ('MEDIA2-3-1-6', 'GET AUDIO SOURCE CONFIGURATIONS – INVALID TOKEN', _audio),
    ('MEDIA2-3-2-1', 'G.711 AUDIO ENCODER CONFIGURATION', _audio),
    ('MEDIA2-3-2-2', 'AAC AUDIO ENCODER CONFIGURATION', _audio),
    ('MEDIA2-3-2-3', 'GET AUDIO ENCODER CONFIGURATION OPTIONS', _audio),
    ('MEDIA2-3-2-4', 'AUDIO ENCODER CONFIGURATIONS AND AUDIO ENCODER CONFIGURATION OPTIONS CONSISTENCY', _audio),
    ('MEDIA2-3-3-1', 'GET AUDIO OUTPUT CONFIGURATION OPTIONS', _audio_out),
    ('MEDIA2-3-3-2', 'GET AUDIO OUTPUT CONFIGURATIONS', _audio_out),
    ('MEDIA2-3-3-3', 'AUDIO OUTPUT CONFIGURATIONS AND AUDIO OUTPUT CONFIGURATION OPTIONS CONSISTENCY', _audio_out),
    ('MEDIA2-3-3-4', 'PROFILES AND AUDIO OUTPUT CONFIGURATIONS CONSISTENCY', _audio_out),
    ('MEDIA2-3-3-5', 'MODIFY ALL SUPPORTED AUDIO OUTPUT CONFIGURATIONS', _audio_out),
    ('MEDIA2-3-3-6', 'GET AUDIO OUTPUT CONFIGURATIONS – INVALID TOKEN', _audio_out),
    ('MEDIA2-3-4-1', 'GET AUDIO DECODER CONFIGURATION OPTIONS', _audio_out),
    ('MEDIA2-3-4-2', 'GET AUDIO DECODER CONFIGURATIONS', _audio_out),
    ('MEDIA2-3-4-3', 'PROFILES AND AUDIO DECODER CONFIGURATIONS CONSISTENCY', _audio_out),
    ('MEDIA2-3-4-4', 'MODIFY ALL SUPPORTED AUDIO DECODER CONFIGURATIONS', _audio_out),
    ('MEDIA2-3-4-5', 'GET AUDIO DECODER CONFIGURATIONS – INVALID TOKEN', _audio_out),
    ('MEDIA2-4-1-1', 'READY TO USE MEDIA PROFILE FOR PTZ', _ptz),
    ('MEDIA2-4-1-2', 'DYNAMIC MEDIA PROFILE CONFIGURATION FOR PTZ', _ptz),
    ('MEDIA2-6-1-1', 'CREATE OSD CONFIGURATION FOR TEXT OVERLAY', _osd),
    ('MEDIA2-6-1-2', 'CREATE OSD CONFIGURATION FOR IMAGE OVERLAY', _osd),
    ('MEDIA2-6-1-3', 'SET OSD CONFIGURATION IMAGE OVERLAY', _osd),
    ('MEDIA2-6-1-4', 'SET OSD CONFIGURATION TEXT OVERLAY', _osd),
    ('MEDIA2-6-1-5', 'GET OSDS', _osd),
    ('MEDIA2-6-1-6', 'GET OSD OPTIONS', _osd),
    ('MEDIA2-6-1-7', 'OSD CONFIGURATIONS AND OSD OPTIONS CONSISTENCY', _osd),
    ('MEDIA2-8-1-1', 'MODIFY ALL SUPPORTED METADATA CONFIGURATIONS',
     features.lacks_media2_configuration('Metadata', 'Metadata')),
    ('MEDIA2-9-1-1', 'GET ANALYTICS CONFIGURATIONS', _analytics),
    ('MEDIA2-9-1-2', 'PROFILES AND ANALYTICS CONFIGURATIONS CONSISTENCY', _analytics),
    ('MEDIA2-9-1-3', 'GET ANALYTICS CONFIGURATIONS – INVALID TOKEN', _analytics),
    ('MEDIA2-10-1-1', 'CREATE MASKS', _mask),
    ('MEDIA2-10-1-2', 'GET MASKS', _mask),
    ('MEDIA2-10-1-3', 'SET MASKS', _mask),
    ('MEDIA2-10-1-4', 'GET MASK OPTIONS', _mask),
    ('MEDIA2-10-1-5', 'MASK CONFIGURATIONS AND MASK OPTIONS CONSISTENCY', _mask),
    ('MEDIA2-10-1-6', 'SINGLE COLOR ONLY PARAMETER', _mask),
], MEDIA2_SPEC)


# ---- profiles created, emptied and refilled ---------------------------------------------

def configuration_refs(profile):
    """(Type, token) of every configuration that a Media2 profile (Type All) holds, in order."""
    held = path(profile, 'tr2:Configurations')
    return [(c.tag.split('}')[1], c.get('token')) for c in (held if held is not None else [])]


def refs(pairs):
    return [el('tr2:Configuration', el('tr2:Type', text=kind), el('tr2:Token', text=token) if token else None)
            for kind, token in pairs]


def one_profile(dut, token, kind='All'):
    listed = get_profiles(dut, kind, token=token)
    if len(listed) != 1 or listed[0].get('token') != token:
        raise CaseFailed('GetProfiles for %s answered %d profiles (%s)' % (
            token, len(listed), ', '.join(p.get('token') or '?' for p in listed)))
    return listed[0]


def create_profile(dut, name, pairs):
    body = dut.client.response('tr2', el('tr2:CreateProfile', el('tr2:Name', text=name), *refs(pairs)))
    token = text(body, 'tr2:Token')
    if not token:
        raise CaseFailed('CreateProfileResponse has no Token')
    return token


def delete_profile(dut, token, warnings):
    dut.client.response('tr2', el('tr2:DeleteProfile', el('tr2:Token', text=token)))
    dut.client.fault('tr2', el('tr2:GetProfiles', el('tr2:Token', text=token)),
                     ['env:Sender', 'ter:InvalidArgVal', 'ter:NoProfile'], warnings, any_fault_ok=False)


def created_with_video_source(dut, warnings, name, kind):
    """MEDIA2-1-1-2 and -1-1-5's video steps: a profile created with the first video source
    configuration, read back with Type @kind, deleted."""
    require_video(dut)
    sources = configurations(dut, 'GetVideoSourceConfigurations')
    if not sources:
        raise CaseFailed('GetVideoSourceConfigurationsResponse lists no configuration')
    token = create_profile(dut, name, [('VideoSource', sources[0].get('token'))])
    try:
        got = one_profile(dut, token, kind)
        held = path(got, 'tr2:Configurations/tr2:VideoSource')
        if held is None or held.get('token') != sources[0].get('token'):
            raise CaseFailed('profile %s holds video source configuration %s, not %s' % (
                token, held.get('token') if held is not None else 'none', sources[0].get('token')))
        delete_profile(dut, token, warnings)
        token = None
    finally:
        if token:
            dut.client.call('tr2', el('tr2:DeleteProfile', el('tr2:Token', text=token)))


@case('MEDIA2-1-1-2', 'CREATE MEDIA PROFILE WITH PRE-DEFINED CONFIGURATION', MEDIA2_SPEC)
def create_with_configuration(dut, warnings):
    created_with_video_source(dut, warnings, 'testMedia2', 'VideoSource')


@case('MEDIA2-1-1-5', 'CREATE MEDIA PROFILE WITH CONFIGURATIONS', MEDIA2_SPEC)
def create_with_configurations(dut, warnings):
    created_with_video_source(dut, warnings, 'testMedia', 'All')
    if features.audio_sources(dut, media2=True) or features.audio_outputs(dut, media2=True):
        raise CaseFailed('the DUT has audio, whose steps the runner does not take')


def emptied_and_refilled(dut, fixed_only):
    """MEDIA2-1-1-6 and -1-1-7: every profile (or every fixed one) emptied with RemoveConfiguration
    Type All, found empty, and refilled with AddConfiguration; -1-1-7 checks the refill."""
    features.require_media2(dut)
    for p in get_profiles(dut, 'All'):
        if fixed_only and (p.get('fixed') or '').lower() not in ('true', '1'):
            continue
        token, held = p.get('token'), configuration_refs(p)
        dut.client.response('tr2', el('tr2:RemoveConfiguration', el('tr2:ProfileToken', text=token),
                                      *refs([('All', None)])))
        try:
            left = configuration_refs(one_profile(dut, token))
            if left:
                raise CaseFailed('profile %s still holds %s after RemoveConfiguration Type All'
                                 % (token, ', '.join('%s %s' % r for r in left)))
        finally:
            if held:
                dut.client.call('tr2', el('tr2:AddConfiguration', el('tr2:ProfileToken', text=token), *refs(held)))
        if fixed_only:
            back = configuration_refs(one_profile(dut, token))
            if sorted(back) != sorted(held):
                raise CaseFailed('profile %s holds %s after AddConfiguration, it held %s' % (token, back, held))


@case('MEDIA2-1-1-6', 'REMOVE ALL CONFIGURATIONS FROM MEDIA PROFILE', MEDIA2_SPEC)
def remove_all_configurations(dut, warnings):
    emptied_and_refilled(dut, fixed_only=False)


@case('MEDIA2-1-1-7', 'FIXED MEDIA PROFILE CONFIGURATION', MEDIA2_SPEC)
def fixed_profile_configuration(dut, warnings):
    emptied_and_refilled(dut, fixed_only=True)


@case('MEDIA2-2-3-1', 'VIDEO ENCODER CONFIGURATION', MEDIA2_SPEC)
def encoder_configurations(dut, warnings):
    require_video(dut)
    everything = configurations(dut, 'GetVideoEncoderConfigurations')
    mc.unique_tokens(everything, 'VideoEncoderConfigurations')
    tokens = {c.get('token') for c in everything}
    for p in get_profiles(dut):
        compatible = configurations(dut, 'GetVideoEncoderConfigurations', profile=p.get('token'))
        mc.unique_tokens(compatible, 'VideoEncoderConfigurations of profile %s' % p.get('token'))
        mine = path(one_profile(dut, p.get('token')), 'tr2:Configurations/tr2:VideoEncoder')
        if mine is not None and mine.get('token') not in [c.get('token') for c in compatible]:
            raise CaseFailed('GetVideoEncoderConfigurations for profile %s lacks its own %s'
                             % (p.get('token'), mine.get('token')))
        for c in compatible:
            if c.get('token') not in tokens:
                raise CaseFailed('profile %s\'s compatible %s is not among all VideoEncoderConfigurations'
                                 % (p.get('token'), c.get('token')))
    for c in everything:
        one = configurations(dut, 'GetVideoEncoderConfigurations', token=c.get('token'))
        if len(one) != 1 or one[0].get('token') != c.get('token'):
            raise CaseFailed('GetVideoEncoderConfigurations for %s lists %d configurations'
                             % (c.get('token'), len(one)))


def source_setting(initial, options, name, last):
    """MEDIA2-2-2-5's two settings of a video source configuration: the smallest bounds and the
    first source token, then centred bounds and the last one (rotation as the options allow)."""
    c = el('tr2:Configuration')
    c.attrib.update(initial.attrib)
    for child in initial:
        c.append(mc.copy.deepcopy(child))
    path(c, 'tt:Name').text = name
    tokens = [t.text.strip() for t in options.findall('tt:VideoSourceTokensAvailable', NS) if t.text]
    path(c, 'tt:SourceToken').text = tokens[-1] if last else tokens[0]
    r = {k: (int(number(options, 'tt:BoundsRange/tt:%s/tt:Min' % k)),
             int(number(options, 'tt:BoundsRange/tt:%s/tt:Max' % k)))
         for k in ('XRange', 'YRange', 'WidthRange', 'HeightRange')}
    fixed = all(lo == hi for lo, hi in r.values())
    if not last or fixed:
        bounds = (r['XRange'][0], r['YRange'][0], r['WidthRange'][0], r['HeightRange'][0])
    else:
        x = (r['XRange'][1] + r['XRange'][0] - r['WidthRange'][0]) // 2
        y = (r['YRange'][1] + r['YRange'][0] - r['HeightRange'][0]) // 2
        bounds = (x, y, min(r['WidthRange'][1], r['XRange'][1] - x), min(r['HeightRange'][1], r['YRange'][1] - y))
    b = path(c, 'tt:Bounds')
    for k, v in zip(('x', 'y', 'width', 'height'), bounds):
        b.set(k, str(v))
    modes = [m.text.strip() for m in options.findall('tt:Extension/tt:Rotate/tt:Mode', NS) if m.text]
    rotate = path(options, 'tt:Extension/tt:Rotate')
    if modes and (rotate.get('Reboot') or 'false').lower() not in ('true', '1'):
        ext = path(c, 'tt:Extension')
        if ext is None:
            ext = el('tt:Extension')
            c.append(ext)
        for old in ext.findall('tt:Rotate', NS):
            ext.remove(old)
        mode = modes[-1] if last else modes[0]
        rot = el('tt:Rotate', el('tt:Mode', text=mode))
        if mode == 'ON':
            degrees = [d.text.strip() for d in options.findall('tt:Extension/tt:Rotate/tt:DegreeList/tt:Items', NS)
                       if d.text]
            degree = (degrees[-1] if last else degrees[0]) if degrees else ('180' if last else '-180')
            rot.append(el('tt:Degree', text=degree))
        ext.insert(0, rot)
    return c


@case('MEDIA2-2-2-5', 'MODIFY ALL SUPPORTED VIDEO SOURCE CONFIGURATIONS', MEDIA2_SPEC)
def modify_source_configurations(dut, warnings):
    features.require_media2(dut)
    for initial in configurations(dut, 'GetVideoSourceConfigurations'):
        token = initial.get('token')
        options = source_options(dut, token=token)
        try:
            for name, last in (('TestName1', False), ('TestName2', True)):
                wanted = source_setting(initial, options, name, last)
                dut.client.response('tr2', el('tr2:SetVideoSourceConfiguration', wanted))
                got = configurations(dut, 'GetVideoSourceConfigurations', token=token)
                if not got:
                    raise CaseFailed('GetVideoSourceConfigurations for %s lists none' % token)
                for dotted in ('tt:Name', 'tt:SourceToken', 'tt:Extension/tt:Rotate/tt:Mode'):
                    if text(got[0], dotted) != text(wanted, dotted):
                        raise CaseFailed('%s: %s is %s after setting %s' % (token, dotted[3:], text(got[0], dotted),
                                                                             text(wanted, dotted)))
                if path(got[0], 'tt:Bounds').attrib != path(wanted, 'tt:Bounds').attrib:
                    raise CaseFailed('%s: Bounds %s after setting %s' % (token, path(got[0], 'tt:Bounds').attrib,
                                                                          path(wanted, 'tt:Bounds').attrib))
        finally:
            restore = el('tr2:Configuration')
            restore.attrib.update(initial.attrib)
            for child in initial:
                restore.append(mc.copy.deepcopy(child))
            dut.client.call('tr2', el('tr2:SetVideoSourceConfiguration', restore))


# ---- the cases whose event steps depend on a Media topic ---------------------------------

TOPICS_NS = 'http://www.onvif.org/ver10/topics'


def lists_topic(body, name):
    """Whether a GetEventPropertiesResponse's TopicSet holds tns1:Media/@name as a topic (the
    child element in the topic namespace or unqualified, as devices write either)."""
    topic_set = path(body, 'wstop:TopicSet')
    media = topic_set.find('{%s}Media' % TOPICS_NS) if topic_set is not None else None
    topic = None
    if media is not None:
        topic = media.find('{%s}%s' % (TOPICS_NS, name))
        topic = topic if topic is not None else media.find(name)
    return topic is not None and topic.get('{http://docs.oasis-open.org/wsn/t-1}topic') == 'true'


def offers_topic(dut, name):
    """The cases' "Pull-Point Notification feature and ... Notification feature": the DUT's
    GetEventProperties lists tns1:Media/@name."""
    return features._once(dut, 'topic-' + name, lambda: lists_topic(ev.event_properties(dut), name))


class MediaEvents:
    """A pull point on tns1:Media/@name when the DUT offers that topic, else nothing: the
    cases' event steps are then skipped, as their text says."""

    def __init__(self, dut, name, warnings):
        self.name = name
        self.s = None
        if ev.EVENTS_NS in dut.services and offers_topic(dut, name):
            self.s = ev.create(dut, topic='tns1:Media/' + name, namespaces={'tns1': TOPICS_NS})
        else:
            warnings.append('the DUT lists no tns1:Media/%s topic: the event steps are skipped' % name)

    def expect(self, items):
        """Annex A.14/A.15: PullMessages until a notification whose Source simple items hold
        @items, within the operation delay."""
        if self.s is None:
            return
        s = self.s
        deadline = ev.time.monotonic() + ev.OPERATION_DELAY_S
        while ev.time.monotonic() < deadline:
            ev.time.sleep(max(min((s.termination - s.current).total_seconds() / 2, 1), 0))
            body = s.pull('PT60S', 1)
            s.current, s.termination = ev.times(body, 'PullMessagesResponse')
            for m in body.findall('wsnt:NotificationMessage', NS):
                source = {i.get('Name'): i.get('Value')
                          for i in m.findall('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS)}
                if all(source.get(k) == v for k, v in items.items()):
                    return
        raise CaseFailed('no tns1:Media/%s notification with Source %s within %d s'
                         % (self.name, items, ev.OPERATION_DELAY_S))

    def close(self):
        if self.s is not None:
            self.s.unsubscribe()


def held_token(profile, kind):
    c = path(profile, 'tr2:Configurations/tr2:' + kind)
    return c.get('token') if c is not None else None


def checked_profile(dut, token, kinds, want):
    """GetProfiles for @token with Type @kinds: one profile, @token, holding @want (kind: token,
    or kind: None for a configuration it must not hold)."""
    p = one_profile(dut, token, kinds[0]) if len(kinds) == 1 else None
    if p is None:
        listed = get_profiles(dut, *kinds, token=token)
        if len(listed) != 1 or listed[0].get('token') != token:
            raise CaseFailed('GetProfiles for %s (Type %s) answered %d profiles' % (token, ' '.join(kinds), len(listed)))
        p = listed[0]
    for kind, expected in want.items():
        got = held_token(p, kind)
        if got != expected:
            raise CaseFailed('profile %s holds %s configuration %s, expected %s' % (
                token, kind, got or 'none', expected or 'none'))


def add(dut, token, kind, conf):
    dut.client.response('tr2', el('tr2:AddConfiguration', el('tr2:ProfileToken', text=token),
                                  *refs([(kind, conf)])))


def remove(dut, token, kind, conf=None):
    dut.client.response('tr2', el('tr2:RemoveConfiguration', el('tr2:ProfileToken', text=token),
                                  *refs([(kind, conf)])))


def supports(dut, kind):
    profile = path(features.media2_capabilities(dut), 'tr2:ProfileCapabilities')
    return kind in ((profile.get('ConfigurationsSupported') or '').split() if profile is not None else [])


def empty_profile(dut):
    """Annex HelperCreateEmptyProfile: (profile token, whether it was created, how to restore
    what it took): a new profile, after deleting a non-fixed one when the DUT holds its maximum,
    else the first profile emptied."""
    caps = path(features.media2_capabilities(dut), 'tr2:ProfileCapabilities')
    most = int((caps.get('MaximumNumberOfProfiles') if caps is not None else None) or 0)
    profiles = get_profiles(dut, 'All')
    restore = None
    if most and len(profiles) >= most:
        loose = next((p for p in profiles if (p.get('fixed') or '').lower() not in ('true', '1')), None)
        if loose is None:
            first = profiles[0]
            token, held = first.get('token'), configuration_refs(first)
            dut.client.response('tr2', el('tr2:RemoveConfiguration', el('tr2:ProfileToken', text=token),
                                          *refs([('All', None)])))
            return token, False, lambda: held and dut.client.call(
                'tr2', el('tr2:AddConfiguration', el('tr2:ProfileToken', text=token), *refs(held)))
        name, held = text(loose, 'tr2:Name') or 'restored', configuration_refs(loose)
        dut.client.response('tr2', el('tr2:DeleteProfile', el('tr2:Token', text=loose.get('token'))))
        restore = lambda: create_profile(dut, name, held)  # noqa: E731
    return create_profile(dut, 'testMedia2', []), True, restore


@case('MEDIA2-1-1-3', 'DYNAMIC MEDIA PROFILE CONFIGURATION', MEDIA2_SPEC)
def dynamic_profile(dut, warnings):
    features.require_media2(dut)
    ev.require_events(dut)
    token, created, restore = empty_profile(dut)
    events = None
    try:
        events = MediaEvents(dut, 'ProfileChanged', warnings)
        changed = {'Token': token}
        sources = configurations(dut, 'GetVideoSourceConfigurations')
        if not sources:
            raise CaseFailed('GetVideoSourceConfigurationsResponse lists no configuration')
        video = supports(dut, 'VideoEncoder') and not dut.media_operations
        analytics_found = False
        for source in sources:
            vsc = source.get('token')
            add(dut, token, 'VideoSource', vsc)
            events.expect(changed)
            checked_profile(dut, token, ['VideoSource'], {'VideoSource': vsc})
            if video:
                compatible = configurations(dut, 'GetVideoEncoderConfigurations', profile=token)
                if not compatible:
                    raise CaseFailed('GetVideoEncoderConfigurations for profile %s lists none' % token)
                vec = compatible[0].get('token')
                add(dut, token, 'VideoEncoder', vec)
                events.expect(changed)
                checked_profile(dut, token, ['VideoSource', 'VideoEncoder'], {'VideoSource': vsc, 'VideoEncoder': vec})
                remove(dut, token, 'VideoEncoder')
                events.expect(changed)
                checked_profile(dut, token, ['VideoSource', 'VideoEncoder'], {'VideoSource': vsc, 'VideoEncoder': None})
            for kind, operation in (('Analytics', 'GetAnalyticsConfigurations'),
                                    ('Metadata', 'GetMetadataConfigurations')):
                if not supports(dut, kind):
                    continue
                compatible = configurations(dut, operation, profile=token)
                if not compatible:
                    continue
                analytics_found = analytics_found or kind == 'Analytics'
                conf = compatible[0].get('token')
                add(dut, token, kind, conf)
                events.expect(changed)
                checked_profile(dut, token, ['VideoSource', kind], {'VideoSource': vsc, kind: conf})
                remove(dut, token, kind)
                events.expect(changed)
                checked_profile(dut, token, ['VideoSource', kind], {'VideoSource': vsc, kind: None})
            remove(dut, token, 'VideoSource', vsc)
            events.expect(changed)
            checked_profile(dut, token, ['VideoSource'], {'VideoSource': None})
        if supports(dut, 'Analytics') and not analytics_found:
            raise CaseFailed('the DUT supports Analytics but no video source gave a compatible analytics configuration')
        if features.audio_sources(dut, media2=True) or features.audio_outputs(dut, media2=True):
            raise CaseFailed('the DUT has audio, whose steps the runner does not take')
        if created:
            delete_profile(dut, token, warnings)
            created = False
    finally:
        if created:
            dut.client.call('tr2', el('tr2:DeleteProfile', el('tr2:Token', text=token)))
        if restore is not None:
            restore()
        if events is not None:
            events.close()


def encoder_setting(initial, options, name, last):
    """MEDIA2-2-3-4's two settings: the options' first (or last) values."""
    pick = (lambda xs: xs[-1]) if last else (lambda xs: xs[0])
    c = el('tr2:Configuration', el('tt:Name', text=name), el('tt:UseCount', text=text(initial, 'tt:UseCount') or '0'))
    c.set('token', initial.get('token'))
    govs = [int(g) for g in (options.get('GovLengthRange') or '').split()]
    if govs:
        c.set('GovLength', str(max(govs) if last else min(govs)))
    supported = (options.get('ProfilesSupported') or '').split()
    if initial.get('Profile') is not None and supported:
        c.set('Profile', pick(supported))
    c.append(el('tt:Encoding', text=text(options, 'tt:Encoding')))
    sizes = options.findall('tt:ResolutionsAvailable', NS)
    if not sizes:
        raise CaseFailed('the options for %s offer no ResolutionsAvailable' % initial.get('token'))
    c.append(mc.copy.deepcopy(pick(sizes)))
    c[-1].tag = el('tt:Resolution').tag
    rate = el('tt:RateControl')
    rates = [float(r) for r in (options.get('FrameRatesSupported') or '').split()]
    rate.append(el('tt:FrameRateLimit', text=('%g' % (max(rates) if last else min(rates))) if rates else
                   (text(initial, 'tt:RateControl/tt:FrameRateLimit') or '0')))
    bitrate = text(options, 'tt:BitrateRange/tt:Max' if last else 'tt:BitrateRange/tt:Min')
    rate.append(el('tt:BitrateLimit', text=bitrate or text(initial, 'tt:RateControl/tt:BitrateLimit') or '0'))
    c.append(rate)
    if path(initial, 'tt:Multicast') is not None:
        c.append(mc.copy.deepcopy(path(initial, 'tt:Multicast')))
    c.append(el('tt:Quality', text=text(options, 'tt:QualityRange/tt:Max' if last else 'tt:QualityRange/tt:Min')))
    return c


@case('MEDIA2-2-3-4', 'SET ALL SUPPORTED VIDEO ENCODER CONFIGURATIONS', MEDIA2_SPEC)
def set_all_encoder_configurations(dut, warnings):
    require_video(dut)
    ev.require_events(dut)
    listed = configurations(dut, 'GetVideoEncoderConfigurations')
    if not listed:
        raise CaseFailed('GetVideoEncoderConfigurationsResponse lists no configuration')
    events = MediaEvents(dut, 'ConfigurationChanged', warnings)
    try:
        for initial in listed:
            token = initial.get('token')
            for options in encoder_options(dut, token=token):
                for name, last in (('TestName1', False), ('TestName2', True)):
                    wanted = encoder_setting(initial, options, name, last)
                    dut.client.response('tr2', el('tr2:SetVideoEncoderConfiguration', wanted))
                    events.expect({'Token': token, 'Type': 'VideoEncoder'})
                    got = configurations(dut, 'GetVideoEncoderConfigurations', token=token)
                    if not got:
                        raise CaseFailed('GetVideoEncoderConfigurations for %s lists none' % token)
                    for dotted in ('tt:Name', 'tt:Encoding', 'tt:Resolution/tt:Width', 'tt:Resolution/tt:Height'):
                        if text(got[0], dotted) != text(wanted, dotted):
                            raise CaseFailed('%s: %s is %s after setting %s' % (
                                token, dotted.replace('tt:', ''), text(got[0], dotted), text(wanted, dotted)))
                    if wanted.get('GovLength') is not None and got[0].get('GovLength') is not None and \
                            int(got[0].get('GovLength')) != int(wanted.get('GovLength')):
                        raise CaseFailed('%s: GovLength is %s after setting %s' % (
                            token, got[0].get('GovLength'), wanted.get('GovLength')))
    finally:
        for initial in listed:
            restore = mc.copy.deepcopy(initial)
            restore.tag = el('tr2:Configuration').tag
            dut.client.call('tr2', el('tr2:SetVideoEncoderConfiguration', restore))
        events.close()
