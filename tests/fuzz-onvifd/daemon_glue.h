/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the daemon's fuzz target calls in the daemon (daemon_glue.c), free of gSOAP's types. */
#ifndef WS_IMAGING_ONVIFD_FUZZ_GLUE_H
#define WS_IMAGING_ONVIFD_FUZZ_GLUE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the daemon's answer in pieces, as gSOAP sends it. */
typedef void (*OnvifdFuzzSink)(void *data, const char *bytes, size_t size);

/* Configures the daemon from a command line, as ws-imaging-onvifd reads its own; with
 * @user, also from a users file that holds @user as an Administrator with @password.
 * Returns 0, or the exit status after the problem has been printed. */
int onvifd_fuzz_init(int argc, char **argv, const char *user, const char *password);

/* Serves @size bytes of one connection's input as the daemon serves the request that comes
 * in on it, on a fresh copy of the listener's context; returns how many bytes it answered. */
size_t onvifd_fuzz_request(const uint8_t *data, size_t size, OnvifdFuzzSink answer,
                           void *answer_data);

void onvifd_fuzz_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* WS_IMAGING_ONVIFD_FUZZ_GLUE_H */
