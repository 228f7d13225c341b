/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ONVIF's faults: SOAP 1.2 codes with the ter: subcodes of ONVIF's Core specification. */
#include <stdio.h>
#include <string.h>

#include "onvifd.h"

/* gSOAP sets one subcode; ONVIF's faults carry a second one below it. */
static int with_subsubcode(struct soap *soap, const char *subsubcode)
{
    if (subsubcode && soap->fault && soap->fault->SOAP_ENV__Code && soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode) {
        struct SOAP_ENV__Code *code = ONVIFD_NEW(soap, struct SOAP_ENV__Code);
        if (code) {
            code->SOAP_ENV__Value = soap_strdup(soap, subsubcode);
            soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Subcode = code;
        }
    }
    const Onvifd *d = onvifd_of(soap);
    if (d && d->verbose)
        fprintf(stderr, "ws-imaging-onvifd: fault %s\n", subsubcode ? subsubcode : "");
    return SOAP_FAULT;
}

/* gSOAP keeps the fault's strings by pointer: every string is copied onto the context. */
int onvifd_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason)
{
    soap_sender_fault_subcode(soap, soap_strdup(soap, subcode), soap_strdup(soap, reason), NULL);
    return with_subsubcode(soap, subsubcode);
}

int onvifd_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason)
{
    soap_receiver_fault_subcode(soap, soap_strdup(soap, subcode), soap_strdup(soap, reason), NULL);
    return with_subsubcode(soap, subsubcode);
}

int onvifd_not_implemented(struct soap *soap, const char *operation)
{
    char *reason = g_strdup_printf("%s is not implemented by this device", operation);
    onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL, reason);
    g_free(reason);
    return SOAP_FAULT;
}

int onvifd_unknown_action(struct soap *soap, const char *element)
{
    char *reason = g_strdup_printf("%s is not an action of any service of this device", element ? element : "");
    onvifd_sender_fault(soap, "ter:UnknownAction", NULL, reason);
    g_free(reason);
    return SOAP_FAULT;
}

int onvifd_camera_unreachable(struct soap *soap)
{
    return onvifd_receiver_fault(soap, "ter:Action", NULL, "the camera's image-control service does not answer");
}
