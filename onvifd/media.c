/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The media service (ver10), read only: the video sources, one fixed video source
 * configuration and one fixed profile per source. No streaming, no profile management. */
#include <stdio.h>
#include <string.h>

#include "onvifd.h"

#define CONFIG_PREFIX "VideoSourceConfig_"
#define PROFILE_PREFIX "Profile_"

char *onvifd_video_source_token(struct soap *soap, int index)
{
    char text[16];
    snprintf(text, sizeof text, "%d", index);
    return soap_strdup(soap, text);
}

static char *token_of(struct soap *soap, const char *prefix, int index)
{
    char text[64];
    snprintf(text, sizeof text, "%s%d", prefix, index);
    return soap_strdup(soap, text);
}

/* The index that a token of ours names (PREFIX then digits of a video source), or -1. */
static int index_of(struct soap *soap, const char *prefix, const char *token)
{
    const size_t n = strlen(prefix);
    if (!token || strncmp(token, prefix, n) != 0)
        return -1;
    const char *digits = token + n;
    if (!*digits || strlen(digits) > 4 || (digits[0] == '0' && digits[1]))
        return -1;
    int index = 0;
    for (const char *p = digits; *p; p++) {
        if (!g_ascii_isdigit(*p))
            return -1;
        index = index * 10 + (*p - '0');
    }
    return index < onvifd_of(soap)->video_sources ? index : -1;
}

struct trt__Capabilities *onvifd_media_capabilities(struct soap *soap)
{
    struct trt__Capabilities *c = ONVIFD_NEW(soap, struct trt__Capabilities);
    c->ProfileCapabilities = ONVIFD_NEW(soap, struct trt__ProfileCapabilities);
    c->ProfileCapabilities->MaximumNumberOfProfiles =
        onvifd_int(soap, onvifd_of(soap)->video_sources);
    c->StreamingCapabilities = ONVIFD_NEW(soap, struct trt__StreamingCapabilities);
    c->StreamingCapabilities->RTPMulticast = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->RTP_USCORETCP = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->NoRTSPStreaming = onvifd_boolean(soap, 1);
    c->SnapshotUri = onvifd_boolean(soap, 0);
    c->Rotation = onvifd_boolean(soap, 0);
    c->VideoSourceMode = onvifd_boolean(soap, 0);
    c->OSD = onvifd_boolean(soap, 0);
    return c;
}

static struct tt__VideoSourceConfiguration *configuration(struct soap *soap, int index)
{
    const Onvifd *d = onvifd_of(soap);
    struct tt__VideoSourceConfiguration *c = ONVIFD_NEW(soap, struct tt__VideoSourceConfiguration);
    c->token = token_of(soap, CONFIG_PREFIX, index);
    c->Name = c->token;
    /* Each configuration sits in its own fixed profile. */
    c->UseCount = 1;
    c->SourceToken = onvifd_video_source_token(soap, index);
    c->Bounds = ONVIFD_NEW(soap, struct tt__IntRectangle);
    c->Bounds->width = d->width;
    c->Bounds->height = d->height;
    return c;
}

static struct tt__Profile *profile(struct soap *soap, int index)
{
    struct tt__Profile *p = ONVIFD_NEW(soap, struct tt__Profile);
    p->token = token_of(soap, PROFILE_PREFIX, index);
    p->Name = p->token;
    p->fixed = onvifd_boolean(soap, 1);
    p->VideoSourceConfiguration = configuration(soap, index);
    return p;
}

static int no_config(struct soap *soap, const char *token)
{
    char *reason =
        g_strdup_printf("no video source configuration has the token \"%s\"", token ? token : "");
    onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig", reason);
    g_free(reason);
    return SOAP_FAULT;
}

static int no_profile(struct soap *soap, const char *token)
{
    char *reason = g_strdup_printf("no profile has the token \"%s\"", token ? token : "");
    onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoProfile", reason);
    g_free(reason);
    return SOAP_FAULT;
}

int __trt__GetServiceCapabilities(struct soap *soap, struct _trt__GetServiceCapabilities *request,
                                  struct _trt__GetServiceCapabilitiesResponse *response)
{
    (void)request;
    response->Capabilities = onvifd_media_capabilities(soap);
    return SOAP_OK;
}

int __trt__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *request,
                           struct _trt__GetVideoSourcesResponse *response)
{
    (void)request;
    const Onvifd *d = onvifd_of(soap);
    struct tt__VideoSource *sources =
        ONVIFD_NEW_N(soap, struct tt__VideoSource, d->video_sources ? d->video_sources : 1);
    for (int i = 0; i < d->video_sources; i++) {
        sources[i].token = onvifd_video_source_token(soap, i);
        sources[i].Framerate = (float)d->framerate;
        sources[i].Resolution = ONVIFD_NEW(soap, struct tt__VideoResolution);
        sources[i].Resolution->Width = d->width;
        sources[i].Resolution->Height = d->height;
    }
    response->__sizeVideoSources = d->video_sources;
    response->VideoSources = sources;
    return SOAP_OK;
}

int __trt__GetVideoSourceConfigurations(struct soap *soap,
                                        struct _trt__GetVideoSourceConfigurations *request,
                                        struct _trt__GetVideoSourceConfigurationsResponse *response)
{
    (void)request;
    const int n = onvifd_of(soap)->video_sources;
    struct tt__VideoSourceConfiguration *all =
        ONVIFD_NEW_N(soap, struct tt__VideoSourceConfiguration, n ? n : 1);
    for (int i = 0; i < n; i++)
        all[i] = *configuration(soap, i);
    response->__sizeConfigurations = n;
    response->Configurations = all;
    return SOAP_OK;
}

int __trt__GetVideoSourceConfiguration(struct soap *soap,
                                       struct _trt__GetVideoSourceConfiguration *request,
                                       struct _trt__GetVideoSourceConfigurationResponse *response)
{
    const int index = index_of(soap, CONFIG_PREFIX, request->ConfigurationToken);
    if (index < 0)
        return no_config(soap, request->ConfigurationToken);
    response->Configuration = configuration(soap, index);
    return SOAP_OK;
}

int __trt__GetCompatibleVideoSourceConfigurations(
    struct soap *soap, struct _trt__GetCompatibleVideoSourceConfigurations *request,
    struct _trt__GetCompatibleVideoSourceConfigurationsResponse *response)
{
    const int index = index_of(soap, PROFILE_PREFIX, request->ProfileToken);
    if (index < 0)
        return no_profile(soap, request->ProfileToken);
    /* A fixed profile takes only the configuration it holds. */
    response->__sizeConfigurations = 1;
    response->Configurations = configuration(soap, index);
    return SOAP_OK;
}

int __trt__GetVideoSourceConfigurationOptions(
    struct soap *soap, struct _trt__GetVideoSourceConfigurationOptions *request,
    struct _trt__GetVideoSourceConfigurationOptionsResponse *response)
{
    const Onvifd *d = onvifd_of(soap);
    int first = 0;
    int count = d->video_sources;
    if (request->ConfigurationToken) {
        if ((first = index_of(soap, CONFIG_PREFIX, request->ConfigurationToken)) < 0)
            return no_config(soap, request->ConfigurationToken);
        count = 1;
    }
    if (request->ProfileToken) {
        const int index = index_of(soap, PROFILE_PREFIX, request->ProfileToken);
        if (index < 0)
            return no_profile(soap, request->ProfileToken);
        if (request->ConfigurationToken && index != first)
            return no_config(soap, request->ConfigurationToken);
        first = index;
        count = 1;
    }
    if (count == 0)
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoVideoSource",
                                     "this device has no video source");
    struct tt__VideoSourceConfigurationOptions *o =
        ONVIFD_NEW(soap, struct tt__VideoSourceConfigurationOptions);
    /* The bounds are fixed: the whole picture. */
    o->BoundsRange = ONVIFD_NEW(soap, struct tt__IntRectangleRange);
    o->BoundsRange->XRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->YRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->WidthRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->WidthRange->Min = o->BoundsRange->WidthRange->Max = d->width;
    o->BoundsRange->HeightRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->HeightRange->Min = o->BoundsRange->HeightRange->Max = d->height;
    o->__sizeVideoSourceTokensAvailable = count;
    o->VideoSourceTokensAvailable = ONVIFD_NEW_N(soap, char *, count);
    for (int i = 0; i < count; i++)
        o->VideoSourceTokensAvailable[i] = onvifd_video_source_token(soap, first + i);
    o->MaximumNumberOfProfiles = onvifd_int(soap, d->video_sources);
    response->Options = o;
    return SOAP_OK;
}

int __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *request,
                       struct _trt__GetProfilesResponse *response)
{
    (void)request;
    const int n = onvifd_of(soap)->video_sources;
    struct tt__Profile *all = ONVIFD_NEW_N(soap, struct tt__Profile, n ? n : 1);
    for (int i = 0; i < n; i++)
        all[i] = *profile(soap, i);
    response->__sizeProfiles = n;
    response->Profiles = all;
    return SOAP_OK;
}

int __trt__GetProfile(struct soap *soap, struct _trt__GetProfile *request,
                      struct _trt__GetProfileResponse *response)
{
    const int index = index_of(soap, PROFILE_PREFIX, request->ProfileToken);
    if (index < 0)
        return no_profile(soap, request->ProfileToken);
    response->Profile = profile(soap, index);
    return SOAP_OK;
}
