/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* How a web-service daemon serves GetImagingSettings with the library, in calling order. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_records.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

/* The daemon's handler for one GetImagingSettings request: @token is the request's
 * VideoSourceToken, @s the request's SOAP context. Returns 0 with @settings filled, or
 * a nonzero fault as the daemon would send it. */
static int serve_get_imaging_settings(struct soap *s, const char *token, ImagingSettings20 *settings)
{
    /* 1. The token names a video source; it yields the 1-based number. */
    int video_source = 0;
    int multi_view = 0;
    if (!ws_imaging_exists_video_source(token, &video_source, &multi_view)) {
        fprintf(stderr, "fault: ter:InvalidArgVal/ter:NoSource (token \"%s\")\n", token);
        return 1;
    }

    /* 2. A zero-filled snapshot that carries the SOAP context and the video source. */
    TimgProps props;
    memset(&props, 0, sizeof props);
    props.s = s;
    props.video_source = video_source;

    /* 3. The fetch: the property dictionaries of the control service. */
    int fault = 0;
    if (!ws_imaging_get_properties(&props)) {
        fprintf(stderr, "fault: the camera's control service does not answer\n");
        fault = 1;
    } else {
        /* 4. The settings record, allocated on the SOAP context. */
        memset(settings, 0, sizeof *settings);
        ws_imaging_get_settings(&props, settings);
    }

    /* 5. The release of the snapshot, on every path after the fetch was tried. */
    ws_imaging_free_properties(&props);
    return fault;
}

static void print_float(const char *name, const float *value)
{
    if (value)
        printf("%s: %g\n", name, *value);
}

int main(int argc, char **argv)
{
    const char *token = argc > 1 ? argv[1] : "0";

    /* What the daemon's sibling libraries report, here the host stand-ins: two video
     * sources and no automatic focus. */
    host_media_set_counts(2, 0);
    host_focus_set(0, 0, 0, 0);

    /* The SOAP engine creates a context per request and frees it after the response. */
    struct soap *s = soap_ctx_new();
    ImagingSettings20 settings;
    int fault = serve_get_imaging_settings(s, token, &settings);
    if (!fault) {
        static const char *const ir_cut[] = {"ON", "OFF", "AUTO"};
        print_float("Brightness", settings.Brightness);
        print_float("ColorSaturation", settings.ColorSaturation);
        print_float("Contrast", settings.Contrast);
        if (settings.Exposure)
            printf("Exposure Mode: %s\n", settings.Exposure->Mode == 0 ? "AUTO" : "MANUAL");
        if (settings.IrCutFilter && *settings.IrCutFilter >= 0 && *settings.IrCutFilter <= 2)
            printf("IrCutFilter: %s\n", ir_cut[*settings.IrCutFilter]);
        print_float("Sharpness", settings.Sharpness);
    }
    soap_ctx_free(s);
    return fault ? EXIT_FAILURE : EXIT_SUCCESS;
}
