/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's WS-Discovery (2005/04) target service: Hello, Bye, Probe and Resolve. */
#ifndef WS_IMAGING_ONVIFD_DISCOVERY_H
#define WS_IMAGING_ONVIFD_DISCOVERY_H

#include <glib.h>

#include "onvifd.h"

/* The device's scope URIs, fixed: the Profile scopes, hardware (the model), name and, when
 * configured, location; a NULL-terminated vector to free with g_strfreev(). */
char **onvifd_scope_uris(const Onvifd *d);

/* When d->discovery is set, starts answering discovery on UDP 3702 of the interface that
 * holds d->address, sends Hello, and sets d->discovery_service; a no-op otherwise. Reads
 * (or makes, once) the endpoint reference and the discovery mode from d->discovery_state.
 * Returns FALSE, having said why on stderr, when discovery is configured but cannot run.
 * Call once the service addresses are known, before any request is served. */
gboolean onvifd_discovery_start(Onvifd *d);

/* Sends Bye (when discoverable), stops and clears d->discovery_service; a no-op when
 * discovery never started. Call once no request is served any more. */
void onvifd_discovery_stop(Onvifd *d);

/* Whether the device answers probes now: discovery running (@discovery not NULL) and the
 * mode Discoverable. Safe from any thread. */
gboolean onvifd_discovery_discoverable(OnvifdDiscovery *discovery);

/* SetDiscoveryMode: switches the mode, keeping it in the state file so that it holds across
 * restarts, with Bye on leaving and Hello on coming back. FALSE when @discovery is NULL or
 * the state file cannot be written (nothing changes then). Safe from any thread. */
gboolean onvifd_discovery_set_discoverable(OnvifdDiscovery *discovery, gboolean discoverable);

/* The discovery endpoint reference ("urn:uuid:..."), as WS-Discovery announces it: the
 * running discovery's, else the one that d->discovery_state keeps (read, never made here);
 * a new string, or NULL when there is none. Safe from any thread. */
char *onvifd_discovery_endpoint_reference(const Onvifd *d);

#endif /* WS_IMAGING_ONVIFD_DISCOVERY_H */
