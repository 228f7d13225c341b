#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes the daemon fuzz target's corpus: one HTTP request per file, for every operation the
# daemon serves, as ONVIF clients send them, and a few of the ways requests go wrong.
"""usage: make_corpus.py OUT_DIR

Each file is what a client writes on one connection: an HTTP/1.1 POST with its headers and
a SOAP 1.2 envelope. The tokens are the daemon's own (video sources "0" and "1",
"Profile_0", "VideoSourceConfig_0"), so the requests reach the camera. Some carry a
WS-Security UsernameToken with a password digest, or HTTP Digest credentials, as clients
that have a user send them on every request; their digests are of fixed values, so the
files stay the same from one run of this script to the next.
"""
import base64
import hashlib
import os
import sys

from wstest.soap import username_token

ENV = 'http://www.w3.org/2003/05/soap-envelope'
NS = {
    'tds': 'http://www.onvif.org/ver10/device/wsdl',
    'trt': 'http://www.onvif.org/ver10/media/wsdl',
    'timg': 'http://www.onvif.org/ver20/imaging/wsdl',
    'tr2': 'http://www.onvif.org/ver20/media/wsdl',
    'tev': 'http://www.onvif.org/ver10/events/wsdl',
    'wsnt': 'http://docs.oasis-open.org/wsn/b-2',
}
# A subscription manager's address: the event service's, then an id (one the daemon never made).
MANAGER = '/onvif/events_service/00112233445566778899aabbccddeeff'
PATHS = {'tds': '/onvif/device_service', 'trt': '/onvif/media_service', 'timg': '/onvif/imaging_service',
         'tr2': '/onvif/media2_service', 'tev': '/onvif/events_service', 'wsnt': MANAGER}
TT = 'http://www.onvif.org/ver10/schema'
WSA = 'http://www.w3.org/2005/08/addressing'

SETTINGS = ('<timg:ImagingSettings>'
            '<tt:Brightness>60</tt:Brightness><tt:ColorSaturation>40</tt:ColorSaturation>'
            '<tt:Contrast>55</tt:Contrast>'
            '<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Priority>LowNoise</tt:Priority>'
            '<tt:ExposureTime>20000</tt:ExposureTime></tt:Exposure>'
            '<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode></tt:Focus>'
            '<tt:IrCutFilter>AUTO</tt:IrCutFilter><tt:Sharpness>30</tt:Sharpness>'
            '<tt:WideDynamicRange><tt:Mode>ON</tt:Mode></tt:WideDynamicRange>'
            '<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode></tt:WhiteBalance>'
            '<tt:Extension><tt:ImageStabilization><tt:Mode>ON</tt:Mode><tt:Level>120</tt:Level>'
            '</tt:ImageStabilization><tt:Extension><tt:Extension><tt:ToneCompensation><tt:Mode>ON</tt:Mode>'
            '<tt:Level>0.5</tt:Level></tt:ToneCompensation><tt:Defogging><tt:Mode>AUTO</tt:Mode></tt:Defogging>'
            '</tt:Extension></tt:Extension></tt:Extension>'
            '</timg:ImagingSettings>')

# (file name, prefix, operation, arguments)
OPERATIONS = [
    ('device-get-system-date-and-time', 'tds', 'GetSystemDateAndTime', ''),
    ('device-get-device-information', 'tds', 'GetDeviceInformation', ''),
    ('device-get-capabilities', 'tds', 'GetCapabilities', '<tds:Category>All</tds:Category>'),
    ('device-get-capabilities-imaging', 'tds', 'GetCapabilities',
     '<tds:Category>Imaging</tds:Category><tds:Category>Media</tds:Category>'),
    ('device-get-services', 'tds', 'GetServices', '<tds:IncludeCapability>true</tds:IncludeCapability>'),
    ('device-get-service-capabilities', 'tds', 'GetServiceCapabilities', ''),
    ('device-get-scopes', 'tds', 'GetScopes', ''),
    ('device-get-hostname', 'tds', 'GetHostname', ''),
    ('device-get-network-interfaces', 'tds', 'GetNetworkInterfaces', ''),
    ('device-get-discovery-mode', 'tds', 'GetDiscoveryMode', ''),
    ('device-get-wsdl-url', 'tds', 'GetWsdlUrl', ''),
    ('device-get-users', 'tds', 'GetUsers', ''),
    ('device-create-users', 'tds', 'CreateUsers',
     '<tds:User><tt:Username>operator1</tt:Username><tt:Password>Op3rator!</tt:Password>'
     '<tt:UserLevel>Operator</tt:UserLevel></tds:User>'),
    ('device-delete-users', 'tds', 'DeleteUsers', '<tds:Username>operator1</tds:Username>'),
    ('device-set-user', 'tds', 'SetUser',
     '<tds:User><tt:Username>operator1</tt:Username><tt:Password>N3w&amp;pass</tt:Password>'
     '<tt:UserLevel>User</tt:UserLevel></tds:User>'),
    ('device-system-reboot', 'tds', 'SystemReboot', ''),
    ('media-get-service-capabilities', 'trt', 'GetServiceCapabilities', ''),
    ('media-get-profiles', 'trt', 'GetProfiles', ''),
    ('media-get-profile', 'trt', 'GetProfile', '<trt:ProfileToken>Profile_1</trt:ProfileToken>'),
    ('media-get-video-sources', 'trt', 'GetVideoSources', ''),
    ('media-get-video-source-configurations', 'trt', 'GetVideoSourceConfigurations', ''),
    ('media-get-video-source-configuration', 'trt', 'GetVideoSourceConfiguration',
     '<trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken>'),
    ('media-get-compatible-video-source-configurations', 'trt', 'GetCompatibleVideoSourceConfigurations',
     '<trt:ProfileToken>Profile_0</trt:ProfileToken>'),
    ('media-get-video-source-configuration-options', 'trt', 'GetVideoSourceConfigurationOptions',
     '<trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken>'
     '<trt:ProfileToken>Profile_0</trt:ProfileToken>'),
    ('media-get-stream-uri', 'trt', 'GetStreamUri',
     '<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>'
     '</tt:Transport></trt:StreamSetup><trt:ProfileToken>Profile_0</trt:ProfileToken>'),
    ('media-get-snapshot-uri', 'trt', 'GetSnapshotUri', '<trt:ProfileToken>Profile_1</trt:ProfileToken>'),
    ('media-set-synchronization-point', 'trt', 'SetSynchronizationPoint',
     '<trt:ProfileToken>Profile_0</trt:ProfileToken>'),
    ('media-get-video-encoder-configurations', 'trt', 'GetVideoEncoderConfigurations', ''),
    ('media-get-video-encoder-configuration-options', 'trt', 'GetVideoEncoderConfigurationOptions',
     '<trt:ConfigurationToken>VideoEncoderConfig_0</trt:ConfigurationToken>'),
    ('media-set-video-encoder-configuration', 'trt', 'SetVideoEncoderConfiguration',
     '<trt:Configuration token="VideoEncoderConfig_1"><tt:Name>encoder</tt:Name><tt:UseCount>1</tt:UseCount>'
     '<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>'
     '</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>15</tt:FrameRateLimit>'
     '<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>'
     '<tt:H264><tt:GovLength>30</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264><tt:Multicast>'
     '<tt:Address><tt:Type>IPv6</tt:Type><tt:IPv6Address>ff15::1</tt:IPv6Address></tt:Address><tt:Port>5000'
     '</tt:Port><tt:TTL>8</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>'
     'P1DT1H1M1.5S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>'),
    ('media-set-video-source-configuration', 'trt', 'SetVideoSourceConfiguration',
     '<trt:Configuration token="VideoSourceConfig_0"><tt:Name>front</tt:Name><tt:UseCount>1</tt:UseCount>'
     '<tt:SourceToken>0</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/></trt:Configuration>'
     '<trt:ForcePersistence>true</trt:ForcePersistence>'),
    ('media-create-profile', 'trt', 'CreateProfile', '<trt:Name>mine</trt:Name><trt:Token>mine-1</trt:Token>'),
    ('media-add-video-source-configuration', 'trt', 'AddVideoSourceConfiguration',
     '<trt:ProfileToken>mine-1</trt:ProfileToken><trt:ConfigurationToken>VideoSourceConfig_1</trt:ConfigurationToken>'),
    ('media-add-video-encoder-configuration', 'trt', 'AddVideoEncoderConfiguration',
     '<trt:ProfileToken>mine-1</trt:ProfileToken><trt:ConfigurationToken>VideoEncoderConfig_1</trt:ConfigurationToken>'),
    ('media-add-metadata-configuration', 'trt', 'AddMetadataConfiguration',
     '<trt:ProfileToken>mine-1</trt:ProfileToken><trt:ConfigurationToken>MetadataConfig_0</trt:ConfigurationToken>'),
    ('media-set-metadata-configuration', 'trt', 'SetMetadataConfiguration',
     '<trt:Configuration token="MetadataConfig_0"><tt:Name>metadata</tt:Name><tt:UseCount>1</tt:UseCount>'
     '<tt:PTZStatus><tt:Status>false</tt:Status><tt:Position>false</tt:Position></tt:PTZStatus>'
     '<tt:Analytics>false</tt:Analytics><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>'
     '239.0.0.1</tt:IPv4Address></tt:Address><tt:Port>5002</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false'
     '</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT30S</tt:SessionTimeout></trt:Configuration>'
     '<trt:ForcePersistence>true</trt:ForcePersistence>'),
    ('media-remove-video-encoder-configuration', 'trt', 'RemoveVideoEncoderConfiguration',
     '<trt:ProfileToken>mine-1</trt:ProfileToken>'),
    ('media-delete-profile', 'trt', 'DeleteProfile', '<trt:ProfileToken>mine-1</trt:ProfileToken>'),
    ('device-get-network-protocols', 'tds', 'GetNetworkProtocols', ''),
    ('imaging-get-service-capabilities', 'timg', 'GetServiceCapabilities', ''),
    ('imaging-get-imaging-settings', 'timg', 'GetImagingSettings',
     '<timg:VideoSourceToken>0</timg:VideoSourceToken>'),
    ('imaging-get-imaging-settings-multi-view', 'timg', 'GetImagingSettings',
     '<timg:VideoSourceToken>2</timg:VideoSourceToken>'),
    ('imaging-get-options', 'timg', 'GetOptions', '<timg:VideoSourceToken>1</timg:VideoSourceToken>'),
    ('imaging-get-move-options', 'timg', 'GetMoveOptions', '<timg:VideoSourceToken>0</timg:VideoSourceToken>'),
    ('imaging-get-status', 'timg', 'GetStatus', '<timg:VideoSourceToken>0</timg:VideoSourceToken>'),
    ('imaging-move', 'timg', 'Move',
     '<timg:VideoSourceToken>0</timg:VideoSourceToken><timg:Focus><tt:Continuous><tt:Speed>0.5</tt:Speed>'
     '</tt:Continuous></timg:Focus>'),
    ('imaging-stop', 'timg', 'Stop', '<timg:VideoSourceToken>0</timg:VideoSourceToken>'),
    ('imaging-get-presets', 'timg', 'GetPresets', '<timg:VideoSourceToken>0</timg:VideoSourceToken>'),
    ('imaging-get-current-preset', 'timg', 'GetCurrentPreset', '<timg:VideoSourceToken>0</timg:VideoSourceToken>'),
    ('imaging-set-current-preset', 'timg', 'SetCurrentPreset',
     '<timg:VideoSourceToken>0</timg:VideoSourceToken><timg:PresetToken>vivid</timg:PresetToken>'),
    ('imaging-set-imaging-settings', 'timg', 'SetImagingSettings',
     '<timg:VideoSourceToken>0</timg:VideoSourceToken>' + SETTINGS +
     '<timg:ForcePersistence>true</timg:ForcePersistence>'),
    ('imaging-set-imaging-settings-one', 'timg', 'SetImagingSettings',
     '<timg:VideoSourceToken>1</timg:VideoSourceToken><timg:ImagingSettings><tt:Sharpness>80</tt:Sharpness>'
     '</timg:ImagingSettings>'),
    ('media2-get-service-capabilities', 'tr2', 'GetServiceCapabilities', ''),
    ('media2-get-profiles', 'tr2', 'GetProfiles', '<tr2:Type>All</tr2:Type>'),
    ('media2-create-profile', 'tr2', 'CreateProfile',
     '<tr2:Name>fuzz</tr2:Name><tr2:Configuration><tr2:Type>VideoSource</tr2:Type>'
     '<tr2:Token>VideoSourceConfig_0</tr2:Token></tr2:Configuration><tr2:Configuration>'
     '<tr2:Type>VideoEncoder</tr2:Type><tr2:Token>VideoEncoderConfig_0</tr2:Token></tr2:Configuration>'),
    ('media2-add-configuration', 'tr2', 'AddConfiguration',
     '<tr2:ProfileToken>Profile_1</tr2:ProfileToken><tr2:Configuration><tr2:Type>VideoSource</tr2:Type>'
     '<tr2:Token>VideoSourceConfig_0</tr2:Token></tr2:Configuration><tr2:Configuration>'
     '<tr2:Type>VideoEncoder</tr2:Type><tr2:Token>VideoEncoderConfig_0</tr2:Token></tr2:Configuration>'),
    ('media2-remove-configuration', 'tr2', 'RemoveConfiguration',
     '<tr2:ProfileToken>Profile_0</tr2:ProfileToken><tr2:Configuration><tr2:Type>All</tr2:Type>'
     '</tr2:Configuration>'),
    ('media2-delete-profile', 'tr2', 'DeleteProfile', '<tr2:Token>UserProfile_1</tr2:Token>'),
    ('media2-get-video-source-configurations', 'tr2', 'GetVideoSourceConfigurations',
     '<tr2:ProfileToken>Profile_0</tr2:ProfileToken>'),
    ('media2-get-video-encoder-configurations', 'tr2', 'GetVideoEncoderConfigurations',
     '<tr2:ConfigurationToken>VideoEncoderConfig_0</tr2:ConfigurationToken>'),
    ('media2-get-video-encoder-configuration-options', 'tr2', 'GetVideoEncoderConfigurationOptions',
     '<tr2:ProfileToken>Profile_0</tr2:ProfileToken>'),
    ('media2-set-video-encoder-configuration', 'tr2', 'SetVideoEncoderConfiguration',
     '<tr2:Configuration token="VideoEncoderConfig_0" GovLength="30" Profile="Main"><tt:Name>fuzz</tt:Name>'
     '<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width>'
     '<tt:Height>1080</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>'
     '<tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>'
     '<tt:IPv4Address>239.1.1.1</tt:IPv4Address></tt:Address><tt:Port>5000</tt:Port><tt:TTL>1</tt:TTL>'
     '<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:Quality>5</tt:Quality></tr2:Configuration>'),
    ('media2-get-stream-uri', 'tr2', 'GetStreamUri',
     '<tr2:Protocol>RtspUnicast</tr2:Protocol><tr2:ProfileToken>Profile_0</tr2:ProfileToken>'),
    ('media2-get-snapshot-uri', 'tr2', 'GetSnapshotUri', '<tr2:ProfileToken>Profile_0</tr2:ProfileToken>'),
    ('media2-set-synchronization-point', 'tr2', 'SetSynchronizationPoint',
     '<tr2:ProfileToken>Profile_0</tr2:ProfileToken>'),
    ('events-get-service-capabilities', 'tev', 'GetServiceCapabilities', ''),
    ('events-get-event-properties', 'tev', 'GetEventProperties', ''),
    ('events-create-pull-point-subscription', 'tev', 'CreatePullPointSubscription',
     '<tev:Filter><wsnt:TopicExpression xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
     'xmlns:tns1="http://www.onvif.org/ver10/topics" '
     'Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">tns1:VideoSource//.|'
     'tns1:VideoSource/ImageTooDark/ImagingService</wsnt:TopicExpression></tev:Filter>'
     '<tev:InitialTerminationTime>PT10S</tev:InitialTerminationTime>'),
    ('events-create-pull-point-message-content', 'tev', 'CreatePullPointSubscription',
     '<tev:Filter><wsnt:MessageContent xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
     'Dialect="http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter">'
     'boolean(//tt:SimpleItem[@Name="Source" and @Value="0"]) and not(boolean(//SimpleItem[(@Name="State" '
     'or @Name=&quot;x&quot;) and @Value=\'true\'])) or boolean(//tt:ElementItem[@Name="y"])'
     '</wsnt:MessageContent></tev:Filter>'),
    ('events-pull-messages', 'wsnt', 'PullMessages', ''),
    ('events-renew', 'wsnt', 'Renew', '<wsnt:TerminationTime>2030-01-01T00:00:00Z</wsnt:TerminationTime>'),
    ('events-unsubscribe', 'wsnt', 'Unsubscribe', ''),
    ('events-set-synchronization-point', 'wsnt', 'SetSynchronizationPoint', ''),
    ('events-subscribe', 'wsnt', 'Subscribe',
     '<wsnt:ConsumerReference><wsa:Address xmlns:wsa="http://www.w3.org/2005/08/addressing">'
     'http://127.0.0.1:8081/consumer</wsa:Address></wsnt:ConsumerReference>'
     '<wsnt:InitialTerminationTime>PT1M</wsnt:InitialTerminationTime>'),
]
# The event service's operations on a manager that are tev:'s, not WS-BaseNotification's.
TEV_ON_MANAGER = {'PullMessages': '<tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit>',
                  'SetSynchronizationPoint': ''}

# Fixed inputs of the credentials: the digests in the files never change.
USER = 'admin'
PASSWORD = 'Fuzz-Pa55'
NONCE = bytes(range(16))
CREATED = '2026-12-25T01:00:00Z'


def envelope(prefix, operation, arguments, header=''):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<s:Envelope xmlns:s="%s" xmlns:%s="%s" xmlns:tt="%s">%s'
            '<s:Body><%s:%s>%s</%s:%s></s:Body></s:Envelope>'
            % (ENV, prefix, NS[prefix], TT, header, prefix, operation, arguments, prefix, operation))


def security_header(text=False, must_understand=True):
    return '<s:Header>%s</s:Header>' % username_token(USER, PASSWORD, created=CREATED, nonce=NONCE, text=text,
                                                      must_understand='true' if must_understand else False)


def addressing_header(prefix, operation):
    return ('<s:Header><wsa:Action xmlns:wsa="%s" s:mustUnderstand="true">%s/%s</wsa:Action>'
            '<wsa:MessageID xmlns:wsa="%s">urn:uuid:00000000-0000-4000-8000-000000000001</wsa:MessageID>'
            '<wsa:To xmlns:wsa="%s" s:mustUnderstand="true">http://127.0.0.1:8080%s</wsa:To></s:Header>'
            % (WSA, NS[prefix], operation, WSA, WSA, PATHS[prefix]))


def digest_authorization(path, algorithm='MD5'):
    h = hashlib.md5 if algorithm == 'MD5' else hashlib.sha256
    realm, nonce, cnonce, nc = 'ws-imaging-onvifd', 'AAAAAAAAAAAAAAAAAAAAAA', '0a4f113b', '00000001'
    ha1 = h(('%s:%s:%s' % (USER, realm, PASSWORD)).encode()).hexdigest()
    ha2 = h(('POST:%s' % path).encode()).hexdigest()
    response = h(('%s:%s:%s:%s:auth:%s' % (ha1, nonce, nc, cnonce, ha2)).encode()).hexdigest()
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=%s, qop=auth, nc=%s, '
            'cnonce="%s", response="%s"' % (USER, realm, nonce, path, algorithm, nc, cnonce, response))


def request(path, body, headers=(), content_type='application/soap+xml; charset=utf-8', method='POST'):
    data = body.encode()
    lines = ['%s %s HTTP/1.1' % (method, path), 'Host: 127.0.0.1:8080', 'Content-Type: %s' % content_type,
             'Content-Length: %d' % len(data)] + list(headers)
    return ('\r\n'.join(lines) + '\r\n\r\n').encode() + data


def corpus():
    files = {}
    for name, prefix, operation, arguments in OPERATIONS:
        path = PATHS[prefix]
        if prefix == 'wsnt' and operation in TEV_ON_MANAGER:
            prefix, arguments = 'tev', TEV_ON_MANAGER[operation]
        elif operation == 'Subscribe':
            path = PATHS['tev']
        files[name] = request(path, envelope(prefix, operation, arguments))
    path = PATHS['timg']
    get = ('timg', 'GetImagingSettings', '<timg:VideoSourceToken>0</timg:VideoSourceToken>')
    files['auth-wsse-digest'] = request(path, envelope(*get, security_header()))
    files['auth-wsse-text'] = request(path, envelope(*get, security_header(text=True)))
    files['auth-http-digest-md5'] = request(path, envelope(*get), [
        'Authorization: ' + digest_authorization(path)])
    files['auth-http-digest-sha256'] = request(path, envelope(*get), [
        'Authorization: ' + digest_authorization(path, 'SHA-256')])
    files['auth-both-levels'] = request(path, envelope(*get, security_header()), [
        'Authorization: ' + digest_authorization(path)])
    files['auth-http-basic'] = request(path, envelope(*get), [
        'Authorization: Basic ' + base64.b64encode(('%s:%s' % (USER, PASSWORD)).encode()).decode()])
    files['header-addressing'] = request(PATHS['tds'], envelope(
        'tds', 'GetSystemDateAndTime', '', addressing_header('tds', 'GetSystemDateAndTime')))
    files['header-must-understand-unknown'] = request(PATHS['tds'], envelope(
        'tds', 'GetDeviceInformation', '',
        '<s:Header><x:Unknown xmlns:x="urn:example" s:mustUnderstand="true">1</x:Unknown></s:Header>'))
    # The ways a request goes wrong, one of each.
    soap11 = envelope(*get).replace(ENV, 'http://schemas.xmlsoap.org/soap/envelope/')
    files['bad-soap11-envelope'] = request(path, soap11, ['SOAPAction: ""'], content_type='text/xml; charset=utf-8')
    files['bad-not-xml'] = request(path, 'this is not XML')
    files['bad-tag-mismatch'] = request(path, envelope(*get).replace('</timg:VideoSourceToken>',
                                                                       '</timg:VideoSource>'))
    files['bad-unknown-action'] = request(path, envelope('timg', 'GetNothing', ''))
    files['bad-invalid-arg'] = request(path, envelope(
        'timg', 'SetImagingSettings', '<timg:VideoSourceToken>0</timg:VideoSourceToken><timg:ImagingSettings>'
        '<tt:Brightness>bright</tt:Brightness></timg:ImagingSettings>'))
    files['bad-method-get'] = b'GET /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n'
    files['bad-path'] = request('/elsewhere', envelope('tds', 'GetDeviceInformation', ''))
    files['bad-content-type'] = request(path, envelope(*get), content_type='application/json')
    files['bad-cut-short'] = request(path, envelope(*get))[:-40]
    # A token far longer than a ReferenceToken may be.
    files['long-profile-token'] = request(PATHS['trt'], envelope(
        'trt', 'GetProfile', '<trt:ProfileToken>%s</trt:ProfileToken>' % ('Profile_' + 'x' * 3000)))
    files['bad-not-http'] = b'\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03' + bytes(range(32))
    body = envelope(*get).encode()
    chunked = ('POST %s HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/soap+xml\r\n'
               'Transfer-Encoding: chunked\r\n\r\n' % path).encode()
    for i in range(0, len(body), 100):
        part = body[i:i + 100]
        chunked += b'%x\r\n' % len(part) + part + b'\r\n'
    files['http-chunked'] = chunked + b'0\r\n\r\n'
    files['http-two-requests'] = (request(PATHS['tds'], envelope('tds', 'GetSystemDateAndTime', ''),
                                            ['Connection: keep-alive'])
                                    + request(path, envelope(*get)))
    files['http-1.0'] = request(PATHS['tds'], envelope('tds', 'GetHostname', '')).replace(b'HTTP/1.1', b'HTTP/1.0', 1)
    return files


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(corpus().items()):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    print('make_corpus.py: %d requests in %s' % (len(corpus()), out))


if __name__ == '__main__':
    main(sys.argv)
