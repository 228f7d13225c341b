# SPDX-License-Identifier: LGPL-2.1-or-later
# The Base Device Test Specification's capabilities, GetServices and system date and time cases.
import re
import urllib.parse

from onvif import NS, CaseFailed, el, path, text
from registry import case

BASE_SPEC = 'Base Device Test Specification'

DEVICE_NS = 'http://www.onvif.org/ver10/device/wsdl'
MEDIA_NS = 'http://www.onvif.org/ver10/media/wsdl'
IMAGING_NS = 'http://www.onvif.org/ver20/imaging/wsdl'
EVENTS_NS = 'http://www.onvif.org/ver10/events/wsdl'

# GetCapabilities' categories and the element each fills in tt:Capabilities.
CATEGORIES = ['Analytics', 'Device', 'Events', 'Imaging', 'Media', 'PTZ']


def valid_uri(value):
    """An absolute URI with a scheme and, for HTTP, a host (RFC 3986)."""
    if not value:
        return False
    parts = urllib.parse.urlsplit(value.strip())
    if not re.fullmatch(r'[A-Za-z][A-Za-z0-9+.-]*', parts.scheme or ''):
        return False
    if parts.scheme.lower() in ('http', 'https'):
        try:
            parts.port
        except ValueError:
            return False
        return bool(parts.hostname)
    return True


def get_capabilities(dut, category=None):
    request = el('tds:GetCapabilities', el('tds:Category', text=category) if category else None)
    body = dut.client.response('tds', request)
    caps = path(body, 'tds:Capabilities')
    if caps is None:
        raise CaseFailed('GetCapabilitiesResponse has no Capabilities')
    return caps


def capability_category(dut, warnings, category, supported):
    """DEVICE-1-1-4 and -1-1-10: GetCapabilities for one category."""
    request = el('tds:GetCapabilities', el('tds:Category', text=category))
    if not supported:
        dut.client.fault('tds', request, ['env:Receiver', 'ter:ActionNotSupported', 'ter:NoSuchService'],
                         warnings, any_fault_ok=False)
        return
    caps = get_capabilities(dut, category)
    mine = path(caps, 'tt:' + category)
    if mine is None:
        raise CaseFailed('capabilities.%s is not specified' % category)
    if not valid_uri(text(mine, 'tt:XAddr')):
        raise CaseFailed('capabilities.%s.XAddr is not a valid URI: %s' % (category, text(mine, 'tt:XAddr')))
    for other in CATEGORIES:
        if other != category and path(caps, 'tt:' + other) is not None:
            raise CaseFailed('capabilities.%s is specified in the answer for category %s' % (other, category))


@case('DEVICE-1-1-4', 'MEDIA CAPABILITIES', BASE_SPEC)
def media_capabilities(dut, warnings):
    capability_category(dut, warnings, 'Media', dut.supports(MEDIA_NS))


@case('DEVICE-1-1-9', 'SOAP FAULT MESSAGE', BASE_SPEC)
def soap_fault_message(dut, warnings):
    dut.client.fault('tds', el('tds:GetCapabilities', el('tds:Category', text='InvalidCategory')), [], warnings,
                     schema_valid=False)


@case('DEVICE-1-1-10', 'IMAGING CAPABILITIES', BASE_SPEC)
def imaging_capabilities(dut, warnings):
    capability_category(dut, warnings, 'Imaging', dut.supports(IMAGING_NS))


def get_services_case(dut, namespace, name):
    """DEVICE-1-1-13, -14 and -17: one service in GetServices, without and with capabilities."""
    without = dut.get_services(False)
    entry = without.get(namespace)
    if entry is None:
        raise CaseFailed('the GetServicesResponse list has no item with Namespace %s' % namespace)
    if path(entry, 'tds:Capabilities') is not None:
        raise CaseFailed('%s.Capabilities is specified although IncludeCapability is false' % name)
    entry = dut.get_services(True).get(namespace)
    if entry is None:
        raise CaseFailed('the GetServicesResponse list (IncludeCapability true) has no item with Namespace %s' % namespace)
    caps = path(entry, 'tds:Capabilities')
    if caps is None or len(caps) == 0:
        raise CaseFailed('%s.Capabilities is not specified although IncludeCapability is true' % name)
    inner = caps[0]
    if inner.tag != '{%s}Capabilities' % namespace:
        raise CaseFailed('%s.Capabilities holds %s, not the Capabilities element of %s' % (name, inner.tag, namespace))
    problem = dut.client.schemas.errors(inner)
    if problem:
        raise CaseFailed('%s.Capabilities is not a valid Capabilities element of %s: %s' % (name, namespace, problem))


@case('DEVICE-1-1-13', 'GET SERVICES – DEVICE SERVICE', BASE_SPEC)
def get_services_device(dut, warnings):
    get_services_case(dut, DEVICE_NS, 'deviceServ')


@case('DEVICE-1-1-14', 'GET SERVICES – MEDIA SERVICE', BASE_SPEC)
def get_services_media(dut, warnings):
    dut.require(MEDIA_NS, 'Media')
    get_services_case(dut, MEDIA_NS, 'mediaServ')


@case('DEVICE-1-1-17', 'GET SERVICES – IMAGING SERVICE', BASE_SPEC)
def get_services_imaging(dut, warnings):
    dut.require(IMAGING_NS, 'Imaging')
    get_services_case(dut, IMAGING_NS, 'imagingServ')


def flag(e, dotted):
    """An xs:boolean element's value: True, False, or None when skipped."""
    t = text(e, dotted)
    if t is None:
        return None
    return t.lower() in ('true', '1')


def attr_flag(e, name):
    if e is None or e.get(name) is None:
        return None
    return e.get(name).strip().lower() in ('true', '1')


def consistent(label, old, new):
    """DEVICE-1-1-30's rule for one capability: GetCapabilities' @old and GetServices' @new."""
    if not old and new is True:
        raise CaseFailed('%s is false or skipped in GetCapabilities but true in GetServices' % label)
    if old is True and not new:
        raise CaseFailed('%s is true in GetCapabilities but false or skipped in GetServices' % label)


def consistent_count(label, old, new):
    if old is None:
        return
    if old == 0 and new is not None and new > 0:
        raise CaseFailed('%s is 0 in GetCapabilities but %d in GetServices' % (label, new))
    if old > 0 and new != old:
        raise CaseFailed('%s is %d in GetCapabilities but %s in GetServices' % (label, old, new))


def integer(e, dotted=None, attr=None):
    if e is None:
        return None
    t = e.get(attr) if attr else text(e, dotted)
    return int(t) if t is not None and t.strip().lstrip('-').isdigit() else None


@case('DEVICE-1-1-30', 'GET SERVICES AND GET CAPABILITIES CONSISTENCY', BASE_SPEC)
def services_and_capabilities_consistency(dut, warnings):
    services = dut.get_services(True)
    caps = get_capabilities(dut, 'All')

    def service_caps(namespace):
        entry = services.get(namespace)
        c = path(entry, 'tds:Capabilities') if entry is not None else None
        return c[0] if c is not None and len(c) else None

    device = path(caps, 'tt:Device')
    serv = service_caps(DEVICE_NS)
    sn = path(serv, 'tds:Network')
    sy = path(serv, 'tds:System')
    se = path(serv, 'tds:Security')
    for name in ('IPFilter', 'ZeroConfiguration', 'IPVersion6', 'DynDNS'):
        consistent('Network.' + name, flag(device, 'tt:Network/tt:' + name), attr_flag(sn, name))
    consistent('Network.Dot11Configuration', flag(device, 'tt:Network/tt:Extension/tt:Dot11Configuration'),
               attr_flag(sn, 'Dot11Configuration'))
    for name in ('DiscoveryResolve', 'DiscoveryBye', 'RemoteDiscovery', 'SystemBackup', 'SystemLogging', 'FirmwareUpgrade'):
        consistent('System.' + name, flag(device, 'tt:System/tt:' + name), attr_flag(sy, name))
    for name in ('HttpFirmwareUpgrade', 'HttpSystemBackup', 'HttpSystemLogging', 'HttpSupportInformation'):
        consistent('System.' + name, flag(device, 'tt:System/tt:Extension/tt:' + name), attr_flag(sy, name))
    for name in ('TLS1.1', 'TLS1.2', 'OnboardKeyGeneration', 'AccessPolicyConfig', 'X.509Token', 'SAMLToken',
                 'KerberosToken', 'RELToken'):
        consistent('Security.' + name, flag(device, 'tt:Security/tt:' + name), attr_flag(se, name))
    consistent('Security.TLS1.0', flag(device, 'tt:Security/tt:Extension/tt:TLS1.0'), attr_flag(se, 'TLS1.0'))
    consistent('Security.Dot1X', flag(device, 'tt:Security/tt:Extension/tt:Extension/tt:Dot1X'), attr_flag(se, 'Dot1X'))
    eap = [e.text.strip() for e in device.findall('tt:Security/tt:Extension/tt:Extension/tt:SupportedEAPMethod', NS)
           if e.text] if device is not None else []
    eap_new = (se.get('SupportedEAPMethods') or '').split() if se is not None else []
    if not eap and eap_new:
        raise CaseFailed('SupportedEAPMethod is skipped in GetCapabilities but GetServices lists %s' % eap_new)
    for m in eap:
        if m not in eap_new:
            raise CaseFailed('SupportedEAPMethod %s is missing in GetServices' % m)
    consistent('Security.RemoteUserHandling',
               flag(device, 'tt:Security/tt:Extension/tt:Extension/tt:RemoteUserHandling'), attr_flag(se, 'RemoteUserHandling'))

    events = path(caps, 'tt:Events')
    if events is not None:
        ev = service_caps(EVENTS_NS)
        for name in ('WSSubscriptionPolicySupport', 'WSPullPointSupport', 'WSPausableSubscriptionManagerInterfaceSupport'):
            old = flag(events, 'tt:' + name)
            if old is False and attr_flag(ev, name) is True:
                raise CaseFailed('Events.%s is false in GetCapabilities but true in GetServices' % name)
            if old is True and not attr_flag(ev, name):
                raise CaseFailed('Events.%s is true in GetCapabilities but false or skipped in GetServices' % name)

    for element, namespace in (('tt:Analytics', 'http://www.onvif.org/ver20/analytics/wsdl'),
                               ('tt:Imaging', IMAGING_NS), ('tt:Media', MEDIA_NS),
                               ('tt:PTZ', 'http://www.onvif.org/ver20/ptz/wsdl'),
                               ('tt:Extension/tt:DeviceIO', 'http://www.onvif.org/ver10/deviceIO/wsdl'),
                               ('tt:Extension/tt:Recording', 'http://www.onvif.org/ver10/recording/wsdl'),
                               ('tt:Extension/tt:Search', 'http://www.onvif.org/ver10/search/wsdl'),
                               ('tt:Extension/tt:Replay', 'http://www.onvif.org/ver10/replay/wsdl'),
                               ('tt:Extension/tt:Receiver', 'http://www.onvif.org/ver10/receiver/wsdl')):
        if path(caps, element) is not None and namespace not in services:
            raise CaseFailed('capabilities has %s but GetServices has no service %s' % (element[3:], namespace))

    analytics = path(caps, 'tt:Analytics')
    if analytics is not None:
        an = service_caps('http://www.onvif.org/ver20/analytics/wsdl')
        for name in ('RuleSupport', 'AnalyticsModuleSupport'):
            consistent_strict(name, flag(analytics, 'tt:' + name), attr_flag(an, name))

    media = path(caps, 'tt:Media')
    if media is not None:
        ms = service_caps(MEDIA_NS)
        streaming = path(ms, 'trt:StreamingCapabilities')
        for name in ('RTPMulticast', 'RTP_TCP', 'RTP_RTSP_TCP'):
            consistent('Media.StreamingCapabilities.' + name, flag(media, 'tt:StreamingCapabilities/tt:' + name),
                       attr_flag(streaming, name))
        most = integer(media, 'tt:Extension/tt:ProfileCapabilities/tt:MaximumNumberOfProfiles')
        if most is not None:
            new = integer(path(ms, 'trt:ProfileCapabilities'), attr='MaximumNumberOfProfiles')
            if new != most:
                raise CaseFailed('Media MaximumNumberOfProfiles is %d in GetCapabilities but %s in GetServices' % (most, new))

    deviceio = path(caps, 'tt:Extension/tt:DeviceIO')
    if deviceio is not None:
        io = service_caps('http://www.onvif.org/ver10/deviceIO/wsdl')
        for name in ('VideoSources', 'VideoOutputs', 'AudioSources', 'AudioOutputs', 'RelayOutputs'):
            consistent_count('DeviceIO.' + name, integer(deviceio, 'tt:' + name), integer(io, attr=name))

    recording = path(caps, 'tt:Extension/tt:Recording')
    if recording is not None:
        rs = service_caps('http://www.onvif.org/ver10/recording/wsdl')
        for name in ('DynamicRecordings', 'DynamicTracks'):
            consistent_strict(name, flag(recording, 'tt:' + name), attr_flag(rs, name))
    search = path(caps, 'tt:Extension/tt:Search')
    if search is not None:
        consistent_strict('MetadataSearch', flag(search, 'tt:MetadataSearch'),
                          attr_flag(service_caps('http://www.onvif.org/ver10/search/wsdl'), 'MetadataSearch'))
    receiver = path(caps, 'tt:Extension/tt:Receiver')
    if receiver is not None:
        rc = service_caps('http://www.onvif.org/ver10/receiver/wsdl')
        for name in ('RTP_Multicast', 'RTP_TCP', 'RTP_RTSP_TCP'):
            consistent_strict(name, flag(receiver, 'tt:' + name), attr_flag(rc, name))
        for name in ('SupportedReceivers', 'MaximumRTSPURILength'):
            consistent_count('Receiver.' + name, integer(receiver, 'tt:' + name), integer(rc, attr=name))


def consistent_strict(label, old, new):
    """The rule for capabilities that GetCapabilities always states: false may not turn true."""
    if old is False and new is True:
        raise CaseFailed('%s is false in GetCapabilities but true in GetServices' % label)
    if old is True and not new:
        raise CaseFailed('%s is true in GetCapabilities but false or skipped in GetServices' % label)


# POSIX 1003.1 section 8.3's TZ: std offset [dst [offset] [,start[/time],end[/time]]].
_TZ_NAME = r'(?:[A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)'
_TZ_OFFSET = r'[+-]?\d{1,2}(?::\d{1,2}(?::\d{1,2})?)?'
_TZ_DATE = r'(?:J\d{1,3}|\d{1,3}|M\d{1,2}\.[1-5]\.[0-6])'
_TZ_RULE = r',%s(?:/%s)?,%s(?:/%s)?' % (_TZ_DATE, _TZ_OFFSET, _TZ_DATE, _TZ_OFFSET)
POSIX_TZ = re.compile(r'%s%s(?:%s(?:%s)?(?:%s)?)?' % (_TZ_NAME, _TZ_OFFSET, _TZ_NAME, _TZ_OFFSET, _TZ_RULE))


def check_date_time(record, label):
    """A tt:DateTime's fields are those of a clock: Hour:Min:Sec and Year:Month:Day."""
    fields = {
        'tt:Time/tt:Hour': (0, 23), 'tt:Time/tt:Minute': (0, 59), 'tt:Time/tt:Second': (0, 60),
        'tt:Date/tt:Year': (1970, 9999), 'tt:Date/tt:Month': (1, 12), 'tt:Date/tt:Day': (1, 31),
    }
    for dotted, (lo, hi) in fields.items():
        t = text(record, dotted)
        if t is None or not t.lstrip('-').isdigit() or not lo <= int(t) <= hi:
            raise CaseFailed('%s.%s is not a valid value: %s' % (label, dotted.replace('tt:', '').replace('/', '.'), t))


@case('DEVICE-3-1-1', 'SYSTEM COMMAND GETSYSTEMDATEANDTIME', BASE_SPEC)
def get_system_date_and_time(dut, warnings):
    body = dut.client.response('tds', el('tds:GetSystemDateAndTime'))
    sdt = path(body, 'tds:SystemDateAndTime')
    if sdt is None:
        raise CaseFailed('GetSystemDateAndTimeResponse has no SystemDateAndTime')
    kind = text(sdt, 'tt:DateTimeType')
    if kind not in ('Manual', 'NTP'):
        raise CaseFailed('the DUT did not send DateTimeType Manual or NTP: %s' % kind)
    dst = text(sdt, 'tt:DaylightSavings')
    if dst not in ('true', 'false', '1', '0'):
        raise CaseFailed('the DUT did not send DayLightSavings true or false: %s' % dst)
    tz = text(sdt, 'tt:TimeZone/tt:TZ')
    if path(sdt, 'tt:TimeZone') is not None and (tz is None or not POSIX_TZ.fullmatch(tz)):
        raise CaseFailed('TimeZone is not a POSIX 1003.1 time zone: %s' % tz)
    utc = path(sdt, 'tt:UTCDateTime')
    local = path(sdt, 'tt:LocalDateTime')
    if kind == 'Manual' and utc is None and local is None:
        raise CaseFailed('DateTimeType is Manual but neither UTCDateTime nor LocalDateTime is sent')
    if utc is not None:
        check_date_time(utc, 'UTCDateTime')
    if local is not None:
        check_date_time(local, 'LocalDateTime')
