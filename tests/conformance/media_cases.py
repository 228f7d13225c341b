# SPDX-License-Identifier: LGPL-2.1-or-later
# The Media Configuration Device Test Specification's read-only profile, video source and capabilities cases.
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
