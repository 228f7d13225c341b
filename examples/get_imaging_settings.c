/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* How a web-service daemon serves GetImagingSettings with the library, in calling order.
 *
 * Build it against the installed library:
 *
 *     cc -std=c11 get_imaging_settings.c $(pkg-config --cflags --libs ws-imaging)
 *
 * Run it as ./a.out [TOKEN [VIDEO_SOURCES]] with DBUS_SYSTEM_BUS_ADDRESS pointing at the
 * camera's system bus (or a simulator's). It is a daemon in miniature: besides the request
 * handler it defines the nine symbols that the library leaves to the daemon, and the
 * ONVIF records it reads, as the daemon's SOAP engine would. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ws_imaging.h>

/* ---- ONVIF records, as the SOAP engine's generated code declares them -------------------- */

/* The library fills a whole tt:ImagingSettings20 that the caller hands in, so the record is
 * declared whole, its members in the engine's order. The sub-records are allocated by the
 * library on the SOAP context; of those only the exposure record's first member is read,
 * so only that member is declared. */
struct Exposure20 {
    int32_t Mode; /* AUTO 0, MANUAL 1 */
};

struct ImagingSettings20 {
    struct BacklightCompensation20 *BacklightCompensation;
    float *Brightness;
    float *ColorSaturation;
    float *Contrast;
    struct Exposure20 *Exposure;
    struct FocusConfiguration20 *Focus;
    int32_t *IrCutFilter; /* ON 0, OFF 1, AUTO 2 */
    float *Sharpness;
    struct WideDynamicRange20 *WideDynamicRange;
    struct WhiteBalance20 *WhiteBalance;
    struct ImagingSettingsExtension20 *Extension;
};

/* ---- What the daemon provides to the library ----------------------------------------- */

/* The SOAP engine's context: here an arena whose blocks are freed together after the
 * response. One request runs on one thread, so the arena takes no lock. */
struct soap_block {
    struct soap_block *next;
    max_align_t data[]; /* aligned for any record */
};

struct soap {
    struct soap_block *blocks;
};

void *soap_ctx_malloc(struct soap *s, size_t n)
{
    struct soap_block *block = malloc(sizeof *block + (n ? n : 1));
    if (!block) {
        /* The library uses every allocation at once, as a SOAP engine's callers do. */
        fputs("out of memory\n", stderr);
        abort();
    }
    block->next = s->blocks;
    s->blocks = block;
    return block->data;
}

void *soap_ctx_malloc0(struct soap *s, size_t n)
{
    return memset(soap_ctx_malloc(s, n), 0, n);
}

char *soap_ctx_strdup(struct soap *s, const char *str)
{
    size_t n = strlen(str) + 1;
    return memcpy(soap_ctx_malloc(s, n), str, n);
}

static void soap_ctx_end(struct soap *s)
{
    while (s->blocks) {
        struct soap_block *next = s->blocks->next;
        free(s->blocks);
        s->blocks = next;
    }
}

/* The media library: how many video sources the camera has. A daemon asks its media
 * library; this one is told on the command line. */
static int video_sources = 2;

int media_get_number_of_video_sources(void)
{
    return video_sources;
}

int media_get_number_of_multi_view_channels(void)
{
    return 0;
}

/* The utility library: the decimal integer that @str spells, *error nonzero otherwise. */
gint string_to_gint(const gchar *str, gint *error)
{
    char *end = NULL;
    long value = strtol(str, &end, 10);
    if (end == str || *end != '\0' || value < G_MININT || value > G_MAXINT) {
        *error = 1;
        return 0;
    }
    return (gint)value;
}

/* The focus library: this camera has no automatic focus. */
int ws_imaging_focus_auto(int video_source)
{
    (void)video_source;
    return 0;
}

int ws_imaging_motorized_focus_auto(int video_source)
{
    (void)video_source;
    return 0;
}

int ws_imaging_focus_get_auto(int video_source, int *state)
{
    (void)video_source;
    (void)state;
    return 0;
}

/* ---- The request handler ------------------------------------------------------------- */

/* The daemon's handler for one GetImagingSettings request: @token is the request's
 * VideoSourceToken, @s the request's SOAP context. Returns 0 with @settings filled, or
 * a nonzero fault as the daemon would send it. */
static int serve_get_imaging_settings(struct soap *s, const char *token,
                                      ImagingSettings20 *settings)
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
    if (argc > 2) {
        gint error = 0;
        video_sources = string_to_gint(argv[2], &error);
        if (error || video_sources < 1 || argc > 3) {
            fprintf(stderr, "usage: %s [TOKEN [VIDEO_SOURCES]]\n", argv[0]);
            return 2;
        }
    }

    /* The SOAP engine creates a context per request and frees it after the response. */
    struct soap s = {NULL};
    ImagingSettings20 settings;
    int fault = serve_get_imaging_settings(&s, token, &settings);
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
    soap_ctx_end(&s);
    return fault ? EXIT_FAILURE : EXIT_SUCCESS;
}
