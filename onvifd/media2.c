/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The media service of ONVIF's ver20 WSDL (tr2:): profiles and the configurations they
 * hold, the video encoder configurations, stream and snapshot URIs, synchronization points.
 * Everything is the media model's (media_model.h), which the ver10 service shares: a
 * profile made or changed here is the same profile there. */
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "onvifd.h"


/* The kinds of configuration this service puts in profiles, by ConfigurationEnumeration's
 * name, in that enumeration's order (the order they are added in). */
static const struct {
    /* Compared byte for byte with a request's Type, so "videosource" names no kind. */
    const char *name;
    /* What the model's add and remove calls take for this row. */
    OnvifdMediaKind kind;
} kinds[] = {
    {"VideoSource", ONVIFD_MEDIA_VIDEO_SOURCE},
    {"VideoEncoder", ONVIFD_MEDIA_VIDEO_ENCODER},
    {"Metadata", ONVIFD_MEDIA_METADATA},
};
/* The row number doubles as the index into Refs and into GetProfiles' want[]. It is also written
   out as a plain number there (0, 1, 2) and in make_hold (vs, ve), so reordering the rows means
   changing both. A new row also needs a case in held(). */
#define KINDS G_N_ELEMENTS(kinds)

/* What a ConfigurationRef's Type names. */
#define TYPE_ALL (-1)
#define TYPE_NONE (-2) /* a type of ConfigurationEnumeration that this device has none of */

/* Gives the row in kinds[], from 0, or one of the two negative values, which can never pass for a
   row: "VideoEncoder" gives 1, "All" gives -1. The match is exact, and a missing type counts as
   one this device has none of, so callers need no NULL check of their own. */
static int type_of(const char *type)
{
    if (!type)
        return TYPE_NONE;
    if (strcmp(type, "All") == 0)
        return TYPE_ALL;
    for (size_t i = 0; i < KINDS; i++) {
        if (strcmp(type, kinds[i].name) == 0)
            return (int)i;
    }
    return TYPE_NONE;
}

static OnvifdMediaModel *model_of(struct soap *soap)
{
    return onvifd_of(soap)->media;
}

/* The tns1:Media events of a change that a request made (events.h). */
static void profile_changed(struct soap *soap, const char *token)
{
    /* The last argument is the type of a changed configuration, which the change of a profile does
       not have. */
    onvifd_events_media_changed(onvifd_of(soap)->events, "ProfileChanged", token, NULL);
}

/* Like profile_changed, called only once the model has taken the change, so a refused request
   raises no event from here. */
static void configuration_changed(struct soap *soap, const char *token, OnvifdMediaKind kind)
{
    onvifd_events_media_changed(onvifd_of(soap)->events, "ConfigurationChanged", token,
                                onvifd_media_kind_type(kind));
}

/* The fault of a model error (media_model.h names each one's); frees @error. */
static int media_fault(struct soap *soap, GError *error)
{
    /* The code means something only within the model's own error domain: a GIO error with the same
       number must not pass for, say, a missing profile. A foreign error, or none at all, is
       treated as a streamer failure and ends in the default case below. */
    const int code = error && error->domain == ONVIFD_MEDIA_ERROR ? error->code
                                                                  : ONVIFD_MEDIA_ERROR_STREAMER;
    const char *reason = error && error->message ? error->message : "the media model failed";
    int r;
    /* Sender faults go to requests that name or ask for something they may not, receiver faults to
       limits and states of the device. Where the second subcode is NULL, the first one and the
       reason text have to say it all. */
    switch (code) {
    case ONVIFD_MEDIA_ERROR_NO_PROFILE:
        r = onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoProfile", reason);
        break;
    case ONVIFD_MEDIA_ERROR_NO_CONFIG:
        r = onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig", reason);
        break;
    case ONVIFD_MEDIA_ERROR_PROFILE_EXISTS:
        r = onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:ProfileExists", reason);
        break;
    case ONVIFD_MEDIA_ERROR_INVALID_TOKEN:
        r = onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL, reason);
        break;
    case ONVIFD_MEDIA_ERROR_MAX_PROFILES:
        r = onvifd_receiver_fault(soap, "ter:Action", "ter:MaxNVTProfiles", reason);
        break;
    case ONVIFD_MEDIA_ERROR_FIXED_PROFILE:
        r = onvifd_sender_fault(soap, "ter:Action", "ter:DeletionOfFixedProfile", reason);
        break;
    case ONVIFD_MEDIA_ERROR_CONFLICT:
        r = onvifd_receiver_fault(soap, "ter:Action", "ter:ConfigurationConflict", reason);
        break;
    case ONVIFD_MEDIA_ERROR_CONFIG_MODIFY:
        r = onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", reason);
        break;
    case ONVIFD_MEDIA_ERROR_INCOMPLETE:
        r = onvifd_receiver_fault(soap, "ter:Action", "ter:IncompleteConfiguration", reason);
        break;
    case ONVIFD_MEDIA_ERROR_NOT_CONFIGURED:
        r = onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL, reason);
        break;
    /* ONVIFD_MEDIA_ERROR_STREAMER lands here too, as does a code added to the model without a case
       of its own. */
    default:
        r = onvifd_receiver_fault(soap, "ter:Action", NULL, reason);
        break;
    }
    /* Only now, as the reason may point into the error's message. This clears the local copy of
       the pointer, so the caller's own is stale afterwards; callers return the result at once and
       do not touch their error again. */
    g_clear_error(&error);
    return r;
}

/* For refusals this service decides itself, where there is no GError to hand to media_fault;
   config_modify is the same for settings that are refused. */
static int no_config(struct soap *soap, const char *why)
{
    return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig", why);
}

static int config_modify(struct soap *soap, const char *why)
{
    return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", why);
}

/* A NULL list holds nothing. Where NULL means that no profile limits the answer, the caller has to
   test for that before asking here. */
static gboolean in_list(char **tokens, const char *token)
{
    for (char **t = tokens; t && *t; t++) {
        if (strcmp(*t, token) == 0)
            return TRUE;
    }
    return FALSE;
}

/* ---- Answers ------------------------------------------------------------------------ */

static struct tt__MulticastConfiguration *multicast_out(struct soap *soap,
                                                        const OnvifdMediaMulticast *m)
{
    struct tt__MulticastConfiguration *out = ONVIFD_NEW(soap, struct tt__MulticastConfiguration);
    out->Address = ONVIFD_NEW(soap, struct tt__IPAddress);
    /* No address is the unspecified one of its family, which a client may send back. */
    if (m->ipv6) {
        /* Type and the field that is filled must agree, since multicast_in reads only the field
           that Type names when a client sends the settings back. */
        out->Address->Type = tt__IPType__IPv6;
        out->Address->IPv6Address = soap_strdup(soap, m->address[0] ? m->address : "::");
    } else {
        out->Address->Type = tt__IPType__IPv4;
        out->Address->IPv4Address = soap_strdup(soap, m->address[0] ? m->address : "0.0.0.0");
    }
    out->Port = m->port;
    out->TTL = m->ttl;
    out->AutoStart = m->auto_start ? xsd__boolean__true_ : xsd__boolean__false_;
    return out;
}

static void video_source_out(struct soap *soap, const OnvifdVideoSourceConfig *c,
                             struct tt__VideoSourceConfiguration *out)
{
    /* Strings are copied into the soap context, which frees them with the request. That is why
       callers can free the model's list as soon as the answer is filled in. */
    out->token = soap_strdup(soap, c->token);
    out->Name = soap_strdup(soap, c->name);
    out->UseCount = c->use_count;
    /* The model numbers its sources, while clients see a token made from the number.
       SetVideoSourceConfiguration makes the token the same way to compare it, so the two must stay
       alike. */
    out->SourceToken = onvifd_video_source_token(soap, c->video_source);
    out->Bounds = ONVIFD_NEW(soap, struct tt__IntRectangle);
    out->Bounds->x = c->x;
    out->Bounds->y = c->y;
    out->Bounds->width = c->width;
    out->Bounds->height = c->height;
}

static void video_encoder_out(struct soap *soap, const OnvifdVideoEncoderConfig *c,
                              struct tt__VideoEncoder2Configuration *out)
{
    out->token = soap_strdup(soap, c->token);
    out->Name = soap_strdup(soap, c->name);
    out->UseCount = c->use_count;
    /* The one encoding this service knows; SetVideoEncoderConfiguration accepts exactly this
       string back. */
    out->Encoding = soap_strdup(soap, "H264");
    out->Resolution = ONVIFD_NEW(soap, struct tt__VideoResolution2);
    out->Resolution->Width = c->settings.width;
    out->Resolution->Height = c->settings.height;
    out->RateControl = ONVIFD_NEW(soap, struct tt__VideoRateControl2);
    /* The rate is a float on the wire only: the model keeps whole numbers, and
       SetVideoEncoderConfiguration refuses fractions. */
    out->RateControl->FrameRateLimit = (float)c->settings.frame_rate;
    out->RateControl->BitrateLimit = c->settings.bitrate;
    out->Multicast = multicast_out(soap, &c->multicast);
    out->Quality = (float)c->settings.quality;
    out->GovLength = onvifd_int(soap, c->settings.gov_length);
    /* A setting without a name leaves Profile out of the answer, and a client that sends the
       configuration back without it keeps the setting as it is. */
    const char *profile = onvifd_h264_profile_name(c->settings.h264_profile);
    if (profile)
        out->Profile = soap_strdup(soap, profile);
}

/* An xs:duration of whole milliseconds. */
static char *duration(struct soap *soap, gint64 ms)
{
    /* Room enough for the largest gint64: 16 digits of seconds, plus "PT", a point with three
       digits, "S" and the end, make 24 bytes. */
    char text[48];
    /* A negative time becomes PT0S; dividing it would put minus signs into the text, the second
       one after the point. */
    if (ms < 0)
        ms = 0;
    /* 60000 gives PT60S and 1500 gives PT1.500S. The remainder is padded to three digits because
       50 ms has to read PT0.050S; without the zero it would be PT0.50S, half a second. */
    if (ms % 1000)
        snprintf(text, sizeof text, "PT%" G_GINT64_FORMAT ".%03dS", ms / 1000, (int)(ms % 1000));
    else
        snprintf(text, sizeof text, "PT%" G_GINT64_FORMAT "S", ms / 1000);
    return soap_strdup(soap, text);
}

static void metadata_out(struct soap *soap, const OnvifdMetadataConfig *c,
                         struct tt__MetadataConfiguration *out)
{
    out->token = soap_strdup(soap, c->token);
    out->Name = soap_strdup(soap, c->name);
    out->UseCount = c->use_count;
    /* With neither flag set the element is left out; with one set, both are written, the other as
       false. */
    if (c->ptz_status || c->ptz_position) {
        out->PTZStatus = ONVIFD_NEW(soap, struct tt__PTZFilter);
        out->PTZStatus->Status = c->ptz_status ? xsd__boolean__true_ : xsd__boolean__false_;
        out->PTZStatus->Position = c->ptz_position ? xsd__boolean__true_ : xsd__boolean__false_;
    }
    /* Events without topics give an empty element, with no Filter in it. */
    if (c->events) {
        out->Events = ONVIFD_NEW(soap, struct tt__EventSubscription);
        if (c->event_topics) {
            char *xml = onvifd_events_filter_xml(c->event_topics);
            out->Events->Filter = ONVIFD_NEW(soap, struct wsnt__FilterType);
            out->Events->Filter->__size = 1;
            /* The filter goes out as ready-made XML, a single string in the wildcard array. It is
               copied because the original is GLib memory, freed just below. */
            out->Events->Filter->__any = ONVIFD_NEW_N(soap, char *, 1);
            out->Events->Filter->__any[0] = soap_strdup(soap, xml);
            g_free(xml);
        }
    }
    out->Analytics = onvifd_boolean(soap, c->analytics);
    out->Multicast = multicast_out(soap, &c->multicast);
    out->SessionTimeout = duration(soap, c->session_timeout_ms);
}

/* ---- Requests ----------------------------------------------------------------------- */

/* A tt:Name that fits the model: at most 64 characters of UTF-8. */
static gboolean name_fits(const char *text)
{
    /* The order matters: g_utf8_strlen is defined only for valid UTF-8, so the validation comes
       first. The byte limit is a check of its own, as a character may take four bytes; it
       guarantees that a later g_strlcpy into a model name cuts nothing off. NULL is refused, an
       empty name is not. */
    return text && g_utf8_validate(text, -1, NULL) &&
           g_utf8_strlen(text, -1) <= ONVIFD_MEDIA_NAME_CHARS && strlen(text) < ONVIFD_MEDIA_NAME_SIZE;
}

/* A tt:ReferenceToken that fits the model: the model's tokens are ASCII, at most 64 bytes. */
static gboolean token_fits(const char *text)
{
    /* Less than the size, not equal to it, leaves room for the terminating zero; a token cut short
       on copying could name another configuration. The empty token is refused because Refs uses ""
       for a kind without one. */
    return text && *text && strlen(text) < ONVIFD_MEDIA_TOKEN_SIZE;
}

/* A request's multicast settings into @out; NULL, or the reason they are refused. */
static const char *multicast_in(const struct tt__MulticastConfiguration *in,
                                OnvifdMediaMulticast *out)
{
    /* Every check comes before the first write to @out, so a refusal leaves the caller's settings
       as they were. Port 0 and TTL 0 pass. */
    if (in->Port < 0 || in->Port > 65535)
        return "the multicast Port is not a port number";
    if (in->TTL < 0 || in->TTL > 255)
        return "the multicast TTL is not between 0 and 255";
    const struct tt__IPAddress *a = in->Address;
    /* A request without an Address counts as IPv4 here, and is then refused because the address
       itself is missing. */
    const gboolean ipv6 = a && a->Type == tt__IPType__IPv6;
    const char *address = a ? (ipv6 ? a->IPv6Address : a->IPv4Address) : NULL;
    if (!address)
        return "the multicast Address has no address of its type";
    /* Sized for IPv6, the larger of the two forms inet_pton writes. The binary result is dropped:
       the call only checks the text, and the text is what the model keeps. */
    unsigned char binary[sizeof(struct in6_addr)];
    if (strlen(address) >= sizeof out->address ||
        inet_pton(ipv6 ? AF_INET6 : AF_INET, address, binary) != 1)
        return "the multicast Address is not an address of its type";
    out->ipv6 = ipv6;
    /* The unspecified address is none. */
    if (strcmp(address, ipv6 ? "::" : "0.0.0.0") == 0)
        out->address[0] = '\0';
    else
        g_strlcpy(out->address, address, sizeof out->address);
    out->port = in->Port;
    out->ttl = in->TTL;
    out->auto_start = in->AutoStart == xsd__boolean__true_;
    return NULL;
}

/* The configurations a request names, by kind (kinds[]' order), "" for a kind it leaves. */
typedef struct {
    /* Indexed by type_of's result. What "" means depends on the reader: from read_refs it is a
       kind the request does not mention, but for make_hold it is a kind to take out. A list from a
       request must therefore be merged with what the profile holds before it is applied to a
       profile that already holds something, as AddConfiguration does. */
    char token[KINDS][ONVIFD_MEDIA_TOKEN_SIZE];
} Refs;

/* Reads AddConfiguration's or CreateProfile's list into @refs: each entry needs a token of
 * a configuration of a kind this device has; "All" entries are ignored, and of two entries
 * of one kind the later one stands, as if added one after the other. 0, or the fault. */
static int read_refs(struct soap *soap, const struct tr2__ConfigurationRef *list, int n,
                     Refs *refs)
{
    /* Makes each kind start as "", the value that stands for a kind the list does not mention. */
    memset(refs, 0, sizeof *refs);
    for (int i = 0; i < n; i++) {
        const int type = type_of(list[i].Type);
        if (type == TYPE_ALL)
            continue;
        if (type == TYPE_NONE) {
            /* The type is the client's own text, of any length, so the reason quotes at most 32
               bytes of it. */
            char *why = g_strdup_printf("this device has no configurations of the type \"%.32s\"",
                                        list[i].Type ? list[i].Type : "");
            /* The fault is raised by this call; its result is not returned directly because the
               reason still has to be freed. */
            no_config(soap, why);
            g_free(why);
            return SOAP_FAULT;
        }
        /* Only the form of the token is checked here. Whether such a configuration exists comes
           out when the model is asked to add it. */
        if (!token_fits(list[i].Token))
            return no_config(soap, "a configuration to add is named by its Token");
        /* Writing over the slot is what makes the later of two entries stand: "VideoEncoder" with
           a and then with b leaves b. It cannot truncate, as token_fits has checked the length. */
        g_strlcpy(refs->token[type], list[i].Token, sizeof refs->token[type]);
    }
    return 0;
}

/* The token of the configuration a profile holds in a row of kinds[], "" for none. It points into
   @p, so it lives only as long as that copy of the profile. */
static const char *held(const OnvifdMediaProfile *p, size_t kind)
{
    switch (kinds[kind].kind) {
    case ONVIFD_MEDIA_VIDEO_SOURCE:
        return p->video_source;
    case ONVIFD_MEDIA_VIDEO_ENCODER:
        return p->video_encoder;
    case ONVIFD_MEDIA_METADATA:
        return p->metadata;
    }
    return "";
}

/* Makes the profile hold what @want says of each kind: a token to add, "" to take out.
 * The encoder goes before its source changes and comes back after, so that a request may
 * move a profile to another video source with its encoder; the source goes in before the
 * encoder that needs it. Stops at the first error. */
static gboolean make_hold(OnvifdMediaModel *m, const char *profile, const OnvifdMediaProfile *now,
                          const Refs *want, GError **error)
{
    /* Rows of kinds[]; the code below relies on the source coming before the encoder. */
    const size_t vs = 0, ve = 1;
    /* True as well when the source is only taken out or only put in, since "" differs from any
       token. */
    const gboolean source_changes = strcmp(want->token[vs], now->video_source) != 0;
    /* Say the profile holds source A with encoder a, and B with b are wanted. The encoder goes out
       here, the loop below removes nothing as both kinds are still wanted, and the last loop adds
       B and then b. */
    if (source_changes && now->video_encoder[0] &&
        !onvifd_media_remove_configuration(m, profile, ONVIFD_MEDIA_VIDEO_ENCODER, error))
        return FALSE;
    /* Take out first (the encoder before its source), then put in, each in enumeration order. */
    for (size_t k = KINDS; k-- > 0;) {
        /* The counter is tested before it is lowered, so the body sees 2, 1 and 0; an unsigned
           counter could not be tested for being below zero. Kinds the profile does not hold are
           passed over. */
        if (!want->token[k][0] && held(now, k)[0] &&
            !onvifd_media_remove_configuration(m, profile, kinds[k].kind, error))
            return FALSE;
    }
    for (size_t k = 0; k < KINDS; k++) {
        /* @now was read before the encoder was taken out above, so it still names it. Without this
           flag, an encoder that is to stay the same would look as if it were already held and
           would be lost when the source changes. */
        const gboolean again = k == ve && source_changes && now->video_encoder[0];
        /* A kind that already holds the wanted token is skipped, so asking for what is there
           already makes no call to the model. */
        if (want->token[k][0] && (again || strcmp(want->token[k], held(now, k)) != 0) &&
            !onvifd_media_add_configuration(m, profile, kinds[k].kind, want->token[k], error))
            return FALSE;
    }
    return TRUE;
}

/* Changes the profile to hold @want; on an error puts back what it held before, so that
 * a request that fails changes nothing. */
static gboolean change_profile(OnvifdMediaModel *m, const char *profile, const Refs *want,
                               GError **error)
{
    /* A copy, not a reference: it is both the state that make_hold works from and the one to
       return to if that fails. */
    OnvifdMediaProfile before;
    if (!onvifd_media_profile(m, profile, &before, error))
        return FALSE;
    if (make_hold(m, profile, &before, want, error))
        return TRUE;
    /* Read again because make_hold may have stopped half way. The way back has to start from what
       the profile holds at this point, not from either end. */
    OnvifdMediaProfile now;
    if (onvifd_media_profile(m, profile, &now, NULL)) {
        Refs restore;
        for (size_t k = 0; k < KINDS; k++)
            g_strlcpy(restore.token[k], held(&before, k), sizeof restore.token[k]);
        /* No error is passed: @error already carries the reason the change failed, which is the
           one the client should get, and GLib does not allow setting an error over another. */
        make_hold(m, profile, &now, &restore, NULL);
    }
    return FALSE;
}

/* ---- Capabilities ------------------------------------------------------------------- */

struct tr2__Capabilities2 *onvifd_media2_capabilities(struct soap *soap)
{
    OnvifdMediaModel *m = model_of(soap);
    /* Without a model the service still answers, with no profiles, streams or snapshots. */
    const gboolean streaming = m && onvifd_media_streaming(m);
    struct tr2__Capabilities2 *c = ONVIFD_NEW(soap, struct tr2__Capabilities2);
    c->ProfileCapabilities = ONVIFD_NEW(soap, struct tr2__ProfileCapabilities);
    c->ProfileCapabilities->MaximumNumberOfProfiles =
        onvifd_int(soap, m ? onvifd_media_max_profiles(m) : 0);
    /* What this service lists and configures; metadata the ver10 service configures, and
     * the profiles here show it when they hold it. */
    c->ProfileCapabilities->ConfigurationsSupported = soap_strdup(soap, "VideoSource VideoEncoder");
    c->StreamingCapabilities = ONVIFD_NEW(soap, struct tr2__StreamingCapabilities);
    /* The same question that GetStreamUri asks before it gives a URI, so the capability and the
       operation agree. TCP below means RTP interleaved in the RTSP connection, which comes with
       it. */
    c->StreamingCapabilities->RTSPStreaming = onvifd_boolean(soap, streaming);
    /* False although encoder configurations carry multicast settings: these can be read and set,
       but GetStreamUri accepts no multicast protocol. */
    c->StreamingCapabilities->RTPMulticast = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = onvifd_boolean(soap, streaming);
    c->StreamingCapabilities->NonAggregateControl = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->AutoStartMulticast = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->SecureRTSPStreaming = onvifd_boolean(soap, 0);
    c->SnapshotUri = onvifd_boolean(soap, m && onvifd_media_snapshots(m));
    c->Rotation = onvifd_boolean(soap, 0);
    c->VideoSourceMode = onvifd_boolean(soap, 0);
    c->OSD = onvifd_boolean(soap, 0);
    c->TemporaryOSDText = onvifd_boolean(soap, 0);
    c->Mask = onvifd_boolean(soap, 0);
    c->SourceMask = onvifd_boolean(soap, 0);
    return c;
}

int __tr2__GetServiceCapabilities(struct soap *soap, struct _tr2__GetServiceCapabilities *request,
                                  struct _tr2__GetServiceCapabilitiesResponse *response)
{
    (void)request;
    response->Capabilities = onvifd_media2_capabilities(soap);
    return SOAP_OK;
}

/* ---- Profiles ----------------------------------------------------------------------- */

int __tr2__GetProfiles(struct soap *soap, struct _tr2__GetProfiles *request,
                       struct _tr2__GetProfilesResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    /* Which kinds the answer is to show, by row of kinds[]; a request for "VideoEncoder" sets
       want[1] alone. */
    gboolean want[KINDS] = {FALSE};
    gboolean any = FALSE;
    /* Entries add up, and "All" sets each kind whatever else is listed. A type this device does
       not have sets nothing and is no fault here, unlike in read_refs. */
    for (int i = 0; i < request->__sizeType; i++) {
        const int type = type_of(request->Type[i]);
        for (size_t k = 0; k < KINDS; k++)
            want[k] = want[k] || type == TYPE_ALL || type == (int)k;
        /* Stays false for a request with no types, or only unknown ones; its profiles come back
           with token, name and fixed alone. */
        any = any || type != TYPE_NONE;
    }

    GError *error = NULL;
    OnvifdMediaProfile *profiles = NULL;
    int n = 0;
    /* A token that names no profile is a fault, whereas a list without profiles is a plain empty
       answer. */
    if (request->Token) {
        /* One element on the heap, so that both ways end in the same loops and the same g_free. */
        profiles = g_new(OnvifdMediaProfile, 1);
        if (!onvifd_media_profile(m, request->Token, profiles, &error)) {
            g_free(profiles);
            return media_fault(soap, error);
        }
        n = 1;
    } else {
        profiles = onvifd_media_profiles(m, &n);
    }

    /* Each list read once: the encoders' ask the streamer. */
    OnvifdVideoSourceConfig *sources = NULL;
    OnvifdVideoEncoderConfig *encoders = NULL;
    OnvifdMetadataConfig *metadata = NULL;
    int n_sources = 0, n_encoders = 0, n_metadata = 0;
    gboolean with_encoder = FALSE, with_metadata = FALSE;
    for (int i = 0; i < n; i++) {
        /* Looks through the profiles first, so that the streamer is not asked about encoders that
           none of them would show. */
        with_encoder = with_encoder || profiles[i].video_encoder[0];
        with_metadata = with_metadata || profiles[i].metadata[0];
    }
    if (want[0])
        sources = onvifd_media_video_source_configurations(m, &n_sources);
    if (want[1] && with_encoder)
        encoders = onvifd_media_video_encoder_configurations(m, &n_encoders);
    if (want[2] && with_metadata)
        metadata = onvifd_media_metadata_configurations(m, &n_metadata);

    /* Room for at least one, so that an empty list does not ask for a block of no size; the count
       below still says 0. */
    struct tr2__MediaProfile *out = ONVIFD_NEW_N(soap, struct tr2__MediaProfile, n ? n : 1);
    for (int i = 0; i < n; i++) {
        const OnvifdMediaProfile *p = &profiles[i];
        out[i].token = soap_strdup(soap, p->token);
        out[i].Name = soap_strdup(soap, p->name);
        out[i].fixed = onvifd_boolean(soap, p->fixed);
        if (!any)
            continue;
        struct tr2__ConfigurationSet *set = ONVIFD_NEW(soap, struct tr2__ConfigurationSet);
        gboolean filled = FALSE;
        /* The count is 0 for a kind that was not asked for, which skips its loop. A token that is
           not in the list leaves the kind out of the answer instead of failing the request; the
           two loops after this work the same way. */
        for (int j = 0; j < n_sources && p->video_source[0]; j++) {
            if (strcmp(sources[j].token, p->video_source) == 0) {
                set->VideoSource = ONVIFD_NEW(soap, struct tt__VideoSourceConfiguration);
                video_source_out(soap, &sources[j], set->VideoSource);
                filled = TRUE;
            }
        }
        for (int j = 0; j < n_encoders && p->video_encoder[0]; j++) {
            if (strcmp(encoders[j].token, p->video_encoder) == 0) {
                set->VideoEncoder = ONVIFD_NEW(soap, struct tt__VideoEncoder2Configuration);
                video_encoder_out(soap, &encoders[j], set->VideoEncoder);
                filled = TRUE;
            }
        }
        for (int j = 0; j < n_metadata && p->metadata[0]; j++) {
            if (strcmp(metadata[j].token, p->metadata) == 0) {
                set->Metadata = ONVIFD_NEW(soap, struct tt__MetadataConfiguration);
                metadata_out(soap, &metadata[j], set->Metadata);
                filled = TRUE;
            }
        }
        /* A profile holding none of the types asked for has no Configurations. */
        if (filled)
            out[i].Configurations = set;
    }
    /* The answer holds copies, so the model's lists can go. Lists that were never read are NULL,
       which g_free ignores. */
    g_free(sources);
    g_free(encoders);
    g_free(metadata);
    g_free(profiles);
    response->__sizeProfiles = n;
    response->Profiles = out;
    return SOAP_OK;
}

int __tr2__CreateProfile(struct soap *soap, struct _tr2__CreateProfile *request,
                         struct _tr2__CreateProfileResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    /* The Name is required here, since name_fits refuses NULL; AddConfiguration treats it as
       optional. */
    if (!name_fits(request->Name))
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL,
                                   "a profile's Name is at most 64 characters");
    Refs refs;
    /* Read in full before the profile is made, so that an unknown type or a malformed token leaves
       nothing behind to undo. */
    if (read_refs(soap, request->Configuration, request->__sizeConfiguration, &refs))
        return SOAP_FAULT;
    GError *error = NULL;
    OnvifdMediaProfile p;
    /* No token is passed in; the one the new profile has comes back in p, and all that follows
       uses it. */
    if (!onvifd_media_create_profile(m, request->Name, NULL, &p, &error))
        return media_fault(soap, error);
    /* A profile whose configurations cannot all be added is not made at all. */
    if (!change_profile(m, p.token, &refs, &error)) {
        /* No error is asked for, so that @error keeps the reason the configurations were refused,
           which is what the client is told. */
        onvifd_media_delete_profile(m, p.token, NULL);
        return media_fault(soap, error);
    }
    /* One event for the whole request, after the configurations are in, and none for a profile
       that was deleted again. */
    profile_changed(soap, p.token);
    response->Token = soap_strdup(soap, p.token);
    return SOAP_OK;
}

int __tr2__AddConfiguration(struct soap *soap, struct _tr2__AddConfiguration *request,
                            struct _tr2__AddConfigurationResponse *response)
{
    (void)response;
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    OnvifdMediaProfile p;
    /* Both checks that the profile exists and reads what it holds, which the merge below needs. */
    if (!onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return media_fault(soap, error);
    /* Checked before anything changes, though the name is applied last: a name that does not fit
       must not be found out after the configurations have been changed. */
    if (request->Name && !name_fits(request->Name))
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL,
                                   "a profile's Name is at most 64 characters");
    Refs add;
    if (read_refs(soap, request->Configuration, request->__sizeConfiguration, &add))
        return SOAP_FAULT;
    /* What the profile holds, with what the request adds in place of its kind. */
    Refs want;
    /* With source A and encoder a held, a request to add encoder b makes A, b and no metadata.
       Without the merge, the kinds the request leaves out would be "" and make_hold would take
       them out. A request that adds nothing ends up wanting what is there, and so can serve to
       rename only. */
    for (size_t k = 0; k < KINDS; k++)
        g_strlcpy(want.token[k], add.token[k][0] ? add.token[k] : held(&p, k),
                  sizeof want.token[k]);
    if (!change_profile(m, request->ProfileToken, &want, &error))
        return media_fault(soap, error);
    /* The name last: a request whose configurations are refused renames nothing. */
    if (request->Name && !onvifd_media_rename_profile(m, request->ProfileToken, request->Name, &error))
        return media_fault(soap, error);
    profile_changed(soap, request->ProfileToken);
    return SOAP_OK;
}

int __tr2__RemoveConfiguration(struct soap *soap, struct _tr2__RemoveConfiguration *request,
                               struct _tr2__RemoveConfigurationResponse *response)
{
    (void)response;
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    OnvifdMediaProfile p;
    if (!onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return media_fault(soap, error);
    /* Starts from what the profile holds and blanks the kinds to be removed; what is left is what
       the profile should hold afterwards. */
    Refs want;
    for (size_t k = 0; k < KINDS; k++)
        g_strlcpy(want.token[k], held(&p, k), sizeof want.token[k]);
    /* Tokens are ignored, and so are types the profile cannot hold. */
    for (int i = 0; i < request->__sizeConfiguration; i++) {
        /* For an unknown type the value is -2, which matches neither test below, so the entry has
           no effect. */
        const int type = type_of(request->Configuration[i].Type);
        for (size_t k = 0; k < KINDS; k++) {
            if (type == TYPE_ALL || type == (int)k)
                want.token[k][0] = '\0';
        }
    }
    /* Removing the source alone from a profile with an encoder makes make_hold take both out and
       then add the encoder without a source. If the model refuses that, change_profile puts both
       back and the client gets the model's reason. */
    if (!change_profile(m, request->ProfileToken, &want, &error))
        return media_fault(soap, error);
    profile_changed(soap, request->ProfileToken);
    return SOAP_OK;
}

int __tr2__DeleteProfile(struct soap *soap, struct _tr2__DeleteProfile *request,
                         struct _tr2__DeleteProfileResponse *response)
{
    (void)response;
    GError *error = NULL;
    /* The model decides whether the profile may go; its refusal of a fixed one becomes
       DeletionOfFixedProfile in media_fault. */
    if (!onvifd_media_delete_profile(model_of(soap), request->Token, &error))
        return media_fault(soap, error);
    profile_changed(soap, request->Token);
    return SOAP_OK;
}

/* ---- Configurations ----------------------------------------------------------------- */

/* The tokens of the configurations of @kind compatible with the request's profile, or NULL
 * for a request without one; 0, or the fault for a profile that does not exist. */
static int compatible_with(struct soap *soap, const struct tr2__GetConfiguration *request,
                           OnvifdMediaKind kind, char ***tokens)
{
    *tokens = NULL;
    /* NULL means that no profile limits the answer, which is not the same as an empty list, with
       which nothing fits. The caller owns the list and frees it with g_strfreev, which accepts
       NULL. */
    if (!request->ProfileToken)
        return 0;
    GError *error = NULL;
    *tokens = onvifd_media_compatible(model_of(soap), request->ProfileToken, kind, &error);
    /* NULL from the model is the sign of failure, so a profile with nothing compatible must come
       back as an empty list. */
    return *tokens ? 0 : media_fault(soap, error);
}

int __tr2__GetVideoSourceConfigurations(struct soap *soap, struct tr2__GetConfiguration *request,
                                        struct _tr2__GetVideoSourceConfigurationsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    char **compatible;
    /* On a fault the list is NULL, so there is nothing to free on this way out. */
    if (compatible_with(soap, request, ONVIFD_MEDIA_VIDEO_SOURCE, &compatible))
        return SOAP_FAULT;
    GError *error = NULL;
    OnvifdVideoSourceConfig *all;
    int n = 0;
    /* A token that names no configuration is a fault, but one that exists and does not fit the
       request's profile gives an empty answer: it is dropped by the filter below. The options
       operation faults in that case. */
    if (request->ConfigurationToken) {
        all = g_new(OnvifdVideoSourceConfig, 1);
        if (!onvifd_media_video_source_configuration(m, request->ConfigurationToken, all,
                                                     &error)) {
            g_free(all);
            g_strfreev(compatible);
            return media_fault(soap, error);
        }
        n = 1;
    } else {
        all = onvifd_media_video_source_configurations(m, &n);
    }
    struct tt__VideoSourceConfiguration *out =
        ONVIFD_NEW_N(soap, struct tt__VideoSourceConfiguration, n ? n : 1);
    /* The configurations that fit are packed to the front of the array. It was sized for all n of
       them, so with two of three kept the last element goes unused and the count says 2. */
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (!compatible || in_list(compatible, all[i].token))
            video_source_out(soap, &all[i], &out[kept++]);
    }
    g_free(all);
    g_strfreev(compatible);
    response->__sizeConfigurations = kept;
    response->Configurations = out;
    return SOAP_OK;
}

/* The video source (from 0) of the configuration a token names; the fault when none does. */
static int source_of_configuration(struct soap *soap, const char *token, int *source)
{
    /* @source is written only on success, so a caller's -1 survives a fault. */
    GError *error = NULL;
    OnvifdVideoSourceConfig c;
    if (!onvifd_media_video_source_configuration(model_of(soap), token, &c, &error))
        return media_fault(soap, error);
    *source = c.video_source;
    return 0;
}

int __tr2__GetVideoSourceConfigurationOptions(
    struct soap *soap, struct tr2__GetConfiguration *request,
    struct _tr2__GetVideoSourceConfigurationOptionsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    int source = -1; /* every source, for a request that names none */
    /* The configuration named comes first: once it has set the source, the profile only has to be
       compatible with it. */
    if (request->ConfigurationToken &&
        source_of_configuration(soap, request->ConfigurationToken, &source))
        return SOAP_FAULT;
    if (request->ProfileToken) {
        char **compatible;
        if (compatible_with(soap, request, ONVIFD_MEDIA_VIDEO_SOURCE, &compatible))
            return SOAP_FAULT;
        /* Without a configuration token nothing is looked up in the list; asking for it has still
           refused a profile that does not exist. */
        const gboolean fits_profile =
            !request->ConfigurationToken || in_list(compatible, request->ConfigurationToken);
        g_strfreev(compatible);
        if (!fits_profile)
            return no_config(soap, "the video source configuration does not fit the profile");
        OnvifdMediaProfile p;
        /* With only a profile named, its own source narrows the answer. A profile that holds none
           yet leaves -1, so every source is offered to choose from. */
        if (source < 0 && onvifd_media_profile(m, request->ProfileToken, &p, NULL) &&
            p.video_source[0] && source_of_configuration(soap, p.video_source, &source))
            return SOAP_FAULT;
    }
    int n = 0;
    OnvifdVideoSourceConfig *all = onvifd_media_video_source_configurations(m, &n);
    struct tt__VideoSourceConfigurationOptions *o =
        ONVIFD_NEW(soap, struct tt__VideoSourceConfigurationOptions);
    o->VideoSourceTokensAvailable = ONVIFD_NEW_N(soap, char *, n ? n : 1);
    /* The bounds are each source's whole picture: the ranges span the sources offered. */
    int width_min = G_MAXINT, width_max = 0, height_min = G_MAXINT, height_max = 0;
    for (int i = 0; i < n; i++) {
        if (source >= 0 && all[i].video_source != source)
            continue;
        /* The count is the next free place as well. It is not set beforehand, so this relies on
           ONVIFD_NEW giving zeroed memory. */
        o->VideoSourceTokensAvailable[o->__sizeVideoSourceTokensAvailable++] =
            onvifd_video_source_token(soap, all[i].video_source);
        width_min = MIN(width_min, all[i].width);
        width_max = MAX(width_max, all[i].width);
        height_min = MIN(height_min, all[i].height);
        height_max = MAX(height_max, all[i].height);
    }
    g_free(all);
    /* Returning here also keeps the starting values of the ranges, a minimum of G_MAXINT with a
       maximum of 0, out of an answer. */
    if (o->__sizeVideoSourceTokensAvailable == 0)
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoVideoSource",
                                     "this device has no video source");
    o->BoundsRange = ONVIFD_NEW(soap, struct tt__IntRectangleRange);
    /* Nothing is written to the X and Y ranges, so with zeroed memory both run from 0 to 0: the
       bounds start at the corner of the picture. */
    o->BoundsRange->XRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->YRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->WidthRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->WidthRange->Min = width_min;
    o->BoundsRange->WidthRange->Max = width_max;
    o->BoundsRange->HeightRange = ONVIFD_NEW(soap, struct tt__IntRange);
    o->BoundsRange->HeightRange->Min = height_min;
    o->BoundsRange->HeightRange->Max = height_max;
    o->MaximumNumberOfProfiles = onvifd_int(soap, onvifd_media_max_profiles(m));
    response->Options = o;
    return SOAP_OK;
}

/* A video source configuration keeps its source and its bounds (the source's whole picture,
 * as the options say); its name is the one thing a client changes. */
int __tr2__SetVideoSourceConfiguration(struct soap *soap,
                                       struct _tr2__SetVideoSourceConfiguration *request,
                                       struct tr2__SetConfigurationResponse *response)
{
    (void)response;
    const struct tt__VideoSourceConfiguration *c = request->Configuration;
    if (!c || !c->token)
        return no_config(soap, "the configuration to set is named by its token");
    GError *error = NULL;
    OnvifdVideoSourceConfig wanted;
    /* Starts from the configuration as it is, so what the request leaves out keeps its value, and
       an unknown token is refused before anything else is looked at. */
    if (!onvifd_media_video_source_configuration(model_of(soap), c->token, &wanted, &error))
        return media_fault(soap, error);
    if (!name_fits(c->Name))
        return config_modify(soap, "a configuration's Name is at most 64 characters");
    g_strlcpy(wanted.name, c->Name, sizeof wanted.name);
    /* A request may leave the source out; if it names one, it has to be the one the configuration
       already has. */
    if (c->SourceToken &&
        strcmp(c->SourceToken, onvifd_video_source_token(soap, wanted.video_source)) != 0)
        return config_modify(soap, "a video source configuration keeps its video source");
    /* Not compared here: the bounds go to the model as sent, and a refusal comes back as its
       error. */
    if (c->Bounds) {
        wanted.x = c->Bounds->x;
        wanted.y = c->Bounds->y;
        wanted.width = c->Bounds->width;
        wanted.height = c->Bounds->height;
    }
    /* The first call that changes anything. The checks above worked on a copy, so each of them can
       return without undoing something. */
    if (!onvifd_media_set_video_source(model_of(soap), &wanted, &error))
        return media_fault(soap, error);
    configuration_changed(soap, wanted.token, ONVIFD_MEDIA_VIDEO_SOURCE);
    return SOAP_OK;
}

int __tr2__GetVideoEncoderInstances(struct soap *soap,
                                    struct _tr2__GetVideoEncoderInstances *request,
                                    struct _tr2__GetVideoEncoderInstancesResponse *response)
{
    /* Only filled in because the lookup needs a place for it: the call is there to refuse an
       unknown token, and the answer is the same for every configuration. */
    int source;
    if (source_of_configuration(soap, request->ConfigurationToken, &source))
        return SOAP_FAULT;
    /* Each source has one H.264 encoder, which every stream of its configuration shares. */
    struct tr2__EncoderInstanceInfo *info = ONVIFD_NEW(soap, struct tr2__EncoderInstanceInfo);
    info->__sizeCodec = 1;
    info->Codec = ONVIFD_NEW(soap, struct tr2__EncoderInstance);
    info->Codec->Encoding = soap_strdup(soap, "H264");
    info->Codec->Number = 1;
    /* The total over all codecs, equal to Number above as there is just the one. */
    info->Total = 1;
    response->Info = info;
    return SOAP_OK;
}

int __tr2__GetVideoEncoderConfigurations(
    struct soap *soap, struct tr2__GetConfiguration *request,
    struct _tr2__GetVideoEncoderConfigurationsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    char **compatible;
    if (compatible_with(soap, request, ONVIFD_MEDIA_VIDEO_ENCODER, &compatible))
        return SOAP_FAULT;
    GError *error = NULL;
    OnvifdVideoEncoderConfig *all;
    int n = 0;
    /* The same rules as in GetVideoSourceConfigurations: one by token or all of them, then only
       those that fit the profile. A change to the selection belongs in both. */
    if (request->ConfigurationToken) {
        all = g_new(OnvifdVideoEncoderConfig, 1);
        if (!onvifd_media_video_encoder_configuration(m, request->ConfigurationToken, all,
                                                      &error)) {
            g_free(all);
            g_strfreev(compatible);
            return media_fault(soap, error);
        }
        n = 1;
    } else {
        all = onvifd_media_video_encoder_configurations(m, &n);
    }
    struct tt__VideoEncoder2Configuration *out =
        ONVIFD_NEW_N(soap, struct tt__VideoEncoder2Configuration, n ? n : 1);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        /* No list means that the request named no profile, and all are kept. */
        if (!compatible || in_list(compatible, all[i].token))
            video_encoder_out(soap, &all[i], &out[kept++]);
    }
    g_free(all);
    g_strfreev(compatible);
    response->__sizeConfigurations = kept;
    response->Configurations = out;
    return SOAP_OK;
}

static void options_out(struct soap *soap, const OnvifdVideoEncoderOptions *o,
                        struct tt__VideoEncoder2ConfigurationOptions *out)
{
    out->Encoding = soap_strdup(soap, "H264");
    out->QualityRange = ONVIFD_NEW(soap, struct tt__FloatRange);
    out->QualityRange->Min = (float)o->quality_min;
    out->QualityRange->Max = (float)o->quality_max;
    /* Keeps the loop within the model's fixed array, whatever count the options carry. */
    const int n = CLAMP(o->n_resolutions, 0, ONVIFD_MEDIA_RESOLUTIONS_MAX);
    out->__sizeResolutionsAvailable = n;
    out->ResolutionsAvailable = ONVIFD_NEW_N(soap, struct tt__VideoResolution2, n ? n : 1);
    for (int i = 0; i < n; i++) {
        out->ResolutionsAvailable[i].Width = o->resolutions[i].width;
        out->ResolutionsAvailable[i].Height = o->resolutions[i].height;
    }
    out->BitrateRange = ONVIFD_NEW(soap, struct tt__IntRange);
    out->BitrateRange->Min = o->bitrate_min;
    out->BitrateRange->Max = o->bitrate_max;
    /* Holds two ints of up to 11 characters each, the space and the end: 24 bytes at most. */
    char range[32];
    snprintf(range, sizeof range, "%d %d", o->gov_length_min, o->gov_length_max);
    out->GovLengthRange = soap_strdup(soap, range);
    /* Every whole frame rate the encoder takes, highest first as clients expect them. */
    GString *rates = g_string_new(NULL);
    /* From 30 down to 1 gives "30 29 28" and so on to "1". Rates below 1 are left out, as
       SetVideoEncoderConfiguration refuses them. The length test bounds the text for a very high
       maximum, at the cost of the lowest rates, which come last. */
    for (int r = o->frame_rate_max; r >= o->frame_rate_min && r >= 1 && rates->len < 4096; r--)
        g_string_append_printf(rates, "%s%d", rates->len ? " " : "", r);
    out->FrameRatesSupported = soap_strdup(soap, rates->str);
    g_string_free(rates, TRUE);
    GString *profiles = g_string_new(NULL);
    for (int p = 0; p < ONVIFD_H264_PROFILES; p++) {
        const char *name = onvifd_h264_profile_name((OnvifdH264Profile)p);
        /* Bit p stands for the profile with the enumeration value p, so a mask of 5 lists the
           profiles 0 and 2. One without a name is passed over, since a client could not ask for
           it. */
        if ((o->h264_profiles & (1u << p)) && name)
            g_string_append_printf(profiles, "%s%s", profiles->len ? " " : "", name);
    }
    /* With no profile to offer the element is left out rather than sent empty. */
    if (profiles->len)
        out->ProfilesSupported = soap_strdup(soap, profiles->str);
    g_string_free(profiles, TRUE);
    /* Matches SetVideoEncoderConfiguration, which refuses a request for a constant bit rate. */
    out->ConstantBitRateSupported = onvifd_boolean(soap, 0);
}

int __tr2__GetVideoEncoderConfigurationOptions(
    struct soap *soap, struct tr2__GetConfiguration *request,
    struct _tr2__GetVideoEncoderConfigurationOptionsResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    int source = -1; /* every source's, for a request that names none */
    /* As with the video source options, a named configuration settles the source, and the profile
       then only has to fit it. */
    if (request->ConfigurationToken) {
        OnvifdVideoEncoderConfig c;
        if (!onvifd_media_video_encoder_configuration(m, request->ConfigurationToken, &c, &error))
            return media_fault(soap, error);
        source = c.video_source;
    }
    if (request->ProfileToken) {
        char **compatible;
        if (compatible_with(soap, request, ONVIFD_MEDIA_VIDEO_ENCODER, &compatible))
            return SOAP_FAULT;
        const gboolean fits_profile =
            !request->ConfigurationToken || in_list(compatible, request->ConfigurationToken);
        g_strfreev(compatible);
        if (!fits_profile)
            return no_config(soap, "the video encoder configuration does not fit the profile");
        OnvifdMediaProfile p;
        OnvifdVideoSourceConfig vs;
        /* Errors are not asked for here: if the profile holds no source or it cannot be read, the
           source stays -1 and the options of all sources are given. */
        if (source < 0 && onvifd_media_profile(m, request->ProfileToken, &p, NULL) &&
            p.video_source[0] &&
            onvifd_media_video_source_configuration(m, p.video_source, &vs, NULL))
            source = vs.video_source;
    }
    const int sources = onvifd_of(soap)->video_sources;
    /* The sources to answer for are first up to first + count - 1: source 2 gives just 2, while no
       particular source on a device with four gives 0 to 3. */
    const int first = source >= 0 ? source : 0;
    const int count = source >= 0 ? 1 : sources;
    /* Can only be true when no source was picked out, as count is 1 otherwise. */
    if (count <= 0)
        return no_config(soap, "this device has no video encoder");
    struct tt__VideoEncoder2ConfigurationOptions *out =
        ONVIFD_NEW_N(soap, struct tt__VideoEncoder2ConfigurationOptions, count);
    for (int i = 0; i < count; i++) {
        OnvifdVideoEncoderOptions o;
        /* One source whose options cannot be read fails the whole request. The array needs no
           cleaning up then, since it belongs to the soap context. */
        if (!onvifd_media_video_encoder_options(m, first + i, &o, &error))
            return media_fault(soap, error);
        options_out(soap, &o, &out[i]);
    }
    response->__sizeOptions = count;
    response->Options = out;
    return SOAP_OK;
}

int __tr2__SetVideoEncoderConfiguration(struct soap *soap,
                                        struct _tr2__SetVideoEncoderConfiguration *request,
                                        struct tr2__SetConfigurationResponse *response)
{
    (void)response;
    OnvifdMediaModel *m = model_of(soap);
    const struct tt__VideoEncoder2Configuration *c = request->Configuration;
    if (!c || !c->token)
        return no_config(soap, "the configuration to set is named by its token");
    GError *error = NULL;
    OnvifdVideoEncoderConfig wanted;
    /* As for video sources, the request is laid over a copy of the present settings and nothing
       takes effect until the model is given the result. Resolution, RateControl, GovLength,
       Profile and Multicast keep their values when left out. */
    if (!onvifd_media_video_encoder_configuration(m, c->token, &wanted, &error))
        return media_fault(soap, error);

    if (!name_fits(c->Name))
        return config_modify(soap, "a configuration's Name is at most 64 characters");
    g_strlcpy(wanted.name, c->Name, sizeof wanted.name);
    /* Must be present: unlike the optional parts below, a missing Encoding is refused. */
    if (!c->Encoding || strcmp(c->Encoding, "H264") != 0)
        return config_modify(soap, "this encoder encodes H264 only");
    if (c->Resolution) {
        wanted.settings.width = c->Resolution->Width;
        wanted.settings.height = c->Resolution->Height;
    }
    if (c->RateControl) {
        /* Whole frame rates only, as the options list them; NaN and infinities are no rate,
         * and converting them to a whole number would be undefined. */
        const float rate = c->RateControl->FrameRateLimit;
        /* Put as "not within the range" because NaN fails both comparisons and is thus refused;
           testing for being outside it would let NaN through. Infinity and 0.5 fail the range,
           12.5 fails the floorf test, and 25.0 passes. The upper limit keeps the conversion below
           well within an int. */
        if (!(rate >= 1.0f && rate <= 100000.0f) || rate != floorf(rate))
            return config_modify(soap, "the FrameRateLimit is not one of FrameRatesSupported");
        wanted.settings.frame_rate = (int)rate;
        wanted.settings.bitrate = c->RateControl->BitrateLimit;
        /* Refused only when it is asked for; the element may be there with the value false. The
           guaranteed frame rate and signing below are treated alike. */
        if (c->RateControl->ConstantBitRate && *c->RateControl->ConstantBitRate)
            return config_modify(soap, "this encoder has no constant bit rate");
    }
    /* Taken from every request, as Quality is a plain value and not a pointer that could be
       missing. */
    wanted.settings.quality = c->Quality;
    if (c->GovLength)
        wanted.settings.gov_length = *c->GovLength;
    if (c->Profile) {
        /* Kept as an int until the sign is tested, as a negative result, for a name that is not
           known, is no value of the enumeration. */
        const int profile = onvifd_h264_profile_of(c->Profile);
        if (profile < 0)
            return config_modify(soap, "the Profile is not one of ProfilesSupported");
        wanted.settings.h264_profile = (OnvifdH264Profile)profile;
    }
    if ((c->GuaranteedFrameRate && *c->GuaranteedFrameRate) || (c->Signed && *c->Signed))
        return config_modify(soap, "this encoder guarantees no frame rate and signs no stream");
    if (c->Multicast) {
        /* On success this replaces the address, port, TTL and AutoStart together; on a refusal the
           whole request fails with the reason it returns. */
        const char *why = multicast_in(c->Multicast, &wanted.multicast);
        if (why)
            return config_modify(soap, why);
    }
    /* The only step that changes the device. Values not checked above, such as the resolution, the
       bit rate and the quality, are for the model to judge. */
    if (!onvifd_media_set_video_encoder(m, &wanted, &error))
        return media_fault(soap, error);
    configuration_changed(soap, wanted.token, ONVIFD_MEDIA_VIDEO_ENCODER);
    return SOAP_OK;
}

/* ---- Streams ------------------------------------------------------------------------ */

int __tr2__GetStreamUri(struct soap *soap, struct _tr2__GetStreamUri *request,
                        struct _tr2__GetStreamUriResponse *response)
{
    OnvifdMediaModel *m = model_of(soap);
    GError *error = NULL;
    OnvifdMediaProfile p;
    /* Comes before the streaming test, so that an unknown profile is reported as such even on a
       device that does not stream. */
    if (!onvifd_media_profile(m, request->ProfileToken, &p, &error))
        return media_fault(soap, error);
    /* As the ver10 service says it: a device without a stream has no such action. */
    if (!onvifd_media_streaming(m))
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", NULL,
                                     "this device does not stream (RTSPStreaming is false)");
    /* RTP over UDP or interleaved in the RTSP connection; no multicast, no RTSPS, no tunnel. */
    const char *protocol = request->Protocol ? request->Protocol : "";
    /* Both names get the same URI, and the match is exact. A request without a Protocol has become
       "" above and is refused here too. */
    if (strcmp(protocol, "RtspUnicast") != 0 && strcmp(protocol, "RTSP") != 0)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:InvalidStreamSetup",
                                   "this device streams with the protocols RtspUnicast and RTSP");
    char *uri = onvifd_media_stream_uri(m, request->ProfileToken,
                                        onvifd_local_host(soap), &error);
    if (!uri)
        return media_fault(soap, error);
    /* The response needs a copy that lives in the soap context, as the model's string is GLib
       memory for this function to free. */
    response->Uri = soap_strdup(soap, uri);
    g_free(uri);
    return SOAP_OK;
}

int __tr2__GetSnapshotUri(struct soap *soap, struct _tr2__GetSnapshotUri *request,
                          struct _tr2__GetSnapshotUriResponse *response)
{
    GError *error = NULL;
    /* No checks come first, unlike in GetStreamUri: an unknown profile or a device without
       snapshots shows up as the model's error and gets its fault from media_fault. */
    char *uri = onvifd_media_snapshot_uri(model_of(soap), request->ProfileToken,
                                          onvifd_local_host(soap), &error);
    if (!uri)
        return media_fault(soap, error);
    response->Uri = soap_strdup(soap, uri);
    g_free(uri);
    return SOAP_OK;
}

int __tr2__SetSynchronizationPoint(struct soap *soap, struct _tr2__SetSynchronizationPoint *request,
                                   struct _tr2__SetSynchronizationPointResponse *response)
{
    (void)response;
    GError *error = NULL;
    /* The video comes first; if no key frame can be asked for, the request fails and no metadata
       is sent. */
    if (!onvifd_media_key_frame(model_of(soap), request->ProfileToken, &error))
        return media_fault(soap, error);
    /* The metadata stream's synchronization point: every property event's state again. */
    char *document = onvifd_events_metadata_document(onvifd_of(soap)->events);
    /* Having no document counts as sent, so the request then succeeds with the key frame alone. */
    const gboolean sent =
        !document || onvifd_media_send_metadata(model_of(soap), request->ProfileToken, document, &error);
    /* Freed before the result is looked at, so that both ways out have released it; NULL is fine
       here. */
    g_free(document);
    if (!sent)
        return media_fault(soap, error);
    return SOAP_OK;
}
