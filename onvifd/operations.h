/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The operation tables: one row per operation of each service, read by dispatch, the
 * access check, the capabilities and the generator of the unserved answers. */
#ifndef ONVIFD_OPERATIONS_H
#define ONVIFD_OPERATIONS_H

#include <glib.h>

#include "access.h"

G_BEGIN_DECLS

/* A row's handler, the gSOAP entry point (__tds__X, __trt__X, __tr2__X, __timg__X) cast to the one
 * function type that stands for any. gSOAP calls it by its name; the row holds it so that
 * a row naming an operation that has no handler does not build. */
typedef void (*OnvifdHandler)(void);

/* One operation of a service, as its service's .def file lists it:
 *
 *   SERVED(Name, ACCESS_CLASS, BUS or LOCAL): the daemon's own handler answers it; BUS
 *       when it calls the camera's bus, so that dispatch holds one of the transport's bus
 *       slots while it runs.
 *   UNSERVED(Name, ACCESS_CLASS): answered env:Receiver ter:ActionNotSupported by the
 *       definition that generate.py writes for it (as for every operation of the WSDLs
 *       that has no SERVED row).
 *
 * A SERVED row gets no generated definition and an UNSERVED one gets one that is not weak:
 * a row without its handler, or a handler without its row, fails to link. */
typedef struct {
    const char *operation;
    OnvifAccessClass access;
    gboolean on_bus;
    OnvifdHandler handler; /* NULL for an unserved operation */
} OnvifdOperation;

/* The row of @operation in @service's table, or NULL for an operation it does not list. */
const OnvifdOperation *onvifd_operation_find(OnvifService service, const char *operation);

/* Whether @service serves @operation with a handler of its own. */
gboolean onvifd_operation_served(OnvifService service, const char *operation);

/* The rows of @service, sorted by operation; *@n is set to their number. */
const OnvifdOperation *onvifd_operations(OnvifService service, size_t *n);

G_END_DECLS

#endif /* ONVIFD_OPERATIONS_H */
