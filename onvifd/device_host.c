/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The device service's operations that report the host's network settings as they are
 * (resolvers, default gateways, NTP servers, zero configuration), the relay outputs (none)
 * and the endpoint reference. The daemon changes none of these settings: their Set
 * operations stay unserved. */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <string.h>

#include "discovery.h"
#include "host.h"
#include "onvifd.h"

/* Answers device service queries by asking the onvifd_host_* helpers, or the discovery code, on
   each request and copying the result into structures allocated on the soap context. The host-side
   lists and strings are released by GLib's automatic cleanup when a handler returns, so text that
   goes into a response is duplicated first. String lists pass through one copying helper that sets
   the count and the array together. No state is kept between calls, and an empty host list is
   answered as a success with a count of zero. */
static char **copy_strings(struct soap *soap, GPtrArray *from, int *n)
{
    *n = (int)from->len;
    /* An empty list still gets one slot, so the allocation is never of zero elements. Readers must
       go by *n: the array has no terminating NULL, and with *n at 0 the slot is left unset. */
    char **out = ONVIFD_NEW_N(soap, char *, from->len ? from->len : 1);
    for (guint i = 0; i < from->len; i++)
        out[i] = soap_strdup(soap, g_ptr_array_index(from, i));
    return out;
}

/* Looks for a colon, which a dotted IPv4 address cannot contain. It validates nothing: a host name
   would count as IPv4, so callers must pass addresses only. GetNTP, whose entries may be names,
   parses them instead. */
static gboolean is_ipv6(const char *address)
{
    return strchr(address, ':') != NULL;
}

int __tds__GetDNS(struct soap *soap, struct _tds__GetDNS *request,
                  struct _tds__GetDNSResponse *response)
{
    (void)request;
    g_autoptr(OnvifdHostDns) dns = onvifd_host_dns(onvifd_of(soap)->host_root);
    struct tt__DNSInformation *info = ONVIFD_NEW(soap, struct tt__DNSInformation);
    /* resolv.conf does not say who wrote it: the servers count as given by hand. */
    info->FromDHCP = xsd__boolean__false_;
    info->SearchDomain = copy_strings(soap, dns->search, &info->__sizeSearchDomain);
    const guint n = dns->nameservers->len;
    info->__sizeDNSManual = (int)n;
    info->DNSManual = ONVIFD_NEW_N(soap, struct tt__IPAddress, n ? n : 1);
    for (guint i = 0; i < n; i++) {
        const char *address = g_ptr_array_index(dns->nameservers, i);
        struct tt__IPAddress *a = &info->DNSManual[i];
        /* Type and the matching address member are set together, because Type tells the client
           which of the two to read. */
        if (is_ipv6(address)) {
            a->Type = tt__IPType__IPv6;
            a->IPv6Address = soap_strdup(soap, address);
        } else {
            a->Type = tt__IPType__IPv4;
            a->IPv4Address = soap_strdup(soap, address);
        }
    }
    response->DNSInformation = info;
    return SOAP_OK;
}

int __tds__GetNetworkDefaultGateway(struct soap *soap,
                                    struct _tds__GetNetworkDefaultGateway *request,
                                    struct _tds__GetNetworkDefaultGatewayResponse *response)
{
    (void)request;
    g_autoptr(GPtrArray) all = onvifd_host_default_gateways(onvifd_of(soap)->host_root);
    /* These two lists have no free function: they borrow the strings of the mixed list, which must
       live until copy_strings has duplicated them. */
    g_autoptr(GPtrArray) v4 = g_ptr_array_new();
    g_autoptr(GPtrArray) v6 = g_ptr_array_new();
    for (guint i = 0; i < all->len; i++) {
        char *address = g_ptr_array_index(all, i);
        /* The order within each family is kept: two IPv4 gateways and one IPv6 gateway give counts
           of 2 and 1. */
        g_ptr_array_add(is_ipv6(address) ? v6 : v4, address);
    }
    struct tt__NetworkGateway *g = ONVIFD_NEW(soap, struct tt__NetworkGateway);
    g->IPv4Address = copy_strings(soap, v4, &g->__sizeIPv4Address);
    g->IPv6Address = copy_strings(soap, v6, &g->__sizeIPv6Address);
    response->NetworkGateway = g;
    return SOAP_OK;
}

int __tds__GetNTP(struct soap *soap, struct _tds__GetNTP *request,
                  struct _tds__GetNTPResponse *response)
{
    (void)request;
    g_autoptr(GPtrArray) servers = onvifd_host_ntp_servers(onvifd_of(soap)->host_root);
    struct tt__NTPInformation *info = ONVIFD_NEW(soap, struct tt__NTPInformation);
    /* timesyncd's files name the servers it is given; those a DHCP lease adds are not there. */
    info->FromDHCP = xsd__boolean__false_;
    const guint n = servers->len;
    info->__sizeNTPManual = (int)n;
    info->NTPManual = ONVIFD_NEW_N(soap, struct tt__NetworkHost, n ? n : 1);
    for (guint i = 0; i < n; i++) {
        const char *name = g_ptr_array_index(servers, i);
        struct tt__NetworkHost *h = &info->NTPManual[i];
        struct in6_addr v6;
        struct in_addr v4;
        /* inet_pton returns 1 only for a complete address, so whatever fails both parses is taken
           as a DNS name. The parsed binary forms are discarded; the response carries the text as
           configured. */
        if (inet_pton(AF_INET, name, &v4) == 1) {
            h->Type = tt__NetworkHostType__IPv4;
            h->IPv4Address = soap_strdup(soap, name);
        } else if (inet_pton(AF_INET6, name, &v6) == 1) {
            h->Type = tt__NetworkHostType__IPv6;
            h->IPv6Address = soap_strdup(soap, name);
        } else {
            h->Type = tt__NetworkHostType__DNS;
            h->DNSname = soap_strdup(soap, name);
        }
    }
    response->NTPInformation = info;
    return SOAP_OK;
}

int __tds__GetZeroConfiguration(struct soap *soap, struct _tds__GetZeroConfiguration *request,
                                struct _tds__GetZeroConfigurationResponse *response)
{
    (void)request;
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return onvifd_receiver_fault(soap, "ter:Action", NULL,
                                     "the network interfaces cannot be read");
    g_autoptr(GPtrArray) link_local = g_ptr_array_new_with_free_func(g_free);
    g_autofree char *name =
        onvifd_host_zero_configuration(list, onvifd_of(soap)->address, link_local);
    /* Freed before the NULL check so that both outcomes release it. The name and the link-local
       strings are separate heap strings, still usable afterwards. */
    freeifaddrs(list);
    if (!name)
        return onvifd_receiver_fault(soap, "ter:Action", NULL, "the host has no network interface");
    struct tt__NetworkZeroConfiguration *z = ONVIFD_NEW(soap, struct tt__NetworkZeroConfiguration);
    z->InterfaceToken = soap_strdup(soap, name);
    /* An interface without link-local addresses is no fault: it is reported as not enabled, with
       an empty address list. */
    z->Enabled = link_local->len ? xsd__boolean__true_ : xsd__boolean__false_;
    z->Addresses = copy_strings(soap, link_local, &z->__sizeAddresses);
    response->ZeroConfiguration = z;
    return SOAP_OK;
}

int __tds__GetRelayOutputs(struct soap *soap, struct _tds__GetRelayOutputs *request,
                           struct _tds__GetRelayOutputsResponse *response)
{
    (void)soap;
    (void)request;
    /* The camera has no relay outputs. */
    response->__sizeRelayOutputs = 0;
    response->RelayOutputs = NULL;
    return SOAP_OK;
}

int __tds__GetEndpointReference(struct soap *soap, struct _tds__GetEndpointReference *request,
                                struct _tds__GetEndpointReferenceResponse *response)
{
    (void)request;
    g_autofree char *epr = onvifd_discovery_endpoint_reference(onvifd_of(soap));
    /* NULL means that discovery is not running and no valid reference could be read from a state
       file; the operation is then answered as not implemented. */
    if (!epr)
        return onvifd_not_implemented(soap, "tds:GetEndpointReference");
    response->GUID = soap_strdup(soap, epr);
    return SOAP_OK;
}
