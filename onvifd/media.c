/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The media service (ver10): the video sources, their source and H.264 encoder
 * configurations, one metadata configuration, fixed and created profiles (the media
 * model, media_model.h), and the stream and snapshot URIs of the daemon's configuration. */
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "onvifd.h"

/* Answers the media service's SOAP operations by translating between gSOAP's structures and the
   media model in the daemon's context. A read has the model fill a local record, from which a
   builder makes the answer in the soap context's memory. A write starts from the model's current
   record, overlays what the request gives, hands the whole record back to the model and raises a
   change event once the model has accepted it. Model errors arrive as GErrors, which model_fault
   turns into SOAP faults and frees. What lasts between requests is in the model, not in this code. */
char *onvifd_video_source_token(struct soap *soap, int index)
{
    char text[16];
    snprintf(text, sizeof text, "%d", index);
    return soap_strdup(soap, text);
}

/* The model belongs to the daemon's context and outlives the request, so handlers use the pointer
   and do not free it. */
static OnvifdMediaModel *model_of(struct soap *soap)
{
    return onvifd_of(soap)->media;
}

/* The tns1:Media events of a change that a request made (events.h). */
static void profile_changed(struct soap *soap, const char *token)
{
    onvifd_events_media_changed(onvifd_of(soap)->events, "ProfileChanged", token, NULL);
}

/* Called after the model has accepted the change, so that a refused request raises no event. The
   kind goes along as a type text; profile_changed has none and passes NULL there. */
static void configuration_changed(struct soap *soap, const char *token, OnvifdMediaKind kind)
{
    onvifd_events_media_changed(onvifd_of(soap)->events, "ConfigurationChanged", token,
                                onvifd_media_kind_type(kind));
}

/* Streaming and snapshot support come from the same model calls that GetStreamUri and
   GetSnapshotUri make before they answer, so what is advertised here and what those operations
   refuse agree. A change to one of these tests has to be made on both sides. */
struct trt__Capabilities *onvifd_media_capabilities(struct soap *soap)
{
    OnvifdMediaModel *m = model_of(soap);
    const gboolean streaming = onvifd_media_streaming(m);
    struct trt__Capabilities *c = ONVIFD_NEW(soap, struct trt__Capabilities);
    c->ProfileCapabilities = ONVIFD_NEW(soap, struct trt__ProfileCapabilities);
    c->ProfileCapabilities->MaximumNumberOfProfiles =
        onvifd_int(soap, onvifd_media_max_profiles(m));
    c->StreamingCapabilities = ONVIFD_NEW(soap, struct trt__StreamingCapabilities);
    c->StreamingCapabilities->RTPMulticast = onvifd_boolean(soap, 0);
    /* _USCORE in a gSOAP name stands for an underscore in the XML name. The last two flags are
       opposites: a model that streams gives RTP over RTSP as true and NoRTSPStreaming as false. */
    c->StreamingCapabilities->RTP_USCORETCP = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = onvifd_boolean(soap, streaming);
    c->StreamingCapabilities->NoRTSPStreaming = onvifd_boolean(soap, !streaming);
    c->SnapshotUri = onvifd_boolean(soap, onvifd_media_snapshots(m));
    c->Rotation = onvifd_boolean(soap, 0);
    c->VideoSourceMode = onvifd_boolean(soap, 0);
    c->OSD = onvifd_boolean(soap, 0);
    return c;
}

/* ---- Faults ---------------------------------------------------------------------------- */

/* The fault of a model's error (media_model.h tells which); frees @error. */
static int model_fault(struct soap *soap, GError *error)
{
    /* Indexed by the model's error code; sender is TRUE where the request is to blame and FALSE
       where the device is. A code added to the model needs a row here: a gap inside the table is
       zero-filled and would give a receiver fault without a subcode. */
    static const struct {
        gboolean sender;
        const char *subcode, *subsubcode;
    } faults[] = {
        [ONVIFD_MEDIA_ERROR_NO_PROFILE] = {TRUE, "ter:InvalidArgVal", "ter:NoProfile"},
        [ONVIFD_MEDIA_ERROR_NO_CONFIG] = {TRUE, "ter:InvalidArgVal", "ter:NoConfig"},
        [ONVIFD_MEDIA_ERROR_PROFILE_EXISTS] = {TRUE, "ter:InvalidArgVal", "ter:ProfileExists"},
        [ONVIFD_MEDIA_ERROR_INVALID_TOKEN] = {TRUE, "ter:InvalidArgVal", NULL},
        [ONVIFD_MEDIA_ERROR_MAX_PROFILES] = {FALSE, "ter:Action", "ter:MaxNVTProfiles"},
        [ONVIFD_MEDIA_ERROR_FIXED_PROFILE] = {TRUE, "ter:Action", "ter:DeletionOfFixedProfile"},
        [ONVIFD_MEDIA_ERROR_CONFLICT] = {FALSE, "ter:Action", "ter:ConfigurationConflict"},
        [ONVIFD_MEDIA_ERROR_CONFIG_MODIFY] = {TRUE, "ter:InvalidArgVal", "ter:ConfigModify"},
        [ONVIFD_MEDIA_ERROR_INCOMPLETE] = {FALSE, "ter:Action", "ter:IncompleteConfiguration"},
        [ONVIFD_MEDIA_ERROR_NOT_CONFIGURED] = {FALSE, "ter:ActionNotSupported", NULL},
        [ONVIFD_MEDIA_ERROR_STREAMER] = {FALSE, "ter:Action", NULL},
    };
    /* Codes mean something only within their own domain, so an error of another domain gets the
       row of ONVIFD_MEDIA_ERROR_STREAMER, as does a code past the end of the table. The cast to
       guint turns a negative code into a huge one, so one comparison covers both ends. */
    const guint code =
        error->domain == ONVIFD_MEDIA_ERROR && (guint)error->code < G_N_ELEMENTS(faults)
            ? (guint)error->code
            : ONVIFD_MEDIA_ERROR_STREAMER;
    if (faults[code].sender)
        onvifd_sender_fault(soap, faults[code].subcode, faults[code].subsubcode, error->message);
    else
        onvifd_receiver_fault(soap, faults[code].subcode, faults[code].subsubcode, error->message);
    /* The fault is raised from error->message, so the error is freed after it. Callers give up the
       error with this call and must not touch it again; they return the SOAP_FAULT it hands back. */
    g_error_free(error);
    return SOAP_FAULT;
}

/* The one fault for a value that a configuration cannot take. It returns the result of raising the
   fault, so a handler can leave with "return config_modify(...)". */
static int config_modify(struct soap *soap, const char *reason)
{
    return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", reason);
}

/* Declared ahead because SetVideoSourceConfiguration uses it before its definition, which stands
   with the encoder configurations. */
static int read_common(struct soap *soap, const char *name_in, const char *timeout,
                       char name[ONVIFD_MEDIA_NAME_SIZE], gint64 *ms);

/* ---- Durations (xs:duration), as the configurations' session timeouts ----------------- */

/* "PT60S", "PT1M30.5S", "P1DT2H": days, hours, minutes and seconds, into milliseconds
 * (at most a year); FALSE for any other form, years and months among them. */
static gboolean read_duration(const char *text, gint64 *ms)
{
    /* Steps over the P while testing it, so text then points at the first part. A NULL text and a
       bare "P" are refused here. */
    if (!text || *text++ != 'P' || !*text)
        return FALSE;
    gint64 total = 0;
    gboolean time = FALSE, any = FALSE;
    while (*text) {
        /* The T is accepted once and must have something after it, so "PT" and "P1DT" are refused.
           A second T reaches the digit test below and fails there. */
        if (*text == 'T' && !time) {
            time = TRUE;
            text++;
            if (!*text)
                return FALSE;
            continue;
        }
        char *end = NULL;
        /* Every number has to begin with a digit. This refuses signs, and also words such as "inf"
           and "nan", which g_ascii_strtod would accept. */
        if (!g_ascii_isdigit(*text))
            return FALSE;
        /* The value is bounded before it is multiplied: even 366 * 86400 taken as days stays far
           inside the range of gint64, so the conversion below cannot overflow. */
        const double value = g_ascii_strtod(text, &end);
        if (end == text || !isfinite(value) || value > 366.0 * 86400)
            return FALSE;
        /* Looks for a decimal point within the number just read. Only seconds may have one:
           "PT1.5S" is 1500 ms, while "PT1.5M" is refused. */
        const gboolean fraction = memchr(text, '.', (size_t)(end - text)) != NULL;
        double unit;
        /* The same letter depends on the side of the T it stands on, and -1 marks a unit that is
           not allowed there. M after the T is minutes, so "PT1M" adds 60000; M before it would be
           months, which have no fixed length, so "P1M" is refused. */
        switch (*end) {
        case 'D':
            unit = time ? -1 : 86400e3;
            break;
        case 'H':
            unit = time ? 3600e3 : -1;
            break;
        case 'M':
            unit = time ? 60e3 : -1;
            break;
        case 'S':
            unit = time ? 1e3 : -1;
            break;
        default:
            unit = -1;
        }
        if (unit < 0 || (fraction && *end != 'S'))
            return FALSE;
        /* Parts add up in milliseconds: "PT1M30.5S" adds 60000 and then 30500, which makes 90500.
           Rounding to the nearest millisecond absorbs what the binary fraction is off by. */
        total += (gint64)llround(value * unit);
        /* Tested after every part, so the sum stays small however many parts the text has. The
           limit itself is allowed: "P366D" passes and "P366DT1S" does not. *ms is written only
           once the whole text has been read. */
        if (total > (gint64)366 * 86400 * 1000)
            return FALSE;
        any = TRUE;
        text = end + 1;
    }
    if (!any)
        return FALSE;
    *ms = total;
    return TRUE;
}

/* The reverse of read_duration, in seconds alone: 60000 gives "PT60S" and 90500 gives "PT90.500S".
   A client that set "PT1M" therefore reads back "PT60S", the same length in another spelling. The
   three digits keep the leading zeros of a fraction, so 5 ms is .005 and not .5. */
static char *duration_text(struct soap *soap, gint64 ms)
{
    char text[48];
    if (ms % 1000)
        g_snprintf(text, sizeof text, "PT%" G_GINT64_FORMAT ".%03dS", ms / 1000, (int)(ms % 1000));
    else
        g_snprintf(text, sizeof text, "PT%" G_GINT64_FORMAT "S", ms / 1000);
    return soap_strdup(soap, text);
}

/* ---- Builders of the answers ----------------------------------------------------------- */

static struct tt__VideoSourceConfiguration *source_config(struct soap *soap,
                                                          const OnvifdVideoSourceConfig *s)
{
    struct tt__VideoSourceConfiguration *c = ONVIFD_NEW(soap, struct tt__VideoSourceConfiguration);
    /* Strings are copied into the soap context's memory because the record is usually a handler's
       local or a list freed on return, while the answer is serialized after the handler has
       returned. The other builders do the same. */
    c->token = soap_strdup(soap, s->token);
    c->Name = soap_strdup(soap, s->name);
    c->UseCount = s->use_count;
    /* The source is named by the token that GetVideoSources gives it, so that a client can match
       the two. SetVideoSourceConfiguration compares against this very text. */
    c->SourceToken = onvifd_video_source_token(soap, s->video_source);
    c->Bounds = ONVIFD_NEW(soap, struct tt__IntRectangle);
    c->Bounds->x = s->x;
    c->Bounds->y = s->y;
    c->Bounds->width = s->width;
    c->Bounds->height = s->height;
    return c;
}

/* Shared by the encoder and metadata configurations. The model keeps an unset address as an empty
   string; the answer then carries the unspecified address of the family, so that the type and the
   address field that goes with it are both present. */
static struct tt__MulticastConfiguration *multicast_of(struct soap *soap,
                                                       const OnvifdMediaMulticast *mc)
{
    struct tt__MulticastConfiguration *c = ONVIFD_NEW(soap, struct tt__MulticastConfiguration);
    c->Address = ONVIFD_NEW(soap, struct tt__IPAddress);
    if (mc->ipv6) {
        c->Address->Type = tt__IPType__IPv6;
        c->Address->IPv6Address = soap_strdup(soap, *mc->address ? mc->address : "::");
    } else {
        c->Address->Type = tt__IPType__IPv4;
        c->Address->IPv4Address = soap_strdup(soap, *mc->address ? mc->address : "0.0.0.0");
    }
    c->Port = mc->port;
    c->TTL = mc->ttl;
    c->AutoStart = mc->auto_start ? xsd__boolean__true_ : xsd__boolean__false_;
    return c;
}

/* Maps the model's H.264 profiles to the schema's and is used in both directions: encoder_config
   and the options index it, and SetVideoEncoderConfiguration searches it for the requested value.
   A profile added to the model's enumeration needs an entry here, or it is answered as whatever
   schema value is zero. */
static const enum tt__H264Profile h264_profiles[ONVIFD_H264_PROFILES] = {
    [ONVIFD_H264_BASELINE] = tt__H264Profile__Baseline,
    [ONVIFD_H264_MAIN] = tt__H264Profile__Main,
    [ONVIFD_H264_HIGH] = tt__H264Profile__High,
};

static struct tt__VideoEncoderConfiguration *encoder_config(struct soap *soap,
                                                            const OnvifdVideoEncoderConfig *e)
{
    struct tt__VideoEncoderConfiguration *c =
        ONVIFD_NEW(soap, struct tt__VideoEncoderConfiguration);
    c->token = soap_strdup(soap, e->token);
    c->Name = soap_strdup(soap, e->name);
    c->UseCount = e->use_count;
    /* Encoding is a constant because SetVideoEncoderConfiguration refuses anything but H.264. */
    c->Encoding = tt__VideoEncoding__H264;
    c->Resolution = ONVIFD_NEW(soap, struct tt__VideoResolution);
    c->Resolution->Width = e->settings.width;
    c->Resolution->Height = e->settings.height;
    c->Quality = (float)e->settings.quality;
    c->RateControl = ONVIFD_NEW(soap, struct tt__VideoRateControl);
    c->RateControl->FrameRateLimit = e->settings.frame_rate;
    /* The interval is not kept in the model. The 1 given here is the value that the options offer
       and that SetVideoEncoderConfiguration insists on, so a client can send back what it read. */
    c->RateControl->EncodingInterval = 1;
    c->RateControl->BitrateLimit = e->settings.bitrate;
    c->H264 = ONVIFD_NEW(soap, struct tt__H264Configuration);
    c->H264->GovLength = e->settings.gov_length;
    /* Indexes the table without a range test: the settings must hold one of the model's own
       profile values. SetVideoEncoderConfiguration stores only indexes that it found in the same
       table. */
    c->H264->H264Profile = h264_profiles[e->settings.h264_profile];
    c->Multicast = multicast_of(soap, &e->multicast);
    c->SessionTimeout = duration_text(soap, e->session_timeout_ms);
    return c;
}

/* A metadata configuration's Events: its filter, as one topic expression, unless it takes
 * every topic. */
static struct tt__EventSubscription *events_of(struct soap *soap, guint32 topics)
{
    /* A mask of 0 stands for every topic and leaves Filter out. SetMetadataConfiguration reads it
       the same way: Events without a Filter becomes a mask of 0, so reading and writing back
       changes nothing. */
    struct tt__EventSubscription *e = ONVIFD_NEW(soap, struct tt__EventSubscription);
    if (topics) {
        /* The filter text comes from GLib's heap, so it is copied into the soap context's memory
           for the answer and freed here. */
        char *xml = onvifd_events_filter_xml(topics);
        e->Filter = ONVIFD_NEW(soap, struct wsnt__FilterType);
        e->Filter->__size = 1;
        e->Filter->__any = ONVIFD_NEW_N(soap, char *, 1);
        e->Filter->__any[0] = soap_strdup(soap, xml);
        g_free(xml);
    }
    return e;
}

static struct tt__MetadataConfiguration *metadata_config(struct soap *soap,
                                                         const OnvifdMetadataConfig *md)
{
    struct tt__MetadataConfiguration *c = ONVIFD_NEW(soap, struct tt__MetadataConfiguration);
    c->token = soap_strdup(soap, md->token);
    c->Name = soap_strdup(soap, md->name);
    c->UseCount = md->use_count;
    /* Without Events the stream carries no events; Events without a filter means all of them. The
       two cases must stay distinct in the answer, so the element is left out rather than sent
       empty. */
    if (md->events)
        c->Events = events_of(soap, md->event_topics);
    c->Analytics = onvifd_boolean(soap, 0);
    c->Multicast = multicast_of(soap, &md->multicast);
    c->SessionTimeout = duration_text(soap, md->session_timeout_ms);
    return c;
}

/* The model's profile @p as the answers give it, its configurations with their use counts
 * and the encoders' settings from @encoders (all of them, as the model gave them). */
static void profile_into(struct soap *soap, struct tt__Profile *out, const OnvifdMediaProfile *p,
                         const OnvifdVideoEncoderConfig *encoders, int n_encoders)
{
    OnvifdMediaModel *m = model_of(soap);
    out->token = soap_strdup(soap, p->token);
    out->Name = soap_strdup(soap, p->name);
    out->fixed = onvifd_boolean(soap, p->fixed);
    /* The profile holds tokens, and an empty one means that it has no configuration of that kind.
       The record is fetched anew by token; if the lookup fails, the part is left out of the answer
       instead of failing the request, hence the NULL for the error. */
    OnvifdVideoSourceConfig s;
    if (*p->video_source && onvifd_media_video_source_configuration(m, p->video_source, &s, NULL))
        out->VideoSourceConfiguration = source_config(soap, &s);
    /* Encoder records are passed in so that GetProfiles can fetch them once for all its profiles
       instead of once per profile. A token that is not in the list leaves the encoder
       configuration out. */
    for (int i = 0; *p->video_encoder && i < n_encoders; i++)
        if (!strcmp(encoders[i].token, p->video_encoder))
            out->VideoEncoderConfiguration = encoder_config(soap, &encoders[i]);
    OnvifdMetadataConfig md;
    if (*p->metadata && onvifd_media_metadata_configuration(m, p->metadata, &md, NULL))
        out->MetadataConfiguration = metadata_config(soap, &md);
}

/* ---- Service capabilities, video sources and their configurations ----------------------- */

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
    /* Room for at least one element, so that a device without video sources does not ask for an
       allocation of zero; the count in the answer still says 0. The list operations further down
       use MAX(n, 1) for the same purpose. */
    struct tt__VideoSource *sources =
        ONVIFD_NEW_N(soap, struct tt__VideoSource, d->video_sources ? d->video_sources : 1);
    for (int i = 0; i < d->video_sources; i++) {
        /* The token is the index in decimal, "0" for the first source. Rate and size come from the
           daemon's context and not from the single source, so all sources report the same values. */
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
    int n = 0;
    /* The model's list is a GLib allocation freed on return. Each element of the answer is a
       shallow copy of a built structure: the strings and substructures it points to stay in the
       soap context's memory and outlive this list. */
    g_autofree OnvifdVideoSourceConfig *all =
        onvifd_media_video_source_configurations(model_of(soap), &n);
    response->Configurations = ONVIFD_NEW_N(soap, struct tt__VideoSourceConfiguration, MAX(n, 1));
    for (int i = 0; i < n; i++)
        response->Configurations[i] = *source_config(soap, &all[i]);
    response->__sizeConfigurations = n;
    return SOAP_OK;
}

int __trt__GetVideoSourceConfiguration(struct soap *soap,
                                       struct _trt__GetVideoSourceConfiguration *request,
                                       struct _trt__GetVideoSourceConfigurationResponse *response)
{
    OnvifdVideoSourceConfig s;
    GError *error = NULL;
    /* The lookup fills the record or sets the error, so an unknown token ends in the fault that
       model_fault picks for the error's code. The other operations that take a token follow this
       pattern. */
    if (!onvifd_media_video_source_configuration(model_of(soap), request->ConfigurationToken, &s,
                                                 &error))
        return model_fault(soap, error);
    response->Configuration = source_config(soap, &s);
    return SOAP_OK;
}

int __trt__GetCompatibleVideoSourceConfigurations(
    struct soap *soap, struct _trt__GetCompatibleVideoSourceConfigurations *request,
    struct _trt__GetCompatibleVideoSourceConfigurationsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    /* NULL means that the request failed, for instance on the profile's token, and the error is
       set. A list without tokens is a success and gives an empty answer. */
    g_auto(GStrv) tokens =
        onvifd_media_compatible(m, request->ProfileToken, ONVIFD_MEDIA_VIDEO_SOURCE, &error);
    if (!tokens)
        return model_fault(soap, error);
    const int n = (int)g_strv_length(tokens);
    response->Configurations = ONVIFD_NEW_N(soap, struct tt__VideoSourceConfiguration, MAX(n, 1));
    for (int i = 0; i < n; i++) {
        OnvifdVideoSourceConfig s;
        onvifd_media_video_source_configuration(m, tokens[i], &s, NULL);
        response->Configurations[i] = *source_config(soap, &s);
    }
    response->__sizeConfigurations = n;
    return SOAP_OK;
}

int __trt__SetVideoSourceConfiguration(struct soap *soap,
                                       struct _trt__SetVideoSourceConfiguration *request,
                                       struct _trt__SetVideoSourceConfigurationResponse *response)
{
    (void)response;
    const struct tt__VideoSourceConfiguration *c = request->Configuration;
    GError *error = NULL;
    OnvifdVideoSourceConfig s;
    /* Reads the current record first, so that whatever the request leaves out keeps its value. If
       no configuration came, the lookup is skipped and error is still NULL; this tells the two
       faults apart. */
    if (!c || !onvifd_media_video_source_configuration(model_of(soap), c->token, &s, &error))
        return error ? model_fault(soap, error) : config_modify(soap, "no configuration given");
    /* This configuration has no session timeout. With a NULL timeout read_common does not write to
       its last argument, so the variable only fills the place. */
    gint64 unused;
    if (read_common(soap, c->Name, NULL, s.name, &unused))
        return SOAP_FAULT;
    /* Its source by the token the media and imaging services give it. */
    if (c->SourceToken) {
        /* The source cannot be moved to another input. The request may repeat the current token or
           omit it; with a configuration on source 0, "0" passes and "1" is refused. */
        char *own = onvifd_video_source_token(soap, s.video_source);
        if (strcmp(c->SourceToken, own) != 0)
            return config_modify(soap, "a video source configuration keeps its video source");
    }
    /* Bounds are taken over as a whole and not judged here; the model accepts or refuses them in
       the call below. Without Bounds the record's own stay. */
    if (c->Bounds) {
        s.x = c->Bounds->x;
        s.y = c->Bounds->y;
        s.width = c->Bounds->width;
        s.height = c->Bounds->height;
    }
    /* Up to this call only the local record has changed, so the faults above leave the model as it
       was. The event follows once the model has accepted the record. */
    if (!onvifd_media_set_video_source(model_of(soap), &s, &error))
        return model_fault(soap, error);
    configuration_changed(soap, s.token, ONVIFD_MEDIA_VIDEO_SOURCE);
    return SOAP_OK;
}

/* The video source that the options requested with @config and @profile (either may be
 * NULL) are of: the configuration's, else the one the profile holds, else the first. SOAP_OK
 * with *@source set, or SOAP_FAULT with the fault raised. */
static int options_source(struct soap *soap, OnvifdMediaKind kind, const char *config,
                          const char *profile, int *source)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    /* -1 means that no source is known from that side: the token was not given, or the profile
       holds no video source configuration. */
    int from_config = -1, from_profile = -1;
    if (config) {
        if (kind == ONVIFD_MEDIA_VIDEO_SOURCE) {
            OnvifdVideoSourceConfig s;
            if (!onvifd_media_video_source_configuration(m, config, &s, &error))
                return model_fault(soap, error);
            from_config = s.video_source;
        } else {
            /* Any kind but the video source is looked up as an encoder configuration. The two
               callers pass one or the other; a metadata token would need a branch of its own. */
            OnvifdVideoEncoderConfig e;
            if (!onvifd_media_video_encoder_configuration(m, config, &e, &error))
                return model_fault(soap, error);
            from_config = e.video_source;
        }
    }
    if (profile) {
        OnvifdMediaProfile p;
        if (!onvifd_media_profile(m, profile, &p, &error))
            return model_fault(soap, error);
        /* A profile without a video source configuration is not an error. It leaves from_profile
           at -1, and the configuration or the default then decides. */
        OnvifdVideoSourceConfig s;
        if (*p.video_source && onvifd_media_video_source_configuration(m, p.video_source, &s, NULL))
            from_profile = s.video_source;
        /* Refused only when both sides name a source and the two differ: a configuration of source
           1 with a profile on source 0 is a fault, while a profile without any source goes with
           every configuration. */
        if (from_config >= 0 && from_profile >= 0 && from_config != from_profile) {
            /* Both exist: tokens of the model's own or checked ones. */
            char *reason = g_strdup_printf(
                "the configuration \"%s\" does not fit the profile \"%s\"", config, profile);
            onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig", reason);
            g_free(reason);
            return SOAP_FAULT;
        }
    }
    *source = from_config >= 0 ? from_config : from_profile >= 0 ? from_profile : 0;
    /* Tested last, so that a wrong token gets its own fault even on a device without sources. The
       default of 0 above names a real source only after this test, and callers may rely on there
       being at least one once SOAP_OK is returned. */
    if (onvifd_of(soap)->video_sources == 0)
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoVideoSource",
                                     "this device has no video source");
    return SOAP_OK;
}

int __trt__GetVideoSourceConfigurationOptions(
    struct soap *soap, struct _trt__GetVideoSourceConfigurationOptions *request,
    struct _trt__GetVideoSourceConfigurationOptionsResponse *response)
{
    const Onvifd *d = onvifd_of(soap);
    int source;
    /* Called even when the request has neither token: it also refuses a device without video
       sources, so the count below is at least 1. */
    if (options_source(soap, ONVIFD_MEDIA_VIDEO_SOURCE, request->ConfigurationToken,
                       request->ProfileToken, &source) != SOAP_OK)
        return SOAP_FAULT;
    /* Every source when nothing narrows them. */
    const gboolean one = request->ConfigurationToken || request->ProfileToken;
    /* With a token the answer lists just the source it leads to. If options_source gave 1, first
       is 1 and count is 1, so the list is "1"; without a token on a device with two sources it is
       "0" and "1". */
    const int first = one ? source : 0;
    const int count = one ? 1 : d->video_sources;
    struct tt__VideoSourceConfigurationOptions *o =
        ONVIFD_NEW(soap, struct tt__VideoSourceConfigurationOptions);
    /* The bounds are fixed: the whole picture. */
    o->BoundsRange = ONVIFD_NEW(soap, struct tt__IntRectangleRange);
    o->BoundsRange->XRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->YRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->WidthRange = ONVIFD_NEW(soap, struct tt__IntRange);
    /* Equal ends tell the client that there is nothing to choose: the width, and below it the
       height, is that of the whole picture. */
    o->BoundsRange->WidthRange->Min = o->BoundsRange->WidthRange->Max = d->width;
    o->BoundsRange->HeightRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->HeightRange->Min = o->BoundsRange->HeightRange->Max = d->height;
    o->__sizeVideoSourceTokensAvailable = count;
    o->VideoSourceTokensAvailable = ONVIFD_NEW_N(soap, char *, count);
    for (int i = 0; i < count; i++)
        o->VideoSourceTokensAvailable[i] = onvifd_video_source_token(soap, first + i);
    o->MaximumNumberOfProfiles = onvifd_int(soap, onvifd_media_max_profiles(model_of(soap)));
    response->Options = o;
    return SOAP_OK;
}

/* ---- Profiles ------------------------------------------------------------------------------ */

int __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *request,
                       struct _trt__GetProfilesResponse *response)
{
    (void)request;
    OnvifdMediaModel *m = model_of(soap);
    int n = 0, n_encoders = 0;
    /* Fetched once, ahead of the loop, and searched by token for each profile. Both lists are
       copies that are freed on return, after profile_into has copied what the answer needs. */
    g_autofree OnvifdVideoEncoderConfig *encoders =
        onvifd_media_video_encoder_configurations(m, &n_encoders);
    g_autofree OnvifdMediaProfile *all = onvifd_media_profiles(m, &n);
    response->Profiles = ONVIFD_NEW_N(soap, struct tt__Profile, MAX(n, 1));
    for (int i = 0; i < n; i++)
        profile_into(soap, &response->Profiles[i], &all[i], encoders, n_encoders);
    response->__sizeProfiles = n;
    return SOAP_OK;
}

int __trt__GetProfile(struct soap *soap, struct _trt__GetProfile *request,
                      struct _trt__GetProfileResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    OnvifdMediaProfile p;
    GError *error = NULL;
    if (!onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return model_fault(soap, error);
    OnvifdVideoEncoderConfig e;
    /* A profile without an encoder, or one whose encoder can no longer be found, is answered
       without that part instead of with a fault. */
    const gboolean encoded =
        *p.video_encoder && onvifd_media_video_encoder_configuration(m, p.video_encoder, &e, NULL);
    response->Profile = ONVIFD_NEW(soap, struct tt__Profile);
    /* encoded does double duty as the length of the list: TRUE passes the one record with a count
       of 1, FALSE passes NULL with a count of 0, and the NULL is then not read. */
    profile_into(soap, response->Profile, &p, encoded ? &e : NULL, encoded);
    return SOAP_OK;
}

int __trt__CreateProfile(struct soap *soap, struct _trt__CreateProfile *request,
                         struct _trt__CreateProfileResponse *response)
{
    OnvifdMediaProfile p;
    GError *error = NULL;
    /* The name and the token go to the model as they came; it judges both and fills p with the
       profile it made. The event uses p.token, the token the profile really has. */
    if (!onvifd_media_create_profile(model_of(soap), request->Name, request->Token, &p, &error))
        return model_fault(soap, error);
    profile_changed(soap, p.token);
    response->Profile = ONVIFD_NEW(soap, struct tt__Profile);
    /* No encoder records are passed, so this answer has no encoder configuration. */
    profile_into(soap, response->Profile, &p, NULL, 0);
    return SOAP_OK;
}

int __trt__DeleteProfile(struct soap *soap, struct _trt__DeleteProfile *request,
                         struct _trt__DeleteProfileResponse *response)
{
    (void)response;
    GError *error = NULL;
    if (!onvifd_media_delete_profile(model_of(soap), request->ProfileToken, &error))
        return model_fault(soap, error);
    /* The profile is gone by now, so the event takes its token from the request. */
    profile_changed(soap, request->ProfileToken);
    return SOAP_OK;
}

/* Common to the three Add operations, which differ only in the kind. The model checks both tokens,
   and the profile's event is raised only after it has agreed. */
static int add(struct soap *soap, const char *profile, OnvifdMediaKind kind, const char *config)
{
    GError *error = NULL;
    if (!onvifd_media_add_configuration(model_of(soap), profile, kind, config, &error))
        return model_fault(soap, error);
    profile_changed(soap, profile);
    return SOAP_OK;
}

/* Removal goes by kind alone, since the Remove requests name a profile but no configuration. The
   configuration itself is not deleted by this; the profile just lets go of it. */
static int remove_kind(struct soap *soap, const char *profile, OnvifdMediaKind kind)
{
    GError *error = NULL;
    if (!onvifd_media_remove_configuration(model_of(soap), profile, kind, &error))
        return model_fault(soap, error);
    profile_changed(soap, profile);
    return SOAP_OK;
}

int __trt__AddVideoSourceConfiguration(struct soap *soap,
                                       struct _trt__AddVideoSourceConfiguration *request,
                                       struct _trt__AddVideoSourceConfigurationResponse *response)
{
    (void)response;
    return add(soap, request->ProfileToken, ONVIFD_MEDIA_VIDEO_SOURCE, request->ConfigurationToken);
}

int __trt__RemoveVideoSourceConfiguration(
    struct soap *soap, struct _trt__RemoveVideoSourceConfiguration *request,
    struct _trt__RemoveVideoSourceConfigurationResponse *response)
{
    (void)response;
    return remove_kind(soap, request->ProfileToken, ONVIFD_MEDIA_VIDEO_SOURCE);
}

int __trt__AddVideoEncoderConfiguration(struct soap *soap,
                                        struct _trt__AddVideoEncoderConfiguration *request,
                                        struct _trt__AddVideoEncoderConfigurationResponse *response)
{
    (void)response;
    return add(soap, request->ProfileToken, ONVIFD_MEDIA_VIDEO_ENCODER,
               request->ConfigurationToken);
}

int __trt__RemoveVideoEncoderConfiguration(
    struct soap *soap, struct _trt__RemoveVideoEncoderConfiguration *request,
    struct _trt__RemoveVideoEncoderConfigurationResponse *response)
{
    (void)response;
    return remove_kind(soap, request->ProfileToken, ONVIFD_MEDIA_VIDEO_ENCODER);
}

int __trt__AddMetadataConfiguration(struct soap *soap,
                                    struct _trt__AddMetadataConfiguration *request,
                                    struct _trt__AddMetadataConfigurationResponse *response)
{
    (void)response;
    return add(soap, request->ProfileToken, ONVIFD_MEDIA_METADATA, request->ConfigurationToken);
}

int __trt__RemoveMetadataConfiguration(struct soap *soap,
                                       struct _trt__RemoveMetadataConfiguration *request,
                                       struct _trt__RemoveMetadataConfigurationResponse *response)
{
    (void)response;
    return remove_kind(soap, request->ProfileToken, ONVIFD_MEDIA_METADATA);
}

/* ---- Video encoder configurations ---------------------------------------------------------- */

int __trt__GetVideoEncoderConfigurations(
    struct soap *soap, struct _trt__GetVideoEncoderConfigurations *request,
    struct _trt__GetVideoEncoderConfigurationsResponse *response)
{
    (void)request;
    int n = 0;
    g_autofree OnvifdVideoEncoderConfig *all =
        onvifd_media_video_encoder_configurations(model_of(soap), &n);
    response->Configurations = ONVIFD_NEW_N(soap, struct tt__VideoEncoderConfiguration, MAX(n, 1));
    for (int i = 0; i < n; i++)
        response->Configurations[i] = *encoder_config(soap, &all[i]);
    response->__sizeConfigurations = n;
    return SOAP_OK;
}

int __trt__GetVideoEncoderConfiguration(struct soap *soap,
                                        struct _trt__GetVideoEncoderConfiguration *request,
                                        struct _trt__GetVideoEncoderConfigurationResponse *response)
{
    OnvifdVideoEncoderConfig e;
    GError *error = NULL;
    if (!onvifd_media_video_encoder_configuration(model_of(soap), request->ConfigurationToken, &e,
                                                  &error))
        return model_fault(soap, error);
    response->Configuration = encoder_config(soap, &e);
    return SOAP_OK;
}

int __trt__GetCompatibleVideoEncoderConfigurations(
    struct soap *soap, struct _trt__GetCompatibleVideoEncoderConfigurations *request,
    struct _trt__GetCompatibleVideoEncoderConfigurationsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    g_auto(GStrv) tokens =
        onvifd_media_compatible(m, request->ProfileToken, ONVIFD_MEDIA_VIDEO_ENCODER, &error);
    /* As with the video sources, NULL is a failure with the error set, and an empty list is a
       valid answer with a count of 0. */
    if (!tokens)
        return model_fault(soap, error);
    const int n = (int)g_strv_length(tokens);
    response->Configurations = ONVIFD_NEW_N(soap, struct tt__VideoEncoderConfiguration, MAX(n, 1));
    for (int i = 0; i < n; i++) {
        OnvifdVideoEncoderConfig e;
        onvifd_media_video_encoder_configuration(m, tokens[i], &e, NULL);
        response->Configurations[i] = *encoder_config(soap, &e);
    }
    response->__sizeConfigurations = n;
    return SOAP_OK;
}

/* Allocated in the soap context's memory, so the range lives as long as the answer. Callers have
   to pass the ends in order; they are not swapped or checked here. */
static struct tt__IntRange *int_range(struct soap *soap, int min, int max)
{
    struct tt__IntRange *r = ONVIFD_NEW(soap, struct tt__IntRange);
    r->Min = min;
    r->Max = max;
    return r;
}

int __trt__GetVideoEncoderConfigurationOptions(
    struct soap *soap, struct _trt__GetVideoEncoderConfigurationOptions *request,
    struct _trt__GetVideoEncoderConfigurationOptionsResponse *response)
{
    int source;
    /* Settles which video source's encoder is meant and raises the fault itself, so a failure
       needs no more than SOAP_FAULT here. */
    if (options_source(soap, ONVIFD_MEDIA_VIDEO_ENCODER, request->ConfigurationToken,
                       request->ProfileToken, &source) != SOAP_OK)
        return SOAP_FAULT;
    OnvifdVideoEncoderOptions o;
    GError *error = NULL;
    if (!onvifd_media_video_encoder_options(model_of(soap), source, &o, &error))
        return model_fault(soap, error);

    /* The model's options are a local structure, so the sizes are copied into memory that lasts
       until the answer is written. */
    struct tt__VideoResolution *sizes =
        ONVIFD_NEW_N(soap, struct tt__VideoResolution, o.n_resolutions);
    for (int i = 0; i < o.n_resolutions; i++) {
        sizes[i].Width = o.resolutions[i].width;
        sizes[i].Height = o.resolutions[i].height;
    }
    int n_profiles = 0;
    enum tt__H264Profile *profiles = ONVIFD_NEW_N(soap, enum tt__H264Profile, ONVIFD_H264_PROFILES);
    /* Bit p of the mask stands for entry p of h264_profiles. A mask of 5 has bits 0 and 2 set, so
       entries 0 and 2 are listed and n_profiles ends at 2. The array has room for every profile,
       so the count cannot run past it. */
    for (int p = 0; p < ONVIFD_H264_PROFILES; p++)
        if (o.h264_profiles & (1u << p))
            profiles[n_profiles++] = h264_profiles[p];

    struct tt__VideoEncoderConfigurationOptions *out =
        ONVIFD_NEW(soap, struct tt__VideoEncoderConfigurationOptions);
    /* ver10's quality range is whole numbers: those within the encoder's. */
    const int q_min = (int)ceil(o.quality_min), q_max = (int)floor(o.quality_max);
    /* Rounding inwards keeps to whole numbers that the encoder takes: 0.5 to 9.5 becomes 1 to 9.
       If no whole number lies between the ends, q_max would fall below q_min; MAX then makes both
       ends equal so that the range is not reversed. */
    out->QualityRange = int_range(soap, q_min, MAX(q_min, q_max));
    struct tt__H264Options *h = ONVIFD_NEW(soap, struct tt__H264Options);
    h->__sizeResolutionsAvailable = o.n_resolutions;
    h->ResolutionsAvailable = sizes;
    h->GovLengthRange = int_range(soap, o.gov_length_min, o.gov_length_max);
    h->FrameRateRange = int_range(soap, o.frame_rate_min, o.frame_rate_max);
    h->EncodingIntervalRange = int_range(soap, 1, 1);
    h->__sizeH264ProfilesSupported = n_profiles;
    h->H264ProfilesSupported = profiles;
    out->H264 = h;
    out->Extension = ONVIFD_NEW(soap, struct tt__VideoEncoderOptionsExtension);
    /* The extension repeats the H.264 options and adds the bitrate range, which the first
       structure has no place for. The pointers are shared and not copied: both live in the soap
       context's memory, and with SOAP_XML_TREE, which the program sets, gSOAP writes shared data
       out in each place. */
    struct tt__H264Options2 *h2 = ONVIFD_NEW(soap, struct tt__H264Options2);
    h2->__sizeResolutionsAvailable = h->__sizeResolutionsAvailable;
    h2->ResolutionsAvailable = h->ResolutionsAvailable;
    h2->GovLengthRange = h->GovLengthRange;
    h2->FrameRateRange = h->FrameRateRange;
    h2->EncodingIntervalRange = h->EncodingIntervalRange;
    h2->__sizeH264ProfilesSupported = h->__sizeH264ProfilesSupported;
    h2->H264ProfilesSupported = h->H264ProfilesSupported;
    h2->BitrateRange = int_range(soap, o.bitrate_min, o.bitrate_max);
    out->Extension->H264 = h2;
    out->GuaranteedFrameRateSupported = onvifd_boolean(soap, 0);
    response->Options = out;
    return SOAP_OK;
}

/* A multicast configuration of a request into @out: SOAP_OK, or SOAP_FAULT with the fault
 * raised. */
static int read_multicast(struct soap *soap, const struct tt__MulticastConfiguration *in,
                          OnvifdMediaMulticast *out)
{
    if (!in)
        return SOAP_OK; /* kept as it is */
    /* A multicast element replaces the old settings as a whole, so nothing of the earlier address,
       port or TTL survives. This writes into the caller's local record, and a fault further down
       therefore leaves the model untouched. */
    memset(out, 0, sizeof *out);
    const struct tt__IPAddress *a = in->Address;
    if (a) {
        /* The type decides which of the two address fields is read; the other is ignored. A
           missing text leaves the address empty, which multicast_of later answers as the
           unspecified address of that family. */
        const gboolean v6 = a->Type == tt__IPType__IPv6;
        const char *text = v6 ? a->IPv6Address : a->IPv4Address;
        /* Takes the result of inet_pton, which serves only as a test of the text. It is sized for
           IPv6, the larger of the two, so it fits either family. */
        unsigned char binary[sizeof(struct in6_addr)];
        if (text && (strlen(text) >= sizeof out->address ||
                     inet_pton(v6 ? AF_INET6 : AF_INET, text, binary) != 1))
            return config_modify(soap, "the multicast address is not an address of its type");
        out->ipv6 = v6;
        /* The length was compared with the size of the field above, so the text fits and is not
           cut short. */
        g_strlcpy(out->address, text ? text : "", sizeof out->address);
    }
    /* 0 and 65535 are both accepted. The test comes before the values are stored, so a number
       outside the range is refused rather than narrowed by the field it goes into. */
    if (in->Port < 0 || in->Port > 65535)
        return config_modify(soap, "the multicast port is not a port");
    if (in->TTL < 0 || in->TTL > 255)
        return config_modify(soap, "the multicast TTL goes from 0 to 255");
    out->port = in->Port;
    out->ttl = in->TTL;
    out->auto_start = in->AutoStart == xsd__boolean__true_;
    return SOAP_OK;
}

/* A configuration's name and session timeout of a request into @name and @ms: SOAP_OK, or
 * SOAP_FAULT with the fault raised. */
static int read_common(struct soap *soap, const char *name_in, const char *timeout,
                       char name[ONVIFD_MEDIA_NAME_SIZE], gint64 *ms)
{
    /* A missing name leaves the caller's current one in place, and a missing timeout does the same
       below. The text is validated as UTF-8 first because g_utf8_strlen needs valid text; the
       limit counts characters, not bytes, so accented letters count once each. */
    if (name_in) {
        if (!g_utf8_validate(name_in, -1, NULL) ||
            g_utf8_strlen(name_in, -1) > ONVIFD_MEDIA_NAME_CHARS)
            return config_modify(soap, "a configuration's name is at most 64 characters");
        g_strlcpy(name, name_in, ONVIFD_MEDIA_NAME_SIZE);
    }
    /* read_duration writes *ms only on success. SOAP_OK is 0, so callers can chain this function
       and read_multicast with || and stop at the first fault. */
    if (timeout && !read_duration(timeout, ms))
        return config_modify(soap, "the session timeout is not a duration of days, hours, "
                                   "minutes and seconds up to a year");
    return SOAP_OK;
}

int __trt__SetVideoEncoderConfiguration(struct soap *soap,
                                        struct _trt__SetVideoEncoderConfiguration *request,
                                        struct _trt__SetVideoEncoderConfigurationResponse *response)
{
    (void)response;
    OnvifdMediaModel *m = model_of(soap);
    const struct tt__VideoEncoderConfiguration *c = request->Configuration;
    GError *error = NULL;
    OnvifdVideoEncoderConfig e;
    /* Starts from the encoder's current record, so that optional parts missing from the request
       keep their values. error is still NULL only when no configuration was given at all. */
    if (!c || !onvifd_media_video_encoder_configuration(m, c->token, &e, &error))
        return error ? model_fault(soap, error) : config_modify(soap, "no configuration given");
    /* What the encoder cannot do is refused outright and not dropped silently, so that a client is
       not told its setting was taken when it was not. */
    if (c->Encoding != tt__VideoEncoding__H264)
        return config_modify(soap, "the encoder encodes H.264 only");
    if (c->MPEG4)
        return config_modify(soap, "the encoder encodes H.264 only, no MPEG-4");
    /* The field is optional: a missing value and an explicit false are both fine, and only true is
       refused. */
    if (c->GuaranteedFrameRate && *c->GuaranteedFrameRate == xsd__boolean__true_)
        return config_modify(soap, "the encoder guarantees no frame rate");
    /* Both helpers raise their own fault. The || stops at the first, so a request with a bad name
       and a bad multicast port reports the name. */
    if (read_common(soap, c->Name, c->SessionTimeout, e.name, &e.session_timeout_ms) ||
        read_multicast(soap, c->Multicast, &e.multicast))
        return SOAP_FAULT;
    if (c->Resolution) {
        e.settings.width = c->Resolution->Width;
        e.settings.height = c->Resolution->Height;
    }
    /* Quality is a plain member of the request's structure and not a pointer, so it is taken from
       every request, unlike the optional groups around it. */
    e.settings.quality = c->Quality;
    if (c->RateControl) {
        /* Checked before the limits are taken over. A RateControl whose interval is anything but 1
           is refused as a whole; leaving RateControl out keeps the current frame rate and bitrate. */
        if (c->RateControl->EncodingInterval != 1)
            return config_modify(soap, "the encoder encodes every frame: EncodingInterval is 1");
        e.settings.frame_rate = c->RateControl->FrameRateLimit;
        e.settings.bitrate = c->RateControl->BitrateLimit;
    }
    if (c->H264) {
        /* Searches h264_profiles backwards, from the schema's value to the model's index. The
           schema also has an Extended profile, which is not in the table: profile stays -1 and the
           request is refused. */
        int profile = -1;
        for (int p = 0; p < ONVIFD_H264_PROFILES; p++)
            if (h264_profiles[p] == c->H264->H264Profile)
                profile = p;
        if (profile < 0)
            return config_modify(soap, "the H.264 profile is not one of the options");
        e.settings.h264_profile = (OnvifdH264Profile)profile;
        e.settings.gov_length = c->H264->GovLength;
    }
    /* The ranges of size, quality, rate and group length are not tested here; the model gets the
       complete record in one call and judges it. Only an accepted record raises the event. */
    if (!onvifd_media_set_video_encoder(m, &e, &error))
        return model_fault(soap, error);
    configuration_changed(soap, e.token, ONVIFD_MEDIA_VIDEO_ENCODER);
    return SOAP_OK;
}

int __trt__GetGuaranteedNumberOfVideoEncoderInstances(
    struct soap *soap, struct _trt__GetGuaranteedNumberOfVideoEncoderInstances *request,
    struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse *response)
{
    /* The record is not used in the answer: the lookup is there so that an unknown token gets a
       fault instead of a number. */
    OnvifdVideoSourceConfig s;
    GError *error = NULL;
    if (!onvifd_media_video_source_configuration(model_of(soap), request->ConfigurationToken, &s,
                                                 &error))
        return model_fault(soap, error);
    /* One encoder per video source, H.264, whose stream any number of clients share. */
    response->TotalNumber = 1;
    response->H264 = onvifd_int(soap, 1);
    return SOAP_OK;
}

/* ---- The metadata configuration ---------------------------------------------------------- */

int __trt__GetMetadataConfigurations(struct soap *soap,
                                     struct _trt__GetMetadataConfigurations *request,
                                     struct _trt__GetMetadataConfigurationsResponse *response)
{
    (void)request;
    int n = 0;
    /* A list copied from the model and freed on return; metadata_config duplicates the strings
       that the answer keeps. */
    g_autofree OnvifdMetadataConfig *all = onvifd_media_metadata_configurations(model_of(soap), &n);
    response->Configurations = ONVIFD_NEW_N(soap, struct tt__MetadataConfiguration, MAX(n, 1));
    for (int i = 0; i < n; i++)
        response->Configurations[i] = *metadata_config(soap, &all[i]);
    response->__sizeConfigurations = n;
    return SOAP_OK;
}

int __trt__GetMetadataConfiguration(struct soap *soap,
                                    struct _trt__GetMetadataConfiguration *request,
                                    struct _trt__GetMetadataConfigurationResponse *response)
{
    OnvifdMetadataConfig md;
    GError *error = NULL;
    if (!onvifd_media_metadata_configuration(model_of(soap), request->ConfigurationToken, &md,
                                             &error))
        return model_fault(soap, error);
    response->Configuration = metadata_config(soap, &md);
    return SOAP_OK;
}

int __trt__GetCompatibleMetadataConfigurations(
    struct soap *soap, struct _trt__GetCompatibleMetadataConfigurations *request,
    struct _trt__GetCompatibleMetadataConfigurationsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    g_auto(GStrv) tokens =
        onvifd_media_compatible(m, request->ProfileToken, ONVIFD_MEDIA_METADATA, &error);
    /* NULL is a failure with its error. A profile that nothing fits gives an empty list and a
       normal answer. */
    if (!tokens)
        return model_fault(soap, error);
    const int n = (int)g_strv_length(tokens);
    response->Configurations = ONVIFD_NEW_N(soap, struct tt__MetadataConfiguration, MAX(n, 1));
    for (int i = 0; i < n; i++) {
        OnvifdMetadataConfig md;
        onvifd_media_metadata_configuration(m, tokens[i], &md, NULL);
        response->Configurations[i] = *metadata_config(soap, &md);
    }
    response->__sizeConfigurations = n;
    return SOAP_OK;
}

int __trt__GetMetadataConfigurationOptions(
    struct soap *soap, struct _trt__GetMetadataConfigurationOptions *request,
    struct _trt__GetMetadataConfigurationOptionsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    /* md and p only receive the lookups' results and are not read again. Either token may be left
       out, but one that is given has to exist, even though the options are the same for every
       configuration and profile. */
    OnvifdMetadataConfig md;
    OnvifdMediaProfile p;
    if (request->ConfigurationToken &&
        !onvifd_media_metadata_configuration(m, request->ConfigurationToken, &md, &error))
        return model_fault(soap, error);
    if (request->ProfileToken && !onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return model_fault(soap, error);
    /* No PTZ, no analytics, no compression: what the metadata stream could carry. */
    struct tt__MetadataConfigurationOptions *o =
        ONVIFD_NEW(soap, struct tt__MetadataConfigurationOptions);
    o->PTZStatusFilterOptions = ONVIFD_NEW(soap, struct tt__PTZStatusFilterOptions);
    /* These two members are plain values and the positions below are optional pointers, hence the
       two ways of saying false. */
    o->PTZStatusFilterOptions->PanTiltStatusSupported = xsd__boolean__false_;
    o->PTZStatusFilterOptions->ZoomStatusSupported = xsd__boolean__false_;
    o->PTZStatusFilterOptions->PanTiltPositionSupported = onvifd_boolean(soap, 0);
    o->PTZStatusFilterOptions->ZoomPositionSupported = onvifd_boolean(soap, 0);
    o->GeoLocation = onvifd_boolean(soap, 0);
    response->Options = o;
    return SOAP_OK;
}

int __trt__SetMetadataConfiguration(struct soap *soap,
                                    struct _trt__SetMetadataConfiguration *request,
                                    struct _trt__SetMetadataConfigurationResponse *response)
{
    (void)response;
    OnvifdMediaModel *m = model_of(soap);
    const struct tt__MetadataConfiguration *c = request->Configuration;
    GError *error = NULL;
    OnvifdMetadataConfig md;
    /* The same start as for the encoder: the current record is the base, and a NULL error means
       that the request had no configuration. */
    if (!c || !onvifd_media_metadata_configuration(m, c->token, &md, &error))
        return error ? model_fault(soap, error) : config_modify(soap, "no configuration given");
    if (read_common(soap, c->Name, c->SessionTimeout, md.name, &md.session_timeout_ms) ||
        read_multicast(soap, c->Multicast, &md.multicast))
        return SOAP_FAULT;
    /* Left as they are when the request has no PTZStatus. Analytics and Events behave otherwise:
       leaving them out switches them off. */
    if (c->PTZStatus) {
        md.ptz_status = c->PTZStatus->Status == xsd__boolean__true_;
        md.ptz_position = c->PTZStatus->Position == xsd__boolean__true_;
    }
    md.analytics = c->Analytics && *c->Analytics == xsd__boolean__true_;
    /* The presence of Events is itself the switch. Without it events is FALSE; with it and no
       Filter the mask stays 0, which means every topic; with a Filter the mask holds the topics it
       names. The mask is cleared first so that an earlier filter does not linger. */
    md.events = c->Events != NULL;
    md.event_topics = 0;
    /* The filter arrives as an array of raw XML fragments with its length. A filter that cannot be
       turned into known topics is refused here, before the model sees the record, since an
       unfilled mask of 0 would mean every topic. */
    if (c->Events && c->Events->Filter &&
        !onvifd_events_filter_topics(c->Events->Filter->__any, c->Events->Filter->__size,
                                     &md.event_topics))
        return config_modify(soap, "the events' filter must be topic expressions naming topics "
                                   "of this device (GetEventProperties)");
    /* A compression that is absent, empty or "None" passes, and so does a false flag. SensorData
       is refused by its mere presence. */
    if ((c->CompressionType && *c->CompressionType && strcmp(c->CompressionType, "None")) ||
        (c->GeoLocation && *c->GeoLocation == xsd__boolean__true_) ||
        (c->ShapePolygon && *c->ShapePolygon == xsd__boolean__true_) || c->SensorData)
        return config_modify(soap, "the metadata stream carries no compression, location, "
                                   "shapes or sensor data");
    /* The model takes the whole record or refuses it; the event is raised only in the first case. */
    if (!onvifd_media_set_metadata(m, &md, &error))
        return model_fault(soap, error);
    configuration_changed(soap, md.token, ONVIFD_MEDIA_METADATA);
    return SOAP_OK;
}

/* ---- Streams --------------------------------------------------------------------------------- */

const char *onvifd_local_host(struct soap *soap)
{
    /* Finds the address that this client reached, by asking for the local end of its connection.
       On a machine with several interfaces a URI built from it points to one that the client can
       use, even when the daemon listens on all of them. */
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    char text[INET6_ADDRSTRLEN];
    if (soap_valid_socket(soap->socket) &&
        getsockname(soap->socket, (struct sockaddr *)&addr, &len) == 0) {
        if (addr.ss_family == AF_INET) {
            const struct sockaddr_in *in = (const struct sockaddr_in *)&addr;
            /* The text is on the stack, so the result is a copy in the soap context's memory.
               Callers must not free it and can use it only during the request. */
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                return soap_strdup(soap, text);
        } else if (addr.ss_family == AF_INET6) {
            const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)&addr;
            /* An IPv4 client of a dual-stack socket reached an IPv4 address. */
            if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) &&
                inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text))
                return soap_strdup(soap, text);
            /* Reached for genuine IPv6 addresses. The text has no square brackets, so whoever puts
               it into a URI has to add them. For a mapped address the test above has already
               returned the IPv4 form, taken from the last 4 of the 16 bytes. */
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                return soap_strdup(soap, text);
        }
    }
    /* The fallback when there is no valid socket or its address cannot be read. This is the
       daemon's configured string itself and not a copy, another reason why callers must not free
       the result. */
    return onvifd_of(soap)->address;
}

/* Takes over uri, which must come from GLib's allocator and not be NULL: it is copied into the
   soap context's memory and freed. Callers must not use it afterwards. */
static struct tt__MediaUri *media_uri(struct soap *soap, char *uri)
{
    struct tt__MediaUri *u = ONVIFD_NEW(soap, struct tt__MediaUri);
    u->Uri = soap_strdup(soap, uri);
    g_free(uri);
    u->InvalidAfterConnect = xsd__boolean__false_;
    u->InvalidAfterReboot = xsd__boolean__false_;
    /* A zero timeout together with the two false flags above says that the URI does not expire. */
    u->Timeout = soap_strdup(soap, "PT0S");
    return u;
}

int __trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *request,
                        struct _trt__GetStreamUriResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    OnvifdMediaProfile p;
    GError *error = NULL;
    /* The profile is checked first, so an unknown token is reported as such even on a device that
       does not stream. */
    if (!onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return model_fault(soap, error);
    if (!onvifd_media_streaming(m))
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL,
                                     "this device does not stream (NoRTSPStreaming)");
    /* RTP unicast over UDP or over RTSP's TCP connection: the RTSP URI serves both. */
    const struct tt__StreamSetup *setup = request->StreamSetup;
    /* A missing setup is refused in the same way as one that asks for multicast, in line with the
       RTPMulticast capability, which is false. */
    if (!setup || setup->Stream != tt__StreamType__RTP_Unicast)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:InvalidStreamSetup",
                                   "the device streams RTP unicast only, no multicast");
    /* UDP and RTSP lead to the same URI, so the protocol is only checked and not passed on; the
       client settles the transport when it sets up the RTSP session. */
    if (!setup->Transport || (setup->Transport->Protocol != tt__TransportProtocol__UDP &&
                              setup->Transport->Protocol != tt__TransportProtocol__RTSP))
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:InvalidStreamSetup",
                                   "the device streams RTP over UDP or over RTSP only, not "
                                   "tunnelled through HTTP");
    /* The host is the address this client reached, so two clients on different networks can get
       different URIs for one profile. The string now belongs to this function, and media_uri frees
       it. */
    char *uri = onvifd_media_stream_uri(m, request->ProfileToken, onvifd_local_host(soap), &error);
    if (!uri)
        return model_fault(soap, error);
    response->MediaUri = media_uri(soap, uri);
    return SOAP_OK;
}

int __trt__GetSnapshotUri(struct soap *soap, struct _trt__GetSnapshotUri *request,
                          struct _trt__GetSnapshotUriResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    OnvifdMediaProfile p;
    GError *error = NULL;
    if (!onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return model_fault(soap, error);
    /* The counterpart of the SnapshotUri capability, which comes from the same call. As with
       streams, the profile's token is checked before this. */
    if (!onvifd_media_snapshots(m))
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL,
                                     "this device takes no snapshots (SnapshotUri)");
    char *uri = onvifd_media_snapshot_uri(m, request->ProfileToken, onvifd_local_host(soap), &error);
    if (!uri)
        return model_fault(soap, error);
    response->MediaUri = media_uri(soap, uri);
    return SOAP_OK;
}

int __trt__SetSynchronizationPoint(struct soap *soap, struct _trt__SetSynchronizationPoint *request,
                                   struct _trt__SetSynchronizationPointResponse *response)
{
    (void)response;
    GError *error = NULL;
    /* The video comes first and also checks the profile: if the key frame cannot be asked for, the
       request ends here and no metadata is sent. */
    if (!onvifd_media_key_frame(model_of(soap), request->ProfileToken, &error))
        return model_fault(soap, error);
    /* The metadata stream's synchronization point: every property event's state again. */
    char *document = onvifd_events_metadata_document(onvifd_of(soap)->events);
    /* NULL means that there is no document to send and counts as success. Otherwise the result is
       that of the sending, which sets the error when it fails. */
    const gboolean sent =
        !document || onvifd_media_send_metadata(model_of(soap), request->ProfileToken, document, &error);
    /* Freed before the result is looked at, so that both the fault and the normal return leave
       nothing behind; g_free accepts the NULL. */
    g_free(document);
    if (!sent)
        return model_fault(soap, error);
    return SOAP_OK;
}
