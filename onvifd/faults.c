/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ONVIF's faults: SOAP 1.2 codes with the ter: subcodes of ONVIF's Core specification. */
#include <stdio.h>
#include <string.h>

#include "onvifd.h"

/* Builds SOAP faults and HTTP refusals on a gSOAP context. The sender and receiver builders have
   gSOAP make the fault, then call with_subsubcode, which adds the optional second subcode and logs
   when verbose. Version and header faults go through top_level_fault instead, because their code
   replaces the sender one and carries no subcode. onvifd_request_fault maps the error of a failed
   read to one of the other builders. The result stays in soap->fault and soap->error, and element
   names pass through quote before they enter a reason. */
static const char *quote(struct soap *soap, const char *text);

/* gSOAP sets one subcode; ONVIF's faults carry a second one below it. */
static int with_subsubcode(struct soap *soap, const char *subsubcode)
{
    /* Each link can be NULL, for instance when gSOAP could not allocate the fault, so the whole
       chain is checked before the second level is hung below the first subcode. */
    if (subsubcode && soap->fault && soap->fault->SOAP_ENV__Code &&
        soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode) {
        struct SOAP_ENV__Code *code = ONVIFD_NEW(soap, struct SOAP_ENV__Code);
        /* Without memory for the second level the fault still goes out with its first subcode. */
        if (code) {
            code->SOAP_ENV__Value = soap_strdup(soap, subsubcode);
            soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Subcode = code;
        }
    }
    const Onvifd *d = onvifd_of(soap);
    if (d && d->verbose) {
        const struct SOAP_ENV__Code *code = soap->fault ? soap->fault->SOAP_ENV__Code : NULL;
        /* Read back from the fault itself, so the log shows what was really set; a missing level
           prints as nothing. */
        const char *subcode =
            code && code->SOAP_ENV__Subcode ? code->SOAP_ENV__Subcode->SOAP_ENV__Value : NULL;
        fprintf(stderr, "ws-imaging-onvifd: fault %s%s%s\n", subcode ? subcode : "",
                subsubcode ? " " : "", subsubcode ? subsubcode : "");
    }
    return SOAP_FAULT;
}

/* gSOAP keeps the fault's strings by pointer: every string is copied onto the context. */
int onvifd_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode,
                        const char *reason)
{
    /* The copies let callers free their reason as soon as this returns, as onvifd_unknown_action
       does. */
    soap_sender_fault_subcode(soap, soap_strdup(soap, subcode), soap_strdup(soap, reason), NULL);
    return with_subsubcode(soap, subsubcode);
}

/* Differs from the sender variant only in the top-level code: the failure lies with the device,
   not with the request. */
int onvifd_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode,
                          const char *reason)
{
    soap_receiver_fault_subcode(soap, soap_strdup(soap, subcode), soap_strdup(soap, reason), NULL);
    return with_subsubcode(soap, subsubcode);
}

/* The formatted reason is a temporary GLib string; the receiver builder copies it, so it is freed
   here. */
int onvifd_not_implemented(struct soap *soap, const char *operation)
{
    char *reason = g_strdup_printf("%s is not implemented by this device", operation);
    onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL, reason);
    g_free(reason);
    return SOAP_FAULT;
}

/* The element name comes from the request, so quote shortens it and masks unprintable bytes before
   it is formatted. */
int onvifd_unknown_action(struct soap *soap, const char *element)
{
    char *reason = g_strdup_printf("%s is not an action of this service", quote(soap, element));
    onvifd_sender_fault(soap, "ter:UnknownAction", NULL, reason);
    g_free(reason);
    return SOAP_FAULT;
}

int onvifd_camera_unreachable(struct soap *soap)
{
    return onvifd_receiver_fault(soap, "ter:Action", NULL,
                                 "the camera's image-control service does not answer");
}

/* ---- The Core's generic faults ---------------------------------------------------- */

/* At most this many bytes of any input go into a fault's text. */
#define QUOTE_MAX 32

/* A short printable prefix of @text, on the context, for a fault's text. */
static const char *quote(struct soap *soap, const char *text)
{
    /* 132 bytes, while at most 32 characters, three dots and the terminator (36 bytes) are
       written. */
    char out[QUOTE_MAX * 4 + 4];
    size_t n = 0;
    const char *p = text ? text : "";
    while (*p && n < QUOTE_MAX) {
        const unsigned char c = (unsigned char)*p++;
        out[n++] = (c >= 0x20 && c < 0x7f) ? (char)c : '?';
    }
    /* Text is left only if the loop stopped at the limit: 40 letters give 32 and "...", exactly 32
       give no dots. */
    if (*p) {
        memcpy(out + n, "...", 3);
        n += 3;
    }
    out[n] = '\0';
    return soap_strdup(soap, out);
}

/* A fault raised from nothing: whatever gSOAP kept of an earlier error goes. */
static void fresh_fault(struct soap *soap)
{
    soap->fault = NULL;
    /* 2 selects SOAP 1.2, so the fault has 1.2's code structure even if the request's envelope was
       of another version or never read. */
    soap->version = 2;
}

/* Lets gSOAP build a sender fault for its structure and reason, then overwrites the code. It
   bypasses with_subsubcode, hence its own log line. */
static int top_level_fault(struct soap *soap, const char *code, const char *reason)
{
    fresh_fault(soap);
    soap_sender_fault(soap, soap_strdup(soap, reason), NULL);
    if (soap->fault && soap->fault->SOAP_ENV__Code) {
        soap->fault->SOAP_ENV__Code->SOAP_ENV__Value = soap_strdup(soap, code);
        soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode = NULL;
    }
    const Onvifd *d = onvifd_of(soap);
    if (d && d->verbose)
        fprintf(stderr, "ws-imaging-onvifd: fault %s\n", code);
    return SOAP_FAULT;
}

int onvifd_version_mismatch(struct soap *soap)
{
    return top_level_fault(
        soap, "SOAP-ENV:VersionMismatch",
        "this device speaks SOAP 1.2 (http://www.w3.org/2003/05/soap-envelope) only");
}

int onvifd_must_understand(struct soap *soap, const char *element)
{
    char *reason = g_strdup_printf("the header %s is not understood", quote(soap, element));
    top_level_fault(soap, "SOAP-ENV:MustUnderstand", reason);
    g_free(reason);
    return SOAP_FAULT;
}

int onvifd_not_authorized(struct soap *soap)
{
    fresh_fault(soap);
    return onvifd_sender_fault(soap, "ter:NotAuthorized", NULL,
                               "the sender is not authorized for this operation");
}

/* Unlike the other builders this returns the HTTP status and not SOAP_FAULT. Only 401 gets the
   authorization subcode. */
int onvifd_http_refusal(struct soap *soap, int status, const char *reason)
{
    fresh_fault(soap);
    onvifd_sender_fault(soap, status == 401 ? "ter:NotAuthorized" : "ter:InvalidArgs", NULL,
                        reason);
    /* Set last, because building the fault leaves SOAP_FAULT in soap->error. */
    return soap->error = status;
}

int onvifd_request_fault(struct soap *soap)
{
    /* Kept in a local, since the builders below change soap->error. */
    const int error = soap->error;
    /* gSOAP keeps HTTP statuses in the same field as its own error codes; this range separates
       them. A status outside the table, such as 404, keeps the general reason. */
    if (error >= 400 && error < 600) {
        static const struct {
            int status;
            const char *reason;
        } refusals[] = {{405, "only POST is served"}, {413, "the request is too large"}};
        const char *reason = "the request is refused";
        for (size_t i = 0; i < G_N_ELEMENTS(refusals); i++)
            if (refusals[i].status == error)
                reason = refusals[i].reason;
        return onvifd_http_refusal(soap, error, reason);
    }
    /* The answer for every code that the switch does not name. */
    const char *subcode = "ter:WellFormed";
    const char *what = "the request is not well-formed XML";
    switch (error) {
    case SOAP_VERSIONMISMATCH:
        return onvifd_version_mismatch(soap);
    case SOAP_MUSTUNDERSTAND:
        return onvifd_must_understand(soap, soap->tag);
    case SOAP_NO_METHOD:
        return onvifd_unknown_action(soap, soap->tag);
    case SOAP_TAG_MISMATCH:
    case SOAP_NAMESPACE:
    case SOAP_DUPLICATE_ID:
    case SOAP_MISSING_ID:
        subcode = "ter:TagMismatch";
        what = "an element or its namespace does not match";
        break;
    case SOAP_TYPE:
    case SOAP_OCCURS:
    case SOAP_NULL:
    case SOAP_EMPTY:
    case SOAP_FIXED:
        subcode = "ter:InvalidArgs";
        what = "an argument is missing or of the wrong type";
        break;
    case SOAP_LENGTH:
        subcode = "ter:InvalidArgVal";
        what = "an argument's value is out of its range";
        break;
    default:
        break;
    }
    /* Names the last tag gSOAP read, which is near the fault but need not be its cause. */
    char *reason = g_strdup_printf("%s near %s", what, quote(soap, soap->tag));
    fresh_fault(soap);
    onvifd_sender_fault(soap, subcode, NULL, reason);
    g_free(reason);
    return SOAP_FAULT;
}
