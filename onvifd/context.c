/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The daemon's context as every request reaches it, gSOAP's table of namespaces, and the
 * small builders on a request's context. */
#include <string.h>

#include "onvifd.h"

/* The prefixes of every namespace the HTTP services read and write, and ter for the faults;
 * the one table of them (the request gate sets it on every request). SOAP 1.2 only: a SOAP
 * 1.1 envelope matches nothing and is answered env:VersionMismatch. */
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", NULL, NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", NULL, NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", NULL, NULL},
    {"xop", "http://www.w3.org/2004/08/xop/include", NULL, NULL},
    {"tt", "http://www.onvif.org/ver10/schema", NULL, NULL},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", NULL, NULL},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", NULL, NULL},
    {"tr2", "http://www.onvif.org/ver20/media/wsdl", NULL, NULL},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", NULL, NULL},
    /* The event service, its topic trees and WS-BaseNotification's faults (events.c). */
    {"tev", "http://www.onvif.org/ver10/events/wsdl", NULL, NULL},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1", NULL, NULL},
    {"tns1", "http://www.onvif.org/ver10/topics", NULL, NULL},
    {"wsimg", "http://www.wsimaging.org/2026/topics", NULL, NULL},
    {"wsrf-r", "http://docs.oasis-open.org/wsrf/r-2", NULL, NULL},
    {"ter", "http://www.onvif.org/ver10/error", NULL, NULL},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
     NULL, NULL},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
     NULL, NULL},
    {"wsa5", "http://www.w3.org/2005/08/addressing", NULL, NULL},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", NULL, NULL},
    {NULL, NULL, NULL, NULL},
};

Onvifd *onvifd_of(struct soap *soap)
{
    return (Onvifd *)soap->user;
}

void *onvifd_new(struct soap *soap, size_t size)
{
    void *p = soap_malloc(soap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

enum xsd__boolean *onvifd_boolean(struct soap *soap, int value)
{
    enum xsd__boolean *b = ONVIFD_NEW(soap, enum xsd__boolean);
    if (b)
        *b = value ? xsd__boolean__true_ : xsd__boolean__false_;
    return b;
}

int *onvifd_int(struct soap *soap, int value)
{
    int *p = ONVIFD_NEW(soap, int);
    if (p)
        *p = value;
    return p;
}

OnvifdFocus onvifd_focus(const Onvifd *d)
{
    return (OnvifdFocus)g_atomic_int_get(&d->focus);
}

void onvifd_set_focus(Onvifd *d, OnvifdFocus focus)
{
    g_atomic_int_set(&d->focus, (gint)focus);
}

char *onvifd_service_xaddr(const char *host, int port, const char *service)
{
    const gboolean v6 = strchr(host, ':') != NULL;
    return g_strdup_printf("http://%s%s%s:%d/onvif/%s", v6 ? "[" : "", host, v6 ? "]" : "", port,
                           service);
}
