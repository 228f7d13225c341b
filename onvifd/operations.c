/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The operation tables of the device, media (ver10 and ver20) and imaging services, with
 * their handlers. */
#include "operations.h"

#include <stdlib.h>
#include <string.h>

#include "onvifd.h"

/* SERVED pastes its third argument onto ONVIFD_ON_BUS_, so a row's BUS stores TRUE in on_bus and
   LOCAL stores FALSE; any other word does not compile. */
#define ONVIFD_ON_BUS_BUS TRUE
#define ONVIFD_ON_BUS_LOCAL FALSE
/* A served row names its handler: an operation that gSOAP does not declare, or a handler
 * that the build lacks, stops the compile or the link. */
#define SERVED(op, access, bus) \
    {#op, ONVIF_ACCESS_##access, ONVIFD_ON_BUS_##bus, (OnvifdHandler)HANDLER(op)},
#define UNSERVED(op, access) {#op, ONVIF_ACCESS_##access, FALSE, NULL},

/* SERVED expands HANDLER only where a row is used, so redefining it before each .def file gives
   the same macro another prefix: a served row X yields __tds__X here and __trt__X in the next
   table. */
#define HANDLER(op) __tds__##op
static const OnvifdOperation device_operations[] = {
#include "device_operations.def"
};
#undef HANDLER
#define HANDLER(op) __trt__##op
static const OnvifdOperation media_operations[] = {
#include "media_operations.def"
};
#undef HANDLER
#define HANDLER(op) __timg__##op
static const OnvifdOperation imaging_operations[] = {
#include "imaging_operations.def"
};
#undef HANDLER
#define HANDLER(op) __tr2__##op
static const OnvifdOperation media2_operations[] = {
#include "media2_operations.def"
};
#undef HANDLER
#define HANDLER(op) __tev__##op
static const OnvifdOperation events_operations[] = {
#include "events_operations.def"
};
#undef HANDLER
#undef SERVED
#undef UNSERVED

const OnvifdOperation *onvifd_operations(OnvifService service, size_t *n)
{
    switch (service) {
    case ONVIF_SERVICE_DEVICE:
        *n = G_N_ELEMENTS(device_operations);
        return device_operations;
    case ONVIF_SERVICE_MEDIA:
        *n = G_N_ELEMENTS(media_operations);
        return media_operations;
    case ONVIF_SERVICE_IMAGING:
        *n = G_N_ELEMENTS(imaging_operations);
        return imaging_operations;
    case ONVIF_SERVICE_MEDIA2:
        *n = G_N_ELEMENTS(media2_operations);
        return media2_operations;
    case ONVIF_SERVICE_EVENTS:
        *n = G_N_ELEMENTS(events_operations);
        return events_operations;
    }
    *n = 0;
    /* Reached only for a value outside the cases above; the zero count agrees with the NULL table. */
    return NULL;
}

/* bsearch() passes the key first, so @key is the bare name and only @row is a table entry. */
static int compare_operation(const void *key, const void *row)
{
    return strcmp(key, ((const OnvifdOperation *)row)->operation);
}

const OnvifdOperation *onvifd_operation_find(OnvifService service, const char *operation)
{
    size_t n = 0;
    const OnvifdOperation *rows = onvifd_operations(service, &n);
    /* A NULL name must stop here, since strcmp() would read through it. */
    if (!operation || !rows)
        return NULL;
    /* The rows must be in strcmp() order, which is by byte and case-sensitive; a row out of place
       could be missed and look unlisted. */
    return bsearch(operation, rows, n, sizeof *rows, compare_operation);
}

gboolean onvifd_operation_served(OnvifService service, const char *operation)
{
    const OnvifdOperation *row = onvifd_operation_find(service, operation);
    /* FALSE both for an unlisted operation and for an UNSERVED row, whose handler is NULL. */
    return row && row->handler;
}
