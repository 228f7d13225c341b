# SPDX-License-Identifier: LGPL-2.1-or-later
# The Event Handling Device Test Specification's event properties, real-time pull-point and
# capabilities cases.
import datetime
import re
import time
import uuid

import features
from onvif import NS, CaseFailed, el, path, q, text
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
}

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
                raise CaseFailed('PullMessagesResponse holds %d NotificationMessages with MessageLimit 2' % len(messages))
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


# The invalid filters of EVENT-3-1-17 and -3-1-22, and the faults each may earn.
INVALID_FILTERS = {
    'EVENT-3-1-17': ('wsnt:MessageContent', ITEM_FILTER, 'boolean((//tt:SimpleItem[@Name="xyz" and @Value="xyz"])',
                     ['wsnt:InvalidFilterFault', 'wsnt:InvalidMessageContentExpressionFault']),
    'EVENT-3-1-22': ('wsnt:TopicExpression', CONCRETE_SET, 'xyz',
                     ['wsnt:InvalidFilterFault', 'wsnt:TopicNotSupportedFault', 'wsnt:InvalidTopicExpressionFault']),
}


def invalid_filter(case_id):
    def run(dut, warnings):
        require_events(dut)
        element, dialect, expression, names = INVALID_FILTERS[case_id]
        request = el('tev:CreatePullPointSubscription', el('tev:Filter', el(element, text=expression, Dialect=dialect)))
        expect_fault(dut, 'tev', request, names, 'a CreatePullPointSubscription with an invalid filter')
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
