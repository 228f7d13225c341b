/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The imaging service's view of one video source: its ranges, its current settings and the
 * commit of new values (imaging.c, imaging_set.c). */
#ifndef WS_IMAGING_ONVIFD_IMAGING_OPTIONS_H
#define WS_IMAGING_ONVIFD_IMAGING_OPTIONS_H

#include <glib.h>

#include "soapH.h"
#include "ws_imaging.h"

/* ---- Options: what the camera accepts, as the library's option builders give it ---- */

#define ONVIFD_PROPERTIES (TIMG_NOISE_REDUCTION_LEVEL + 1)

/* A number range of the camera's own scale. */
typedef struct {
    gboolean present;
    float min;
    float max;
} OnvifdSpan;

/* One video source's ranges with the snapshot they were read with. */
typedef struct {
    TimgProps props;
    OnvifdSpan span[ONVIFD_PROPERTIES];
    /* Enumeration pairs (the service's word, the ONVIF number); count 0 when none. */
    TimgEnumRange modes[ONVIFD_PROPERTIES];
    /* Mode word pairs (the service's word, the ONVIF word) of tone compensation and
     * defogging; count 0 when none. */
    TimgEnumStringRange words[ONVIFD_PROPERTIES];
    /* Whether the camera reports noise reduction at all. */
    gboolean noise_reduction;
} OnvifdOptions;

/* Fetches the values and ranges of @video_source and runs the option builders.
 * FALSE when no control service answers; release with onvifd_options_free() either way. */
gboolean onvifd_options_load(struct soap *soap, int video_source, OnvifdOptions *options);
void onvifd_options_free(OnvifdOptions *options);
/* The GetOptions answer of @options, on the request's context. */
struct tt__ImagingOptions20 *onvifd_options_to_onvif(struct soap *soap,
                                                     const OnvifdOptions *options);

/* The current settings of a loaded snapshot, made fit to send: members that ONVIF's
 * schema requires and the camera leaves incomplete are dropped. */
struct tt__ImagingSettings20 *onvifd_current_settings(struct soap *soap, TimgProps *props);

/* A word in the type that the service uses for property @id now (some modes travel as
 * byte strings); a new floating value. */
GVariant *onvifd_word_value(TimgProps *props, TimgProperty id, const char *word);

/* One value to stage: one reference of the caller's, floating or not, that
 * onvifd_commit() releases. */
typedef struct {
    TimgProperty id;
    GVariant *value;
} OnvifdStaged;

typedef enum {
    ONVIFD_REFUSED = 0,     /* the camera refused the commit */
    ONVIFD_COMMITTED = 1,   /* every value taken and committed */
    ONVIFD_NO_PROPERTY = 2, /* the camera has no property for one of the ids: nothing sent */
} OnvifdCommit;

/* Stages each of @n values in a fresh save set, commits it for @video_source, and releases
 * the set, @props's snapshot and every value, whether the set took it over or not. */
OnvifdCommit onvifd_commit(TimgProps *props, int video_source, OnvifdStaged *values, guint n);

/* SetImagingSettings on a loaded @options (imaging_set.c). */
int onvifd_set_imaging_settings(struct soap *soap, int video_source, OnvifdOptions *options,
                                const struct tt__ImagingSettings20 *request);

#endif /* WS_IMAGING_ONVIFD_IMAGING_OPTIONS_H */
