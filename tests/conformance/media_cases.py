# SPDX-License-Identifier: LGPL-2.1-or-later
# The Media Configuration Device Test Specification's profile, video source, video encoder, URI and
# capabilities cases.
import copy
import http.client
import urllib.parse

import features
import jpeg
import onvif
from onvif import NS, CaseFailed, NotApplicable, el, path, text, number
from registry import case
from imaging_cases import service_capabilities_consistency

MEDIA_SPEC = 'Media Configuration Device Test Specification'
MEDIA_NS = 'http://www.onvif.org/ver10/media/wsdl'


def require_media(dut):
    if 'trt' not in dut.client.addresses:
        raise NotApplicable('the DUT gives no Media service entry point in GetCapabilities')


def get_profiles(dut):
    return dut.client.response('trt', el('trt:GetProfiles')).findall('trt:Profiles', NS)


def get_video_source_configurations(dut):
    return dut.client.response('trt', el('trt:GetVideoSourceConfigurations')).findall('trt:Configurations', NS)


def differences(a, b, where=''):
    """The first difference between two records (names, attributes, values, order), or None."""
    here = where + '/' + a.tag.split('}')[-1]
    if a.tag != b.tag:
        return '%s: element %s against %s' % (where or '/', a.tag, b.tag)
    if a.attrib != b.attrib:
        return '%s: attributes %s against %s' % (here, a.attrib, b.attrib)
    if len(a) != len(b):
        return '%s: %d children against %d' % (here, len(a), len(b))
    if len(a) == 0 and (a.text or '').strip() != (b.text or '').strip():
        return '%s: %r against %r' % (here, (a.text or '').strip(), (b.text or '').strip())
    for x, y in zip(a, b):
        why = differences(x, y, here)
        if why:
            return why
    return None


def unique_tokens(items, what):
    tokens = [i.get('token') for i in items]
    seen = set()
    for t in tokens:
        if t in seen:
            raise CaseFailed('the DUT returned two or more %s with the token %s' % (what, t))
        seen.add(t)
    return tokens


@case('MEDIA-1-1-3', 'PROFILES CONSISTENCY', MEDIA_SPEC)
def profiles_consistency(dut, warnings):
    require_media(dut)
    profiles = get_profiles(dut)
    unique_tokens(profiles, 'Profiles')
    for p in profiles:
        one = path(dut.client.response('trt', el('trt:GetProfile', el('trt:ProfileToken', text=p.get('token')))), 'trt:Profile')
        if one is None:
            raise CaseFailed('GetProfileResponse for %s has no Profile' % p.get('token'))
        one.tag = p.tag
        why = differences(p, one)
        if why:
            raise CaseFailed('profile %s differs between GetProfilesResponse and GetProfileResponse: %s' % (p.get('token'), why))


def profile_configurations(profiles):
    """Every VideoSourceConfiguration that the profiles hold, with its profile's token."""
    return [(p.get('token'), c) for p in profiles for c in p.findall('tt:VideoSourceConfiguration', NS)]


@case('MEDIA-2-2-1', 'VIDEO SOURCE CONFIGURATIONS AND PROFILES CONSISTENCY', MEDIA_SPEC)
def configurations_and_profiles(dut, warnings):
    require_media(dut)
    profiles = get_profiles(dut)
    configurations = get_video_source_configurations(dut)
    unique_tokens(configurations, 'VideoSourceConfigurations')
    by_token = {c.get('token'): c for c in configurations}
    for profile, c in profile_configurations(profiles):
        listed = by_token.get(c.get('token'))
        if listed is None:
            raise CaseFailed('profile %s holds VideoSourceConfiguration %s, which GetVideoSourceConfigurations lacks'
                             % (profile, c.get('token')))
        copy_of = el('trt:Configurations')
        copy_of.attrib.update(c.attrib)
        copy_of.extend(list(c))
        why = differences(listed, copy_of)
        if why:
            raise CaseFailed('VideoSourceConfiguration %s differs between GetProfiles and GetVideoSourceConfigurations: %s'
                             % (c.get('token'), why))


@case('MEDIA-2-2-2', 'VIDEO SOURCE CONFIGURATIONS AND VIDEO SOURCE CONFIGURATION CONSISTENCY', MEDIA_SPEC)
def configurations_and_configuration(dut, warnings):
    require_media(dut)
    for c in get_video_source_configurations(dut):
        body = dut.client.response('trt', el('trt:GetVideoSourceConfiguration',
                                             el('trt:ConfigurationToken', text=c.get('token'))))
        one = path(body, 'trt:Configuration')
        if one is None:
            raise CaseFailed('GetVideoSourceConfigurationResponse for %s has no Configuration' % c.get('token'))
        one.tag = c.tag
        why = differences(c, one)
        if why:
            raise CaseFailed('VideoSourceConfiguration %s differs between GetVideoSourceConfigurations and '
                             'GetVideoSourceConfiguration: %s' % (c.get('token'), why))


def check_against_options(c, options, where):
    """MEDIA-2-2-3 and -2-2-4's checks of one configuration against its options."""
    available = [t.text.strip() for t in options.findall('tt:VideoSourceTokensAvailable', NS) if t.text]
    source = text(c, 'tt:SourceToken')
    if source not in available:
        raise CaseFailed('%s: SourceToken %s is not in VideoSourceTokensAvailable %s' % (where, source, available))
    bounds = path(c, 'tt:Bounds')
    for attribute, rng in (('x', 'XRange'), ('y', 'YRange'), ('width', 'WidthRange'), ('height', 'HeightRange')):
        value = int(bounds.get(attribute)) if bounds is not None and bounds.get(attribute) is not None else None
        lo, hi = number(options, 'tt:BoundsRange/tt:%s/tt:Min' % rng), number(options, 'tt:BoundsRange/tt:%s/tt:Max' % rng)
        if value is None or lo is None or hi is None or not lo <= value <= hi:
            raise CaseFailed('%s: Bounds.%s %s is not between BoundsRange.%s.Min %s and Max %s'
                             % (where, attribute, value, rng, lo, hi))


def configuration_options(dut, configuration=None, profile=None):
    request = el('trt:GetVideoSourceConfigurationOptions',
                 el('trt:ConfigurationToken', text=configuration) if configuration else None,
                 el('trt:ProfileToken', text=profile) if profile else None)
    options = path(dut.client.response('trt', request), 'trt:Options')
    if options is None:
        raise CaseFailed('GetVideoSourceConfigurationOptionsResponse has no Options')
    return options


@case('MEDIA-2-2-3', 'VIDEO SOURCE CONFIGURATIONS AND VIDEO SOURCE CONFIGURATION OPTIONS CONSISTENCY', MEDIA_SPEC)
def configurations_and_options(dut, warnings):
    require_media(dut)
    for c in get_video_source_configurations(dut):
        check_against_options(c, configuration_options(dut, configuration=c.get('token')),
                              'VideoSourceConfiguration %s' % c.get('token'))


@case('MEDIA-2-2-4', 'PROFILES AND VIDEO SOURCE CONFIGURATION OPTIONS CONSISTENCY', MEDIA_SPEC)
def profiles_and_options(dut, warnings):
    require_media(dut)
    for profile, c in profile_configurations(get_profiles(dut)):
        check_against_options(c, configuration_options(dut, configuration=c.get('token'), profile=profile),
                              'profile %s, VideoSourceConfiguration %s' % (profile, c.get('token')))


@case('MEDIA-2-2-5', 'VIDEO SOURCE CONFIGURATIONS AND VIDEO SOURCES CONSISTENCY', MEDIA_SPEC)
def configurations_and_sources(dut, warnings):
    require_media(dut)
    configurations = get_video_source_configurations(dut)
    sources = dut.client.response('trt', el('trt:GetVideoSources')).findall('trt:VideoSources', NS)
    tokens = unique_tokens(sources, 'VideoSources')
    for c in configurations:
        if text(c, 'tt:SourceToken') not in tokens:
            raise CaseFailed('VideoSourceConfiguration %s has SourceToken %s, which GetVideoSources lacks'
                             % (c.get('token'), text(c, 'tt:SourceToken')))


@case('MEDIA-2-2-6', 'VIDEO SOURCE CONFIGURATION USE COUNT (CURRENT STATE)', MEDIA_SPEC)
def configuration_use_count(dut, warnings):
    require_media(dut)
    configurations = get_video_source_configurations(dut)
    in_profiles = profile_configurations(get_profiles(dut))
    for c in configurations:
        token = c.get('token')
        use_count = text(c, 'tt:UseCount')
        holders = [pc for _, pc in in_profiles if pc.get('token') == token]
        if len(holders) > int(use_count):
            raise CaseFailed('VideoSourceConfiguration %s: UseCount %s but %d profiles hold it' % (token, use_count, len(holders)))
        for pc in holders:
            if text(pc, 'tt:UseCount') != use_count:
                raise CaseFailed('VideoSourceConfiguration %s: UseCount %s in GetProfiles, %s in GetVideoSourceConfigurations'
                                 % (token, text(pc, 'tt:UseCount'), use_count))
        one = path(dut.client.response('trt', el('trt:GetVideoSourceConfiguration', el('trt:ConfigurationToken', text=token))),
                   'trt:Configuration')
        if one is None or text(one, 'tt:UseCount') != use_count:
            raise CaseFailed('VideoSourceConfiguration %s: UseCount %s in GetVideoSourceConfiguration, %s in '
                             'GetVideoSourceConfigurations' % (token, text(one, 'tt:UseCount'), use_count))


@case('MEDIA-8-1-1', 'MEDIA SERVICE CAPABILITIES', MEDIA_SPEC)
def media_service_capabilities(dut, warnings):
    require_media(dut)
    body = dut.client.response('trt', el('trt:GetServiceCapabilities'))
    if path(body, 'trt:Capabilities') is None:
        raise CaseFailed('GetServiceCapabilitiesResponse has no Capabilities')


@case('MEDIA-8-1-2', 'GET SERVICES AND GET MEDIA SERVICE CAPABILITIES CONSISTENCY', MEDIA_SPEC)
def media_capabilities_consistency(dut, warnings):
    require_media(dut)
    service_capabilities_consistency(dut, MEDIA_NS, 'trt', el('trt:GetServiceCapabilities'))


# ---- profiles with video encoders, the encoder configurations, URIs ----------------------

def get_video_encoder_configurations(dut):
    return dut.client.response('trt', el('trt:GetVideoEncoderConfigurations')).findall('trt:Configurations', NS)


def encoder_options(dut, configuration=None, profile=None):
    request = el('trt:GetVideoEncoderConfigurationOptions',
                 el('trt:ConfigurationToken', text=configuration) if configuration else None,
                 el('trt:ProfileToken', text=profile) if profile else None)
    options = path(dut.client.response('trt', request), 'trt:Options')
    if options is None:
        raise CaseFailed('GetVideoEncoderConfigurationOptionsResponse has no Options')
    return options


def get_encoder(dut, token):
    one = path(dut.client.response('trt', el('trt:GetVideoEncoderConfiguration',
                                             el('trt:ConfigurationToken', text=token))), 'trt:Configuration')
    if one is None:
        raise CaseFailed('GetVideoEncoderConfigurationResponse for %s has no Configuration' % token)
    return one


def as_configuration(c):
    """A copy of the configuration record @c as SetVideoEncoderConfiguration's Configuration."""
    copy_of = el('trt:Configuration')
    copy_of.attrib.update(c.attrib)
    copy_of.extend(copy.deepcopy(list(c)))
    return copy_of


def set_encoder(dut, configuration, warnings=None):
    return dut.client.response('trt', el('trt:SetVideoEncoderConfiguration', configuration,
                                         el('trt:ForcePersistence', text='false')))


def child(parent, name, value=None, after=()):
    """The child tt:@name of @parent, made in its schema place (after the children @after) when
    missing; its text set to @value when given."""
    e = path(parent, 'tt:' + name)
    if e is None:
        e = el('tt:' + name)
        at = 0
        for i, c in enumerate(list(parent)):
            if c.tag.split('}')[1] in after:
                at = i + 1
        parent.insert(at, e)
    if value is not None:
        e.text = value
    return e


ENCODER_ORDER = ['Name', 'UseCount', 'Encoding', 'Resolution', 'Quality', 'RateControl', 'MPEG4', 'H264']


def resolutions(options, encoding):
    return [(int(number(r, 'tt:Width')), int(number(r, 'tt:Height')))
            for r in options.findall('tt:%s/tt:ResolutionsAvailable' % encoding, NS)]


def int_range(options, dotted):
    lo, hi = number(options, dotted + '/tt:Min'), number(options, dotted + '/tt:Max')
    return None if lo is None or hi is None else (int(lo), int(hi))


def shape(configuration, options, encoding, resolution, quality, frame_rate, bitrate, interval, gov, profile):
    """@configuration (a trt:Configuration copy) set to these values, its other encodings' records
    dropped, each value given only where the options have its range."""
    for name in ('MPEG4', 'H264'):
        old = path(configuration, 'tt:' + name)
        if old is not None and name != encoding:
            configuration.remove(old)
    child(configuration, 'Encoding', encoding, after=ENCODER_ORDER[:2])
    res = child(configuration, 'Resolution', after=ENCODER_ORDER[:3])
    for c in list(res):
        res.remove(c)
    res.append(el('tt:Width', text=str(resolution[0])))
    res.append(el('tt:Height', text=str(resolution[1])))
    child(configuration, 'Quality', fmt_number(quality), after=ENCODER_ORDER[:4])
    rate = child(configuration, 'RateControl', after=ENCODER_ORDER[:5])
    for c in list(rate):
        rate.remove(c)
    rate.append(el('tt:FrameRateLimit', text=str(frame_rate)))
    rate.append(el('tt:EncodingInterval', text=str(interval)))
    rate.append(el('tt:BitrateLimit', text=str(bitrate)))
    if encoding in ('MPEG4', 'H264'):
        record = child(configuration, encoding, after=ENCODER_ORDER[:6 if encoding == 'MPEG4' else 7])
        for c in list(record):
            record.remove(c)
        record.append(el('tt:GovLength', text=str(gov)))
        record.append(el('tt:%sProfile' % ('Mpeg4' if encoding == 'MPEG4' else 'H264'), text=profile))
    return configuration


def fmt_number(value):
    return ('%d' % value) if float(value).is_integer() else repr(float(value))


class EncoderChoice:
    """The values that one SetVideoEncoderConfiguration sends for @encoding, from the options."""

    def __init__(self, options, encoding):
        self.encoding = encoding
        self.resolutions = sorted(resolutions(options, encoding), key=lambda r: r[0] * r[1])
        if not self.resolutions:
            raise CaseFailed('the options for %s list no ResolutionsAvailable' % encoding)
        self.quality = (number(options, 'tt:QualityRange/tt:Min'), number(options, 'tt:QualityRange/tt:Max'))
        self.frame_rate = int_range(options, 'tt:%s/tt:FrameRateRange' % encoding)
        self.interval = int_range(options, 'tt:%s/tt:EncodingIntervalRange' % encoding) or (1, 1)
        self.gov = int_range(options, 'tt:%s/tt:GovLengthRange' % encoding) or (1, 1)
        self.bitrate = int_range(options, 'tt:Extension/tt:%s/tt:BitrateRange' % encoding)
        tag = 'tt:H264/tt:H264ProfilesSupported' if encoding == 'H264' else 'tt:MPEG4/tt:Mpeg4ProfilesSupported'
        self.profiles = [p.text.strip() for p in options.findall(tag, NS) if p.text]

    def nearest(self, width=640, height=480):
        """The resolution nearest to @width x @height (ONVIF's streaming cases ask for 640x480)."""
        return min(self.resolutions, key=lambda r: (abs(r[0] * r[1] - width * height), r))

    def profile(self, order):
        for p in order:
            if p in self.profiles:
                return p
        return self.profiles[0] if self.profiles else 'Main'

    def bitrate_within(self, want):
        if self.bitrate is None:
            return want
        return min(max(want, self.bitrate[0]), self.bitrate[1])


@case('MEDIA-1-1-1', 'MEDIA PROFILE CONFIGURATION', MEDIA_SPEC)
def media_profile_configuration(dut, warnings):
    features.require_encoders(dut)
    profiles = get_profiles(dut)
    if not profiles:
        raise CaseFailed('the DUT has no default media profile configuration')
    if not any(path(p, 'tt:VideoSourceConfiguration') is not None
               and path(p, 'tt:VideoEncoderConfiguration') is not None for p in profiles):
        raise CaseFailed('no media profile holds both a video source and a video encoder configuration')
    for p in profiles:
        if p.get('fixed') is None:
            raise CaseFailed('media profile %s has no fixed attribute' % p.get('token'))


@case('MEDIA-2-1-2', 'VIDEO ENCODER CONFIGURATION', MEDIA_SPEC)
def video_encoder_configuration(dut, warnings):
    features.require_encoders(dut)
    profiles = get_profiles(dut)
    if not profiles:
        raise CaseFailed('GetProfilesResponse lists no profile')
    compatible = dut.client.response('trt', el('trt:GetCompatibleVideoEncoderConfigurations',
                                                el('trt:ProfileToken', text=profiles[0].get('token'))))
    unique_tokens(compatible.findall('trt:Configurations', NS), 'compatible VideoEncoderConfigurations')
    unique_tokens(get_video_encoder_configurations(dut), 'VideoEncoderConfigurations')


@case('MEDIA-2-1-6', 'GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES', MEDIA_SPEC)
def guaranteed_instances(dut, warnings):
    features.require_encoders(dut)
    sources = get_video_source_configurations(dut)
    if not sources:
        raise CaseFailed('GetVideoSourceConfigurationsResponse lists no configuration')
    body = dut.client.response('trt', el('trt:GetGuaranteedNumberOfVideoEncoderInstances',
                                         el('trt:ConfigurationToken', text=sources[0].get('token'))))
    if text(body, 'trt:TotalNumber') is None:
        raise CaseFailed('GetGuaranteedNumberOfVideoEncoderInstancesResponse has no TotalNumber')


@case('MEDIA-2-1-7', 'GET GUARANTEED NUMBER OF VIDEO ENCODER INSTANCES AND GET VIDEO ENCODER CONFIGURATION OPTIONS '
      'CONSISTENCY', MEDIA_SPEC)
def guaranteed_instances_consistency(dut, warnings):
    features.require_encoders(dut)
    caps = path(dut.client.response('tds', el('tds:GetCapabilities', el('tds:Category', text='Media'))),
                'tds:Capabilities')
    old_most = number(caps, 'tt:Media/tt:Extension/tt:ProfileCapabilities/tt:MaximumNumberOfProfiles')
    service = path(dut.client.response('trt', el('trt:GetServiceCapabilities')),
                   'trt:Capabilities/trt:ProfileCapabilities')
    new_most = service.get('MaximumNumberOfProfiles') if service is not None else None
    encoders = get_video_encoder_configurations(dut)
    counts = []
    for c in get_video_source_configurations(dut):
        body = dut.client.response('trt', el('trt:GetGuaranteedNumberOfVideoEncoderInstances',
                                             el('trt:ConfigurationToken', text=c.get('token'))))
        total = int(text(body, 'trt:TotalNumber'))
        if total > len(encoders):
            raise CaseFailed('TotalNumber %d for %s is more than the %d VideoEncoderConfigurations'
                             % (total, c.get('token'), len(encoders)))
        if old_most is not None and total > old_most:
            raise CaseFailed('TotalNumber %d is more than GetCapabilities\' MaximumNumberOfProfiles %d'
                             % (total, old_most))
        if new_most is not None and total > int(new_most):
            raise CaseFailed('TotalNumber %d is more than GetServiceCapabilities\' MaximumNumberOfProfiles %s'
                             % (total, new_most))
        counts.append({name: text(body, 'trt:' + name) for name in ('JPEG', 'H264', 'MPEG4')})
    options = encoder_options(dut)
    for name in ('JPEG', 'H264', 'MPEG4'):
        offered = path(options, 'tt:' + name) is not None
        if any(c[name] is not None and int(c[name]) > 0 for c in counts) and not offered:
            raise CaseFailed('a guaranteed number of %s instances is above 0 but the options have no %s' % (name, name))
        if counts and all(c[name] is not None and int(c[name]) == 0 for c in counts) and offered:
            raise CaseFailed('every guaranteed number of %s instances is 0 but the options have %s' % (name, name))


def h264_encoder(dut):
    """MEDIA-2-1-11's search: the first encoder configuration whose options offer H.264, and them."""
    for c in get_video_encoder_configurations(dut):
        options = encoder_options(dut, configuration=c.get('token'))
        if path(options, 'tt:H264') is not None:
            return c, options
    raise CaseFailed('no video encoder configuration offers H.264')


def check_applied(dut, token, encoding, resolution):
    got = get_encoder(dut, token)
    if text(got, 'tt:Encoding') != encoding:
        raise CaseFailed('%s: Encoding %s after setting %s' % (token, text(got, 'tt:Encoding'), encoding))
    have = (int(number(got, 'tt:Resolution/tt:Width')), int(number(got, 'tt:Resolution/tt:Height')))
    if have != tuple(resolution):
        raise CaseFailed('%s: Resolution %dx%d after setting %dx%d' % ((token,) + have + tuple(resolution)))
    return got


@case('MEDIA-2-1-11', 'H.264 VIDEO ENCODER CONFIGURATION', MEDIA_SPEC)
def h264_encoder_configuration(dut, warnings):
    features.require_encoders(dut)
    if 'H264' not in features.video_encodings(dut):
        raise NotApplicable('H.264: the DUT\'s video encoder options offer %s only'
                            % ', '.join(sorted(features.video_encodings(dut))))
    initial, options = h264_encoder(dut)
    token = initial.get('token')
    choice = EncoderChoice(options, 'H264')
    try:
        # Values outside the options: a resolution wider than any offered.
        widest = max(choice.resolutions)
        bad = shape(as_configuration(initial), options, 'H264', (widest[0] + 16, widest[1] + 16),
                    choice.quality[1], choice.frame_rate[1], choice.bitrate_within(64000), choice.interval[0],
                    choice.gov[0], choice.profile(['Baseline', 'Main', 'Extended', 'High']))
        dut.client.fault('trt', el('trt:SetVideoEncoderConfiguration', bad, el('trt:ForcePersistence', text='false')),
                         ['env:Sender', 'ter:InvalidArgVal', 'ter:ConfigModify'], warnings)
        median = choice.resolutions[len(choice.resolutions) // 2]
        q_mid = (choice.quality[0] + choice.quality[1]) / 2
        steps = [
            (choice.resolutions[-1], choice.quality[1], choice.frame_rate[1], choice.interval[0], choice.gov[0],
             ['Baseline', 'Main', 'Extended', 'High']),
            (choice.resolutions[0], choice.quality[0], choice.frame_rate[0], choice.interval[1], choice.gov[1],
             ['Main', 'Extended', 'High', 'Baseline']),
            (median, q_mid, (choice.frame_rate[0] + choice.frame_rate[1]) // 2,
             (choice.interval[0] + choice.interval[1]) // 2, (choice.gov[0] + choice.gov[1]) // 2,
             ['Extended', 'High', 'Baseline', 'Main']),
        ]
        for resolution, quality, rate, interval, gov, order in steps:
            configuration = shape(as_configuration(initial), options, 'H264', resolution, quality, rate,
                                  choice.bitrate_within(64000), interval, gov, choice.profile(order))
            set_encoder(dut, configuration)
            got = check_applied(dut, token, 'H264', resolution)
            if text(got, 'tt:H264/tt:H264Profile') != choice.profile(order):
                raise CaseFailed('%s: H264Profile %s after setting %s' % (
                    token, text(got, 'tt:H264/tt:H264Profile'), choice.profile(order)))
    finally:
        restore_encoder(dut, initial)


def restore_encoder(dut, initial):
    """Sends the configuration the case found back (a case leaves the DUT as it was)."""
    dut.client.call('trt', el('trt:SetVideoEncoderConfiguration', as_configuration(initial),
                              el('trt:ForcePersistence', text='false')))


@case('MEDIA-2-3-1', 'VIDEO ENCODER CONFIGURATIONS AND PROFILES CONSISTENCY', MEDIA_SPEC)
def encoders_and_profiles(dut, warnings):
    features.require_encoders(dut)
    profiles = get_profiles(dut)
    configurations = get_video_encoder_configurations(dut)
    unique_tokens(configurations, 'VideoEncoderConfigurations')
    by_token = {c.get('token'): c for c in configurations}
    for p in profiles:
        for c in p.findall('tt:VideoEncoderConfiguration', NS):
            listed = by_token.get(c.get('token'))
            if listed is None:
                raise CaseFailed('profile %s holds VideoEncoderConfiguration %s, which GetVideoEncoderConfigurations '
                                 'lacks' % (p.get('token'), c.get('token')))
            copy_of = as_configuration(c)
            copy_of.tag = listed.tag
            why = differences(listed, copy_of)
            if why:
                raise CaseFailed('VideoEncoderConfiguration %s differs between GetProfiles and '
                                 'GetVideoEncoderConfigurations: %s' % (c.get('token'), why))


@case('MEDIA-2-3-2', 'VIDEO ENCODER CONFIGURATIONS AND VIDEO ENCODER CONFIGURATION CONSISTENCY', MEDIA_SPEC)
def encoders_and_encoder(dut, warnings):
    features.require_encoders(dut)
    for c in get_video_encoder_configurations(dut):
        one = get_encoder(dut, c.get('token'))
        one.tag = c.tag
        why = differences(c, one)
        if why:
            raise CaseFailed('VideoEncoderConfiguration %s differs between GetVideoEncoderConfigurations and '
                             'GetVideoEncoderConfiguration: %s' % (c.get('token'), why))


def check_encoder_against_options(c, options, where):
    """MEDIA-2-3-3 and -2-3-4's checks of one encoder configuration against its options."""
    encoding = text(c, 'tt:Encoding')
    if encoding not in ('JPEG', 'MPEG4', 'H264') or path(options, 'tt:' + encoding) is None:
        raise CaseFailed('%s: Encoding %s is not in the options' % (where, encoding))
    resolution = (int(number(c, 'tt:Resolution/tt:Width')), int(number(c, 'tt:Resolution/tt:Height')))
    if resolution not in resolutions(options, encoding):
        raise CaseFailed('%s: Resolution %dx%d is not in %s.ResolutionsAvailable %s'
                         % ((where,) + resolution + (encoding, resolutions(options, encoding))))

    def within(value, rng, label):
        if value is None:
            return
        lo, hi = number(options, rng + '/tt:Min'), number(options, rng + '/tt:Max')
        if lo is None or hi is None or not lo <= value <= hi:
            raise CaseFailed('%s: %s %s is not between %s.Min %s and Max %s'
                             % (where, label, value, rng[3:].replace('/tt:', '.'), lo, hi))
    within(number(c, 'tt:Quality'), 'tt:QualityRange', 'Quality')
    within(number(c, 'tt:RateControl/tt:FrameRateLimit'), 'tt:%s/tt:FrameRateRange' % encoding,
           'RateControl.FrameRateLimit')
    within(number(c, 'tt:RateControl/tt:EncodingInterval'), 'tt:%s/tt:EncodingIntervalRange' % encoding,
           'RateControl.EncodingInterval')
    if path(options, 'tt:Extension/tt:%s/tt:BitrateRange' % encoding) is not None:
        within(number(c, 'tt:RateControl/tt:BitrateLimit'), 'tt:Extension/tt:%s/tt:BitrateRange' % encoding,
               'RateControl.BitrateLimit')
    if encoding in ('H264', 'MPEG4'):
        record, supported = (('tt:H264/tt:H264Profile', 'tt:H264/tt:H264ProfilesSupported') if encoding == 'H264'
                             else ('tt:MPEG4/tt:Mpeg4Profile', 'tt:MPEG4/tt:Mpeg4ProfilesSupported'))
        listed = [p.text.strip() for p in options.findall(supported, NS) if p.text]
        if text(c, record) not in listed:
            raise CaseFailed('%s: %s %s is not in %s' % (where, record.split(':')[-1], text(c, record), listed))
        within(number(c, 'tt:%s/tt:GovLength' % encoding), 'tt:%s/tt:GovLengthRange' % encoding, 'GovLength')


@case('MEDIA-2-3-3', 'VIDEO ENCODER CONFIGURATIONS AND VIDEO ENCODER CONFIGURATION OPTIONS CONSISTENCY', MEDIA_SPEC)
def encoders_and_options(dut, warnings):
    features.require_encoders(dut)
    for c in get_video_encoder_configurations(dut):
        check_encoder_against_options(c, encoder_options(dut, configuration=c.get('token')),
                                      'VideoEncoderConfiguration %s' % c.get('token'))


@case('MEDIA-2-3-4', 'PROFILES AND VIDEO ENCODER CONFIGURATION OPTIONS CONSISTENCY', MEDIA_SPEC)
def profiles_and_encoder_options(dut, warnings):
    features.require_encoders(dut)
    for p in get_profiles(dut):
        for c in p.findall('tt:VideoEncoderConfiguration', NS):
            check_encoder_against_options(
                c, encoder_options(dut, configuration=c.get('token'), profile=p.get('token')),
                'profile %s, VideoEncoderConfiguration %s' % (p.get('token'), c.get('token')))


@case('MEDIA-2-3-5', 'VIDEO ENCODER CONFIGURATION USE COUNT (CURRENT STATE)', MEDIA_SPEC)
def encoder_use_count(dut, warnings):
    features.require_encoders(dut)
    in_profiles = [c for p in get_profiles(dut) for c in p.findall('tt:VideoEncoderConfiguration', NS)]
    for c in get_video_encoder_configurations(dut):
        token, use_count = c.get('token'), text(c, 'tt:UseCount')
        holders = [pc for pc in in_profiles if pc.get('token') == token]
        if len(holders) > int(use_count):
            raise CaseFailed('VideoEncoderConfiguration %s: UseCount %s but %d profiles hold it'
                             % (token, use_count, len(holders)))
        for pc in holders:
            if text(pc, 'tt:UseCount') != use_count:
                raise CaseFailed('VideoEncoderConfiguration %s: UseCount %s in GetProfiles, %s in '
                                 'GetVideoEncoderConfigurations' % (token, text(pc, 'tt:UseCount'), use_count))
        if text(get_encoder(dut, token), 'tt:UseCount') != use_count:
            raise CaseFailed('VideoEncoderConfiguration %s: UseCount differs between GetVideoEncoderConfiguration and '
                             'GetVideoEncoderConfigurations' % token)


def all_encodings(dut, tokens):
    """MEDIA-2-3-12 and -2-3-18: every encoding that a configuration's options offer is set and
    read back, on each of @tokens; each configuration is sent back as it was found."""
    initial = {c.get('token'): c for c in get_video_encoder_configurations(dut)}
    for token in tokens:
        options = encoder_options(dut, configuration=token)
        offered = [e for e in ('JPEG', 'MPEG4', 'H264') if path(options, 'tt:' + e) is not None]
        if not offered:
            raise CaseFailed('the options of %s offer no encoding' % token)
        try:
            for encoding in offered:
                choice = EncoderChoice(options, encoding)
                rate = choice.frame_rate[1] if choice.frame_rate else 1
                bitrate = choice.bitrate_within(int(number(initial[token], 'tt:RateControl/tt:BitrateLimit') or 1024))
                configuration = shape(as_configuration(initial[token]), options, encoding, choice.nearest(),
                                      choice.quality[1], rate, bitrate, choice.interval[0], choice.gov[1],
                                      choice.profile(['Main', 'High', 'Baseline', 'Simple']))
                set_encoder(dut, configuration)
                check_applied(dut, token, encoding, choice.nearest())
        finally:
            restore_encoder(dut, initial[token])


@case('MEDIA-2-3-12', 'VIDEO ENCODER CONFIGURATIONS – ALL SUPPORTED VIDEO ENCODINGS', MEDIA_SPEC)
def all_supported_encodings(dut, warnings):
    features.require_encoders(dut)
    tokens = [c.get('token') for c in get_video_encoder_configurations(dut)]
    if not tokens:
        raise CaseFailed('GetVideoEncoderConfigurationsResponse lists no configuration')
    picked = [tokens[0]] + ([tokens[-1]] if len(tokens) > 1 else []) + \
        ([tokens[len(tokens) // 2]] if len(tokens) > 2 else [])
    all_encodings(dut, picked)


@case('MEDIA-2-3-18', 'VIDEO ENCODER CONFIGURATIONS – ALL SUPPORTED VIDEO ENCODINGS (ALL VIDEO ENCODER '
      'CONFIGURATIONS)', MEDIA_SPEC)
def all_supported_encodings_everywhere(dut, warnings):
    features.require_encoders(dut)
    all_encodings(dut, [c.get('token') for c in get_video_encoder_configurations(dut)])


def check_media_uri(body, what):
    """A MediaUri answer's mandatory fields; returns its Uri."""
    uri = path(body, 'trt:MediaUri')
    for name in ('Uri', 'InvalidAfterConnect', 'InvalidAfterReboot', 'Timeout'):
        if text(uri, 'tt:' + name) is None:
            raise CaseFailed('%s: MediaUri has no %s' % (what, name))
    return text(uri, 'tt:Uri')


def video_profile(dut):
    """The first profile with a video source and a video encoder configuration."""
    for p in get_profiles(dut):
        if path(p, 'tt:VideoSourceConfiguration') is not None and path(p, 'tt:VideoEncoderConfiguration') is not None:
            return p
    raise CaseFailed('no media profile holds a video source and a video encoder configuration')


def fetch_snapshot(uri):
    """GETs @uri; returns the JPEG image's (width, height) after checking its structure."""
    parts = urllib.parse.urlsplit(uri)
    if parts.scheme.lower() != 'http':
        raise CaseFailed('the snapshot URI %s is not an http:// URI' % uri)
    conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=onvif.TIMEOUT_S)
    try:
        conn.request('GET', (parts.path or '/') + ('?' + parts.query if parts.query else ''))
        response = conn.getresponse()
        data = response.read()
    except (OSError, http.client.HTTPException) as e:
        raise CaseFailed('GET %s: %s' % (uri, e))
    finally:
        conn.close()
    if response.status != 200:
        raise CaseFailed('GET %s: HTTP %d, not 200' % (uri, response.status))
    kind = (response.getheader('Content-Type') or '').split(';')[0].strip().lower()
    if kind != 'image/jpeg':
        raise CaseFailed('GET %s: Content-Type %r, not image/jpeg' % (uri, kind))
    try:
        return jpeg.jpeg_size(data)
    except jpeg.JpegError as e:
        raise CaseFailed('GET %s: not a valid JPEG image: %s' % (uri, e))


@case('MEDIA-6-1-1', 'SNAPSHOT URI', MEDIA_SPEC)
def snapshot_uri(dut, warnings):
    features.require_encoders(dut)
    features.require_streams(dut)
    profile = video_profile(dut)
    body = dut.client.response('trt', el('trt:GetSnapshotUri', el('trt:ProfileToken', text=profile.get('token'))))
    fetch_snapshot(check_media_uri(body, 'GetSnapshotUriResponse'))


def stream_setup(protocol, stream='RTP-Unicast'):
    return el('trt:StreamSetup', el('tt:Stream', text=stream), el('tt:Transport', el('tt:Protocol', text=protocol)))


@case('MEDIA-7-1-2', 'SOAP FAULT MESSAGE', MEDIA_SPEC)
def stream_uri_invalid_transport(dut, warnings):
    features.require_streaming(dut)
    profile = video_profile(dut)
    # "RTP" is no TransportProtocol: the request is meant to be invalid.
    request = el('trt:GetStreamUri', stream_setup('RTP'), el('trt:ProfileToken', text=profile.get('token')))
    dut.client.fault('trt', request, [], warnings, schema_valid=False)


@case('MEDIA-7-1-4', 'SOAP FAULT MESSAGE', MEDIA_SPEC)
def stream_uri_invalid_profile(dut, warnings):
    features.require_streaming(dut)
    request = el('trt:GetStreamUri', stream_setup('UDP'), el('trt:ProfileToken', text='InvalidProfileToken'))
    dut.client.fault('trt', request, ['env:Sender', 'ter:InvalidArgVal', 'ter:NoProfile'], warnings, any_fault_ok=False)


@case('MEDIA-7-1-5', 'START MULTICAST - INVALID PROFILE TOKEN', MEDIA_SPEC)
def start_multicast_invalid_profile(dut, warnings):
    features.require_streaming(dut)
    f = dut.client.fault('trt', el('trt:StartMulticastStreaming', el('trt:ProfileToken', text='InvalidProfileToken')),
                         [], warnings)
    if not (f.matches(['env:Sender', 'ter:InvalidArgVal', 'ter:NoProfile'])
            or f.matches(['env:Receiver', 'ter:ActionNotSupported'])):
        warnings.append('StartMulticastStreaming: fault %s, expected env:Sender/ter:InvalidArgVal/ter:NoProfile or '
                        'env:Receiver/ter:ActionNotSupported' % f.short())


features.not_applicable([
    ('MEDIA-2-1-9', 'JPEG VIDEO ENCODER CONFIGURATION', features.lacks_encoding('JPEG')),
    ('MEDIA-2-1-10', 'MPEG4 VIDEO ENCODER CONFIGURATION', features.lacks_encoding('MPEG4')),
] + [(case_id, title, features.lacks_audio()) for case_id, title in [
    ('MEDIA-3-1-7', 'GET AUDIO SOURCE CONFIGURATION OPTIONS'),
    ('MEDIA-3-1-14', 'G.711 AUDIO ENCODER CONFIGURATION'),
    ('MEDIA-3-1-15', 'G.726 AUDIO ENCODER CONFIGURATION'),
    ('MEDIA-3-1-16', 'AAC AUDIO ENCODER CONFIGURATION'),
    ('MEDIA-3-1-17', 'GET AUDIO SOURCE CONFIGURATION – INVALID CONFIGURATIONTOKEN'),
    ('MEDIA-3-1-18', 'GET AUDIO SOURCE CONFIGURATION OPTIONS – INVALID PROFILETOKEN'),
    ('MEDIA-3-1-19', 'GET AUDIO SOURCE CONFIGURATION OPTIONS – INVALID CONFIGURATION TOKEN'),
    ('MEDIA-3-1-20', 'SET AUDIO SOURCE CONFIGURATION – INVALID TOKEN'),
    ('MEDIA-3-1-21', 'SET AUDIO ENCODER CONFIGURATION'),
    ('MEDIA-3-1-22', 'AUDIO SOURCE CONFIGURATION'),
    ('MEDIA-3-1-23', 'AUDIO ENCODER CONFIGURATION'),
    ('MEDIA-3-2-1', 'AUDIO SOURCE CONFIGURATIONS AND PROFILES CONSISTENCY'),
    ('MEDIA-3-2-2', 'AUDIO SOURCE CONFIGURATIONS AND AUDIO SOURCE CONFIGURATION CONSISTENCY'),
    ('MEDIA-3-2-3', 'AUDIO SOURCE CONFIGURATIONS AND AUDIO SOURCE CONFIGURATION OPTIONS CONSISTENCY'),
    ('MEDIA-3-2-4', 'PROFILES AND AUDIO SOURCE CONFIGURATION OPTIONS CONSISTENCY'),
    ('MEDIA-3-2-5', 'AUDIO SOURCE CONFIGURATIONS AND AUDIO SOURCES CONSISTENCY'),
    ('MEDIA-3-2-6', 'AUDIO SOURCE CONFIGURATION USE COUNT (CURRENT STATE)'),
    ('MEDIA-3-3-1', 'AUDIO ENCODER CONFIGURATIONS AND PROFILES CONSISTENCY'),
    ('MEDIA-3-3-2', 'AUDIO ENCODER CONFIGURATIONS AND AUDIO ENCODER CONFIGURATION CONSISTENCY'),
    ('MEDIA-3-3-3', 'AUDIO ENCODER CONFIGURATIONS AND AUDIO ENCODER CONFIGURATION OPTIONS CONSISTENCY'),
    ('MEDIA-3-3-4', 'PROFILES AND AUDIO ENCODER CONFIGURATION OPTIONS CONSISTENCY'),
    ('MEDIA-3-3-5', 'AUDIO ENCODER CONFIGURATION USE COUNT (CURRENT STATE)'),
    ('MEDIA-3-3-11', 'AUDIO ENCODER CONFIGURATION OPTIONS AND AUDIO ENCODER CONFIGURATIONS CONSISTENCY (BITRATE AND '
                     'SAMPLERATE)'),
    ('MEDIA-3-2-12', 'AUDIO SOURCE CONFIGURATION USE COUNT (ADD SAME AUDIO SOURCE CONFIGURATION TO PROFILE TWICE)'),
    ('MEDIA-3-2-13', 'AUDIO SOURCE CONFIGURATION USE COUNT (ADD DIFFERENT AUDIO SOURCE CONFIGURATIONS IN PROFILE)'),
    ('MEDIA-3-2-14', 'AUDIO SOURCE CONFIGURATION USE COUNT (REMOVE AUDIO SOURCE CONFIGURATION)'),
    ('MEDIA-3-2-15', 'AUDIO SOURCE CONFIGURATION USE COUNT (PROFILE DELETION WITH AUDIO SOURCE CONFIGURATION)'),
    ('MEDIA-3-2-16', 'AUDIO SOURCE CONFIGURATION USE COUNT (SET AUDIO SOURCE CONFIGURATION)'),
    ('MEDIA-3-3-12', 'AUDIO ENCODER CONFIGURATION USE COUNT (ADD SAME AUDIO ENCODER CONFIGURATION TO PROFILE TWICE)'),
    ('MEDIA-3-3-13', 'AUDIO ENCODER CONFIGURATION USE COUNT (ADD DIFFERENT AUDIO ENCODER CONFIGURATIONS IN PROFILE)'),
    ('MEDIA-3-3-14', 'AUDIO ENCODER CONFIGURATION USE COUNT (REMOVE AUDIO ENCODER CONFIGURATION)'),
    ('MEDIA-3-3-15', 'AUDIO ENCODER CONFIGURATION USE COUNT (DELETION PROFILE WITH AUDIO ENCODER CONFIGURATION)'),
    ('MEDIA-3-3-16', 'AUDIO ENCODER CONFIGURATION USE COUNT (SET AUDIO ENCODER CONFIGURATION)'),
]] + [(case_id, title, features.lacks_audio_output()) for case_id, title in [
    ('MEDIA-3-4-4', 'SET AUDIO OUTPUT CONFIGURATION'),
    ('MEDIA-3-4-6', 'SET AUDIO OUTPUT CONFIGURATION – INVALID OUTPUTTOKEN'),
    ('MEDIA-3-4-7', 'SET AUDIO OUTPUT CONFIGURATION – INVALID CONFIGURATION'),
    ('MEDIA-3-4-8', 'GET AUDIO OUTPUT CONFIGURATION OPTIONS'),
    ('MEDIA-3-4-9', 'AUDIO OUTPUT CONFIGURATION'),
    ('MEDIA-3-4-10', 'AUDIO DECODER CONFIGURATION'),
    ('MEDIA-3-4-11', 'AUDIO OUTPUT CONFIGURATIONS AND AUDIO OUTPUT CONFIGURATION OPTIONS CONSISTENCY'),
    ('MEDIA-3-4-12', 'PROFILES AND AUDIO OUTPUT CONFIGURATION OPTIONS CONSISTENCY'),
    ('MEDIA-3-4-13', 'PROFILES AND AUDIO OUTPUT CONFIGURATIONS CONSISTENCY'),
    ('MEDIA-3-4-14', 'AUDIO OUTPUT CONFIGURATIONS AND AUDIO OUTPUT CONFIGURATION CONSISTENCY'),
    ('MEDIA-3-4-15', 'AUDIO OUTPUT CONFIGURATIONS AND AUDIO OUTPUTS CONSISTENCY'),
    ('MEDIA-3-4-16', 'PROFILES AND AUDIO DECODER CONFIGURATIONS CONSISTENCY'),
    ('MEDIA-3-4-17', 'AUDIO DECODER CONFIGURATIONS AND AUDIO DECODER CONFIGURATION CONSISTENCY'),
]] + [
    ('MEDIA-4-1-2', 'PTZ CONFIGURATIONS AND PROFILES CONSISTENCY', features.lacks_service(features.PTZ_NS, 'PTZ')),
], MEDIA_SPEC)


# ---- a profile that the case creates -------------------------------------------------

class CreatedProfile:
    """A profile made with CreateProfile for one case, deleted at its end (with every
    configuration the case added)."""

    def __init__(self, dut, name='TestProfile1'):
        self.dut = dut
        try:
            body = dut.client.response('trt', el('trt:CreateProfile', el('trt:Name', text=name)))
        except CaseFailed as e:
            if 'ter:MaxNVTProfiles' in str(e):
                raise CaseFailed('CreateProfile: the DUT holds its most profiles (ter:MaxNVTProfiles), and the runner '
                                 'deletes none of the device\'s own to make room')
            raise
        profile = path(body, 'trt:Profile')
        if profile is None:
            raise CaseFailed('CreateProfileResponse has no Profile')
        if (profile.get('fixed') or '').lower() in ('true', '1'):
            raise CaseFailed('the profile that CreateProfile made is fixed')
        for kind in ('VideoSource', 'AudioSource', 'VideoEncoder', 'AudioEncoder', 'VideoAnalytics', 'PTZ', 'Metadata'):
            if path(profile, 'tt:%sConfiguration' % kind) is not None:
                raise CaseFailed('the profile that CreateProfile made holds a %sConfiguration' % kind)
        self.token = profile.get('token')

    def get(self):
        profile = path(self.dut.client.response('trt', el('trt:GetProfile', el('trt:ProfileToken', text=self.token))),
                       'trt:Profile')
        if profile is None or profile.get('token') != self.token:
            raise CaseFailed('GetProfile %s answered profile %s'
                             % (self.token, profile.get('token') if profile is not None else 'none'))
        return profile

    def add(self, kind, token):
        self.dut.client.response('trt', el('trt:Add%sConfiguration' % kind, el('trt:ProfileToken', text=self.token),
                                           el('trt:ConfigurationToken', text=token)))

    def remove(self, kind):
        self.dut.client.response('trt', el('trt:Remove%sConfiguration' % kind, el('trt:ProfileToken', text=self.token)))

    def expect(self, **tokens):
        """The profile holds the configurations @tokens name (None: none of that kind)."""
        profile = self.get()
        for kind, token in tokens.items():
            held = path(profile, 'tt:%sConfiguration' % kind)
            if token is None and held is not None:
                raise CaseFailed('profile %s still holds %sConfiguration %s' % (self.token, kind, held.get('token')))
            if token is not None and (held is None or held.get('token') != token):
                raise CaseFailed('profile %s holds %sConfiguration %s, not %s'
                                 % (self.token, kind, held.get('token') if held is not None else 'none', token))
        return profile

    def delete(self):
        self.dut.client.response('trt', el('trt:DeleteProfile', el('trt:ProfileToken', text=self.token)))
        self.token = None

    def close(self):
        if self.token:
            self.dut.client.call('trt', el('trt:DeleteProfile', el('trt:ProfileToken', text=self.token)))


@case('MEDIA-1-1-5', 'DYNAMIC MEDIA PROFILE CONFIGURATION', MEDIA_SPEC)
def dynamic_profile(dut, warnings):
    features.require_encoders(dut)
    video_profile(dut)
    created = CreatedProfile(dut)
    try:
        for source in get_video_source_configurations(dut):
            vsc = source.get('token')
            created.add('VideoSource', vsc)
            created.expect(VideoSource=vsc)
            compatible = dut.client.response('trt', el('trt:GetCompatibleVideoEncoderConfigurations', el(
                'trt:ProfileToken', text=created.token))).findall('trt:Configurations', NS)
            if not compatible:
                raise CaseFailed('GetCompatibleVideoEncoderConfigurations lists none for a profile with %s' % vsc)
            vec = compatible[0].get('token')
            created.add('VideoEncoder', vec)
            created.expect(VideoSource=vsc, VideoEncoder=vec)
            created.remove('VideoEncoder')
            created.expect(VideoSource=vsc, VideoEncoder=None)
        if features.PTZ_NS in dut.services:
            raise CaseFailed('the DUT has a PTZ service, whose steps the runner does not take')
        created.remove('VideoSource')
        created.expect(VideoSource=None)
        listed = dut.client.response('trt', el('trt:GetMetadataConfigurations')).findall('trt:Configurations', NS)
        for metadata in listed:
            created.add('Metadata', metadata.get('token'))
            created.expect(Metadata=metadata.get('token'))
            created.remove('Metadata')
            created.expect(Metadata=None)
        if features.audio_sources(dut) or features.audio_outputs(dut):
            raise CaseFailed('the DUT has audio, whose steps the runner does not take')
        token = created.token
        created.delete()
        dut.client.fault('trt', el('trt:GetProfile', el('trt:ProfileToken', text=token)),
                         ['env:Sender', 'ter:InvalidArgVal', 'ter:NoProfile'], warnings, any_fault_ok=False)
    finally:
        created.close()


# ---- use counts after adding, replacing, removing and setting configurations ------------

def use_count(dut, kind, token):
    request = el('trt:Get%sConfiguration' % kind, el('trt:ConfigurationToken', text=token))
    one = path(dut.client.response('trt', request), 'trt:Configuration')
    if one is None or text(one, 'tt:UseCount') is None:
        raise CaseFailed('Get%sConfigurationResponse for %s has no UseCount' % (kind, token))
    return int(text(one, 'tt:UseCount'))


def expect_use_count(dut, kind, token, want, after):
    got = use_count(dut, kind, token)
    if got != want:
        raise CaseFailed('%sConfiguration %s: UseCount %d after %s, %d expected' % (kind, token, got, after, want))


def compatible(dut, kind, profile):
    request = el('trt:GetCompatible%sConfigurations' % kind, el('trt:ProfileToken', text=profile))
    return [c.get('token') for c in dut.client.response('trt', request).findall('trt:Configurations', NS)]


def use_count_profile(dut, kind):
    """A new profile ready for @kind's configurations: for VideoEncoder, with the first
    compatible video source configuration in it. Returns it and the candidate tokens."""
    created = CreatedProfile(dut, name='UseCount')
    if kind == 'VideoEncoder':
        sources = compatible(dut, 'VideoSource', created.token)
        if not sources:
            created.close()
            raise CaseFailed('GetCompatibleVideoSourceConfigurations lists none for a new profile')
        created.add('VideoSource', sources[0])
    candidates = compatible(dut, kind, created.token)
    if not candidates:
        created.close()
        raise CaseFailed('GetCompatible%sConfigurations lists none for the new profile' % kind)
    return created, candidates


def use_count_case(step):
    """MEDIA-2-2-12 to -2-2-15 and -2-3-13 to -2-3-16 for one @kind ('VideoSource' or
    'VideoEncoder'): @step(dut, created, kind, candidates) takes the case's own steps."""
    def run(dut, warnings, kind):
        features.require_encoders(dut)
        created, candidates = use_count_profile(dut, kind)
        try:
            step(dut, created, kind, candidates)
        finally:
            created.close()
    return run


@use_count_case
def added_twice(dut, created, kind, candidates):
    first = candidates[0]
    before = use_count(dut, kind, first)
    created.add(kind, first)
    expect_use_count(dut, kind, first, before + 1, 'adding it to a new profile')
    created.add(kind, first)
    expect_use_count(dut, kind, first, before + 1, 'adding it to the same profile again')


@use_count_case
def replaced(dut, created, kind, candidates):
    if len(candidates) < 2:
        raise NotApplicable('one %sConfiguration only: GetCompatible%sConfigurations lists %s alone for a new profile'
                            % (kind, kind, candidates[0]))
    first, second = candidates[0], candidates[1]
    before = (use_count(dut, kind, first), use_count(dut, kind, second))
    created.add(kind, first)
    expect_use_count(dut, kind, first, before[0] + 1, 'adding it to a new profile')
    created.add(kind, second)
    expect_use_count(dut, kind, first, before[0], 'replacing it with %s in that profile' % second)
    expect_use_count(dut, kind, second, before[1] + 1, 'putting it in place of %s' % first)


@use_count_case
def removed(dut, created, kind, candidates):
    first = candidates[0]
    before = use_count(dut, kind, first)
    created.add(kind, first)
    created.remove(kind)
    expect_use_count(dut, kind, first, before, 'adding it to a new profile and removing it')


@use_count_case
def profile_deleted(dut, created, kind, candidates):
    first = candidates[0]
    before = use_count(dut, kind, first)
    created.add(kind, first)
    created.delete()
    expect_use_count(dut, kind, first, before, 'adding it to a new profile and deleting the profile')


def use_count_set(dut, warnings, kind):
    """MEDIA-2-2-16 and -2-3-17: a Set with another UseCount leaves the use count as it was."""
    features.require_encoders(dut)
    listed = dut.client.response('trt', el('trt:Get%sConfigurations' % kind)).findall('trt:Configurations', NS)
    if not listed:
        raise CaseFailed('Get%sConfigurationsResponse lists no configuration' % kind)
    initial = listed[0]
    before = int(text(initial, 'tt:UseCount'))
    configuration = as_configuration(initial)
    path(configuration, 'tt:UseCount').text = str(before + 1)
    try:
        dut.client.response('trt', el('trt:Set%sConfiguration' % kind, configuration,
                                      el('trt:ForcePersistence', text='false')))
        expect_use_count(dut, kind, initial.get('token'), before,
                         'a Set%sConfiguration with UseCount %d' % (kind, before + 1))
    finally:
        dut.client.call('trt', el('trt:Set%sConfiguration' % kind, as_configuration(initial),
                                  el('trt:ForcePersistence', text='false')))


for _kind, _ids, _what in (
        ('VideoSource', ('MEDIA-2-2-12', 'MEDIA-2-2-13', 'MEDIA-2-2-14', 'MEDIA-2-2-15', 'MEDIA-2-2-16'),
         'VIDEO SOURCE'),
        ('VideoEncoder', ('MEDIA-2-3-13', 'MEDIA-2-3-14', 'MEDIA-2-3-15', 'MEDIA-2-3-16', 'MEDIA-2-3-17'),
         'VIDEO ENCODER')):
    for _id, _title, _run in zip(_ids, (
            'ADD SAME %s CONFIGURATION TO PROFILE TWICE', 'ADD DIFFERENT %s CONFIGURATIONS IN PROFILE',
            'REMOVE %s CONFIGURATION',
            'DELETION PROFILE WITH %s CONFIGURATION' if _kind == 'VideoSource'
            else 'PROFILE DELETION WITH %s CONFIGURATION',
            'SET %s CONFIGURATION'), (added_twice, replaced, removed, profile_deleted, use_count_set)):
        case(_id, '%s CONFIGURATION USE COUNT (%s)' % (_what, _title % _what), MEDIA_SPEC)(
            lambda dut, warnings, run=_run, kind=_kind: run(dut, warnings, kind))


@case('MEDIA-2-1-8', 'VIDEO SOURCE CONFIGURATION', MEDIA_SPEC)
def video_source_configuration(dut, warnings):
    features.require_encoders(dut)
    profiles = get_profiles(dut)
    if not profiles:
        raise CaseFailed('GetProfilesResponse lists no profile')
    sources = dut.client.response('trt', el('trt:GetVideoSources')).findall('trt:VideoSources', NS)
    unique_tokens(sources, 'VideoSources')
    compatible_sources = dut.client.response('trt', el('trt:GetCompatibleVideoSourceConfigurations', el(
        'trt:ProfileToken', text=profiles[0].get('token')))).findall('trt:Configurations', NS)
    unique_tokens(compatible_sources, 'compatible VideoSourceConfigurations')
    listed = get_video_source_configurations(dut)
    if not listed:
        raise CaseFailed('GetVideoSourceConfigurationsResponse lists no configuration')
    initial = listed[0]
    token = initial.get('token')
    options = configuration_options(dut, configuration=token)
    widest = number(options, 'tt:BoundsRange/tt:WidthRange/tt:Max')
    bad = as_configuration(initial)
    path(bad, 'tt:Bounds').set('width', str(int(widest) + 1))
    try:
        dut.client.fault('trt', el('trt:SetVideoSourceConfiguration', bad, el('trt:ForcePersistence', text='false')),
                         ['env:Sender', 'ter:InvalidArgVal', 'ter:ConfigModify'], warnings)
        good = as_configuration(initial)
        path(good, 'tt:Name').text = 'ConformanceVSC'
        dut.client.response('trt', el('trt:SetVideoSourceConfiguration', good,
                                      el('trt:ForcePersistence', text='false')))
        got = path(dut.client.response('trt', el('trt:GetVideoSourceConfiguration',
                                                 el('trt:ConfigurationToken', text=token))), 'trt:Configuration')
        if text(got, 'tt:Name') != 'ConformanceVSC':
            raise CaseFailed('VideoSourceConfiguration %s: Name %s after setting ConformanceVSC'
                             % (token, text(got, 'tt:Name')))
        for attribute in ('x', 'y', 'width', 'height'):
            if path(got, 'tt:Bounds').get(attribute) != path(initial, 'tt:Bounds').get(attribute):
                raise CaseFailed('VideoSourceConfiguration %s: Bounds.%s %s after setting %s' % (
                    token, attribute, path(got, 'tt:Bounds').get(attribute), path(initial, 'tt:Bounds').get(attribute)))
    finally:
        dut.client.call('trt', el('trt:SetVideoSourceConfiguration', as_configuration(initial),
                                  el('trt:ForcePersistence', text='false')))


def metadata_out_of_options(configuration, options):
    """@configuration (a trt:Configuration) with a value its options do not offer, or None
    when they offer everything the record can ask: a PTZ status or position that the
    PTZStatusFilterOptions do not support, else GeoLocation where the options say false."""
    filters = path(options, 'tt:PTZStatusFilterOptions')
    status = 'true' in (text(filters, 'tt:PanTiltStatusSupported'), text(filters, 'tt:ZoomStatusSupported'))
    position = 'true' in (text(filters, 'tt:PanTiltPositionSupported'), text(filters, 'tt:ZoomPositionSupported'))
    if filters is not None and not status and not position:
        old = path(configuration, 'tt:PTZStatus')
        if old is not None:
            configuration.remove(old)
        at = 2 if path(configuration, 'tt:UseCount') is not None else 1
        configuration.insert(at, el('tt:PTZStatus', el('tt:Status', text='true'), el('tt:Position', text='true')))
        return configuration
    if (options.get('GeoLocation') or 'false').lower() in ('false', '0'):
        configuration.set('GeoLocation', 'true')
        return configuration
    return None


@case('MEDIA-5-1-3', 'METADATA CONFIGURATION', MEDIA_SPEC)
def metadata_configuration(dut, warnings):
    features.require_encoders(dut)
    created = CreatedProfile(dut, name='testprofileX')
    try:
        listed = dut.client.response('trt', el('trt:GetMetadataConfigurations')).findall('trt:Configurations', NS)
        unique_tokens(listed, 'MetadataConfigurations')
        compatible_tokens = compatible(dut, 'Metadata', created.token)
        if not compatible_tokens:
            raise CaseFailed('GetCompatibleMetadataConfigurations lists none for a new profile')
        token = compatible_tokens[0]
        created.add('Metadata', token)
        options = path(dut.client.response('trt', el('trt:GetMetadataConfigurationOptions',
                                                     el('trt:ConfigurationToken', text=token))), 'trt:Options')
        if options is None:
            raise CaseFailed('GetMetadataConfigurationOptionsResponse has no Options')
        initial = path(dut.client.response('trt', el('trt:GetMetadataConfiguration',
                                                     el('trt:ConfigurationToken', text=token))), 'trt:Configuration')
        try:
            bad = metadata_out_of_options(as_configuration(initial), options)
            if bad is None:
                warnings.append('the metadata options offer every value the record can ask: no request outside them')
            else:
                request = el('trt:SetMetadataConfiguration', bad, el('trt:ForcePersistence', text='false'))
                dut.client.fault('trt', request, ['env:Sender', 'ter:InvalidArgVal', 'ter:ConfigModify'], warnings)
            good = as_configuration(initial)
            path(good, 'tt:Name').text = 'ConformanceMetadata'
            dut.client.response('trt', el('trt:SetMetadataConfiguration', good,
                                          el('trt:ForcePersistence', text='false')))
            listed = dut.client.response('trt', el('trt:GetMetadataConfigurations')).findall('trt:Configurations', NS)
            got = [c for c in listed if c.get('token') == token]
            if not got or text(got[0], 'tt:Name') != 'ConformanceMetadata':
                raise CaseFailed('MetadataConfiguration %s: Name %s after setting ConformanceMetadata'
                                 % (token, text(got[0], 'tt:Name') if got else '(gone)'))
        finally:
            dut.client.call('trt', el('trt:SetMetadataConfiguration', as_configuration(initial),
                                      el('trt:ForcePersistence', text='false')))
        created.remove('Metadata')
        created.expect(Metadata=None)
        created.delete()
    finally:
        created.close()
