# SPDX-License-Identifier: LGPL-2.1-or-later
# The Event Handling Device Test Specification's cases (event properties, the basic
# notification and real-time pull-point interfaces, namespaces, capabilities), and the Imaging
# Device Test Specification's event cases.
import base64
import datetime
import hashlib
import http.client
import os
import re
import time
import urllib.parse
import uuid

import features
import onvif
from consumer import Consumer
from onvif import NS, CaseFailed, NotApplicable, el, path, q, text
from registry import case

EVENT_SPEC = 'Event Handling Device Test Specification'
EVENTS_NS = 'http://www.onvif.org/ver10/events/wsdl'

CONCRETE = 'http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete'
CONCRETE_SET = 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet'
ITEM_FILTER = 'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter'

# Annex A.3: the WS-Addressing Action of each request (the response's with "Request" for
# "Response") and of each response, as the WSDLs' wsaw:Action give it. For
# GetServiceCapabilitiesResponse the Annex gives the operation's name without "Response":
# either is taken.
ACTIONS = {
    'GetServiceCapabilities': EVENTS_NS + '/EventPortType/GetServiceCapabilitiesResponse',
    'GetEventProperties': EVENTS_NS + '/EventPortType/GetEventPropertiesResponse',
    'CreatePullPointSubscription': EVENTS_NS + '/EventPortType/CreatePullPointSubscriptionResponse',
    'PullMessages': EVENTS_NS + '/PullPointSubscription/PullMessagesResponse',
    'SetSynchronizationPoint': EVENTS_NS + '/PullPointSubscription/SetSynchronizationPointResponse',
    'Renew': 'http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse',
    'Unsubscribe': 'http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse',
    'Subscribe': 'http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse',
}
NOTIFY_ACTION = 'http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify'
IMAGING_SPEC = 'Imaging Device Test Specification'
TOPICS_NS = 'http://www.onvif.org/ver10/topics'

FAULT_ACTION = 'http://www.w3.org/2005/08/addressing/soap/fault'
BASE_FAULTS = 'http://docs.oasis-open.org/wsrf/bf-2'

# The capabilities that EVENT-5-1-2 compares.
COMPARED = ['WSSubscriptionPolicySupport', 'WSPullPointSupport', 'WSPausableSubscriptionManagerInterfaceSupport',
            'MaxNotificationProducers', 'MaxPullPoints', 'PersistentNotificationStorage', 'EventBrokerProtocols',
            'MaxEventBrokers']
# An operator's "Operation Delay" for the waits of EVENT-3-1-25.
OPERATION_DELAY_S = 10


def require_events(dut):
    dut.require(EVENTS_NS, 'Event')


def call(dut, service, request, schema_valid=True):
    """The valid response to @request, sent with WS-Addressing's Action, MessageID and To as
    ONVIF's client sends them; the answer's header must carry Annex A.3's wsa:Action."""
    operation = request.tag.split('}')[1]
    headers = [el('wsa:Action', text=re.sub(r'Response$', 'Request', ACTIONS[operation])),
               el('wsa:MessageID', text='urn:uuid:%s' % uuid.uuid4()),
               el('wsa:To', text=dut.client.addresses.get(service, ''))]
    body = dut.client.response(service, request, headers=headers, schema_valid=schema_valid)
    action = text(dut.client.last.root, 'env:Header/wsa:Action')
    if action not in (ACTIONS[operation], re.sub(r'Response$', '', ACTIONS[operation])
                      if operation == 'GetServiceCapabilities' else None):
        raise CaseFailed('the DUT did not send a valid WS-Addressing Action URI in the SOAP header of %sResponse: '
                         '%s (expected %s)' % (operation, action, ACTIONS[operation]))
    return body


def expect_fault(dut, service, request, names, what):
    """@request must earn a valid SOAP 1.2 fault that names one of @names (WS-BaseNotification's
    fault elements, 'wsnt:InvalidFilterFault', ...) as a subcode or in its Detail, with Annex
    A.3's fault Action, a description, and the UTC Timestamp of its WS-BaseFaults detail when
    it gives one. @names empty: any SOAP 1.2 fault."""
    operation = request.tag.split('}')[1]
    headers = [el('wsa:Action', text=re.sub(r'Response$', 'Request', ACTIONS[operation])),
               el('wsa:MessageID', text='urn:uuid:%s' % uuid.uuid4()),
               el('wsa:To', text=dut.client.addresses.get(service, ''))]
    answer = dut.client.call(service, request, headers=headers)
    if answer.error:
        raise CaseFailed('%s: %s' % (operation, answer.error))
    if answer.fault is None:
        raise CaseFailed('the DUT did not send a SOAP 1.2 fault for %s: it sent %s' % (
            what, answer.body.tag.split('}')[1]))
    f = answer.fault
    if f.problems:
        raise CaseFailed('the DUT sent an invalid SOAP 1.2 fault for %s: %s' % (what, '; '.join(f.problems)))
    detail = path(answer.body, 'env:Detail')
    named = set(f.codes) | {c.tag for c in (detail if detail is not None else [])}
    if names and not named & {q(n) for n in names}:
        raise CaseFailed('the DUT did not send %s for %s: fault %s' % (' or '.join(names), what, f.short()))
    if not any(r.strip() for r in f.reasons):
        raise CaseFailed('the fault for %s has no description' % what)
    for element in (detail if detail is not None else []):
        stamp = element.find('{%s}Timestamp' % BASE_FAULTS)
        if stamp is not None:
            when = parse_time(stamp.text, 'the fault\'s Timestamp')
            if when.utcoffset() is None or when.utcoffset().total_seconds() != 0:
                raise CaseFailed('the fault\'s Timestamp is not UTC: %s' % stamp.text)
    action = text(answer.root, 'env:Header/wsa:Action')
    if action != FAULT_ACTION:
        raise CaseFailed('the DUT did not send a valid WS-Addressing Action URI in the SOAP header of the fault '
                         'for %s: %s (expected %s)' % (what, action, FAULT_ACTION))
    return f


def parse_time(value, what):
    if not value:
        raise CaseFailed('%s is missing' % what)
    try:
        return datetime.datetime.fromisoformat(value.strip().replace('Z', '+00:00'))
    except ValueError:
        raise CaseFailed('%s is not an xs:dateTime: %s' % (what, value))


def times(body, operation):
    return (parse_time(text(body, 'wsnt:CurrentTime') or text(body, 'tev:CurrentTime'), operation + ' CurrentTime'),
            parse_time(text(body, 'wsnt:TerminationTime') or text(body, 'tev:TerminationTime'),
                       operation + ' TerminationTime'))


class Subscription:
    """A pull point that the case made, and the client's entry for its manager's address."""

    def __init__(self, dut, body):
        self.dut = dut
        self.address = text(body, 'tev:SubscriptionReference/wsa:Address')
        if not self.address or not re.match(r'https?://', self.address):
            raise CaseFailed('the DUT did not return a valid SubscriptionReference: %s' % self.address)
        self.current, self.termination = times(body, 'CreatePullPointSubscriptionResponse')
        dut.client.addresses['subscription'] = self.address
        self.unsubscribed = False

    def pull(self, timeout, limit):
        return call(self.dut, 'subscription', el('tev:PullMessages', el('tev:Timeout', text=timeout),
                                                 el('tev:MessageLimit', text=str(limit))))

    def unsubscribe(self):
        if not self.unsubscribed:
            self.unsubscribed = True
            self.dut.client.addresses['subscription'] = self.address
            call(self.dut, 'subscription', el('wsnt:Unsubscribe'))


def create(dut, topic=None, termination=None, namespaces=None):
    require_events(dut)
    request = el('tev:CreatePullPointSubscription')
    if topic is not None:
        expression = el('wsnt:TopicExpression', text=topic, Dialect=CONCRETE_SET)
        request.append(el('tev:Filter', expression))
    if termination is not None:
        request.append(el('tev:InitialTerminationTime', text=termination))
    # The request is checked as built; the topic's prefixes are then declared on the
    # expression that names them (ElementTree declares only the prefixes of names).
    problem = dut.client.schemas.errors(request)
    if problem:
        raise RuntimeError('the runner built an invalid %s: %s' % (request.tag, problem))
    if topic is not None:
        for prefix, uri in (namespaces or {}).items():
            expression.set('xmlns:' + prefix, uri)
    body = call(dut, 'tev', request, schema_valid=False)
    return Subscription(dut, body)


class cleanup:
    """Unsubscribes the case's pull point at the end, unless the case did."""

    def __init__(self, subscription):
        self.subscription = subscription

    def __enter__(self):
        return self.subscription

    def __exit__(self, kind, value, trace):
        try:
            self.subscription.unsubscribe()
        except CaseFailed:
            if kind is None:
                raise
        return False


def event_properties(dut):
    require_events(dut)
    return call(dut, 'tev', el('tev:GetEventProperties'))


def property_topics(topic_set, prefix_of):
    """The topics of @topic_set (wstop:TopicSet) whose MessageDescription says IsProperty, as
    'tns1:VideoSource/ImageTooDark/ImagingService' with @prefix_of's prefixes."""
    found = []

    def walk(element, names):
        for child in element:
            if child.tag == q('tt:MessageDescription'):
                continue
            uri, _, local = child.tag[1:].rpartition('}') if child.tag.startswith('{') else ('', '', child.tag)
            here = names + [(uri, local)]
            if child.get('{http://docs.oasis-open.org/wsn/t-1}topic') == 'true':
                description = child.find('tt:MessageDescription', NS)
                if description is not None and description.get('IsProperty') == 'true':
                    found.append(here)
            walk(child, here)

    walk(topic_set, [])
    return ['/'.join('%s:%s' % (prefix_of(uri), local) if i == 0 else local for i, (uri, local) in enumerate(t))
            for t in found]


@case('EVENT-1-1-2', 'GET EVENT PROPERTIES', EVENT_SPEC)
def get_event_properties(dut, warnings):
    body = event_properties(dut)
    dialects = [(e.text or '').strip() for e in body.findall('wsnt:TopicExpressionDialect', NS)]
    for mandatory in (CONCRETE, CONCRETE_SET):
        if mandatory not in dialects:
            raise CaseFailed('the DUT does not support the mandatory TopicExpressionDialect %s' % mandatory)
    filters = [(e.text or '').strip() for e in body.findall('tev:MessageContentFilterDialect', NS)]
    if ITEM_FILTER not in filters:
        raise CaseFailed('the DUT does not support the mandatory MessageContentFilterDialect %s' % ITEM_FILTER)
    locations = [(e.text or '').strip() for e in body.findall('tev:TopicNamespaceLocation', NS)]
    if not locations or not all(re.match(r'[A-Za-z][A-Za-z0-9+.-]*:\S+$', u) for u in locations):
        raise CaseFailed('the DUT does not give a valid topic namespace: %s' % locations)
    topic_set = path(body, 'wstop:TopicSet')
    if topic_set is None or len(topic_set) == 0:
        raise CaseFailed('the DUT does not support at least one TopicSet')
    # Well formed: every leaf of the tree is a topic, and every topic's description is a
    # tt:MessageDescription (the schema checked its content).
    for element in topic_set.iter():
        if element is topic_set or element.tag.startswith('{%s}' % NS['tt']):
            continue
        children = [c for c in element if c.tag != q('tt:MessageDescription')]
        is_topic = element.get('{http://docs.oasis-open.org/wsn/t-1}topic') == 'true'
        if not children and not is_topic:
            raise CaseFailed('the TopicSet is invalid: %s is a leaf that is not a topic' % element.tag)
        if is_topic and element.find('tt:MessageDescription', NS) is None:
            warnings.append('the topic %s has no MessageDescription' % element.tag)


@case('EVENT-3-1-9', 'REALTIME PULLPOINT SUBSCRIPTION - CREATE PULL POINT SUBSCRIPTION', EVENT_SPEC)
def create_pull_point(dut, warnings):
    with cleanup(create(dut, termination='PT10S')) as s:
        if s.termination < s.current + datetime.timedelta(seconds=10):
            raise CaseFailed('TerminationTime %s is before CurrentTime %s + InitialTerminationTime PT10S' % (
                s.termination, s.current))


@case('EVENT-3-1-12', 'REALTIME PULLPOINT SUBSCRIPTION - RENEW', EVENT_SPEC)
def renew(dut, warnings):
    with cleanup(create(dut, termination='PT10S')) as s:
        if s.termination < s.current + datetime.timedelta(seconds=10):
            raise CaseFailed('TerminationTime %s is before CurrentTime %s + 10 s' % (s.termination, s.current))
        dut.client.addresses['subscription'] = s.address
        body = call(dut, 'subscription', el('wsnt:Renew', el('wsnt:TerminationTime', text='PT10S')))
        current, termination = times(body, 'RenewResponse')
        if termination < current + datetime.timedelta(seconds=10):
            raise CaseFailed('RenewResponse: TerminationTime %s is before CurrentTime %s + 10 s' % (termination, current))


def is_property(message):
    inner = path(message, 'wsnt:Message/tt:Message')
    return inner is not None and inner.get('PropertyOperation') in ('Initialized', 'Changed', 'Deleted')


@case('EVENT-3-1-15', 'REALTIME PULLPOINT SUBSCRIPTION - PULLMESSAGES', EVENT_SPEC)
def pull_messages(dut, warnings):
    features.require_property_events(dut)
    with cleanup(create(dut, termination='PT60S')) as s:
        if s.termination <= s.current:
            raise CaseFailed('TerminationTime %s is not after CurrentTime %s' % (s.termination, s.current))
        # The pull point's initial state comes first; the case's own event is the one that
        # SetSynchronizationPoint brings, so drain what is queued, then synchronize.
        deadline = time.monotonic() + 20
        while s.pull('PT0S', 100).find('wsnt:NotificationMessage', NS) is not None:
            if time.monotonic() > deadline:
                raise CaseFailed('the pull point never ran empty')
        call(dut, 'subscription', el('tev:SetSynchronizationPoint'))
        while True:
            body = s.pull('PT20S', 2)
            current, termination = times(body, 'PullMessagesResponse')
            if termination <= current:
                raise CaseFailed('PullMessagesResponse: TerminationTime %s is not after CurrentTime %s' % (
                    termination, current))
            messages = body.findall('wsnt:NotificationMessage', NS)
            if len(messages) > 2:
                raise CaseFailed('PullMessagesResponse holds %d NotificationMessages with MessageLimit 2'
                                 % len(messages))
            if any(is_property(m) for m in messages):
                return
            if not messages or time.monotonic() > deadline:
                raise CaseFailed('PullMessagesResponse holds no NotificationMessage of a property after '
                                 'SetSynchronizationPoint')


def topic_prefixes(body):
    """A prefix function for the property topics: ONVIF's topic namespace is tns1."""
    own = {}

    def prefix_of(uri):
        if uri == 'http://www.onvif.org/ver10/topics':
            return 'tns1'
        return own.setdefault(uri, 'ns%d' % (len(own) + 1))
    return prefix_of, own


def same_item(a, b, kind):
    def items(m):
        return sorted((i.get('Name'), i.get('Value')) for i in m.findall('wsnt:Message/tt:Message/tt:%s/tt:SimpleItem' % kind, NS))
    return items(a) == items(b)


@case('EVENT-3-1-25', 'REALTIME PULLPOINT SUBSCRIPTION - SET SYNCHRONIZATION POINT', EVENT_SPEC)
def set_synchronization_point(dut, warnings):
    features.require_property_events(dut)
    body = event_properties(dut)
    topic_set = path(body, 'wstop:TopicSet')
    prefix_of, own = topic_prefixes(body)
    topics = property_topics(topic_set, prefix_of) if topic_set is not None else []
    if not topics:
        return  # PASS: the case's step 3 skips the rest when no topic is a property.
    # "The Event topic provided on Management Tab": the image state that the imaging service
    # names, or else the first property topic.
    wanted = 'tns1:VideoSource/ImageTooDark/ImagingService'
    topic = wanted if wanted in topics else topics[0]
    namespaces = {'tns1': 'http://www.onvif.org/ver10/topics'}
    namespaces.update({p: u for u, p in own.items()})
    scopes = {}
    with cleanup(create(dut, topic=topic, namespaces=namespaces)) as s:
        def wait_initialized(what):
            deadline = time.monotonic() + OPERATION_DELAY_S
            while time.monotonic() < deadline:
                wait = min((s.termination - s.current).total_seconds() / 2, 1)
                time.sleep(max(wait, 0))
                answer = s.pull('PT60S', 1)
                scopes.update(dut.client.last.scopes)
                s.current, s.termination = times(answer, 'PullMessagesResponse')
                for m in answer.findall('wsnt:NotificationMessage', NS):
                    inner = path(m, 'wsnt:Message/tt:Message')
                    if inner is not None and inner.get('PropertyOperation') == 'Initialized':
                        return m
            raise CaseFailed('no NotificationMessage with PropertyOperation Initialized came %s' % what)

        def topic_of(m):
            t = path(m, 'wsnt:Topic')
            value = (t.text or '').strip() if t is not None else ''
            prefix, _, local = value.partition(':')
            uri = scopes.get(t, {}).get(prefix) if t is not None else None
            mine = namespaces.get(topic.split(':')[0])
            return local == topic.split(':', 1)[1] and uri == mine

        first = wait_initialized('after the subscription')
        if not topic_of(first):
            raise CaseFailed('the Initialized notification\'s Topic is not %s: %s' % (topic, text(first, 'wsnt:Topic')))
        call(dut, 'subscription', el('tev:SetSynchronizationPoint'))
        deadline = time.monotonic() + OPERATION_DELAY_S
        while True:
            again = wait_initialized('after SetSynchronizationPoint')
            if topic_of(again) and same_item(again, first, 'Source') and same_item(again, first, 'Key'):
                break
            if time.monotonic() > deadline:
                raise CaseFailed('no repeated Initialized notification of %s with the same Source came after '
                                 'SetSynchronizationPoint' % topic)


# The invalid filters of the pull-point cases EVENT-3-1-17 and -3-1-22 and of the Basic
# Notification cases EVENT-2-1-19 and -2-1-23, and the faults each may earn.
CONTENT_FILTER_FAULTS = ['wsnt:InvalidFilterFault', 'wsnt:InvalidMessageContentExpressionFault']
TOPIC_FILTER_FAULTS = ['wsnt:InvalidFilterFault', 'wsnt:TopicNotSupportedFault', 'wsnt:InvalidTopicExpressionFault']
INVALID_FILTERS = {
    'EVENT-3-1-17': ('wsnt:MessageContent', ITEM_FILTER, 'boolean((//tt:SimpleItem[@Name="xyz" and @Value="xyz"])',
                     CONTENT_FILTER_FAULTS),
    'EVENT-3-1-22': ('wsnt:TopicExpression', CONCRETE_SET, 'xyz', TOPIC_FILTER_FAULTS),
    'EVENT-2-1-19': ('wsnt:MessageContent', ITEM_FILTER, 'boolean((//tt:SimpleItem[@Name="xyz" and @Value="xyz"])',
                     CONTENT_FILTER_FAULTS),
    'EVENT-2-1-23': ('wsnt:TopicExpression', CONCRETE_SET, 'boolean(//tt:SimpleItem[@Name="xyz" and @Value="xyz"])',
                     TOPIC_FILTER_FAULTS),
}


def invalid_filter(case_id):
    """The case's invalid filter in a CreatePullPointSubscription, or for a Basic Notification
    case (EVENT-2-...) in a Subscribe of the runner's consumer."""
    def run(dut, warnings):
        require_events(dut)
        element, dialect, expression, names = INVALID_FILTERS[case_id]
        bad = el(element, text=expression, Dialect=dialect)
        if not case_id.startswith('EVENT-2-'):
            request = el('tev:CreatePullPointSubscription', el('tev:Filter', bad))
            expect_fault(dut, 'tev', request, names, 'a CreatePullPointSubscription with an invalid filter')
            return
        with Consumer(urllib.parse.urlsplit(dut.client.device_url).hostname) as consumer:
            request = el('wsnt:Subscribe', el('wsnt:ConsumerReference', el('wsa:Address', text=consumer.address())),
                         el('wsnt:Filter', bad))
            expect_fault(dut, 'tev', request, names, 'a Subscribe with an invalid filter')
    return run


case('EVENT-3-1-17', 'REALTIME PULLPOINT SUBSCRIPTION - INVALID MESSAGE CONTENT FILTER', EVENT_SPEC)(
    invalid_filter('EVENT-3-1-17'))
case('EVENT-3-1-22', 'REALTIME PULLPOINT SUBSCRIPTION - INVALID TOPIC EXPRESSION', EVENT_SPEC)(
    invalid_filter('EVENT-3-1-22'))


@case('EVENT-3-1-19', 'REALTIME PULLPOINT SUBSCRIPTION - UNSUBSCRIBE (NEGATIVE TEST)', EVENT_SPEC)
def unsubscribe_twice(dut, warnings):
    s = create(dut, termination='PT10S')
    if s.termination < s.current + datetime.timedelta(seconds=10):
        raise CaseFailed('TerminationTime %s is before CurrentTime %s + 10 s' % (s.termination, s.current))
    s.unsubscribe()
    dut.client.addresses['subscription'] = s.address
    expect_fault(dut, 'subscription', el('wsnt:Unsubscribe'), [], 'an Unsubscribe of a deleted subscription')


@case('EVENT-3-1-20', 'REALTIME PULLPOINT SUBSCRIPTION - TIMEOUT', EVENT_SPEC)
def subscription_timeout(dut, warnings):
    s = create(dut, termination='PT20S')
    if s.termination < s.current + datetime.timedelta(seconds=10):
        raise CaseFailed('TerminationTime %s is before CurrentTime %s + 10 s' % (s.termination, s.current))
    # "Wait for 20 s", from the time the DUT gave; a little more for the clocks' rounding.
    time.sleep(max((s.termination - s.current).total_seconds(), 20) + 1)
    dut.client.addresses['subscription'] = s.address
    expect_fault(dut, 'subscription', el('wsnt:Unsubscribe'), [], 'an Unsubscribe of a timed-out subscription')


@case('EVENT-3-1-32', 'REALTIME PULLPOINT SUBSCRIPTION – PULLMESSAGES TIMEOUT', EVENT_SPEC)
def pull_messages_timeout(dut, warnings):
    features.require_property_events(dut)
    with cleanup(create(dut)) as s:
        current, termination = times(s.pull('PT60S', 1), 'PullMessagesResponse')
        if termination <= current:
            raise CaseFailed('PullMessagesResponse: TerminationTime %s is not after CurrentTime %s' % (
                termination, current))


def first_notification(s):
    """EVENT-3-1-37's step 10: PullMessages (PT60S, one message) until one comes, within the
    operation delay."""
    deadline = time.monotonic() + OPERATION_DELAY_S
    while time.monotonic() < deadline:
        time.sleep(max(min((s.termination - s.current).total_seconds() / 2, 1), 0))
        body = s.pull('PT60S', 1)
        s.current, s.termination = times(body, 'PullMessagesResponse')
        if body.find('wsnt:NotificationMessage', NS) is not None:
            return
    raise CaseFailed('the pull point %s gave no NotificationMessage within %d s' % (s.address, OPERATION_DELAY_S))


@case('EVENT-3-1-37', 'REALTIME PULLPOINT SUBSCRIPTION – MAXIMUM SUPPORTED NUMBER OF NOTIFICATION PULL POINTS',
      EVENT_SPEC)
def maximum_pull_points(dut, warnings):
    features.require_property_events(dut)
    caps = service_capabilities(dut)
    if caps.get('MaxPullPoints') is None:
        raise CaseFailed('the event service capabilities give no MaxPullPoints')
    most = int(caps.get('MaxPullPoints'))
    if most < 2:
        return
    made = []
    try:
        for n in range(most):
            s = create(dut)
            if made and s.address == made[-1].address:
                raise CaseFailed('pull point %d has the address of the one before it: %s' % (n + 1, s.address))
            made.append(s)
            first_notification(s)
    finally:
        problems = []
        for s in made:
            try:
                s.unsubscribe()
            except CaseFailed as e:
                problems.append(str(e))
        if problems and len(made) == most:
            raise CaseFailed(problems[0])


@case('EVENT-3-1-36', 'REALTIME PULLPOINT SUBSCRIPTION - UNSUBSCRIBE', EVENT_SPEC)
def unsubscribe(dut, warnings):
    s = create(dut)
    time.sleep(1)
    s.unsubscribe()


def service_capabilities(dut):
    require_events(dut)
    body = call(dut, 'tev', el('tev:GetServiceCapabilities'))
    caps = path(body, 'tev:Capabilities')
    if caps is None:
        raise CaseFailed('GetServiceCapabilitiesResponse has no Capabilities')
    return caps


@case('EVENT-5-1-1', 'EVENT SERVICE CAPABILITIES', EVENT_SPEC)
def event_capabilities(dut, warnings):
    caps = service_capabilities(dut)
    protocols = (caps.get('EventBrokerProtocols') or '').split()
    brokers = caps.get('MaxEventBrokers')
    for p in protocols:
        if not re.fullmatch(r'[A-Za-z][A-Za-z0-9+.-]*', p):
            raise CaseFailed('EventBrokerProtocols holds %r, not a URI scheme name' % p)
    if brokers is not None and int(brokers) > 0 and not protocols:
        raise CaseFailed('MaxEventBrokers is %s with no EventBrokerProtocols' % brokers)
    if protocols and (brokers is None or int(brokers) < 1):
        raise CaseFailed('EventBrokerProtocols is given with MaxEventBrokers %s' % brokers)


@case('EVENT-5-1-2', 'GET SERVICES AND EVENT SERVICE CAPABILITIES CONSISTENCY', EVENT_SPEC)
def services_consistency(dut, warnings):
    require_events(dut)
    services = dut.get_services(True)
    listed = path(services.get(EVENTS_NS), 'tds:Capabilities/tev:Capabilities')
    if listed is None:
        raise CaseFailed('GetServices (IncludeCapability true) gives no tev:Capabilities for the event service')
    caps = service_capabilities(dut)
    for name in COMPARED:
        if listed.get(name) != caps.get(name):
            raise CaseFailed('%s is %s in GetServicesResponse and %s in GetServiceCapabilitiesResponse' % (
                name, listed.get(name), caps.get(name)))


# ---- what the cases share: topics, the pull loop, the notification consumer ----------

def require_pull_point(dut):
    """The Pull-Point Notification feature, as ONVIF's feature discovery tells it: MaxPullPoints
    above 0 (or left out by a device of the Streaming profile)."""
    caps = service_capabilities(dut)
    most = caps.get('MaxPullPoints')
    if most is not None and int(most) > 0:
        return
    if most is None:
        scopes = dut.client.response('tds', el('tds:GetScopes'))
        if any((text(s, 'tt:ScopeItem') or '').rstrip('/') == 'onvif://www.onvif.org/Profile/Streaming'
               for s in scopes.findall('tds:Scopes', NS)):
            return
    raise NotApplicable('Pull-Point Notification: the event service capabilities give MaxPullPoints %s' % most)


def require_content_filter(dut, body):
    """The Message Content Filter feature: GetEventProperties lists a dialect that is not empty."""
    if not any((e.text or '').strip() for e in body.findall('tev:MessageContentFilterDialect', NS)):
        raise NotApplicable('Message Content Filter: GetEventProperties lists no MessageContentFilterDialect')


class Topics:
    """GetEventProperties' answer, its property topics as the cases name them
    ('tns1:VideoSource/ImageTooDark/ImagingService') and the prefixes they use."""

    def __init__(self, dut):
        self.body = event_properties(dut)
        self.scopes = dut.client.last.scopes
        self.topic_set = path(self.body, 'wstop:TopicSet')
        prefix_of, own = topic_prefixes(self.body)
        self.properties = property_topics(self.topic_set, prefix_of) if self.topic_set is not None else []
        self.namespaces = {'tns1': TOPICS_NS}
        self.namespaces.update({p: u for u, p in own.items()})

    def chosen(self, count=1):
        """The "Event topics provided on Management Tab": the image state that the imaging
        service names first, then the other property topics in the set's order."""
        wanted = 'tns1:VideoSource/ImageTooDark/ImagingService'
        ordered = ([wanted] if wanted in self.properties else []) + [t for t in self.properties if t != wanted]
        return ordered[:count]

    def key(self, topic):
        """'tns1:A/B' as (namespace, 'A/B')."""
        prefix, _, rest = topic.partition(':')
        return self.namespaces.get(prefix), rest

    def element(self, topic):
        """The TopicSet's element of @topic, or None."""
        uri, rest = self.key(topic)
        e = self.topic_set
        for step in rest.split('/'):
            if e is None:
                break
            # Below its root a topic's elements are of its namespace or of none.
            found = e.find('{%s}%s' % (uri, step))
            e = found if found is not None or e is self.topic_set else e.find(step)
        return e


def topic_key(message, scopes):
    """A NotificationMessage's Topic as (namespace, 'A/B/C'): its first step's prefix resolved
    where the message declares it, the prefixes of later steps dropped."""
    t = path(message, 'wsnt:Topic')
    value = (t.text or '').strip() if t is not None else ''
    prefix, _, rest = value.partition(':')
    uri = scopes.get(t, {}).get(prefix) if t is not None else None
    return uri, '/'.join(step.rpartition(':')[2] for step in rest.split('/'))


def root_of(key):
    return key[0], key[1].split('/')[0]


def operation_of(message):
    inner = path(message, 'wsnt:Message/tt:Message')
    return inner.get('PropertyOperation') if inner is not None else None


def subscribe_filter(element_name, topic=None, content=None):
    f = el(element_name)
    if topic is not None:
        f.append(el('wsnt:TopicExpression', text=topic, Dialect=CONCRETE_SET))
    if content is not None:
        f.append(el('wsnt:MessageContent', text=content, Dialect=ITEM_FILTER))
    return f


def send_checked(dut, service, request, namespaces):
    """@request checked against the schemas as built, then the prefixes of its filter's
    expressions declared on the expressions (ElementTree declares only those of names)."""
    problem = dut.client.schemas.errors(request)
    if problem:
        raise RuntimeError('the runner built an invalid %s: %s' % (request.tag, problem))
    for e in request.iter():
        if e.tag in (q('wsnt:TopicExpression'), q('wsnt:MessageContent')):
            for prefix, uri in namespaces.items():
                e.set('xmlns:' + prefix, uri)
    return call(dut, service, request, schema_valid=False)


def create_filtered(dut, topics, topic=None, content=None, termination=None):
    require_events(dut)
    request = el('tev:CreatePullPointSubscription')
    if topic is not None or content is not None:
        request.append(subscribe_filter('tev:Filter', topic, content))
    if termination is not None:
        request.append(el('tev:InitialTerminationTime', text=termination))
    namespaces = dict(topics.namespaces, tt=NS['tt']) if topics else {}
    return Subscription(dut, send_checked(dut, 'tev', request, namespaces))


def pull_until(dut, s, done, what):
    """The cases' pull loop: until the operation delay has passed, wait min((tt-ct)/2, 1 s),
    PullMessages (PT60S, one message), and hand each answer's messages, well formed, with
    their prefixes ([(message, prefixes)]) to @done, which returns true when the case has what
    it waits for."""
    deadline = time.monotonic() + OPERATION_DELAY_S
    while time.monotonic() < deadline:
        time.sleep(max(min((s.termination - s.current).total_seconds() / 2, 1), 0))
        body = s.pull('PT60S', 1)
        scopes = dut.client.last.scopes
        s.current, s.termination = times(body, 'PullMessagesResponse')
        got = [(m, scopes) for m in body.findall('wsnt:NotificationMessage', NS)]
        for m, _ in got:
            check_message(m, scopes, 'PullMessagesResponse')
        if done(got):
            return
    raise CaseFailed('within %d s, %s' % (OPERATION_DELAY_S, what))


class BasicSubscription:
    """A subscription that Subscribe made, and what its consumer received."""

    def __init__(self, dut, consumer, body, consumer_address):
        self.dut = dut
        self.consumer = consumer
        self.consumer_path = urllib.parse.urlsplit(consumer_address).path
        self.address = text(body, 'wsnt:SubscriptionReference/wsa:Address')
        if not self.address or not re.match(r'https?://', self.address):
            raise CaseFailed('the DUT did not return a valid SubscriptionReference: %s' % self.address)
        self.current, self.termination = times(body, 'SubscribeResponse')
        self.seen = 0
        self.unsubscribed = False

    def manager(self, request, fault_names=None, what=None):
        """@request to the subscription manager; with @fault_names it must earn a fault."""
        self.dut.client.addresses['subscription'] = self.address
        if fault_names is not None:
            return expect_fault(self.dut, 'subscription', request, fault_names, what)
        return call(self.dut, 'subscription', request)

    def unsubscribe(self):
        if not self.unsubscribed:
            self.unsubscribed = True
            self.manager(el('wsnt:Unsubscribe'))

    def notifications(self, timeout):
        """The NotificationMessages (each with its prefixes) of the Notify messages that came
        within @timeout s since the last call, every Notify checked; [] if none came."""
        found = []
        for post in self.consumer.wait(self.seen, timeout):
            self.seen += 1
            # The case's other subscriptions on the consumer have addresses of their own.
            if post.path in self.consumer.paths and post.path != self.consumer_path:
                continue
            found += check_notify(self.dut, post, self.consumer_path)
        return found

    def until(self, done, what):
        """The basic interface's loop: Notify messages until @done(messages) says the case has
        what it waits for, within the operation delay."""
        deadline = time.monotonic() + OPERATION_DELAY_S
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise CaseFailed('within %d s, %s' % (OPERATION_DELAY_S, what))
            got = self.notifications(left)
            if got and done(got):
                return


def check_notify(dut, post, consumer_path):
    """A Notify as ONVIF's cases verify it: sent to the consumer's address, a SOAP 1.2 envelope
    whose body is a valid wsnt:Notify, Annex A.3's Action, a MessageID (a URI) when it has a
    ReplyTo, and in each NotificationMessage a Topic and a tt:Message with a UTC UtcTime.
    Returns [(message, prefixes in scope)]."""
    if post.path != consumer_path:
        raise CaseFailed('the DUT used a wrong HTTP address for Notify: %s (the consumer is at %s)' % (
            post.path, consumer_path))
    dut.client.log.append(('Notify (received)', post.data, 202, b''))
    answer = onvif.Answer(200, post.data, 'Notify')
    if answer.error:
        raise CaseFailed('the DUT sent an invalid Notify: %s' % answer.error)
    if answer.body.tag != q('wsnt:Notify'):
        raise CaseFailed('the DUT sent %s to the consumer instead of a Notify' % answer.body.tag)
    problem = dut.client.schemas.errors(answer.body)
    if problem:
        raise CaseFailed('the DUT sent an invalid Notify message: %s' % problem)
    action = text(answer.root, 'env:Header/wsa:Action')
    if action != NOTIFY_ACTION:
        raise CaseFailed('the DUT did not send a valid WS-Addressing Action URI in the SOAP header of Notify: %s '
                         '(expected %s)' % (action, NOTIFY_ACTION))
    message_id = text(answer.root, 'env:Header/wsa:MessageID')
    if path(answer.root, 'env:Header/wsa:ReplyTo') is not None and not message_id:
        raise CaseFailed('the DUT did not send a WS-Addressing MessageID with the ReplyTo of its Notify')
    if message_id is not None and not re.match(r'[A-Za-z][A-Za-z0-9+.-]*:\S+$', message_id):
        raise CaseFailed('the DUT sent an invalid WS-Addressing MessageID in Notify: %r' % message_id)
    messages = answer.body.findall('wsnt:NotificationMessage', NS)
    if not messages:
        raise CaseFailed('the DUT sent a Notify without a NotificationMessage')
    for m in messages:
        check_message(m, answer.scopes, 'Notify')
    return [(m, answer.scopes) for m in messages]


def check_message(m, scopes, where):
    """A NotificationMessage is well formed: a Topic of a known dialect whose prefix is
    declared, and a tt:Message with a UTC UtcTime."""
    t = path(m, 'wsnt:Topic')
    if t is None or not (t.text or '').strip():
        raise CaseFailed('a NotificationMessage of %s has no Topic' % where)
    if t.get('Dialect') not in (CONCRETE, CONCRETE_SET, 'http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple'):
        raise CaseFailed('a NotificationMessage of %s names the topic dialect %s' % (where, t.get('Dialect')))
    if topic_key(m, scopes)[0] is None:
        raise CaseFailed('the Topic %s of %s has an undeclared prefix' % (t.text.strip(), where))
    inner = path(m, 'wsnt:Message/tt:Message')
    if inner is None:
        raise CaseFailed('a NotificationMessage of %s holds no tt:Message' % where)
    when = parse_time(inner.get('UtcTime'), 'the UtcTime of a message of %s' % where)
    if when.utcoffset() is None or when.utcoffset().total_seconds() != 0:
        raise CaseFailed('the UtcTime of a message of %s is not UTC: %s' % (where, inner.get('UtcTime')))


def subscribe(dut, consumer, topics=None, topic=None, content=None, termination='PT60S', least=None):
    """Subscribe with a consumer address of @consumer's, a filter of @topic and @content, and
    InitialTerminationTime @termination; its TerminationTime must be at least @least s after
    its CurrentTime (the InitialTerminationTime's seconds by default)."""
    require_events(dut)
    address = consumer.address()
    request = el('wsnt:Subscribe', el('wsnt:ConsumerReference', el('wsa:Address', text=address)))
    if topic is not None or content is not None:
        request.append(subscribe_filter('wsnt:Filter', topic, content))
    if termination is not None:
        request.append(el('wsnt:InitialTerminationTime', text=termination))
    namespaces = dict(topics.namespaces, tt=NS['tt']) if topics else {}
    s = BasicSubscription(dut, consumer, send_checked(dut, 'tev', request, namespaces), address)
    if least is None and termination and re.fullmatch(r'PT\d+S', termination):
        least = int(termination[2:-1])
    if least is not None and s.termination < s.current + datetime.timedelta(seconds=least):
        raise CaseFailed('SubscribeResponse: TerminationTime %s is before CurrentTime %s + %d s' % (
            s.termination, s.current, least))
    return s


class basic:
    """A consumer for the case, and every subscription made on it unsubscribed at the end
    (unless the case did)."""

    def __init__(self, dut):
        require_events(dut)
        self.dut = dut
        self.consumer = Consumer(urllib.parse.urlsplit(dut.client.device_url).hostname)
        self.made = []

    def subscribe(self, **kwargs):
        s = subscribe(self.dut, self.consumer, **kwargs)
        self.made.append(s)
        return s

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        try:
            for s in self.made:
                try:
                    s.unsubscribe()
                except CaseFailed:
                    if kind is None:
                        raise
        finally:
            self.consumer.close()
        return False


def synchronization_point(dut, s):
    dut.client.addresses['subscription'] = s.address
    call(dut, 'subscription', el('tev:SetSynchronizationPoint'))


# ---- Basic Notification Interface ----------------------------------------------------

@case('EVENT-2-1-9', 'BASIC NOTIFICATION INTERFACE - SUBSCRIBE', EVENT_SPEC)
def basic_subscribe(dut, warnings):
    with basic(dut) as b:
        b.subscribe(termination='PT10S')


@case('EVENT-2-1-12', 'BASIC NOTIFICATION INTERFACE - RENEW', EVENT_SPEC)
def basic_renew(dut, warnings):
    with basic(dut) as b:
        s = b.subscribe(termination='PT10S')
        body = s.manager(el('wsnt:Renew', el('wsnt:TerminationTime', text='PT10S')))
        current, termination = times(body, 'RenewResponse')
        if termination < current + datetime.timedelta(seconds=10):
            raise CaseFailed('RenewResponse: TerminationTime %s is before CurrentTime %s + 10 s' % (
                termination, current))
        # The client's clock, which the case's pre-requisite keeps in step with the DUT's.
        wanted = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + datetime.timedelta(seconds=10)
        body = s.manager(el('wsnt:Renew', el('wsnt:TerminationTime', text=wanted.strftime('%Y-%m-%dT%H:%M:%SZ'))))
        current, termination = times(body, 'RenewResponse')
        if termination < wanted or current > termination:
            raise CaseFailed('RenewResponse to TerminationTime %s: CurrentTime %s, TerminationTime %s' % (
                wanted, current, termination))


def property_notification(messages):
    return any(operation_of(m) in ('Initialized', 'Changed', 'Deleted') for m, _ in messages)


@case('EVENT-2-1-17', 'BASIC NOTIFICATION INTERFACE - NOTIFY', EVENT_SPEC)
def basic_notify(dut, warnings):
    features.require_property_events(dut)
    with basic(dut) as b:
        s = b.subscribe(termination='PT60S')
        synchronization_point(dut, s)
        # Every Notify is checked as it comes; the case wants one.
        s.until(lambda got: True, 'the DUT sent no Notify message')


@case('EVENT-2-1-18', 'BASIC NOTIFICATION INTERFACE - NOTIFY FILTER', EVENT_SPEC)
def basic_notify_filter(dut, warnings):
    features.require_property_events(dut)
    topics = Topics(dut)
    chosen = topics.chosen()
    if not chosen:
        raise CaseFailed('GetEventProperties lists no property topic to filter on')
    topic = chosen[0]
    with basic(dut) as b:
        s = b.subscribe(topics=topics, topic=topic, termination='PT60S')
        synchronization_point(dut, s)

        def done(got):
            for m, scopes in got:
                if topic_key(m, scopes) != topics.key(topic):
                    raise CaseFailed('a Notify message is not filtered by %s: its topic is %s' % (
                        topic, text(m, 'wsnt:Topic')))
            return property_notification(got)
        s.until(done, 'the DUT sent no Notify message that contains a property event')


case('EVENT-2-1-19', 'BASIC NOTIFICATION INTERFACE - INVALID MESSAGE CONTENT FILTER', EVENT_SPEC)(
    invalid_filter('EVENT-2-1-19'))
case('EVENT-2-1-23', 'BASIC NOTIFICATION INTERFACE - INVALID TOPIC EXPRESSION', EVENT_SPEC)(
    invalid_filter('EVENT-2-1-23'))


@case('EVENT-2-1-21', 'BASIC NOTIFICATION INTERFACE - UNSUBSCRIBE (NEGATIVE TEST)', EVENT_SPEC)
def basic_unsubscribe_then_renew(dut, warnings):
    with basic(dut) as b:
        s = b.subscribe(termination='PT10S')
        s.unsubscribe()
        s.manager(el('wsnt:Renew', el('wsnt:TerminationTime', text='PT10S')), [],
                  'a Renew of an unsubscribed subscription')


@case('EVENT-2-1-22', 'BASIC NOTIFICATION INTERFACE - RESOURCE UNKNOWN', EVENT_SPEC)
def basic_resource_unknown(dut, warnings):
    with basic(dut) as b:
        s = b.subscribe(termination='PT10S', least=0)
        s.unsubscribe()
        s.manager(el('wsnt:Unsubscribe'), [], 'a second Unsubscribe of the deleted subscription')


def same_items(a, b):
    """EVENT-x-1-24's repeated notification: the same Source, and the same Key, items."""
    return same_item(a, b, 'Source') and same_item(a, b, 'Key')


@case('EVENT-2-1-24', 'BASIC NOTIFICATION INTERFACE - SET SYNCHRONIZATION POINT', EVENT_SPEC)
def basic_synchronization_point(dut, warnings):
    features.require_property_events(dut)
    topics = Topics(dut)
    if not topics.properties:
        return  # PASS: no topic is a property.
    topic = topics.chosen()[0]
    with basic(dut) as b:
        s = b.subscribe(topics=topics, topic=topic, termination='PT60S')
        first = []

        def initialized(got):
            first.extend((m, scopes) for m, scopes in got if operation_of(m) == 'Initialized')
            return bool(first)
        s.until(initialized, 'no Notify with PropertyOperation Initialized came after the subscription')
        notification, scopes = first[0]
        if topic_key(notification, scopes) != topics.key(topic):
            raise CaseFailed('the Initialized notification\'s Topic is not %s: %s' % (
                topic, text(notification, 'wsnt:Topic')))
        synchronization_point(dut, s)

        def repeated(got):
            return any(operation_of(m) == 'Initialized' and topic_key(m, scopes) == topics.key(topic)
                       and same_items(m, notification) for m, scopes in got)
        s.until(repeated, 'no repeated Initialized notification of %s with the same Source came after '
                'SetSynchronizationPoint' % topic)


def topics_of_case(topics, count):
    chosen = topics.chosen(count)
    return chosen if len(chosen) == count else None


def conjunction(topics, kind):
    """The filter of the conjunction cases, what each notification's topic may be, and the
    topics that must come: 'or' (topic1|topic2), 'subtree' (root//.), 'both' (root1//.|topic2)."""
    chosen = topics_of_case(topics, 1 if kind == 'subtree' else 2)
    if chosen is None:
        return None
    root = chosen[0].split('/')[0]
    if kind == 'or':
        expression = '%s|%s' % tuple(chosen)
        keys = {topics.key(t) for t in chosen}
        allowed = lambda k: k in keys  # noqa: E731
    elif kind == 'subtree':
        expression = root + '//.'
        allowed = lambda k: root_of(k) == root_of(topics.key(chosen[0]))  # noqa: E731
    else:
        expression = '%s//.|%s' % (root, chosen[1])
        # "root element of notification.Topic is not root1 or notification.Topic is not
        # topic2": a topic that is neither fails.
        allowed = lambda k: root_of(k) == root_of(topics.key(chosen[0])) or k == topics.key(chosen[1])  # noqa: E731
    return expression, allowed, [topics.key(t) for t in chosen]


def conjunction_case(kind, basic_interface):
    def run(dut, warnings):
        features.require_property_events(dut)
        if not basic_interface:
            require_pull_point(dut)
        topics = Topics(dut)
        plan = conjunction(topics, kind)
        if plan is None:
            return  # PASS: the topic set has fewer property topics than the case names.
        expression, allowed, wanted = plan
        seen = set()

        def done(got):
            for m, scopes in got:
                k = topic_key(m, scopes)
                if not allowed(k):
                    raise CaseFailed('a notification of %s came through the filter %s' % (
                        text(m, 'wsnt:Topic'), expression))
                seen.add(k)
            return all(w in seen for w in wanted)
        what = 'no notification of each of %s came' % ', '.join('%s' % w[1] for w in wanted)
        if basic_interface:
            with basic(dut) as b:
                b.subscribe(topics=topics, topic=expression, termination='PT60S').until(done, what)
        else:
            with cleanup(create_filtered(dut, topics, topic=expression)) as s:
                pull_until(dut, s, done, what)
    return run


for _id, _title, _kind, _basic in [
        ('EVENT-2-1-25', 'BASIC NOTIFICATION INTERFACE – CONJUNCTION IN NOTIFY FILTER (OR OPERATION)', 'or', True),
        ('EVENT-2-1-26', 'BASIC NOTIFICATION INTERFACE – TOPIC SUB-TREE IN PULLMESSAGES FILTER', 'subtree', True),
        ('EVENT-2-1-27', 'BASIC NOTIFICATION INTERFACE – CONJUNCTION IN NOTIFY FILTER (TOPIC SUB-TREE AND OR '
         'OPERATION)', 'both', True),
        ('EVENT-3-1-33', 'REALTIME PULLPOINT SUBSCRIPTION – CONJUNCTION IN PULLMESSAGES FILTER (OR OPERATION)', 'or',
         False),
        ('EVENT-3-1-34', 'REALTIME PULLPOINT SUBSCRIPTION – TOPIC SUB-TREE IN PULLMESSAGES FILTER', 'subtree', False),
        ('EVENT-3-1-35', 'REALTIME PULLPOINT SUBSCRIPTION – CONJUNCTION IN NOTIFY FILTER (TOPIC SUB-TREE AND OR '
         'OPERATION)', 'both', False)]:
    case(_id, _title, EVENT_SPEC)(conjunction_case(_kind, _basic))


@case('EVENT-2-1-28', 'BASIC NOTIFICATION INTERFACE - UNSUBSCRIBE', EVENT_SPEC)
def basic_unsubscribe(dut, warnings):
    with basic(dut) as b:
        s = b.subscribe(termination='PT60S', least=0)
        time.sleep(1)
        s.unsubscribe()


def content_filter_of(notification):
    """HelperGenerateMessageContentFilter: the filter of the first Source item, as the Annex
    writes it."""
    item = path(notification, 'wsnt:Message/tt:Message/tt:Source/tt:SimpleItem')
    if item is None:
        raise CaseFailed('the notification has no Source item to build a message content filter of')
    name, value = item.get('Name'), item.get('Value')
    return 'boolean(//tt:SimpleItem[@Name="%s"and @Value="%s"])' % (name, value), name, value


def has_item(m, name, value):
    return any(i.get('Name') == name and i.get('Value') == value
               for i in m.findall('wsnt:Message/tt:Message/*/tt:SimpleItem', NS))


def message_content_case(basic_interface):
    def run(dut, warnings):
        features.require_property_events(dut)
        if not basic_interface:
            require_pull_point(dut)
        topics = Topics(dut)
        require_content_filter(dut, topics.body)
        if not topics.properties:
            return  # PASS: no topic is a property.
        dialects = [(e.text or '').strip() for e in topics.body.findall('tev:MessageContentFilterDialect', NS)]
        if ITEM_FILTER not in dialects:
            return  # PASS: the case's step 6 skips the rest without ONVIF's dialect.
        topic = topics.chosen()[0]
        found = []

        def initialized(got):
            for m, scopes in got:
                if operation_of(m) == 'Initialized':
                    found.append((m, scopes))
                    return True
            return False

        def filtered(name, value, one_message):
            def done(got):
                if one_message and len(got) > 1:
                    raise CaseFailed('PullMessagesResponse holds %d NotificationMessages with MessageLimit 1'
                                     % len(got))
                for m, scopes in got:
                    if not has_item(m, name, value):
                        raise CaseFailed('a notification without the SimpleItem %s="%s" came through the message '
                                         'content filter: %s' % (name, value, text(m, 'wsnt:Topic')))
                return any(topic_key(m, scopes) == topics.key(topic) and operation_of(m) == 'Initialized'
                           for m, scopes in got)
            return done
        what = 'no notification with PropertyOperation Initialized came'
        if basic_interface:
            with basic(dut) as b:
                s = b.subscribe(topics=topics, topic=topic, termination='PT60S')
                s.until(initialized, what)
                s.unsubscribe()
                first, scopes = found[0]
                if topic_key(first, scopes) != topics.key(topic):
                    raise CaseFailed('the Initialized notification\'s Topic is not %s: %s' % (
                        topic, text(first, 'wsnt:Topic')))
                content, name, value = content_filter_of(first)
                s = b.subscribe(topics=topics, content=content, termination='PT60S')
                s.until(filtered(name, value, False), 'no notification of %s with PropertyOperation Initialized came '
                        'through the message content filter %s' % (topic, content))
        else:
            with cleanup(create_filtered(dut, topics, topic=topic)) as s:
                pull_until(dut, s, initialized, what)
                s.unsubscribe()
            first, scopes = found[0]
            if topic_key(first, scopes) != topics.key(topic):
                raise CaseFailed('the Initialized notification\'s Topic is not %s: %s' % (
                    topic, text(first, 'wsnt:Topic')))
            content, name, value = content_filter_of(first)
            with cleanup(create_filtered(dut, topics, content=content)) as s:
                pull_until(dut, s, filtered(name, value, True), 'no notification of %s with PropertyOperation '
                           'Initialized came through the message content filter %s' % (topic, content))
    return run


case('EVENT-2-1-29', 'BASIC NOTIFICATION INTERFACE - MESSAGE CONTENT FILTER', EVENT_SPEC)(message_content_case(True))
case('EVENT-3-1-38', 'REALTIME PULLPOINT SUBSCRIPTION - MESSAGE CONTENT FILTER', EVENT_SPEC)(
    message_content_case(False))


# ---- Real-time pull point: filter and keep-alive --------------------------------------

@case('EVENT-3-1-16', 'REALTIME PULLPOINT SUBSCRIPTION - PULLMESSAGES FILTER', EVENT_SPEC)
def pull_messages_filter(dut, warnings):
    features.require_property_events(dut)
    require_pull_point(dut)
    topics = Topics(dut)
    chosen = topics.chosen()
    if not chosen:
        raise CaseFailed('the DUT did not send a valid GetEventPropertiesResponse (containing at least one topic '
                         'with a property event)')
    topic = chosen[0]
    with cleanup(create_filtered(dut, topics, topic=topic, termination='PT60S')) as s:
        if s.termination <= s.current:
            raise CaseFailed('TerminationTime %s is not after CurrentTime %s' % (s.termination, s.current))
        # As EVENT-3-1-15 does: what the new pull point holds first is drained, so that the
        # property event checked is the one SetSynchronizationPoint brings.
        deadline = time.monotonic() + 20
        while s.pull('PT0S', 100).find('wsnt:NotificationMessage', NS) is not None:
            if time.monotonic() > deadline:
                raise CaseFailed('the pull point never ran empty')
        call(dut, 'subscription', el('tev:SetSynchronizationPoint'))
        while True:
            body = s.pull('PT20S', 2)
            scopes = dut.client.last.scopes
            current, termination = times(body, 'PullMessagesResponse')
            if termination <= current:
                raise CaseFailed('PullMessagesResponse: TerminationTime %s is not after CurrentTime %s' % (
                    termination, current))
            messages = body.findall('wsnt:NotificationMessage', NS)
            if not messages:
                raise CaseFailed('the PullMessagesResponse message does not contain a NotificationMessage')
            if len(messages) > 2:
                raise CaseFailed('PullMessagesResponse holds %d NotificationMessages with MessageLimit 2'
                                 % len(messages))
            for m in messages:
                check_message(m, scopes, 'PullMessagesResponse')
                if topic_key(m, scopes) != topics.key(topic):
                    raise CaseFailed('the NotificationMessage is of a topic that was not requested: %s'
                                     % text(m, 'wsnt:Topic'))
            if any(is_property(m) for m in messages):
                return
            if time.monotonic() > deadline:
                raise CaseFailed('PullMessagesResponse holds no property event after SetSynchronizationPoint')


def pull_messages_fault(dut, s, timeout):
    """PullMessages with Timeout @timeout (one message): ('response', body) or ('fault', the
    fault's PullMessagesFaultResponse); anything else fails."""
    dut.client.addresses['subscription'] = s.address
    request = el('tev:PullMessages', el('tev:Timeout', text=timeout), el('tev:MessageLimit', text='1'))
    headers = [el('wsa:Action', text=re.sub(r'Response$', 'Request', ACTIONS['PullMessages'])),
               el('wsa:MessageID', text='urn:uuid:%s' % uuid.uuid4()), el('wsa:To', text=s.address)]
    answer = dut.client.call('subscription', request, headers=headers)
    if answer.fault is not None:
        detail = path(answer.body, 'env:Detail/tev:PullMessagesFaultResponse')
        if answer.fault.problems or detail is None:
            raise CaseFailed('the DUT sent neither a PullMessagesResponse nor a PullMessagesFaultResponse to a '
                             'PullMessages with Timeout %s: fault %s %s' % (timeout, answer.fault.short(),
                                                                           '; '.join(answer.fault.problems)))
        problem = dut.client.schemas.errors(detail)
        if problem:
            raise CaseFailed('the DUT sent an invalid PullMessagesFaultResponse: %s' % problem)
        return 'fault', detail
    return 'response', _checked_pull(dut, answer)


def _checked_pull(dut, answer):
    if answer.error or answer.body.tag != q('tev:PullMessagesResponse') or answer.status != 200:
        raise CaseFailed('PullMessages: %s' % (answer.error or 'HTTP %d, %s' % (answer.status, answer.body.tag)))
    problem = dut.client.schemas.errors(answer.body)
    if problem:
        raise CaseFailed('the DUT did not send a valid PullMessagesResponse: %s' % problem)
    action = text(answer.root, 'env:Header/wsa:Action')
    if action != ACTIONS['PullMessages']:
        raise CaseFailed('the DUT did not send a valid WS-Addressing Action URI in the SOAP header of '
                         'PullMessagesResponse: %s' % action)
    return answer.body


@case('EVENT-3-1-24', 'REALTIME PULLPOINT SUBSCRIPTION – PULLMESSAGES AS KEEP-ALIVE', EVENT_SPEC)
def pull_messages_keep_alive(dut, warnings):
    # Its PullMessages wait for a message within the operation delay: the pull point's
    # property events are what answers them at once.
    features.require_property_events(dut)
    require_pull_point(dut)
    event_properties(dut)
    with cleanup(create(dut)) as s:
        t1, c1 = s.termination, s.current
        if t1 <= c1:
            raise CaseFailed('TerminationTime %s is not after CurrentTime %s' % (t1, c1))
        time.sleep(1)
        timeout = 'PT%dS' % (int((t1 - c1).total_seconds()) + 20)
        kind, got = pull_messages_fault(dut, s, timeout)
        if kind == 'fault':
            most = text(got, 'tev:MaxTimeout')
            kind, got = pull_messages_fault(dut, s, most)
            if kind != 'response':
                raise CaseFailed('the DUT did not send a PullMessagesResponse to a PullMessages with its MaxTimeout %s'
                                 % most)
            current, termination = times(got, 'PullMessagesResponse')
            if termination <= current:
                raise CaseFailed('PullMessagesResponse: TerminationTime %s is not after CurrentTime %s' % (
                    termination, current))
            if termination <= t1:
                warnings.append('the DUT did not put off the termination time on PullMessages: %s, was %s' % (
                    termination, t1))
            return
        current, termination = times(got, 'PullMessagesResponse')
        if termination <= current or termination <= t1:
            raise CaseFailed('the PullMessagesResponse to a Timeout of %s holds TerminationTime %s (CurrentTime %s, '
                             'T1 %s)' % (timeout, termination, current, t1))


# ---- Namespace handling --------------------------------------------------------------

WSSE = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd'
WSU = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd'
DIGEST = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest'
ENV_NS = NS['env']
WSA_NS = NS['wsa']
B2 = NS['wsnt']

# Annex A.2's Subscribe requests, one per namespace style, with the Annex's headers (its
# shallUnderstand attributes too); {security} is the style's wsse:Security header when the
# runner authenticates, else empty.
NAMESPACE_STYLES = {
    'EVENT-4-1-6': ('''<Envelope xmlns="{env}">
 <Header xmlns="{env}">
 <Action u:shallUnderstand="1" xmlns:u="{env}" xmlns="{wsa}">{action}</Action>
 <MessageID xmlns="{wsa}">{message_id}</MessageID>
 <ReplyTo xmlns="{wsa}">
  <Address xmlns="{wsa}">http://www.w3.org/2005/08/addressing/anonymous</Address>
 </ReplyTo>{security}
 <To t:shallUnderstand="1" xmlns:t="{env}" xmlns="{wsa}">{to}</To>
 </Header>
 <Body xmlns="{env}">
 <Subscribe xmlns="{b2}">
  <ConsumerReference xmlns="{b2}">
  <Address xmlns="{wsa}">{consumer}</Address>
  </ConsumerReference>
  <InitialTerminationTime>PT10S</InitialTerminationTime>
 </Subscribe>
 </Body>
</Envelope>''', '''
 <Security xmlns="{wsse}">
  <UsernameToken xmlns="{wsse}">
  <Username xmlns="{wsse}">{user}</Username>
  <Password xmlns="{wsse}" Type="{digest_type}">{digest}</Password>
  <Nonce xmlns="{wsse}">{nonce}</Nonce>
  <Created xmlns="{wsu}">{created}</Created>
  </UsernameToken>
 </Security>'''),
    'EVENT-4-1-7': ('''<Envelope xmlns="{env}">
 <Header>
 <Action u:shallUnderstand="1" xmlns:u="{env}" xmlns="{wsa}">{action}</Action>
 <MessageID xmlns="{wsa}">{message_id}</MessageID>
 <ReplyTo xmlns="{wsa}">
  <Address>http://www.w3.org/2005/08/addressing/anonymous</Address>
 </ReplyTo>{security}
 <To t:shallUnderstand="1" xmlns:t="{env}" xmlns="{wsa}">{to}</To>
 </Header>
 <Body>
 <Subscribe xmlns="{b2}">
  <ConsumerReference xmlns="{b2}">
  <Address xmlns="{wsa}">{consumer}</Address>
  </ConsumerReference>
  <InitialTerminationTime xmlns="{b2}">PT10S</InitialTerminationTime>
 </Subscribe>
 </Body>
</Envelope>''', '''
 <Security xmlns="{wsse}">
  <UsernameToken>
  <Username>{user}</Username>
  <Password Type="{digest_type}">{digest}</Password>
  <Nonce>{nonce}</Nonce>
  <Created xmlns="{wsu}">{created}</Created>
  </UsernameToken>
 </Security>'''),
    'EVENT-4-1-8': ('''<prefix0:Envelope xmlns:prefix0="{env}" xmlns:prefix1="{env}" xmlns:prefix2="{wsa}"
 xmlns:prefix3="{wsu}" xmlns:prefix4="{wsse}" xmlns:prefix5="{b2}">
 <prefix0:Header>
 <prefix2:Action prefix1:shallUnderstand="1">{action}</prefix2:Action>
 <prefix2:MessageID>{message_id}</prefix2:MessageID>
 <prefix2:ReplyTo>
  <prefix2:Address>http://www.w3.org/2005/08/addressing/anonymous</prefix2:Address>
 </prefix2:ReplyTo>{security}
 <prefix2:To prefix1:shallUnderstand="1">{to}</prefix2:To>
 </prefix0:Header>
 <prefix0:Body>
 <prefix5:Subscribe>
  <prefix5:ConsumerReference>
  <prefix2:Address xmlns="{wsa}">{consumer}</prefix2:Address>
  </prefix5:ConsumerReference>
  <prefix5:InitialTerminationTime>PT10S</prefix5:InitialTerminationTime>
 </prefix5:Subscribe>
 </prefix0:Body>
</prefix0:Envelope>''', '''
 <prefix4:Security>
  <prefix4:UsernameToken>
  <prefix4:Username>{user}</prefix4:Username>
  <prefix4:Password Type="{digest_type}">{digest}</prefix4:Password>
  <prefix4:Nonce>{nonce}</prefix4:Nonce>
  <prefix3:Created>{created}</prefix3:Created>
  </prefix4:UsernameToken>
 </prefix4:Security>'''),
    'EVENT-4-1-9': ('''<e1:Envelope xmlns:e1="{env}">
 <e2:Header xmlns:e2="{env}">
 <e3:Action u:shallUnderstand="1" xmlns:u="{env}" xmlns:e3="{wsa}">{action}</e3:Action>
 <e4:MessageID xmlns:e4="{wsa}">{message_id}</e4:MessageID>
 <e5:ReplyTo xmlns:e5="{wsa}">
  <e6:Address xmlns:e6="{wsa}">http://www.w3.org/2005/08/addressing/anonymous</e6:Address>
 </e5:ReplyTo>{security}
 <e13:To t:shallUnderstand="1" xmlns:t="{env}" xmlns:e13="{wsa}">{to}</e13:To>
 </e2:Header>
 <e1:Body>
 <e14:Subscribe xmlns:e14="{b2}">
  <e15:ConsumerReference xmlns:e15="{b2}">
  <e16:Address xmlns:e16="{wsa}">{consumer}</e16:Address>
  </e15:ConsumerReference>
  <e14:InitialTerminationTime>PT10S</e14:InitialTerminationTime>
 </e14:Subscribe>
 </e1:Body>
</e1:Envelope>''', '''
 <e7:Security xmlns:e7="{wsse}">
  <e8:UsernameToken xmlns:e8="{wsse}">
  <e9:Username xmlns:e9="{wsse}">{user}</e9:Username>
  <e10:Password xmlns:e10="{wsse}" Type="{digest_type}">{digest}</e10:Password>
  <e11:Nonce xmlns:e11="{wsse}">{nonce}</e11:Nonce>
  <e12:Created xmlns:e12="{wsu}">{created}</e12:Created>
  </e8:UsernameToken>
 </e7:Security>'''),
    'EVENT-4-1-10': ('''<p1:Envelope xmlns:p1="{env}">
 <p1:Header>
 <p1:Action u:shallUnderstand="1" xmlns:u="{env}" xmlns:p1="{wsa}">{action}</p1:Action>
 <p1:MessageID xmlns:p1="{wsa}">{message_id}</p1:MessageID>
 <p1:ReplyTo xmlns:p1="{wsa}">
  <p1:Address>http://www.w3.org/2005/08/addressing/anonymous</p1:Address>
 </p1:ReplyTo>{security}
 <p1:To t:shallUnderstand="1" xmlns:t="{env}" xmlns:p1="{wsa}">{to}</p1:To>
 </p1:Header>
 <p1:Body>
 <p1:Subscribe xmlns:p1="{b2}">
  <p1:ConsumerReference xmlns:p1="{b2}">
  <p1:Address xmlns:p1="{wsa}">{consumer}</p1:Address>
  </p1:ConsumerReference>
  <p1:InitialTerminationTime xmlns:p1="{b2}">PT10S</p1:InitialTerminationTime>
 </p1:Subscribe>
 </p1:Body>
</p1:Envelope>''', '''
 <p1:Security xmlns:p1="{wsse}">
  <p1:UsernameToken>
  <p1:Username>{user}</p1:Username>
  <p1:Password Type="{digest_type}">{digest}</p1:Password>
  <p1:Nonce>{nonce}</p1:Nonce>
  <p1:Created xmlns:p1="{wsu}">{created}</p1:Created>
  </p1:UsernameToken>
 </p1:Security>'''),
}


def styled_subscribe(dut, case_id, consumer_address):
    """Annex A.2's Subscribe of @case_id's namespace style, as bytes."""
    envelope, security = NAMESPACE_STYLES[case_id]
    values = {'env': ENV_NS, 'wsa': WSA_NS, 'b2': B2, 'wsse': WSSE, 'wsu': WSU, 'digest_type': DIGEST,
              'action': re.sub(r'Response$', 'Request', ACTIONS['Subscribe']),
              'message_id': 'urn:uuid:%s' % uuid.uuid4(), 'to': dut.client.addresses['tev'],
              'consumer': consumer_address}
    values['security'] = ''
    if dut.client.credentials:
        user, password = dut.client.credentials
        nonce = os.urandom(16)
        created = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
        digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
        values['security'] = security.format(user=user, digest=digest, nonce=base64.b64encode(nonce).decode(),
                                             created=created, **values)
    return envelope.format(**values).encode()


def post_raw(dut, service, data, operation):
    """@data (a whole envelope) POSTed to @service's address; its Answer, logged."""
    url = dut.client.addresses[service]
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=onvif.TIMEOUT_S)
    try:
        conn.request('POST', parts.path or '/', body=data,
                     headers={'Content-Type': 'application/soap+xml; charset=utf-8'})
        response = conn.getresponse()
        answer = onvif.Answer(response.status, response.read(), operation)
    except (OSError, http.client.HTTPException) as e:
        raise CaseFailed('%s: no answer from %s: %s' % (operation, url, e))
    finally:
        conn.close()
    dut.client.log.append((operation, data, answer.status, answer.raw))
    dut.client.last = answer
    return answer


def namespaces_case(case_id):
    def run(dut, warnings):
        with basic(dut) as b:
            b.subscribe(termination='PT10S')
            address = b.consumer.address()
            answer = post_raw(dut, 'tev', styled_subscribe(dut, case_id, address), 'Subscribe')
            if answer.error:
                raise CaseFailed('Subscribe with the namespaces of Annex A.2: %s' % answer.error)
            if answer.fault is not None:
                raise CaseFailed('the DUT did not send SubscribeResponse to the Subscribe with the namespaces of Annex '
                                 'A.2 that it answered before: fault %s (%s)' % (answer.fault.short(),
                                                                                 '; '.join(answer.fault.reasons)))
            if answer.body.tag != q('wsnt:SubscribeResponse') or answer.status != 200:
                raise CaseFailed('the DUT answered the Subscribe with the namespaces of Annex A.2 with %s (HTTP %d)'
                                 % (answer.body.tag, answer.status))
            problem = dut.client.schemas.errors(answer.body)
            if problem:
                raise CaseFailed('the DUT did not send a valid SubscribeResponse: %s' % problem)
            action = text(answer.root, 'env:Header/wsa:Action')
            if action != ACTIONS['Subscribe']:
                raise CaseFailed('the DUT did not send a valid WS-Addressing Action URI in the SOAP header of '
                                 'SubscribeResponse: %s' % action)
            s = BasicSubscription(dut, b.consumer, answer.body, address)
            b.made.append(s)
            if s.termination < s.current + datetime.timedelta(seconds=10):
                raise CaseFailed('SubscribeResponse: TerminationTime %s is before CurrentTime %s + 10 s' % (
                    s.termination, s.current))
    return run


for _id, _title in [('EVENT-4-1-6', 'EVENT - NAMESPACES (DEFAULT NAMESPACES FOR EACH TAG)'),
                    ('EVENT-4-1-7', 'EVENT - NAMESPACES (DEFAULT NAMESPACES FOR PARENT TAG)'),
                    ('EVENT-4-1-8', 'EVENT - NAMESPACES (NOT STANDARD PREFIXES)'),
                    ('EVENT-4-1-9', 'EVENT - NAMESPACES (DIFFERENT PREFIXES FOR THE SAME NAMESPACE)'),
                    ('EVENT-4-1-10', 'EVENT - NAMESPACES (THE SAME PREFIX FOR DIFFERENT NAMESPACES)')]:
    case(_id, _title, EVENT_SPEC)(namespaces_case(_id))


# ---- Seek and the event broker: features the DUT does not claim -------------------------

def lacks_capability(name, feature, supported):
    def probe(dut):
        caps = service_capabilities(dut)
        if not supported(caps.get(name)):
            raise NotApplicable('%s: the event service capabilities %s' % (
                feature, 'give no %s' % name if caps.get(name) is None else 'give %s %s' % (name, caps.get(name))))
        return feature
    return probe


_storage = lacks_capability('PersistentNotificationStorage', 'persistent notification storage',
                            lambda v: (v or '').strip() in ('true', '1'))
_brokers = lacks_capability('MaxEventBrokers', 'the event broker (MQTT)', lambda v: v is not None and int(v) > 0)
features.not_applicable([
    ('EVENT-6-1-3', 'SEEK EVENTS – BEGIN OF BUFFER', _storage),
    ('EVENT-6-1-4', 'SEEK EVENTS', _storage),
    ('EVENT-6-1-5', 'SEEK EVENTS – REVERSE', _storage),
    ('EVENT-7-1-1', 'GET EVENT BROKER CONFIGURATIONS', _brokers),
    ('EVENT-7-1-2', 'ADD EVENT BROKER CONFIGURATION', _brokers),
    ('EVENT-7-1-3', 'MODIFY EVENT BROKER CONFIGURATION', _brokers),
    ('EVENT-7-1-4', 'DELETE EVENT BROKER CONFIGURATION', _brokers),
    ('EVENT-7-2-1', 'MQTT EVENTS PUBLISHING (MQTT, QoS=0)', _brokers),
    ('EVENT-7-2-2', 'MQTT EVENTS PUBLISHING (MQTT TLS, QoS=0)', _brokers),
    ('EVENT-7-2-3', 'MQTT EVENTS PUBLISHING (MQTT OVER WEBSOCKET, QoS=0)', _brokers),
    ('EVENT-7-2-4', 'MQTT EVENTS PUBLISHING (MQTT TLS OVER WEBSOCKET, QoS=0)', _brokers),
    ('EVENT-7-2-5', 'MQTT EVENTS PUBLISHING (MQTT, QoS=1)', _brokers),
    ('EVENT-7-2-6', 'MQTT EVENTS PUBLISHING (MQTT, QoS=2)', _brokers),
    ('EVENT-7-2-7', 'MQTT EVENTS PUBLISHING - PUBLISH FILTER (MQTT, QoS=0)', _brokers),
], EVENT_SPEC)


# ---- The Imaging Device Test Specification's event cases ------------------------------

XS = 'http://www.w3.org/2001/XMLSchema'


def qname_value(scopes, element, value):
    """An attribute's QName @value of @element as '{uri}local', its prefix as declared there."""
    prefix, _, local = (value or '').strip().rpartition(':')
    uri = scopes.get(element, {}).get(prefix)
    return '{%s}%s' % (uri, local) if uri is not None else value


def check_imaging_topic(topics, topic):
    """HelperCheckImagingTopic: a property whose Source item Source is a tt:ReferenceToken and
    whose Data item State an xs:boolean (the Types compared as the QNames they are)."""
    description = topics.element(topic).find('tt:MessageDescription', NS)
    if description is None or description.get('IsProperty') != 'true':
        raise CaseFailed('the topic %s is not a property (MessageDescription.IsProperty is not true)' % topic)
    for group, name, want in (('Source', 'Source', '{%s}ReferenceToken' % NS['tt']),
                              ('Data', 'State', '{%s}boolean' % XS)):
        items = [i for i in description.findall('tt:%s/tt:SimpleItemDescription' % group, NS) if i.get('Name') == name]
        if not items:
            raise CaseFailed('the topic %s has no %s SimpleItemDescription named %s' % (topic, group, name))
        if qname_value(topics.scopes, items[0], items[0].get('Type')) != want:
            raise CaseFailed('the %s item %s of the topic %s has Type %s, not %s' % (
                group, name, topic, items[0].get('Type'), onvif.short_qname(want).replace('{%s}' % XS, 'xs:')))


def check_imaging_notification(m, topic):
    """HelperCheckImagingNotification: a Source item Source holding a tt:ReferenceToken (a
    string of at most 64 characters) and a Data item State holding an xs:boolean."""
    inner = path(m, 'wsnt:Message/tt:Message')
    source = [i for i in inner.findall('tt:Source/tt:SimpleItem', NS) if i.get('Name') == 'Source']
    if not source or source[0].get('Value') is None or len(source[0].get('Value')) > 64:
        raise CaseFailed('the notification of %s has no Source item Source holding a ReferenceToken' % topic)
    state = [i for i in inner.findall('tt:Data/tt:SimpleItem', NS) if i.get('Name') == 'State']
    if not state or (state[0].get('Value') or '').strip() not in ('true', 'false', '1', '0'):
        raise CaseFailed('the notification of %s has no Data item State holding an xs:boolean' % topic)


def imaging_event_case(names, feature):
    def run(dut, warnings):
        require_events(dut)
        topics = Topics(dut)
        present = [t for t in names if topics.element(t) is not None
                   and topics.element(t).get('{http://docs.oasis-open.org/wsn/t-1}topic') == 'true']
        if not present:
            raise NotApplicable('%s: GetEventProperties lists none of the topics %s' % (feature, ', '.join(names)))
        require_pull_point(dut)
        features.require_property_events(dut)
        for t in present:
            check_imaging_topic(topics, t)
        keys = {topics.key(t): t for t in present}
        expression = '|'.join(present)
        seen = set()

        def done(got):
            if got:
                m, scopes = got[0]
                k = topic_key(m, scopes)
                if k not in keys:
                    raise CaseFailed('a notification of %s came through the filter %s' % (
                        text(m, 'wsnt:Topic'), expression))
                if operation_of(m) == 'Initialized':
                    check_imaging_notification(m, keys[k])
                    seen.add(k)
            return all(k in seen for k in keys)
        with cleanup(create_filtered(dut, topics, topic=expression)) as s:
            pull_until(dut, s, done, 'no notification with PropertyOperation Initialized came of each of %s'
                       % ', '.join(present))
    return run


def _state_topics(state):
    return ['tns1:VideoSource/%s/%s' % (state, service) for service in ('ImagingService', 'AnalyticsService',
                                                                        'RecordingService')]


for _id, _title, _names, _feature in [
        ('IMAGING-4-1-1', 'REALTIME PULLPOINT SUBSCRIPTION – IMAGE TOO BLURRY', _state_topics('ImageTooBlurry'),
         'Image Too Blurry'),
        ('IMAGING-4-1-2', 'REALTIME PULLPOINT SUBSCRIPTION – IMAGE TOO DARK', _state_topics('ImageTooDark'),
         'Image Too Dark'),
        ('IMAGING-4-1-3', 'REALTIME PULLPOINT SUBSCRIPTION – IMAGE TOO BRIGHT', _state_topics('ImageTooBright'),
         'Image Too Bright'),
        ('IMAGING-4-1-4', 'REALTIME PULLPOINT SUBSCRIPTION – GLOBAL SCENE CHANGE', _state_topics('GlobalSceneChange'),
         'Global Scene Change'),
        ('IMAGING-4-1-5', 'REALTIME PULLPOINT SUBSCRIPTION – MOTION ALARM', ['tns1:VideoSource/MotionAlarm'],
         'Motion Alarm')]:
    case(_id, _title, IMAGING_SPEC)(imaging_event_case(_names, _feature))
