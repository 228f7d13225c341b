/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's WS-Discovery (2005/04) target service: Hello, Bye, Probe and Resolve. */
#ifndef WS_IMAGING_ONVIFD_DISCOVERY_H
#define WS_IMAGING_ONVIFD_DISCOVERY_H

#include <glib.h>

#include "onvifd.h"

/* The device's scope URIs, fixed: the Profile scopes, hardware (the model), name and, when
 * configured, location; a NULL-terminated vector to free with g_strfreev(). */
char **onvifd_scope_uris(const Onvifd *d);

/* Starts answering discovery on UDP 3702 of the interface that holds d->address and sends
 * Hello, when d->discovery is set; a no-op otherwise. Reads (or makes, once) the endpoint
 * reference and the discovery mode from d->discovery_state. Returns FALSE, having said why
 * on stderr, when discovery is configured but cannot run. Call after the service addresses
 * are known and before any request is served. */
gboolean onvifd_discovery_start(const Onvifd *d);

/* Sends Bye (when discoverable) and stops; a no-op when discovery never started. */
void onvifd_discovery_stop(void);

/* Whether the device answers probes now: discovery configured and the mode Discoverable. */
gboolean onvifd_discovery_discoverable(void);

/* SetDiscoveryMode: whether discovery runs at all, and switches the mode, keeping it in the
 * state file so that it holds across restarts. FALSE when discovery is not configured
 * (nothing changes) or the state file cannot be written. */
gboolean onvifd_discovery_configured(void);
gboolean onvifd_discovery_set_discoverable(gboolean discoverable);

#endif /* WS_IMAGING_ONVIFD_DISCOVERY_H */
