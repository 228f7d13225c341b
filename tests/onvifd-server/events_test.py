#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd's event service (tev:) against the simulated camera: the service in
# GetServices and GetCapabilities, its properties, pull-point subscriptions with their topic
# filters, expiry, bounds and faults as a table, a PullMessages woken by a setting change while
# the device service keeps answering, and the access classes.
"""usage: events_test.py DAEMON SIM BUS_CONFIG MODEL [concurrency]

With "concurrency", only the cases where threads of the daemon meet: waiting PullMessages
woken by events, a client gone while it waits, Notify, the bus listener (for ThreadSanitizer)."""
import http.client
import http.server
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

from wstest.camera import Camera
from wstest.world import World
from wstest.soap import envelope, username_token

DAEMON, SIM, BUS_CONFIG, MODEL = sys.argv[1:5]
STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'image_state_standin.py')
NS = {
    's': 'http://www.w3.org/2003/05/soap-envelope',
    'tds': 'http://www.onvif.org/ver10/device/wsdl',
    'tev': 'http://www.onvif.org/ver10/events/wsdl',
    'trt': 'http://www.onvif.org/ver10/media/wsdl',
    'tt': 'http://www.onvif.org/ver10/schema',
    'wsnt': 'http://docs.oasis-open.org/wsn/b-2',
    'wsa5': 'http://www.w3.org/2005/08/addressing',
    'wstop': 'http://docs.oasis-open.org/wsn/t-1',
}
CONCRETE_SET = 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet'
SIMPLE = 'http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple'
# What the daemon states in events.h.
MAX_SUBSCRIPTIONS = 32
MAX_QUEUED = 64
SETTINGS_TOPIC = 'wsimg:ImagingService/SettingsChanged'

failures = []


def check(ok, what, detail=''):
    print(('PASS: ' if ok else 'FAIL: ') + what + ('' if ok or not detail else '\n      %s' % str(detail)[:2000]))
    if not ok:
        failures.append(what)


class Answer:
    def __init__(self, status, text):
        self.status, self.text = status, text
        try:
            self.body = ET.fromstring(text.encode()).find('s:Body', NS)
        except ET.ParseError:
            self.body = None
        self.element = self.body[0] if self.body is not None and len(self.body) else None
        try:
            self.action = ET.fromstring(text.encode()).findtext('s:Header/wsa5:Action', None, NS)
        except ET.ParseError:
            self.action = None
        fault = self.element if self.element is not None and self.element.tag == '{%s}Fault' % NS['s'] else None
        self.codes = [v.text.split(':')[-1] for v in fault.iter('{%s}Value' % NS['s'])] if fault is not None else []

    def find(self, path):
        return self.element.find(path, NS) if self.element is not None else None

    def findall(self, path):
        return self.element.findall(path, NS) if self.element is not None else []

    def ok(self):
        return self.status == 200 and not self.codes


# The event service's prefixes, declared on the body's element (wstest's envelope has the others').
EVENT_PREFIXES = ' '.join('xmlns:%s="%s"' % (p, NS[p]) for p in ('tev', 'wsnt', 'wsa5'))


def call(cam, body, path='/onvif/events_service', header='', timeout=30):
    body = re.sub(r'^<([\w:]+)', lambda m: '<%s %s' % (m.group(1), EVENT_PREFIXES), body, count=1)
    conn = http.client.HTTPConnection('127.0.0.1', cam.port, timeout=timeout)
    try:
        conn.request('POST', path, envelope(body, header=header).encode(),
                     {'Content-Type': 'application/soap+xml; charset=utf-8'})
        r = conn.getresponse()
        return Answer(r.status, r.read().decode('utf-8', 'replace'))
    except OSError as e:
        return Answer(0, 'no answer: %s' % e)
    finally:
        conn.close()


def topic_filter(expression, dialect=CONCRETE_SET, ns='xmlns:wsimg="http://www.wsimaging.org/2026/topics" '
                 'xmlns:tns1="http://www.onvif.org/ver10/topics"'):
    return ('<tev:Filter><wsnt:TopicExpression Dialect="%s" %s>%s</wsnt:TopicExpression></tev:Filter>'
            % (dialect, ns, expression))


def create(cam, filter_xml='', termination=None, header=''):
    t = '<tev:InitialTerminationTime>%s</tev:InitialTerminationTime>' % termination if termination else ''
    a = call(cam, '<tev:CreatePullPointSubscription>%s%s</tev:CreatePullPointSubscription>' % (filter_xml, t),
             header=header)
    address = a.find('tev:SubscriptionReference/wsa5:Address')
    return a, (urllib.parse.urlparse(address.text).path if address is not None else None)


def pull(cam, path, timeout='PT1S', limit=100, header=''):
    return call(cam, '<tev:PullMessages><tev:Timeout>%s</tev:Timeout><tev:MessageLimit>%d</tev:MessageLimit>'
                '</tev:PullMessages>' % (timeout, limit), path=path, header=header, timeout=90)


def messages(answer):
    return answer.findall('wsnt:NotificationMessage')


def topics_of(answer):
    return [m.findtext('wsnt:Topic', '', NS).strip() for m in messages(answer)]


def change_setting(cam, value):
    a = call(cam, '<timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken><timg:ImagingSettings>'
             '<tt:Brightness>%d</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>' % value,
             path='/onvif/imaging_service')
    return a.ok()


def unsubscribe(cam, path):
    return call(cam, '<wsnt:Unsubscribe/>', path=path)


def service_lists(cam):
    a = call(cam, '<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>',
             path='/onvif/device_service')
    listed = [s for s in a.findall('tds:Service') if s.findtext('tds:Namespace', '', NS) == NS['tev']]
    caps = listed[0].find('tds:Capabilities/tev:Capabilities', NS) if listed else None
    check(a.ok() and len(listed) == 1 and listed[0].findtext('tds:XAddr', '', NS).endswith('/onvif/events_service')
          and caps is not None and caps.get('WSPausableSubscriptionManagerInterfaceSupport') == 'false'
          and caps.get('MaxPullPoints') == str(MAX_SUBSCRIPTIONS),
          'GetServices lists the event service with its capabilities', a.text)
    a = call(cam, '<tds:GetCapabilities><tds:Category>Events</tds:Category></tds:GetCapabilities>',
             path='/onvif/device_service')
    ev = a.find('tds:Capabilities/tt:Events')
    check(a.ok() and ev is not None and ev.findtext('tt:XAddr', '', NS).endswith('/onvif/events_service')
          and ev.findtext('tt:WSSubscriptionPolicySupport', '', NS) == 'false'
          and ev.findtext('tt:WSPausableSubscriptionManagerInterfaceSupport', '', NS) == 'false',
          'GetCapabilities Events names the service and says what it lacks', a.text)


def properties(cam):
    a = call(cam, '<tev:GetEventProperties/>')
    topic_set = a.find('wstop:TopicSet')
    leaves = [e for e in topic_set.iter() if e.get('{%s}topic' % NS['wstop']) == 'true'] if topic_set is not None else []
    dialects = [d.text for d in a.findall('wsnt:TopicExpressionDialect')]
    descriptions = [leaf.find('tt:MessageDescription', NS) for leaf in leaves]
    roots = [child.tag for child in topic_set] if topic_set is not None else []
    check(roots == ['{http://www.onvif.org/ver10/topics}VideoSource', '{http://www.onvif.org/ver10/topics}Media',
                    '{http://www.wsimaging.org/2026/topics}ImagingService'],
          'GetEventProperties: one wstop:TopicSet holding the two namespaces\' roots', roots)
    check(a.ok() and len(leaves) == 7 and all(d is not None for d in descriptions)
          and CONCRETE_SET in dialects and SIMPLE in dialects
          and 'http://www.wsimaging.org/2026/topics' in [t.text for t in a.findall('tev:TopicNamespaceLocation')],
          'GetEventProperties: seven topics with their message descriptions, the dialects, both namespaces', a.text)
    # Media2's message descriptions: ProfileChanged's Source is the Token, ConfigurationChanged's
    # the Token and the Type.
    media = topic_set.find('{http://www.onvif.org/ver10/topics}Media') if topic_set is not None else None
    for topic, items in (('ProfileChanged', ['Token']), ('ConfigurationChanged', ['Token', 'Type'])):
        d = media.find('%s/tt:MessageDescription' % topic, NS) if media is not None else None
        got = [i.get('Name') for i in d.findall('tt:Source/tt:SimpleItemDescription', NS)] if d is not None else None
        check(got == items and d.get('IsProperty') == 'false',
              'GetEventProperties: tns1:Media/%s is no property, its Source %s' % (topic, ' and '.join(items)), got)
    a = call(cam, '<tev:GetServiceCapabilities/>')
    check(a.ok() and a.find('tev:Capabilities') is not None, 'GetServiceCapabilities', a.text)


def faults(cam):
    a, live = create(cam)
    rows = [
        # (what, body or (path, body), expected subcode)
        ('an unknown dialect', '<tev:CreatePullPointSubscription>%s</tev:CreatePullPointSubscription>'
         % topic_filter('tns1:VideoSource', dialect='urn:x'), 'TopicExpressionDialectUnknownFault'),
        ('a topic this device lacks', '<tev:CreatePullPointSubscription>%s</tev:CreatePullPointSubscription>'
         % topic_filter('tns1:Device/Trigger'), 'TopicNotSupportedFault'),
        ('a wildcard expression', '<tev:CreatePullPointSubscription>%s</tev:CreatePullPointSubscription>'
         % topic_filter('tns1:VideoSource/*'), 'InvalidTopicExpressionFault'),
        ('a path in the simple dialect', '<tev:CreatePullPointSubscription>%s</tev:CreatePullPointSubscription>'
         % topic_filter('tns1:VideoSource/ImageTooDark', dialect=SIMPLE), 'InvalidTopicExpressionFault'),
        ('a message content filter that tests no item', content_request('boolean(1)'),
         'InvalidMessageContentExpressionFault'),
        ('a message content filter missing a parenthesis',
         content_request('boolean((//tt:SimpleItem[@Name="xyz" and @Value="xyz"])'),
         'InvalidMessageContentExpressionFault'),
        ('a message content filter with text after it',
         content_request('boolean(//tt:SimpleItem[@Name="x"]) x'), 'InvalidMessageContentExpressionFault'),
        ('a message content filter nested past the bound',
         content_request('not(' * 40 + 'boolean(//tt:SimpleItem[@Name="x"])' + ')' * 40),
         'InvalidMessageContentExpressionFault'),
        ('an unknown message content dialect',
         content_request('boolean(//tt:SimpleItem[@Name="x"])', dialect='http://www.w3.org/TR/1999/REC-xpath-19991116'),
         'InvalidFilterFault'),
        ('a termination time in the past', '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>'
         '2001-01-01T00:00:00Z</tev:InitialTerminationTime></tev:CreatePullPointSubscription>',
         'UnacceptableInitialTerminationTimeFault'),
        ('a termination time past the hour', '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>'
         'PT2H</tev:InitialTerminationTime></tev:CreatePullPointSubscription>',
         'UnacceptableInitialTerminationTimeFault'),
        ('a termination time that is no time', '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>'
         'soon</tev:InitialTerminationTime></tev:CreatePullPointSubscription>',
         'UnacceptableInitialTerminationTimeFault'),
        ('a duration in months', '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>'
         'P1M</tev:InitialTerminationTime></tev:CreatePullPointSubscription>',
         'UnacceptableInitialTerminationTimeFault'),
        ('PullMessages to an unknown subscription', ('/onvif/events_service/' + '0' * 32,
         '<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>'),
         'ResourceUnknownFault'),
        ('PullMessages to the service itself', ('/onvif/events_service',
         '<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>'),
         'ResourceUnknownFault'),
        ('a Timeout over a minute', (live,
         '<tev:PullMessages><tev:Timeout>PT61S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>'),
         'InvalidArgVal'),
        ('a MessageLimit of 0', (live,
         '<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>0</tev:MessageLimit></tev:PullMessages>'),
         'InvalidArgVal'),
        ('Renew to an unknown subscription', ('/onvif/events_service/' + 'f' * 32,
         '<wsnt:Renew><wsnt:TerminationTime>PT1M</wsnt:TerminationTime></wsnt:Renew>'), 'ResourceUnknownFault'),
        ('Renew past the hour', (live, '<wsnt:Renew><wsnt:TerminationTime>PT2H</wsnt:TerminationTime></wsnt:Renew>'),
         'UnacceptableTerminationTimeFault'),
        ('Unsubscribe with a shortened id', (live[:-1], '<wsnt:Unsubscribe/>'), 'ResourceUnknownFault'),
        ('SetSynchronizationPoint to an unknown subscription', ('/onvif/events_service/' + '1' * 32,
         '<tev:SetSynchronizationPoint/>'), 'ResourceUnknownFault'),
        # Refused before any operation runs: still the event service's fault.
        ('an operation the service lacks', '<tev:GetEverything/>', 'UnknownAction'),
    ]
    # Every fault names WS-Addressing 1.0's fault action, as the answers name theirs.
    fault_action = 'http://www.w3.org/2005/08/addressing/soap/fault'
    for what, request, code in rows:
        path, body = request if isinstance(request, tuple) else ('/onvif/events_service', body_of(request))
        a = call(cam, body, path=path)
        check(not a.ok() and code in a.codes and a.action == fault_action,
              'fault: %s is %s, its wsa:Action the fault action' % (what, code), '%s %s' % (a.status, a.text))
    a = unsubscribe(cam, live)
    check(a.ok() and len(a.element) == 0 and not (a.element.text or '').strip(), 'Unsubscribe answers, empty', a.text)
    a = unsubscribe(cam, live)
    check('ResourceUnknownFault' in a.codes, 'an unsubscribed subscription is gone', a.text)


def body_of(request):
    return request


ITEM_FILTER = 'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter'


def content_filter(expression, dialect=ITEM_FILTER):
    return ('<tev:Filter><wsnt:MessageContent Dialect="%s" xmlns:tt="%s">%s</wsnt:MessageContent></tev:Filter>'
            % (dialect, NS['tt'], expression))


def content_request(expression, dialect=ITEM_FILTER):
    return '<tev:CreatePullPointSubscription>%s</tev:CreatePullPointSubscription>' % content_filter(expression, dialect)


def content_filters(cam):
    """The ItemFilter dialect over the setting change of source 0 (its VideoSourceToken item):
    which expressions let it through, alone and with a topic filter."""
    item = 'boolean(//tt:SimpleItem[@Name="VideoSourceToken" and @Value="%s"])'
    rows = [
        ('the source\'s Name and Value', item % '0', True),
        ('another Value', item % '1', False),
        ('not() of the item\'s Name', 'not(boolean(//tt:SimpleItem[@Name="VideoSourceToken"]))', False),
        ('or, without a prefix or a space before and',
         'boolean(//SimpleItem[@Value="9"]) or boolean(//tt:SimpleItem[@Name="VideoSourceToken"and @Value="0"])', True),
        ('and binding closer than or', 'boolean(//tt:SimpleItem[@Value="9"]) and boolean(//tt:SimpleItem[@Value="8"])'
         ' or boolean(//tt:SimpleItem[@Value="0"])', True),
        ('parentheses and not() inside the item test',
         'boolean(//tt:SimpleItem[(@Name="VideoSourceToken" or @Name="x") and not(@Value="1")])', True),
        ('an ElementItem, which no message holds', 'boolean(//tt:ElementItem[@Name="VideoSourceToken"])', False),
        ('entities and apostrophes', 'boolean(//tt:SimpleItem[@Name=&quot;VideoSourceToken&quot; and @Value=\'&#48;\'])',
         True),
    ]
    made = []
    for what, expression, passes in rows:
        a, path = create(cam, content_filter(expression))
        check(path is not None, 'a message content filter with %s is taken' % what, a.text)
        made.append((what, path, passes))
    _, both = create(cam, topic_filter(SETTINGS_TOPIC) + content_filter(item % '0')
                     .replace('<tev:Filter>', '').replace('</tev:Filter>', ''))
    _, neither = create(cam, topic_filter('tns1:VideoSource//.') + content_filter(item % '0')
                        .replace('<tev:Filter>', '').replace('</tev:Filter>', ''))
    made += [('the topic too', both, True), ('a topic that excludes it', neither, False)]
    change_setting(cam, 57)
    for what, path, passes in made:
        if path is None:
            continue
        a = pull(cam, path, timeout='PT0S')
        check(a.ok() and topics_of(a) == ([SETTINGS_TOPIC] if passes else []),
              'a message content filter with %s %s the setting change' % (what, 'passes' if passes else 'holds back'),
              a.text)
        unsubscribe(cam, path)


def pull_limits(cam):
    """A Timeout above the device's earns the PullMessagesFaultResponse of both limits; a
    MessageLimit above them is served, up to what is queued."""
    _, path = create(cam)
    a = pull(cam, path, timeout='PT80S', limit=1)
    detail = a.find('s:Detail/tev:PullMessagesFaultResponse')
    check(detail is not None and detail.findtext('tev:MaxTimeout', '', NS) == 'PT60S'
          and detail.findtext('tev:MaxMessageLimit', '', NS) == str(MAX_QUEUED),
          'a Timeout of PT80S: a fault with PullMessagesFaultResponse, MaxTimeout PT60S', a.text)
    a = pull(cam, path, timeout='PT0S', limit=100000)
    check(a.ok(), 'a MessageLimit past the queue is served', a.text)
    unsubscribe(cam, path)


def filters_and_messages(cam):
    _, settings = create(cam, topic_filter(SETTINGS_TOPIC))
    _, video = create(cam, topic_filter('tns1:VideoSource//.'))
    _, simple = create(cam, topic_filter('wsimg:ImagingService', dialect=SIMPLE))
    _, everything = create(cam)
    check(all([settings, video, simple, everything]) and re.fullmatch(r'/onvif/events_service/[0-9a-f]{32}', settings)
          and len({settings, video, simple, everything}) == 4,
          'CreatePullPointSubscription: four managers, each at a random id', [settings, video, simple, everything])
    check(change_setting(cam, 61), 'a setting changes through the device')
    for what, path, expected in [('its ConcreteSet topic', settings, [SETTINGS_TOPIC]),
                                 ('the simple dialect\'s root', simple, [SETTINGS_TOPIC]),
                                 ('no filter', everything, [SETTINGS_TOPIC])]:
        a = pull(cam, path)
        got = topics_of(a)
        msg = messages(a)
        source = msg[0].find('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS) if msg else None
        check(a.ok() and got == expected and source is not None and source.get('Value') == '0'
              and a.findtext('tev:CurrentTime', '', NS).endswith('Z')
              if hasattr(a, 'findtext') else False,
              'a subscription on %s gets the setting change of source 0' % what, a.text)
    started = time.monotonic()
    a = pull(cam, video, timeout='PT1S')
    waited = time.monotonic() - started
    check(a.ok() and not messages(a) and waited >= 0.9,
          'a subscription on the video source topics gets nothing, and only after its Timeout', '%.2fs %s' % (waited, a.text))
    a = call(cam, '<wsnt:Renew><wsnt:TerminationTime>PT10M</wsnt:TerminationTime></wsnt:Renew>', path=video)
    check(a.ok() and a.find('wsnt:TerminationTime') is not None, 'Renew by duration', a.text)
    a = call(cam, '<tev:SetSynchronizationPoint/>', path=video)
    check(a.ok() and len(a.element) == 0 and not (a.element.text or '').strip(), 'SetSynchronizationPoint answers, empty',
          a.text)
    # Every answer names its action in WS-Addressing 1.0, as ONVIF's event clients expect.
    for body, path, action in [
            ('<tev:GetEventProperties/>', '/onvif/events_service',
             'http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse'),
            ('<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>',
             video, 'http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse'),
            ('<wsnt:Renew><wsnt:TerminationTime>PT1M</wsnt:TerminationTime></wsnt:Renew>', video,
             'http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse')]:
        a = call(cam, body, path=path)
        header = ET.fromstring(a.text.encode()).find('s:Header', NS) if a.ok() else None
        got = header.findtext('wsa5:Action', None, NS) if header is not None else None
        check(got == action, 'the answer\'s wsa:Action is %s' % action.rsplit('/', 1)[1], a.text[:1500])
    for path in (settings, video, simple, everything):
        unsubscribe(cam, path)


Answer.findtext = lambda self, path, default='', ns=NS: (self.element.findtext(path, default, ns)
                                                        if self.element is not None else default)


def media_events(cam):
    # What changes a profile or a configuration, through either media service, raises its
    # tns1:Media event with the token (and the configuration's kind); a refused request none.
    _, profiles = create(cam, topic_filter('tns1:Media/ProfileChanged'))
    _, configurations = create(cam, topic_filter('tns1:Media/ConfigurationChanged'))
    a = call(cam, '<trt:CreateProfile><trt:Name>events</trt:Name></trt:CreateProfile>', path='/onvif/media_service')
    profile = a.find('trt:Profile')
    token = profile.get('token') if profile is not None else None
    check(token is not None, 'CreateProfile for the media events', a.text)
    rows = [
        # (what, service, request, the subscription, the Source items wanted; None: no message)
        ('CreateProfile (ver10)', None, None, profiles, {'Token': token}),
        ('AddConfiguration (ver20)', '/onvif/media2_service',
         '<tr2:AddConfiguration><tr2:ProfileToken>%s</tr2:ProfileToken><tr2:Configuration><tr2:Type>VideoSource'
         '</tr2:Type><tr2:Token>VideoSourceConfig_0</tr2:Token></tr2:Configuration></tr2:AddConfiguration>' % token,
         profiles, {'Token': token}),
        ('SetMetadataConfiguration (ver10)', '/onvif/media_service',
         '<trt:SetMetadataConfiguration><trt:Configuration token="MetadataConfig_0"><tt:Name>events</tt:Name>'
         '<tt:UseCount>0</tt:UseCount><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0'
         '</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>'
         '</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>'
         '<trt:ForcePersistence>false</trt:ForcePersistence></trt:SetMetadataConfiguration>',
         configurations, {'Token': 'MetadataConfig_0', 'Type': 'Metadata'}),
        ('DeleteProfile of a fixed profile, refused', '/onvif/media2_service',
         '<tr2:DeleteProfile><tr2:Token>Profile_0</tr2:Token></tr2:DeleteProfile>', profiles, None),
        ('DeleteProfile (ver20)', '/onvif/media2_service',
         '<tr2:DeleteProfile><tr2:Token>%s</tr2:Token></tr2:DeleteProfile>' % token, profiles, {'Token': token}),
    ]
    for what, service, request, path, wanted in rows:
        if request:
            a = call(cam, request, path=service)
            check(a.ok() == (wanted is not None), '%s answers' % what, a.text)
        a = pull(cam, path, timeout='PT0S')
        got = [{i.get('Name'): i.get('Value') for i in m.findall('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS)}
               for m in messages(a)]
        check(got == ([wanted] if wanted else []), '%s: its tns1:Media message' % what, a.text)
    for path in (profiles, configurations):
        unsubscribe(cam, path)
    # The metadata configuration's Events filter: topics of this device, read back as one
    # ConcreteSet expression of the topics it names; anything else refused whole.
    for what, expression, dialect, wanted in [
            ('one topic', 'tns1:Media/ConfigurationChanged', CONCRETE_SET, 'tns1:Media/ConfigurationChanged'),
            ('a subtree', 'tns1:Media//.', CONCRETE_SET, 'tns1:Media/ProfileChanged|tns1:Media/ConfigurationChanged'),
            ('a root in the simple dialect', 'wsimg:ImagingService', SIMPLE, 'wsimg:ImagingService/SettingsChanged'),
            ('a topic the device lacks', 'tns1:Device/Trigger', CONCRETE_SET, None),
            ('an unknown dialect', 'tns1:Media', 'urn:x', None),
            ('no filter: every topic', None, None, '')]:
        events = '<tt:Events>%s</tt:Events>' % (
            '<tt:Filter><wsnt:TopicExpression Dialect="%s" xmlns:tns1="http://www.onvif.org/ver10/topics" '
            'xmlns:wsimg="http://www.wsimaging.org/2026/topics">%s</wsnt:TopicExpression></tt:Filter>'
            % (dialect, expression) if expression else '')
        a = call(cam, '<trt:SetMetadataConfiguration><trt:Configuration token="MetadataConfig_0"><tt:Name>events</tt:Name>'
                 '<tt:UseCount>0</tt:UseCount>%s<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0'
                 '</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>'
                 '</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>'
                 '<trt:ForcePersistence>false</trt:ForcePersistence></trt:SetMetadataConfiguration>' % events,
                 path='/onvif/media_service')
        if wanted is None:
            check('ConfigModify' in a.codes, 'SetMetadataConfiguration refuses the events\' filter: %s' % what, a.text)
            continue
        got = call(cam, '<trt:GetMetadataConfiguration><trt:ConfigurationToken>MetadataConfig_0</trt:ConfigurationToken>'
                   '</trt:GetMetadataConfiguration>', path='/onvif/media_service')
        back = got.find('trt:Configuration/tt:Events')
        filtered = back.find('tt:Filter/wsnt:TopicExpression', NS) if back is not None else None
        check(a.ok() and back is not None and ((filtered.text if filtered is not None else '') == wanted),
              'SetMetadataConfiguration takes the events\' filter and reads it back: %s' % what, got.text)


def queue_bound(cam):
    # A client that never pulls: its queue holds at most MAX_QUEUED messages, the oldest dropped.
    _, path = create(cam, topic_filter(SETTINGS_TOPIC))
    for i in range(MAX_QUEUED + 6):
        change_setting(cam, 20 + i % 50)
    a = pull(cam, path, limit=1000)
    check(a.ok() and len(messages(a)) == MAX_QUEUED,
          'a subscription never pulled holds at most %d messages' % MAX_QUEUED, len(messages(a)))
    unsubscribe(cam, path)


def bounds_and_expiry(cam):
    paths = [create(cam)[1] for _ in range(MAX_SUBSCRIPTIONS)]
    a, extra = create(cam)
    check(all(paths) and extra is None and 'SubscribeCreationFailedFault' in a.codes,
          'subscriptions are bounded at %d' % MAX_SUBSCRIPTIONS, a.text)
    unsubscribe(cam, paths.pop())
    a, again = create(cam, termination='PT1S')
    check(again is not None, 'an unsubscribed one makes room', a.text)
    for p in paths:
        unsubscribe(cam, p)
    a, absolute = create(cam, termination=time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(time.time() + 2)))
    check(absolute is not None and a.find('wsnt:TerminationTime') is not None, 'an absolute InitialTerminationTime', a.text)
    time.sleep(3.2)
    for what, path in (('a relative', again), ('an absolute', absolute)):
        a = pull(cam, path)
        check('ResourceUnknownFault' in a.codes, 'a subscription with %s termination time expires' % what, a.text)


def waking_pull(cam):
    _, path = create(cam, topic_filter(SETTINGS_TOPIC))
    result = {}

    def waiter():
        started = time.monotonic()
        result['answer'] = pull(cam, path, timeout='PT20S')
        result['took'] = time.monotonic() - started

    t = threading.Thread(target=waiter)
    t.start()
    time.sleep(0.5)
    started = time.monotonic()
    device = call(cam, '<tds:GetSystemDateAndTime/>', path='/onvif/device_service')
    answered = time.monotonic() - started
    check(device.ok() and answered < 5, 'GetSystemDateAndTime answers while a PullMessages waits', '%.2fs' % answered)
    change_setting(cam, 33)
    t.join(30)
    a = result.get('answer')
    check(a is not None and a.ok() and topics_of(a) == [SETTINGS_TOPIC] and result['took'] < 10,
          'a waiting PullMessages answers as soon as the event comes', result)
    # An Unsubscribe lets a waiting PullMessages go.
    result.clear()
    t = threading.Thread(target=waiter)
    t.start()
    time.sleep(0.5)
    a = unsubscribe(cam, path)
    t.join(30)
    check(a.ok() and result.get('answer') is not None and result['answer'].ok() and result['took'] < 10,
          'Unsubscribe answers a waiting PullMessages', result)
    a = pull(cam, path)
    check('ResourceUnknownFault' in a.codes, 'and the subscription is gone after it', a.text)


def parking(cam, pulls=12, rounds=3):
    """More waiting PullMessages than the pool has workers (4), from as many clients: the
    device service still answers at once, an event wakes them all, a client that closes while
    its PullMessages waits leaves the others alone."""
    paths = [create(cam)[1] for _ in range(pulls)]
    gone_path = create(cam)[1]
    results = [None] * pulls

    def waiter(i):
        results[i] = pull(cam, paths[i], timeout='PT30S')

    for r in range(rounds):
        threads = [threading.Thread(target=waiter, args=(i,)) for i in range(pulls)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        # One client gives up while it waits.
        gone = socket.create_connection(('127.0.0.1', cam.port))
        gone.sendall(http_post(gone_path,
                               '<tev:PullMessages><tev:Timeout>PT30S</tev:Timeout><tev:MessageLimit>1'
                               '</tev:MessageLimit></tev:PullMessages>'))
        gone.close()
        slowest = 0.0
        for _ in range(5):
            started = time.monotonic()
            a = call(cam, '<tds:GetSystemDateAndTime/>', path='/onvif/device_service', timeout=10)
            slowest = max(slowest, time.monotonic() - started if a.ok() else 99)
        check(slowest < 2, 'round %d: GetSystemDateAndTime answers while %d PullMessages wait' % (r, pulls),
              '%.2fs' % slowest)
        change_setting(cam, 40 + r)
        for t in threads:
            t.join(40)
        got = [a is not None and a.ok() and len(messages(a)) >= 1 for a in results]
        check(all(got), 'round %d: the event wakes every waiting PullMessages' % r, got)
    for p in paths + [gone_path]:
        unsubscribe(cam, p)


def http_post(path, body):
    data = envelope(re.sub(r'^<([\w:]+)', lambda m: '<%s %s' % (m.group(1), EVENT_PREFIXES), body, count=1)).encode()
    return (('POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; charset=utf-8\r\n'
             'Content-Length: %d\r\n\r\n' % (path, len(data))).encode() + data)


def shutdown_while_parked():
    """SIGTERM with PullMessages waiting: the daemon ends at once and in order."""
    cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL)
    try:
        paths = [create(cam)[1] for _ in range(6)]
        socks = []
        for p in paths:
            s = socket.create_connection(('127.0.0.1', cam.port))
            s.sendall(http_post(p, '<tev:PullMessages><tev:Timeout>PT60S</tev:Timeout><tev:MessageLimit>1'
                                   '</tev:MessageLimit></tev:PullMessages>'))
            socks.append(s)
        time.sleep(0.5)
        started = time.monotonic()
        cam.daemon.send_signal(signal.SIGTERM)
        status = cam.daemon.wait(20)
        took = time.monotonic() - started
        check(status == 0 and took < 4, 'SIGTERM with waiting PullMessages: the daemon ends cleanly and soon',
              'status %s after %.2fs: %s' % (status, took, cam.daemon.stderr()[-6000:]))
        for s in socks:
            s.close()
    finally:
        cam.stop()


def image_states():
    """The streamer's image states through a stand-in on the private bus: Initialized for
    each state once the streamer appears (and again on SetSynchronizationPoint), Changed for
    a change, the ConcreteSet filter choosing one of the four, a source out of range ignored."""
    cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL, ['--video-sources', '2'])
    standin = None
    try:
        _, dark = create(cam, topic_filter('tns1:VideoSource/ImageTooDark/ImagingService'))
        _, every = create(cam, topic_filter('tns1:VideoSource//.'))
        # The stand-in is no part of what is tested: it runs on the system's own GLib, not on a
        # sanitizer's build of it that a ThreadSanitizer run puts first.
        env = {k: v for k, v in os.environ.items() if k not in ('LD_LIBRARY_PATH', 'LD_PRELOAD')}
        env['DBUS_SYSTEM_BUS_ADDRESS'] = cam.bus_address
        standin = subprocess.Popen(['/usr/bin/python3', STANDIN, '2'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True, env=env)
        check(standin.stdout.readline().strip() == 'ready', 'the stand-in streamer is on the bus')
        a = pull(cam, every, timeout='PT5S')
        deadline = time.monotonic() + 5
        got = messages(a)
        while len(got) < 8 and time.monotonic() < deadline:
            got += messages(pull(cam, every, timeout='PT1S'))
        items = sorted((m.findtext('wsnt:Topic', '', NS).strip(),
                        m.find('wsnt:Message/tt:Message', NS).get('PropertyOperation'),
                        m.find('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS).get('Value'),
                        m.find('wsnt:Message/tt:Message/tt:Data/tt:SimpleItem', NS).get('Value')) for m in got)
        expected = sorted(('tns1:VideoSource/%s/ImagingService' % t, 'Initialized', s, 'false')
                          for t in ('ImageTooDark', 'ImageTooBright', 'ImageTooBlurry', 'GlobalSceneChange')
                          for s in ('0', '1'))
        check(items == expected, 'the streamer appearing: Initialized for each state of each source', items)
        for line in ('2 ImageTooDark true', '3 ImageTooDark true', '1 ImageTooBright true'):
            standin.stdin.write(line + '\n')
            standin.stdin.flush()
            standin.stdout.readline()
        a = pull(cam, dark, timeout='PT5S')
        got = messages(a)
        while len(got) < 3 and time.monotonic() < deadline + 5:
            more = messages(pull(cam, dark, timeout='PT1S'))
            if not more:
                break
            got += more
        items = [(m.find('wsnt:Message/tt:Message', NS).get('PropertyOperation'),
                  m.find('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS).get('Value'),
                  m.find('wsnt:Message/tt:Message/tt:Data/tt:SimpleItem', NS).get('Value')) for m in got]
        check(items == [('Initialized', '0', 'false'), ('Initialized', '1', 'false'), ('Changed', '1', 'true')],
              'a change on source 2 reaches the ImageTooDark subscription, a third source and another '
              'topic do not', items)
        call(cam, '<tev:SetSynchronizationPoint/>', path=dark)
        a = pull(cam, dark, timeout='PT1S')
        items = sorted((m.find('wsnt:Message/tt:Message', NS).get('PropertyOperation'),
                        m.find('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS).get('Value'),
                        m.find('wsnt:Message/tt:Message/tt:Data/tt:SimpleItem', NS).get('Value')) for m in messages(a))
        check(items == [('Initialized', '0', 'false'), ('Initialized', '1', 'true')],
              'SetSynchronizationPoint: the current state of each property again', items)
        # A consumer's subscription gets them again by Notify.
        consumer = Consumer()
        try:
            _, pushed = subscribe(cam, 'http://127.0.0.1:%d/' % consumer.port,
                                  topic_filter('tns1:VideoSource/ImageTooDark/ImagingService'))
            consumer.arrived.wait(10)
            consumer.arrived.clear()
            before = len(consumer.bodies)
            call(cam, '<tev:SetSynchronizationPoint/>', path=pushed)
            consumer.arrived.wait(5)
            again = ''.join(consumer.bodies[before:])
            check(again.count('PropertyOperation="Initialized"') == 2,
                  'SetSynchronizationPoint on a consumer\'s subscription: the states again by Notify',
                  again or 'no Notify came')
            unsubscribe(cam, pushed)
        finally:
            consumer.close()
    finally:
        if standin:
            standin.stdin.close()
            standin.wait(10)
        cam.stop()


class Consumer:
    """A notification consumer on loopback: it keeps the bodies POSTed to it."""

    def __init__(self):
        bodies = self.bodies = []
        arrived = self.arrived = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                bodies.append(self.rfile.read(int(self.headers.get('Content-Length', 0))).decode())
                self.send_response(200)
                self.send_header('Content-Length', '0')
                self.end_headers()
                arrived.set()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def subscribe(cam, consumer, filter_xml='', termination='PT1M'):
    a = call(cam, '<wsnt:Subscribe><wsnt:ConsumerReference><wsa5:Address>%s</wsa5:Address></wsnt:ConsumerReference>'
             '%s<wsnt:InitialTerminationTime>%s</wsnt:InitialTerminationTime></wsnt:Subscribe>'
             % (consumer, filter_xml.replace('tev:Filter', 'wsnt:Filter'), termination))
    address = a.find('wsnt:SubscriptionReference/wsa5:Address')
    return a, (urllib.parse.urlparse(address.text).path if address is not None else None)


def notify(cam):
    consumer = Consumer()
    try:
        a, path = subscribe(cam, 'http://127.0.0.1:%d/consumer' % consumer.port, topic_filter(SETTINGS_TOPIC))
        check(a.ok() and path is not None and a.find('wsnt:TerminationTime') is not None,
              'Subscribe with a loopback consumer of the subscribing client', a.text)
        change_setting(cam, 44)
        consumer.arrived.wait(10)
        body = consumer.bodies[0] if consumer.bodies else ''
        check('<wsnt:Notify>' in body and SETTINGS_TOPIC in body and 'Value="0"' in body,
              'the setting change reaches the consumer in a Notify', body or 'nothing arrived')
        a = unsubscribe(cam, path)
        check(a.ok(), 'its manager takes Unsubscribe', a.text)
        refused = [
            ('an https:// consumer', 'https://127.0.0.1:%d/' % consumer.port),
            ('another address than the client\'s', 'http://127.0.0.2:%d/' % consumer.port),
            ('a host name', 'http://localhost:%d/' % consumer.port),
            ('user information', 'http://x@127.0.0.1:%d/' % consumer.port),
            ('port 0', 'http://127.0.0.1:0/'),
            ('a port past 65535', 'http://127.0.0.1:65617/'),
            ('a space in the path', 'http://127.0.0.1:%d/a b' % consumer.port),
            ('a line break in the path', 'http://127.0.0.1:%d/a&#13;&#10;X-Injected: 1' % consumer.port),
            ('a file URL', 'file:///etc/passwd'),
        ]
        for what, uri in refused:
            a, path = subscribe(cam, uri)
            check(path is None and 'SubscribeCreationFailedFault' in a.codes,
                  'Subscribe refuses %s' % what, a.text)
    finally:
        consumer.close()


# Valgrind's memory check around the daemon; in a sanitized build AddressSanitizer's own leak
# check runs at its exit instead.
SANITIZED = os.environ.get('WS_ONVIFD_SANITIZED') == '1'
LEAK_CHECK = [] if SANITIZED else [
    'valgrind', '--leak-check=full', '--errors-for-leak-kinds=definite,indirect', '--error-exitcode=99',
    '--suppressions=' + os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'glib.supp')]


def abandoned_subscriptions_free_everything():
    """100 subscriptions opened with messages queued and abandoned, in rounds below the cap:
    they expire, and the daemon ends with nothing lost."""
    cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL, wrapper=LEAK_CHECK)
    try:
        consumer = Consumer()
        made = 0
        for _ in range(4):
            paths = [create(cam, termination='PT2S')[1] for _ in range(24)]
            _, pushed = subscribe(cam, 'http://127.0.0.1:%d/' % consumer.port, termination='PT2S')
            change_setting(cam, 50)
            made += sum(1 for p in paths + [pushed] if p)
            time.sleep(2.5)
        consumer.close()
        a, path = create(cam)
        check(made == 100 and path is not None, 'the 100 abandoned subscriptions expired and made room', made)
    finally:
        status = cam.stop()
        log = cam.daemon.stderr()
    check(status == 0, 'the daemon under valgrind ends with status 0', log[-2000:])
    if LEAK_CHECK:
        check(re.search(r'definitely lost: 0 bytes in 0 blocks|All heap blocks were freed', log) is not None,
              'abandoned subscriptions lose no memory', log[-3000:])


class SimulatorWithVideo:
    """The simulator serving its picture (so its streamer and image states) and the daemon."""

    def __init__(self):
        self.world = World(bus_config=BUS_CONFIG)
        try:
            self.world.start_simulator(SIM, MODEL, '--snapshot-port', '0')
            self.daemon = self.world.start_daemon(DAEMON, '--listen-address', '127.0.0.1', '--port', '0')
        except BaseException:
            self.world.close(failed=True)
            raise
        self.port = self.daemon.port

    def stop(self):
        return self.world.stop()


def simulator_image_states():
    """End to end with the simulator's own image states: a picture made dark raises ImageTooDark."""
    # The video options as options of their own (the help of a build without video names
    # them only in its prose).
    if not re.search(r'(?m)^\s+--snapshot-port', subprocess.run([SIM, '--help'], capture_output=True,
                                                               text=True).stdout):
        print('SKIP: the simulator is built without video, so it judges no image states')
        return
    cam = SimulatorWithVideo()
    try:
        _, dark = create(cam, topic_filter('tns1:VideoSource/ImageTooDark/ImagingService'))
        first = messages(pull(cam, dark, timeout='PT5S'))
        states = [(m.find('wsnt:Message/tt:Message', NS).get('PropertyOperation'),
                   m.find('wsnt:Message/tt:Message/tt:Source/tt:SimpleItem', NS).get('Value'),
                   m.find('wsnt:Message/tt:Message/tt:Data/tt:SimpleItem', NS).get('Value')) for m in first]
        check(('Initialized', '0', 'false') in states, 'the simulator\'s ImageTooDark of source 0 starts false', states)
        check(change_setting(cam, 0), 'Brightness 0 on source 0')
        deadline = time.monotonic() + 15
        changed = []
        while not changed and time.monotonic() < deadline:
            for m in messages(pull(cam, dark, timeout='PT5S')):
                message = m.find('wsnt:Message/tt:Message', NS)
                if (message.get('PropertyOperation') == 'Changed'
                        and message.find('tt:Data/tt:SimpleItem', NS).get('Value') == 'true'):
                    changed.append(message.find('tt:Source/tt:SimpleItem', NS).get('Value'))
        check(changed[:1] == ['0'], 'the dark picture raises ImageTooDark Changed true for source 0', changed)
    finally:
        cam.stop()


def notify_any_address():
    """With NotifyAnyAddress the address rule alone is lifted: another loopback address is
    taken, a host name or https:// still is not."""
    conf = os.path.join(os.environ.get('TMPDIR', '/tmp'), 'events-conf-%d' % os.getpid())
    with open(conf, 'w') as f:
        f.write('[events]\nNotifyAnyAddress=true\n')
    try:
        cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL, ['--config', conf])
        try:
            for what, uri, taken in [('another address', 'http://127.0.0.2:9/', True),
                                     ('a host name', 'http://localhost:9/', False),
                                     ('https://', 'https://127.0.0.2:9/', False)]:
                a, path = subscribe(cam, uri)
                check((path is not None) == taken, 'NotifyAnyAddress: %s is %s' % (what, 'taken' if taken else 'refused'),
                      a.text)
        finally:
            cam.stop()
    finally:
        os.unlink(conf)


def access(cam_users):
    cam, user, password = cam_users
    a = call(cam, '<tev:GetServiceCapabilities/>')
    check(a.ok(), 'GetServiceCapabilities needs no credentials (PRE_AUTH)', a.text)
    a, path = create(cam)
    check(path is None and a.status in (400, 401), 'CreatePullPointSubscription needs credentials (READ_MEDIA)', a.text)
    a, path = create(cam, header=username_token(user, password))
    check(path is not None, 'a User may subscribe (READ_MEDIA)', a.text)
    if path:
        a = pull(cam, path)
        check(a.status in (400, 401) and not a.ok(), 'PullMessages without credentials is refused', a.text)
        a = pull(cam, path, header=username_token(user, password))
        check(a.ok(), 'PullMessages with them is served', a.text)


def concurrency():
    cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL)
    try:
        waking_pull(cam)
        parking(cam)
        notify(cam)
    finally:
        status = cam.stop()
    check(status == 0, 'the daemon ends with status 0', cam.daemon.logs() if status else '')
    shutdown_while_parked()
    image_states()
    return report()


def report():
    if failures:
        print('%d failed: %s' % (len(failures), '; '.join(failures)))
        return 1
    return 0


def main():
    if sys.argv[5:] == ['concurrency']:
        return concurrency()
    cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL)
    try:
        service_lists(cam)
        properties(cam)
        faults(cam)
        filters_and_messages(cam)
        content_filters(cam)
        pull_limits(cam)
        media_events(cam)
        queue_bound(cam)
        bounds_and_expiry(cam)
        waking_pull(cam)
        parking(cam)
        notify(cam)
    finally:
        cam.stop()
    shutdown_while_parked()
    image_states()
    simulator_image_states()
    notify_any_address()
    abandoned_subscriptions_free_everything()
    users = os.path.join(os.environ.get('TMPDIR', '/tmp'), 'events-users-%d' % os.getpid())
    fd = os.open(users, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, 'w') as f:
        f.write('User viewer viewer-pass-1\n')
    try:
        cam = Camera(BUS_CONFIG, SIM, DAEMON, MODEL, ['--users-file', users])
        try:
            access((cam, 'viewer', 'viewer-pass-1'))
        finally:
            cam.stop()
    finally:
        os.unlink(users)
    return report()


if __name__ == '__main__':
    sys.exit(main())
