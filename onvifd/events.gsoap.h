// SPDX-License-Identifier: LGPL-2.1-or-later
// The event service of ONVIF's ver10 events WSDL (tev:) with the WS-BaseNotification
// messages it uses, written out for soapcpp2. event.wsdl imports OASIS's bw-2 and rw-2
// WSDLs and the b-2, t-1 and WS-Addressing schemas from the web, which ONVIF's tree does not
// hold and the build never fetches: this header declares what the daemon serves of them,
// with the element names, order and types of event.wsdl. Filters and subscription policies
// stay open content (wsnt.h); the daemon reads them itself (events.c).

//gsoap tev schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev schema elementForm: qualified
//gsoap tev schema attributeForm: unqualified
//gsoap wsa5 schema namespace: http://www.w3.org/2005/08/addressing
//gsoap wsa5 schema elementForm: qualified
//gsoap wstop schema namespace: http://docs.oasis-open.org/wsn/t-1
//gsoap wstop schema elementForm: qualified
//gsoap tns1 schema namespace: http://www.onvif.org/ver10/topics
//gsoap wsimg schema namespace: http://www.wsimaging.org/2026/topics
//gsoap wsrf_r schema namespace: http://docs.oasis-open.org/wsrf/r-2

/// tev:Capabilities: its attributes only. WSPullPointSupport is not among event.wsdl's named
/// attributes but in its anyAttribute, and says what GetCapabilities' tt:Events says (ONVIF's
/// device test of the two answers' consistency reads it).
struct tev__Capabilities
{
    @ enum xsd__boolean *WSSubscriptionPolicySupport 0;
    @ enum xsd__boolean *WSPullPointSupport 0;
    @ enum xsd__boolean *WSPausableSubscriptionManagerInterfaceSupport 0;
    @ int *MaxNotificationProducers 0;
    @ int *MaxPullPoints 0;
    @ enum xsd__boolean *PersistentNotificationStorage 0;
};

/// wsa:EndpointReferenceType, the address alone.
struct wsa5__EndpointReferenceType
{
    char *wsa5__Address 1;
};

struct _tev__GetServiceCapabilities
{
    $ int __size;
    _XML *__any;
};
struct _tev__GetServiceCapabilitiesResponse
{
    struct tev__Capabilities *Capabilities 1;
};

struct _tev__GetEventProperties
{
    $ int __size;
    _XML *__any;
};
struct _tev__GetEventPropertiesResponse
{
    $ int __sizeTopicNamespaceLocation 1;
    char **TopicNamespaceLocation 1;
    enum xsd__boolean wsnt__FixedTopicSet 1;
    _XML wstop__TopicSet 1;  // the topic tree, written by events.c
    $ int __sizeTopicExpressionDialect 1;
    char **wsnt__TopicExpressionDialect 1;
    $ int __sizeMessageContentFilterDialect 1;
    char **MessageContentFilterDialect 1;
    $ int __sizeMessageContentSchemaLocation 1;
    char **MessageContentSchemaLocation 1;
};

struct _tev__CreatePullPointSubscription
{
    wsnt__FilterType *Filter 0;
    char *InitialTerminationTime 0;  // wsnt:AbsoluteOrRelativeTimeType: a duration or a dateTime
    _XML SubscriptionPolicy 0;
    $ int __size;
    _XML *__any;
};
struct _tev__CreatePullPointSubscriptionResponse
{
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    time_t wsnt__CurrentTime 1;
    time_t wsnt__TerminationTime 1;
};

struct _tev__PullMessages
{
    xsd__duration Timeout 1;
    int MessageLimit 1;
    $ int __size;
    _XML *__any;
};
struct _tev__PullMessagesResponse
{
    time_t CurrentTime 1;
    time_t TerminationTime 1;
    $ int __size;
    _XML *__any;  // the wsnt:NotificationMessage elements, written by events.c
};

struct _tev__SetSynchronizationPoint
{
    $ int __size;
    _XML *__any;
};
struct _tev__SetSynchronizationPointResponse
{
};

struct _wsnt__Renew
{
    char *TerminationTime 1;  // wsnt:AbsoluteOrRelativeTimeType, nillable
    $ int __size;
    _XML *__any;
};
struct _wsnt__RenewResponse
{
    time_t TerminationTime 1;
    time_t *CurrentTime 0;
};

struct _wsnt__Subscribe
{
    struct wsa5__EndpointReferenceType ConsumerReference 1;
    wsnt__FilterType *Filter 0;
    char *InitialTerminationTime 0;  // wsnt:AbsoluteOrRelativeTimeType, nillable
    _XML SubscriptionPolicy 0;
    $ int __size;
    _XML *__any;
};
struct _wsnt__SubscribeResponse
{
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    time_t *CurrentTime 0;
    time_t *TerminationTime 0;
};

struct _wsnt__Unsubscribe
{
    $ int __size;
    _XML *__any;
};
struct _wsnt__UnsubscribeResponse
{
};

/// The WS-Addressing 1.0 Action that every answer of the event service carries (ONVIF's
/// event clients send and expect WS-Addressing); requests' own are read past.
struct SOAP_ENV__Header
{
    char *wsa5__Action 0;
};

//gsoap tev service name: EventBinding
//gsoap tev service type: EventPortType
//gsoap tev service namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev service transport: http://schemas.xmlsoap.org/soap/http

//gsoap tev service method-style: GetServiceCapabilities document
//gsoap tev service method-encoding: GetServiceCapabilities literal
//gsoap tev service method-input-action: GetServiceCapabilities http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilitiesRequest
//gsoap tev service method-output-action: GetServiceCapabilities http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilitiesResponse
int __tev__GetServiceCapabilities(struct _tev__GetServiceCapabilities *tev__GetServiceCapabilities,
                                  struct _tev__GetServiceCapabilitiesResponse *tev__GetServiceCapabilitiesResponse);

//gsoap tev service method-style: GetEventProperties document
//gsoap tev service method-encoding: GetEventProperties literal
//gsoap tev service method-input-action: GetEventProperties http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesRequest
//gsoap tev service method-output-action: GetEventProperties http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse
int __tev__GetEventProperties(struct _tev__GetEventProperties *tev__GetEventProperties,
                              struct _tev__GetEventPropertiesResponse *tev__GetEventPropertiesResponse);

//gsoap tev service method-style: CreatePullPointSubscription document
//gsoap tev service method-encoding: CreatePullPointSubscription literal
//gsoap tev service method-input-action: CreatePullPointSubscription http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest
//gsoap tev service method-output-action: CreatePullPointSubscription http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse
int __tev__CreatePullPointSubscription(struct _tev__CreatePullPointSubscription *tev__CreatePullPointSubscription,
                                       struct _tev__CreatePullPointSubscriptionResponse *tev__CreatePullPointSubscriptionResponse);

//gsoap tev service method-style: PullMessages document
//gsoap tev service method-encoding: PullMessages literal
//gsoap tev service method-input-action: PullMessages http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest
//gsoap tev service method-output-action: PullMessages http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse
int __tev__PullMessages(struct _tev__PullMessages *tev__PullMessages,
                        struct _tev__PullMessagesResponse *tev__PullMessagesResponse);

//gsoap tev service method-style: SetSynchronizationPoint document
//gsoap tev service method-encoding: SetSynchronizationPoint literal
//gsoap tev service method-input-action: SetSynchronizationPoint http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointRequest
//gsoap tev service method-output-action: SetSynchronizationPoint http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse
int __tev__SetSynchronizationPoint(struct _tev__SetSynchronizationPoint *tev__SetSynchronizationPoint,
                                   struct _tev__SetSynchronizationPointResponse *tev__SetSynchronizationPointResponse);

//gsoap tev service method-style: Renew document
//gsoap tev service method-encoding: Renew literal
//gsoap tev service method-input-action: Renew http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest
//gsoap tev service method-output-action: Renew http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse
int __tev__Renew(struct _wsnt__Renew *wsnt__Renew, struct _wsnt__RenewResponse *wsnt__RenewResponse);

//gsoap tev service method-style: Unsubscribe document
//gsoap tev service method-encoding: Unsubscribe literal
//gsoap tev service method-input-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest
//gsoap tev service method-output-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse
int __tev__Unsubscribe(struct _wsnt__Unsubscribe *wsnt__Unsubscribe, struct _wsnt__UnsubscribeResponse *wsnt__UnsubscribeResponse);

//gsoap tev service method-style: Subscribe document
//gsoap tev service method-encoding: Subscribe literal
//gsoap tev service method-input-action: Subscribe http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest
//gsoap tev service method-output-action: Subscribe http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse
int __tev__Subscribe(struct _wsnt__Subscribe *wsnt__Subscribe, struct _wsnt__SubscribeResponse *wsnt__SubscribeResponse);
