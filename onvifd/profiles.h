/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The Profile scopes that the configuration claims, held against the support check of each
 * profile in ONVIF's Profiles Conformance Device Test Specification. */
#ifndef WS_IMAGING_ONVIFD_PROFILES_H
#define WS_IMAGING_ONVIFD_PROFILES_H

#include <glib.h>

#include "context.h"

G_BEGIN_DECLS

/* Checks every name of d->profiles (--profile, [device] Profiles): it must be the scope word
 * of a profile that the support check names (Streaming for Profile S; G, C, A, T, M, D), and
 * the device must have what that profile's support check requires, as the operation tables
 * (served operations), the capabilities the daemon reports from them and the configuration
 * (discovery, a users file) show it. Returns NULL when every claim holds, else one line that
 * names the first claim refused and everything it lacks (a new string). */
char *onvifd_profiles_check(Onvifd *d);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_PROFILES_H */
