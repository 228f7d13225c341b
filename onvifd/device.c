/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The device service: date and time, capabilities, services, device information, scopes,
 * host name and network interfaces (read from the OS), discovery mode. */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "discovery.h"
#include "onvifd.h"
#include "operations.h"

/* These namespace strings go out as they stand in the GetServices answer, where a client matches
   them to tell the services apart, so each must equal its WSDL's target namespace exactly. */
#define DEVICE_NS "http://www.onvif.org/ver10/device/wsdl"
#define MEDIA_NS "http://www.onvif.org/ver10/media/wsdl"
#define MEDIA2_NS "http://www.onvif.org/ver20/media/wsdl"
#define EVENTS_NS "http://www.onvif.org/ver10/events/wsdl"
#define IMAGING_NS "http://www.onvif.org/ver20/imaging/wsdl"

/* The release of ONVIF's WSDLs that the serializers come from: 26.06. */
#define ONVIF_MAJOR 26
/* Sent as a plain integer beside the major number, so release 26.06 is reported as 26 and 6, in
   GetServices for each service and in the SupportedVersions of GetCapabilities. */
#define ONVIF_MINOR 6

/* Builds one version element through the soap context, as the handlers do with the rest of an
   answer; nothing in this file frees it. */
static struct tt__OnvifVersion *version(struct soap *soap, int major, int minor)
{
    struct tt__OnvifVersion *v = ONVIFD_NEW(soap, struct tt__OnvifVersion);
    v->Major = major;
    v->Minor = minor;
    return v;
}

/* Whether the device service's table serves @operation. */
static gboolean served(const char *operation)
{
    /* The operation goes by its name as a string, so the compiler does not catch a misspelt one;
       spell it as the device service's table does. */
    return onvifd_operation_served(ONVIF_SERVICE_DEVICE, operation);
}

/* Zero configuration is a capability only where it can also be set: a client that sees it
 * may call SetZeroConfiguration. */
static gboolean zero_configuration(void)
{
    /* With GetZeroConfiguration alone in the table this is FALSE, and both capability answers then
       report ZeroConfiguration as false. */
    return served("GetZeroConfiguration") && served("SetZeroConfiguration");
}

/* Authentication and user management as the users file allows (none without one: the
 * daemon then serves this machine only); WS-Discovery's Resolve and Bye when discovery
 * runs; no discovery proxy, no IPv6. The optional operations' flags are what the table
 * serves. */
struct tds__DeviceServiceCapabilities *onvifd_device_capabilities(struct soap *soap)
{
    struct tds__DeviceServiceCapabilities *c =
        ONVIFD_NEW(soap, struct tds__DeviceServiceCapabilities);
    c->Network = ONVIFD_NEW(soap, struct tds__NetworkCapabilities);
    c->Network->IPFilter = onvifd_boolean(soap, served("GetIPAddressFilter"));
    c->Network->ZeroConfiguration = onvifd_boolean(soap, zero_configuration());
    /* Constant, in step with GetNetworkInterfaces, which collects no IPv6 addresses. */
    c->Network->IPVersion6 = onvifd_boolean(soap, 0);
    c->Network->DynDNS = onvifd_boolean(soap, served("GetDynamicDNS"));
    c->Network->HostnameFromDHCP = onvifd_boolean(soap, served("SetHostnameFromDHCP"));
    c->Security = ONVIFD_NEW(soap, struct tds__SecurityCapabilities);
    /* The helper fills the structure allocated just above. RemoteUserHandling is set after it, so
       the value from the operations table is the one that stays. */
    onvifd_security_capabilities(soap, c->Security);
    c->Security->RemoteUserHandling = onvifd_boolean(soap, served("GetRemoteUser"));
    c->System = ONVIFD_NEW(soap, struct tds__SystemCapabilities);
    /* Tests that a discovery service exists, not whether the device is discoverable at the moment;
       GetDiscoveryMode reports that. */
    const gboolean discovery = onvifd_of(soap)->discovery_service != NULL;
    c->System->DiscoveryResolve = onvifd_boolean(soap, discovery);
    c->System->DiscoveryBye = onvifd_boolean(soap, discovery);
    c->System->RemoteDiscovery = onvifd_boolean(soap, 0);
    c->System->SystemBackup = onvifd_boolean(soap, served("GetSystemBackup"));
    c->System->SystemLogging = onvifd_boolean(soap, served("GetSystemLog"));
    c->System->HttpFirmwareUpgrade = onvifd_boolean(soap, served("StartFirmwareUpgrade"));
    /* The two NotSupported flags are inverted: true means that the operation is absent from the
       table. */
    c->System->NetworkConfigNotSupported = onvifd_boolean(soap, !served("SetNetworkInterfaces"));
    /* True when CreateUsers is not served, or when it is but user configuration is not available.
       The second question is asked only once the first has found the operation served. */
    c->System->UserConfigNotSupported =
        onvifd_boolean(soap, !served("CreateUsers") || !onvifd_user_configuration(soap));
    return c;
}

/* A service is offered when its table serves any of its operations. */
static gboolean offered(OnvifService service)
{
    size_t n = 0;
    const OnvifdOperation *rows = onvifd_operations(service, &n);
    for (size_t i = 0; i < n; i++) {
        /* A row may be listed with a NULL handler, which does not count as served; the first row
           with a handler settles the answer. */
        if (rows[i].handler)
            return TRUE;
    }
    return FALSE;
}

/* Walks a fixed table of the services, drops those without a served operation and fills one entry
   for each of the rest, in table order. Capabilities are attached only on request and come from
   the builder of the service concerned. */
int __tds__GetServices(struct soap *soap, struct _tds__GetServices *request,
                       struct _tds__GetServicesResponse *response)
{
    const Onvifd *d = onvifd_of(soap);
    /* A NULL request counts as one that does not ask for capabilities. */
    const int with_capabilities = request && request->IncludeCapability == xsd__boolean__true_;
    const struct {
        OnvifService service;
        const char *ns;
        const char *xaddr;
    } services[] = {{ONVIF_SERVICE_DEVICE, DEVICE_NS, d->device_xaddr},
                    {ONVIF_SERVICE_MEDIA, MEDIA_NS, d->media_xaddr},
                    {ONVIF_SERVICE_MEDIA2, MEDIA2_NS, d->media2_xaddr},
                    {ONVIF_SERVICE_IMAGING, IMAGING_NS, d->imaging_xaddr},
                    {ONVIF_SERVICE_EVENTS, EVENTS_NS, d->events_xaddr}};
    /* Sized for the whole table, since how many services are offered is not known yet; only the
       first n entries are reported. */
    struct tds__Service *out = ONVIFD_NEW_N(soap, struct tds__Service, G_N_ELEMENTS(services));
    int n = 0;
    for (size_t i = 0; i < G_N_ELEMENTS(services); i++) {
        if (!offered(services[i].service))
            continue;
        /* n advances only past the offered check, so a skipped service leaves no gap: with just
           device and events offered, they take out[0] and out[1] and the size sent is 2. */
        struct tds__Service *s = &out[n++];
        s->Namespace = soap_strdup(soap, services[i].ns);
        s->XAddr = soap_strdup(soap, services[i].xaddr);
        s->Version = version(soap, ONVIF_MAJOR, ONVIF_MINOR);
        if (!with_capabilities)
            continue;
        s->Capabilities = ONVIFD_NEW(soap, struct _tds__Service_Capabilities);
        /* The wrapper has a separate member for each service, and just the one that belongs to
           this entry is set. A new row in the services table needs a case here too, or its
           Capabilities element carries nothing. */
        switch (services[i].service) {
        case ONVIF_SERVICE_DEVICE:
            s->Capabilities->tds__Capabilities = onvifd_device_capabilities(soap);
            break;
        case ONVIF_SERVICE_MEDIA:
            s->Capabilities->trt__Capabilities = onvifd_media_capabilities(soap);
            break;
        case ONVIF_SERVICE_IMAGING:
            s->Capabilities->timg__Capabilities = onvifd_imaging_capabilities(soap);
            break;
        case ONVIF_SERVICE_MEDIA2:
            s->Capabilities->tr2__Capabilities = onvifd_media2_capabilities(soap);
            break;
        case ONVIF_SERVICE_EVENTS:
            s->Capabilities->tev__Capabilities = onvifd_events_capabilities(soap);
            break;
        }
    }
    response->__sizeService = n;
    response->Service = out;
    return SOAP_OK;
}

int __tds__GetServiceCapabilities(struct soap *soap, struct _tds__GetServiceCapabilities *request,
                                  struct _tds__GetServiceCapabilitiesResponse *response)
{
    (void)request;
    /* The same builder as in GetServices, so the two answers cannot drift apart. */
    response->Capabilities = onvifd_device_capabilities(soap);
    return SOAP_OK;
}

/* Copies the broken-down time field by field with no zone conversion: the caller decides which
   zone the result stands for. Each call allocates a tree of its own. */
static struct tt__DateTime *date_time(struct soap *soap, const struct tm *tm)
{
    struct tt__DateTime *dt = ONVIFD_NEW(soap, struct tt__DateTime);
    dt->Time = ONVIFD_NEW(soap, struct tt__Time);
    dt->Time->Hour = tm->tm_hour;
    dt->Time->Minute = tm->tm_min;
    dt->Time->Second = tm->tm_sec;
    dt->Date = ONVIFD_NEW(soap, struct tt__Date);
    /* struct tm counts years from 1900 and months from 0, while the answer wants calendar numbers:
       tm_year 126 with tm_mon 0 becomes year 2026, month 1. The day already starts at 1. */
    dt->Date->Year = tm->tm_year + 1900;
    dt->Date->Month = tm->tm_mon + 1;
    dt->Date->Day = tm->tm_mday;
    return dt;
}

int __tds__GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTime *request,
                                struct _tds__GetSystemDateAndTimeResponse *response)
{
    (void)request;
    /* The clock is the host's, reported in UTC: the daemon keeps no time zone of its own. */
    time_t now = time(NULL);
    struct tm tm;
    /* gmtime_r writes into the local structure, where gmtime would use a static one shared between
       threads. */
    gmtime_r(&now, &tm);
    struct tt__SystemDateTime *sdt = ONVIFD_NEW(soap, struct tt__SystemDateTime);
    /* Constant: the handler does not look into how the host's clock is set. */
    sdt->DateTimeType = tt__SetDateTimeType__Manual;
    sdt->DaylightSavings = xsd__boolean__false_;
    sdt->TimeZone = ONVIFD_NEW(soap, struct tt__TimeZone);
    /* A POSIX TZ string: zone name UTC, offset 0 and no daylight rule, which agrees with
       DaylightSavings being false. */
    sdt->TimeZone->TZ = soap_strdup(soap, "UTC0");
    sdt->UTCDateTime = date_time(soap, &tm);
    /* Equal to UTCDateTime because the zone reported is UTC0; a change to one of TZ,
       DaylightSavings and this value has to carry the others along. */
    sdt->LocalDateTime = date_time(soap, &tm);
    response->SystemDateAndTime = sdt;
    return SOAP_OK;
}

/* The device part of GetCapabilities, in the tt types. It asks the same table and the same
   discovery pointer as onvifd_device_capabilities, so a flag changed there has to be changed here
   as well. */
static struct tt__DeviceCapabilities *device_category(struct soap *soap, const Onvifd *d)
{
    struct tt__DeviceCapabilities *c = ONVIFD_NEW(soap, struct tt__DeviceCapabilities);
    c->XAddr = soap_strdup(soap, d->device_xaddr);
    c->Network = ONVIFD_NEW(soap, struct tt__NetworkCapabilities);
    c->Network->IPFilter = onvifd_boolean(soap, served("GetIPAddressFilter"));
    c->Network->ZeroConfiguration = onvifd_boolean(soap, zero_configuration());
    c->Network->IPVersion6 = onvifd_boolean(soap, 0);
    c->Network->DynDNS = onvifd_boolean(soap, served("GetDynamicDNS"));
    c->System = ONVIFD_NEW(soap, struct tt__SystemCapabilities);
    /* SupportedVersions is an array for the serializer, which takes its length from this member;
       the single version built next is its only element. */
    c->System->__sizeSupportedVersions = 1;
    c->System->SupportedVersions = version(soap, ONVIF_MAJOR, ONVIF_MINOR);
    c->System->DiscoveryResolve = d->discovery_service ? xsd__boolean__true_ : xsd__boolean__false_;
    c->System->DiscoveryBye = c->System->DiscoveryResolve;
    /* Every other member is a required xs:boolean, false here as in GetServiceCapabilities. */
    c->Security = ONVIFD_NEW(soap, struct tt__SecurityCapabilities);
    return c;
}

/* Takes the streaming flags from onvifd_media_capabilities rather than deciding them again. That
   result's StreamingCapabilities is read without a check, so the media service has to fill it in. */
static struct tt__MediaCapabilities *media_category(struct soap *soap, const Onvifd *d)
{
    struct tt__MediaCapabilities *c = ONVIFD_NEW(soap, struct tt__MediaCapabilities);
    c->XAddr = soap_strdup(soap, d->media_xaddr);
    c->StreamingCapabilities = ONVIFD_NEW(soap, struct tt__RealTimeStreamingCapabilities);
    /* As the media service's own capabilities tell them. */
    const struct trt__StreamingCapabilities *s =
        onvifd_media_capabilities(soap)->StreamingCapabilities;
    c->StreamingCapabilities->RTPMulticast = s->RTPMulticast;
    /* _USCORE is gSOAP's spelling of an underscore in an XML name, so this member is RTP_TCP on
       the wire. */
    c->StreamingCapabilities->RTP_USCORETCP = s->RTP_USCORETCP;
    c->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = s->RTP_USCORERTSP_USCORETCP;
    return c;
}

/* Works in three steps: turns the requested categories into flags, clears the flags of services
   that are not offered, then builds one part for each flag left or answers with a fault when none
   is. */
int __tds__GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *request,
                           struct _tds__GetCapabilitiesResponse *response)
{
    const Onvifd *d = onvifd_of(soap);
    gboolean device = FALSE;
    gboolean media = FALSE;
    gboolean imaging = FALSE;
    gboolean events = FALSE;
    /* A NULL request is treated like one with no Category, which asks for everything. */
    const int n = request ? request->__sizeCategory : 0;
    for (int i = 0; i < n; i++) {
        switch (request->Category[i]) {
        case tt__CapabilityCategory__All:
            device = media = imaging = events = TRUE;
            break;
        case tt__CapabilityCategory__Events:
            events = TRUE;
            break;
        case tt__CapabilityCategory__Device:
            device = TRUE;
            break;
        case tt__CapabilityCategory__Media:
            media = TRUE;
            break;
        case tt__CapabilityCategory__Imaging:
            imaging = TRUE;
            break;
        /* Other categories are passed over without an error of their own: PTZ together with Media
           answers with Media, while PTZ alone ends in the fault below. */
        default:
            break;
        }
    }
    /* Tests the number of categories sent, not the flags: a request that named only unknown ones
       has n above 0 and must not be widened to everything. */
    if (n == 0)
        device = media = imaging = events = TRUE;
    /* The device flag is not filtered, as this request is itself served by the device service. An
       empty request or All therefore gets at least the device part and does not reach the fault. */
    media = media && offered(ONVIF_SERVICE_MEDIA);
    imaging = imaging && offered(ONVIF_SERVICE_IMAGING);
    events = events && offered(ONVIF_SERVICE_EVENTS);
    if (!device && !media && !imaging && !events)
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoSuchService",
                                     "this device has only the device, media, imaging and event services");

    struct tt__Capabilities *c = ONVIFD_NEW(soap, struct tt__Capabilities);
    if (device)
        c->Device = device_category(soap, d);
    if (media)
        c->Media = media_category(soap, d);
    if (imaging) {
        c->Imaging = ONVIFD_NEW(soap, struct tt__ImagingCapabilities);
        c->Imaging->XAddr = soap_strdup(soap, d->imaging_xaddr);
    }
    if (events) {
        /* Neither WS subscription policies nor a pausable manager are served. */
        c->Events = ONVIFD_NEW(soap, struct tt__EventCapabilities);
        c->Events->XAddr = soap_strdup(soap, d->events_xaddr);
        c->Events->WSSubscriptionPolicySupport = xsd__boolean__false_;
        /* Pull points are the form of event delivery announced here. This is fixed, and counts
           only when the event service is offered, since the part is left out otherwise. */
        c->Events->WSPullPointSupport = xsd__boolean__true_;
        c->Events->WSPausableSubscriptionManagerInterfaceSupport = xsd__boolean__false_;
    }
    response->Capabilities = c;
    return SOAP_OK;
}

int __tds__GetDeviceInformation(struct soap *soap, struct _tds__GetDeviceInformation *request,
                                struct _tds__GetDeviceInformationResponse *response)
{
    (void)request;
    /* Points into the daemon's own data, so each string is copied into soap memory for the answer. */
    const OnvifdDeviceInfo *info = &onvifd_of(soap)->info;
    response->Manufacturer = soap_strdup(soap, info->manufacturer);
    response->Model = soap_strdup(soap, info->model);
    response->FirmwareVersion = soap_strdup(soap, info->firmware_version);
    response->SerialNumber = soap_strdup(soap, info->serial_number);
    response->HardwareId = soap_strdup(soap, info->hardware_id);
    return SOAP_OK;
}

int __tds__GetScopes(struct soap *soap, struct _tds__GetScopes *request,
                     struct _tds__GetScopesResponse *response)
{
    (void)request;
    /* Fixed, the same list as discovery announces: this daemon offers no SetScopes. The
     * Profile scopes are what the configuration names (none unless told). */
    char **uris = onvifd_scope_uris(onvifd_of(soap));
    const guint n = g_strv_length(uris);
    /* At least one element is allocated even for an empty list; the size reported further down is
       still 0. */
    struct tt__Scope *s = ONVIFD_NEW_N(soap, struct tt__Scope, n ? n : 1);
    for (guint i = 0; i < n; i++) {
        s[i].ScopeDef = tt__ScopeDefinition__Fixed;
        s[i].ScopeItem = soap_strdup(soap, uris[i]);
    }
    /* The list belongs to this handler and is freed before the answer is serialized, which is why
       every ScopeItem had to be a soap_strdup copy. */
    g_strfreev(uris);
    response->__sizeScopes = (int)n;
    response->Scopes = s;
    return SOAP_OK;
}

int __tds__GetHostname(struct soap *soap, struct _tds__GetHostname *request,
                       struct _tds__GetHostnameResponse *response)
{
    (void)request;
    char name[256] = "";
    /* One byte less than the buffer is offered: the array starts zeroed, so its last byte stays
       NUL even if gethostname cuts a long name short without ending it. A failed call is turned
       into an empty name. */
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    response->HostnameInformation = ONVIFD_NEW(soap, struct tt__HostnameInformation);
    response->HostnameInformation->FromDHCP = xsd__boolean__false_;
    /* Without a name the member is left unset instead of being sent as an empty string. */
    if (name[0])
        response->HostnameInformation->Name = soap_strdup(soap, name);
    return SOAP_OK;
}

/* One interface as getifaddrs() lists it: its link address and its IPv4 addresses. */
typedef struct {
    char *name;
    /* True once any of the interface's entries carries IFF_UP. */
    gboolean up;
    /* Colon-separated hex text, owned here; NULL until a link-layer entry has been seen. */
    char *hw;
    GArray *ipv4; /* struct tt__PrefixedIPv4Address */
} Interface;

/* Finds the interface by name or appends a new empty one. getifaddrs() lists an interface once for
   each address, so the same name comes back several times and has to land in the same record. The
   array owns the result; the caller must not free it. */
static Interface *interface_of(GPtrArray *all, const char *name)
{
    for (guint i = 0; i < all->len; i++) {
        Interface *it = g_ptr_array_index(all, i);
        if (strcmp(it->name, name) == 0)
            return it;
    }
    Interface *it = g_new0(Interface, 1);
    it->name = g_strdup(name);
    it->ipv4 = g_array_new(FALSE, TRUE, sizeof(struct tt__PrefixedIPv4Address));
    g_ptr_array_add(all, it);
    return it;
}

/* The array's free function. hw may be NULL, which g_free accepts. The address strings inside ipv4
   come from soap_strdup and are not freed here, because the answer still uses them. */
static void interface_free(gpointer p)
{
    Interface *it = p;
    g_free(it->name);
    g_free(it->hw);
    g_array_unref(it->ipv4);
    g_free(it);
}

static int prefix_length(const struct sockaddr *mask)
{
    if (!mask || mask->sa_family != AF_INET)
        return 0;
    /* The mask is stored in network byte order; after ntohl its first octet holds the top bits,
       where the loop starts. */
    guint32 bits = ntohl(((const struct sockaddr_in *)mask)->sin_addr.s_addr);
    int n = 0;
    while (bits & 0x80000000u) {
        n++;
        bits <<= 1;
    }
    return n;
}

/* Works in two passes: the first gathers the entries of getifaddrs() into one record per interface
   name, the second turns the records into the answer. For eth0 with a link address and two IPv4
   addresses, three entries become one interface with two Manual addresses. */
int __tds__GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *request,
                                struct _tds__GetNetworkInterfacesResponse *response)
{
    (void)request;
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return onvifd_receiver_fault(soap, "ter:Action", NULL,
                                     "the network interfaces cannot be read");
    GPtrArray *all = g_ptr_array_new_with_free_func(interface_free);
    for (const struct ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        Interface *it = interface_of(all, a->ifa_name);
        /* Done before the address check, so that an interface whose entry has no address is still
           listed with its state. */
        it->up = it->up || (a->ifa_flags & IFF_UP);
        /* getifaddrs() may leave ifa_addr NULL, and the family is read next. */
        if (!a->ifa_addr)
            continue;
        /* The first link-layer address is kept; a later one fails this test, is not AF_INET
           either, and is passed over. */
        if (a->ifa_addr->sa_family == AF_PACKET && !it->hw) {
            const struct sockaddr_ll *ll = (const struct sockaddr_ll *)a->ifa_addr;
            GString *hw = g_string_new(NULL);
            /* Always writes six groups. A shorter address is padded with 00, so the 4 bytes 0a 00
               00 01 give 0a:00:00:01:00:00, and a longer one is cut after six bytes. */
            for (int i = 0; i < 6; i++)
                g_string_append_printf(hw, "%s%02x", i ? ":" : "",
                                       i < ll->sll_halen ? ll->sll_addr[i] : 0);
            it->hw = g_string_free(hw, FALSE);
        } else if (a->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &((const struct sockaddr_in *)a->ifa_addr)->sin_addr, text,
                      sizeof text);
            /* The text is copied into soap memory because the buffer lives only for this round.
               The initializer goes by position, so it depends on the structure's member order:
               address first, then prefix length. */
            struct tt__PrefixedIPv4Address address = {soap_strdup(soap, text),
                                                      prefix_length(a->ifa_netmask)};
            g_array_append_val(it->ipv4, address);
        }
    }
    /* Possible this early because the records hold only text and numbers taken from the list, no
       pointers into it. */
    freeifaddrs(list);

    struct tt__NetworkInterface *out =
        ONVIFD_NEW_N(soap, struct tt__NetworkInterface, all->len ? all->len : 1);
    for (guint i = 0; i < all->len; i++) {
        const Interface *it = g_ptr_array_index(all, i);
        struct tt__NetworkInterface *n = &out[i];
        n->token = soap_strdup(soap, it->name);
        n->Enabled = it->up ? xsd__boolean__true_ : xsd__boolean__false_;
        n->Info = ONVIFD_NEW(soap, struct tt__NetworkInterfaceInfo);
        n->Info->Name = soap_strdup(soap, it->name);
        /* Stands in for an interface that had no link-layer entry. */
        n->Info->HwAddress = soap_strdup(soap, it->hw ? it->hw : "00:00:00:00:00:00");
        n->IPv4 = ONVIFD_NEW(soap, struct tt__IPv4NetworkInterface);
        n->IPv4->Enabled = it->ipv4->len ? xsd__boolean__true_ : xsd__boolean__false_;
        n->IPv4->Config = ONVIFD_NEW(soap, struct tt__IPv4Configuration);
        /* Where an address came from is not looked up: each one is listed under Manual, with DHCP
           reported as false. */
        n->IPv4->Config->DHCP = xsd__boolean__false_;
        n->IPv4->Config->__sizeManual = (int)it->ipv4->len;
        if (it->ipv4->len) {
            n->IPv4->Config->Manual =
                ONVIFD_NEW_N(soap, struct tt__PrefixedIPv4Address, it->ipv4->len);
            /* Copies the structures with their string pointers. Those strings are soap memory, so
               they outlive the array that is released below. */
            memcpy(n->IPv4->Config->Manual, it->ipv4->data,
                   it->ipv4->len * sizeof(struct tt__PrefixedIPv4Address));
        }
    }
    response->__sizeNetworkInterfaces = (int)all->len;
    response->NetworkInterfaces = out;
    /* Frees every record through interface_free; it has to come after the loop, which reads their
       names, hardware addresses and arrays. */
    g_ptr_array_unref(all);
    return SOAP_OK;
}

int __tds__GetWsdlUrl(struct soap *soap, struct _tds__GetWsdlUrl *request,
                      struct _tds__GetWsdlUrlResponse *response)
{
    (void)request;
    response->WsdlUrl = soap_strdup(soap, "https://www.onvif.org/profiles/specifications/");
    return SOAP_OK;
}

int __tds__GetDiscoveryMode(struct soap *soap, struct _tds__GetDiscoveryMode *request,
                            struct _tds__GetDiscoveryModeResponse *response)
{
    (void)request;
    /* The pointer is handed on as it is, with no check for NULL here, so the discovery code
       decides what is reported when there is no service. */
    response->DiscoveryMode = onvifd_discovery_discoverable(onvifd_of(soap)->discovery_service)
                                  ? tt__DiscoveryMode__Discoverable
                                  : tt__DiscoveryMode__NonDiscoverable;
    return SOAP_OK;
}

int __tds__SetDiscoveryMode(struct soap *soap, struct _tds__SetDiscoveryMode *request,
                            struct _tds__SetDiscoveryModeResponse *response)
{
    (void)response;
    /* Without discovery configured there is no mode to switch. */
    OnvifdDiscovery *discovery = onvifd_of(soap)->discovery_service;
    if (!discovery)
        return onvifd_not_implemented(soap, "tds:SetDiscoveryMode");
    /* Checked before the value is reduced to a boolean; otherwise an unknown value would pass for
       NonDiscoverable. */
    if (request->DiscoveryMode != tt__DiscoveryMode__Discoverable &&
        request->DiscoveryMode != tt__DiscoveryMode__NonDiscoverable)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL,
                                   "DiscoveryMode is Discoverable or NonDiscoverable");
    const gboolean discoverable = request->DiscoveryMode == tt__DiscoveryMode__Discoverable;
    /* A FALSE result becomes a fault, so the client is not told of a change that was not kept. */
    if (!onvifd_discovery_set_discoverable(discovery, discoverable))
        return onvifd_receiver_fault(soap, "ter:Action", NULL,
                                     "the discovery mode could not be kept");
    return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *request,
                               struct _tds__GetNetworkProtocolsResponse *response)
{
    (void)request;
    const Onvifd *d = onvifd_of(soap);
    /* HTTP on the served port; RTSP on the stream URI's port, while the device streams. */
    const int rtsp = onvifd_media_rtsp_port(d->media);
    const int n = rtsp ? 2 : 1;
    struct tt__NetworkProtocol *p = ONVIFD_NEW_N(soap, struct tt__NetworkProtocol, n);
    p[0].Name = tt__NetworkProtocolType__HTTP;
    p[0].Enabled = xsd__boolean__true_;
    p[0].__sizePort = 1;
    /* With a transport present its own port is reported, otherwise the one held in the daemon's
       settings. */
    p[0].Port = onvifd_int(soap, d->transport ? onvifd_server_port(d->transport) : d->port);
    if (rtsp) {
        p[1].Name = tt__NetworkProtocolType__RTSP;
        p[1].Enabled = xsd__boolean__true_;
        p[1].__sizePort = 1;
        p[1].Port = onvifd_int(soap, rtsp);
    }
    response->__sizeNetworkProtocols = n;
    response->NetworkProtocols = p;
    return SOAP_OK;
}
