/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The media model (media_model.h): profiles and configurations under one lock, and the
 * streamer's client, whose calls run outside that lock. */
#include "media_model.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* The streamer's own methods and properties live on this interface; reads of its properties go
   through the standard org.freedesktop.DBus.Properties interface with this name as the argument. */
#define STREAMER_INTERFACE "org.wsimaging.Streamer1.VideoSource"
/* Completed with the source index plus one: the model counts video sources from 0, the streamer's
   objects from 1, so source 0 is ".../VideoSource/1". */
#define STREAMER_PATH "/org/wsimaging/Streamer1/VideoSource/"
/* In milliseconds, for one call to the streamer, used when the configuration gives zero or a
   negative timeout. */
#define DEFAULT_TIMEOUT_MS 5000

/* The daemon's own encoder settings when no streamer says otherwise. */
#define OWN_BITRATE 2048
/* These limits are what own_options() offers, so within_options() checks a client's settings
   against them only while the streamer is absent. A present streamer's GetOptions replaces them
   entirely. */
#define OWN_BITRATE_MIN 64
#define OWN_BITRATE_MAX 20000
#define OWN_GOV_LENGTH_MAX 300
#define OWN_QUALITY_MIN 0.0
#define OWN_QUALITY_MAX 10.0
#define OWN_QUALITY 5.0
#define OWN_SESSION_TIMEOUT_MS 60000

/* The largest picture side the model takes from a streamer. */
#define SIDE_MAX 16384

/* Three mutexes with one order: set_lock is taken first, and lock or bus_lock inside it. lock and
   bus_lock are not held together, and lock is released before a call to the streamer, so a slow
   streamer does not block readers of the profiles. GMutex is not recursive, so the static helpers
   that expect lock to be held must not take it again. */
struct OnvifdMediaModel {
    /* Guards every member below but the constants set at creation. */
    GMutex lock;
    /* One set of an encoder at a time, held across the streamer's Configure. */
    GMutex set_lock;
    /* Counts the sets applied: a refresh from the streamer that started before one does
     * not overwrite what the set made. */
    guint64 generation;

    /* Constants from creation. */
    int n_sources;
    /* The picture size that the sources and encoders start with, and the one resolution offered
       while no streamer answers. */
    int width, height;
    /* Whole frames per second, at least 1; also the upper end of the frame rate range in
       own_options(). */
    int frame_rate;
    /* URI templates for expand(), with {host}, {source} and {number} placeholders; NULL when the
       device offers no such URI. */
    char *stream_uri;
    char *snapshot_uri;
    char *streamer; /* NULL for none */
    int timeout_ms;

    /* The bus the streamer is on, under bus_lock: the configuration's, or the system bus
     * (GLib's shared connection, or one of the model's own while that one is closed, as
     * after the bus daemon restarted), got on a call that finds none open. */
    GMutex bus_lock;
    GDBusConnection *bus;
    /* A bus from the configuration is kept even once it is closed; streamer_bus() replaces only a
       connection the model got by itself. */
    gboolean bus_given;
    GMainContext *own_context; /* where a connection of the model's own delivers */

    /* Indexed by video source, as is encoders: entry i belongs to source i. Tokens and
       video_source are written at creation and stay, which lets some lookups by token run without
       the lock. */
    OnvifdVideoSourceConfig *sources;   /* n_sources */
    OnvifdVideoEncoderConfig *encoders; /* n_sources */
    OnvifdMetadataConfig metadata;
    /* Allocated once at its full size, so it is not moved by growth. A deletion shifts later
       entries down, though, so a pointer into it is good only while the lock is held. */
    OnvifdMediaProfile *profiles; /* n_sources fixed, then created */
    int n_profiles;
    guint created; /* how many profiles have been created, for their default tokens */
};

/* The second argument names the function, onvifd_media_error_quark(). The first is turned into
   text as written, so its spaces are part of the quark's string. */
G_DEFINE_QUARK(onvifd - media - error - quark, onvifd_media_error)

static const char *const h264_names[ONVIFD_H264_PROFILES] = {"Baseline", "Main", "High"};

const char *onvifd_h264_profile_name(OnvifdH264Profile profile)
{
    /* The cast turns a negative value into a large one, so a single comparison rejects both ends.
       The names are indexed by the enum's value, so their order must follow the enum's. */
    return (unsigned)profile < ONVIFD_H264_PROFILES ? h264_names[profile] : NULL;
}

int onvifd_h264_profile_of(const char *name)
{
    /* An exact, case-sensitive match: "main" gives -1 where "Main" gives 1. A NULL name skips the
       loop and gives -1 too. */
    for (int i = 0; name && i < ONVIFD_H264_PROFILES; i++)
        if (!strcmp(name, h264_names[i]))
            return i;
    return -1;
}

/* ---- Creation ------------------------------------------------------------------------ */

OnvifdMediaModel *onvifd_media_model_new(const OnvifdMediaModelConfig *config)
{
    /* Zeroed memory is relied on below: empty profile slots are empty strings, and own_context,
       created and generation start at NULL or 0. */
    OnvifdMediaModel *m = g_new0(OnvifdMediaModel, 1);
    g_mutex_init(&m->lock);
    g_mutex_init(&m->set_lock);
    m->n_sources = MAX(config->video_sources, 0);
    m->width = config->width;
    m->height = config->height;
    /* Rounded to the nearest whole rate, and not below 1: 29.97 becomes 30, and 0.4 rounds to 0
       and is raised to 1. */
    m->frame_rate = MAX((int)lround(config->frame_rate), 1);
    m->stream_uri = g_strdup(config->stream_uri);
    m->snapshot_uri = g_strdup(config->snapshot_uri);
    /* An empty name counts as none. With streamer NULL, streamer_bus() returns no bus and the
       daemon's own settings and options apply. */
    m->streamer = config->streamer && *config->streamer ? g_strdup(config->streamer) : NULL;
    m->timeout_ms = config->call_timeout_ms > 0 ? config->call_timeout_ms : DEFAULT_TIMEOUT_MS;
    g_mutex_init(&m->bus_lock);
    /* The model takes its own reference and releases it in onvifd_media_model_free(). Without a
       bus given, the connection is opened by the first call that needs one. */
    if (config->bus) {
        m->bus = g_object_ref(config->bus);
        m->bus_given = TRUE;
    }

    const int n = m->n_sources;
    /* At least one element, since g_new0() of zero elements returns NULL and the getters copy one
       element even when there are no sources. */
    m->sources = g_new0(OnvifdVideoSourceConfig, MAX(n, 1));
    m->encoders = g_new0(OnvifdVideoEncoderConfig, MAX(n, 1));
    /* The same capacity as onvifd_media_max_profiles() reports; onvifd_media_create_profile()
       checks against that before it takes the next slot, so the two sums must stay equal. */
    m->profiles = g_new0(OnvifdMediaProfile, n + ONVIFD_MEDIA_CREATED_MAX);
    for (int i = 0; i < n; i++) {
        OnvifdVideoSourceConfig *s = &m->sources[i];
        g_snprintf(s->token, sizeof s->token, "VideoSourceConfig_%d", i);
        g_strlcpy(s->name, s->token, sizeof s->name);
        s->video_source = i;
        s->width = m->width;
        s->height = m->height;

        OnvifdVideoEncoderConfig *e = &m->encoders[i];
        g_snprintf(e->token, sizeof e->token, "VideoEncoderConfig_%d", i);
        g_strlcpy(e->name, e->token, sizeof e->name);
        e->video_source = i;
        e->settings.width = m->width;
        e->settings.height = m->height;
        e->settings.frame_rate = m->frame_rate;
        e->settings.bitrate = OWN_BITRATE;
        /* As many frames between key frames as there are frames in a second: at 25 frames a second
           the length is 25. A rate above 300 is held to the largest length own_options() allows. */
        e->settings.gov_length = MIN(m->frame_rate, OWN_GOV_LENGTH_MAX); /* a key frame a second */
        e->settings.h264_profile = ONVIFD_H264_MAIN;
        e->settings.quality = OWN_QUALITY;
        e->session_timeout_ms = OWN_SESSION_TIMEOUT_MS;

        /* The fixed profiles take the first n slots. Since they cannot be deleted, created ones
           stay behind them and these indexes do not shift. */
        OnvifdMediaProfile *p = &m->profiles[i];
        g_snprintf(p->token, sizeof p->token, "Profile_%d", i);
        g_strlcpy(p->name, p->token, sizeof p->name);
        p->fixed = TRUE;
        /* A profile refers to its configurations by token, not by pointer or index; an empty
           string means that the slot holds nothing. */
        g_strlcpy(p->video_source, s->token, sizeof p->video_source);
        g_strlcpy(p->video_encoder, e->token, sizeof p->video_encoder);
    }
    m->n_profiles = n;
    OnvifdMetadataConfig *md = &m->metadata;
    g_strlcpy(md->token, ONVIFD_MEDIA_METADATA_TOKEN, sizeof md->token);
    g_strlcpy(md->name, md->token, sizeof md->name);
    md->session_timeout_ms = OWN_SESSION_TIMEOUT_MS;
    return m;
}

void onvifd_media_model_free(OnvifdMediaModel *m)
{
    /* NULL is accepted. No lock is taken here, so no other thread may still be using the model. */
    if (!m)
        return;
    /* The reference goes before the context is drained: a closed connection may be kept alive by a
       notification still queued there, and running it drops that last reference. */
    g_clear_object(&m->bus);
    if (m->own_context) {
        while (g_main_context_iteration(m->own_context, FALSE)) {
        }
        g_main_context_unref(m->own_context);
    }
    g_mutex_clear(&m->bus_lock);
    g_free(m->stream_uri);
    g_free(m->snapshot_uri);
    g_free(m->streamer);
    g_free(m->sources);
    g_free(m->encoders);
    g_free(m->profiles);
    g_mutex_clear(&m->lock);
    g_mutex_clear(&m->set_lock);
    g_free(m);
}

/* ---- Lookups, under the lock ------------------------------------------------------------ */

static OnvifdMediaProfile *find_profile(OnvifdMediaModel *m, const char *token)
{
    /* The caller holds the lock and keeps it for as long as it uses the returned pointer. A NULL
       token matches nothing. */
    for (int i = 0; token && i < m->n_profiles; i++)
        if (!strcmp(m->profiles[i].token, token))
            return &m->profiles[i];
    return NULL;
}

/* Returns the index, which is also the number of the video source, or -1. It reads only tokens,
   which are fixed at creation, so onvifd_media_set_video_source() may call it before locking. */
static int find_source_config(OnvifdMediaModel *m, const char *token)
{
    for (int i = 0; token && i < m->n_sources; i++)
        if (!strcmp(m->sources[i].token, token))
            return i;
    return -1;
}

/* The encoder counterpart of find_source_config(), with the same result for a NULL or unknown
   token; it too reads nothing that changes after creation. */
static int find_encoder(OnvifdMediaModel *m, const char *token)
{
    for (int i = 0; token && i < m->n_sources; i++)
        if (!strcmp(m->encoders[i].token, token))
            return i;
    return -1;
}

/* There is one metadata configuration with a constant token, so a comparison replaces a search and
   no lock is needed. */
static gboolean is_metadata(const char *token)
{
    return token && !strcmp(token, ONVIFD_MEDIA_METADATA_TOKEN);
}

/* The profiles holding @token in their slot of @kind. */
static int use_count(OnvifdMediaModel *m, OnvifdMediaKind kind, const char *token)
{
    int n = 0;
    for (int i = 0; i < m->n_profiles; i++) {
        const OnvifdMediaProfile *p = &m->profiles[i];
        const char *held = kind == ONVIFD_MEDIA_VIDEO_SOURCE    ? p->video_source
                           : kind == ONVIFD_MEDIA_VIDEO_ENCODER ? p->video_encoder
                                                                : p->metadata;
        /* An empty slot is an empty string and so does not equal a configuration's token. A
           profile has one slot of a kind and adds at most one to the count. */
        n += !strcmp(held, token);
    }
    return n;
}

/* At most this many bytes of a client's token go into a message. */
#define QUOTE_MAX 32

/* A client's token as a message quotes it, into @out: printable ASCII, anything else as
 * '?', cut short with "..." (a cut through a UTF-8 sequence would leave the answer's XML
 * malformed, and the whole token could be as long as a request). */
static const char *quote(char out[QUOTE_MAX + 4], const char *token)
{
    /* The buffer's size follows from the cut: 32 bytes of token, 3 dots and the terminator make
       36, which is QUOTE_MAX + 4. A NULL token is quoted as an empty string. */
    size_t n = 0;
    const char *p = token ? token : "";
    while (*p && n < QUOTE_MAX) {
        const unsigned char c = (unsigned char)*p++;
        out[n++] = c >= 0x20 && c < 0x7f ? (char)c : '?';
    }
    /* The loop stopped at the limit with token left over. A token of exactly 32 bytes ends here at
       its terminator and gets no dots. */
    if (*p) {
        memcpy(out + n, "...", 3);
        n += 3;
    }
    out[n] = '\0';
    return out;
}

/* Declared early because the setter of video source configurations comes before the definition,
   which stands with the encoder code. */
static gboolean config_modify(GError **error, const char *what);

/* Returns FALSE in every case, so a caller can set the error and return in one statement. The
   token may come straight from a client, hence quote(). */
static gboolean no_profile(GError **error, const char *token)
{
    char quoted[QUOTE_MAX + 4];
    g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_NO_PROFILE,
                "no profile has the token \"%s\"", quote(quoted, token));
    return FALSE;
}

/* @what is the kind in words, such as "video encoder", and is placed into the middle of the
   message. Returns FALSE like no_profile(). */
static gboolean no_config(GError **error, const char *what, const char *token)
{
    char quoted[QUOTE_MAX + 4];
    g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_NO_CONFIG,
                "no %s configuration has the token \"%s\"", what, quote(quoted, token));
    return FALSE;
}

/* ---- Profiles -------------------------------------------------------------------------- */

OnvifdMediaProfile *onvifd_media_profiles(OnvifdMediaModel *m, int *n)
{
    /* The count and the array are read under one lock, so they agree. The caller gets a copy to
       free with g_free(), which later changes to the model do not touch. */
    g_mutex_lock(&m->lock);
    *n = m->n_profiles;
    /* g_memdup2() returns NULL for zero bytes, so at least one element is copied; the caller must
       go by *n, not by the pointer, to see that there are no profiles. */
    OnvifdMediaProfile *all = g_memdup2(m->profiles, sizeof *all * (gsize)MAX(*n, 1));
    g_mutex_unlock(&m->lock);
    return all;
}

gboolean onvifd_media_profile(OnvifdMediaModel *m, const char *token, OnvifdMediaProfile *out,
                              GError **error)
{
    /* The profile is copied out under the lock. After the unlock p serves only as a yes or no,
       because another thread may by then have shifted the array. */
    g_mutex_lock(&m->lock);
    const OnvifdMediaProfile *p = find_profile(m, token);
    if (p)
        *out = *p;
    g_mutex_unlock(&m->lock);
    return p ? TRUE : no_profile(error, token);
}

int onvifd_media_max_profiles(OnvifdMediaModel *m)
{
    /* Both terms are fixed, so no lock is taken; that is what lets onvifd_media_create_profile()
       call this while it holds the lock. */
    return m->n_sources + ONVIFD_MEDIA_CREATED_MAX;
}

/* A client's token: 1 to 64 of "A-Z a-z 0-9 - . _". */
static gboolean token_valid(const char *token)
{
    const size_t n = strlen(token);
    /* A length equal to the buffer's size is refused as well, since the terminator needs a byte. */
    if (n == 0 || n >= ONVIFD_MEDIA_TOKEN_SIZE)
        return FALSE;
    for (const char *p = token; *p; p++)
        if (!g_ascii_isalnum(*p) && *p != '-' && *p != '.' && *p != '_')
            return FALSE;
    return TRUE;
}

/* Whether @name is a tt:Name: UTF-8 of at most 64 characters. */
static gboolean name_valid(const char *name)
{
    /* The validation must come first, as g_utf8_strlen() expects valid UTF-8. The limit counts
       characters, so a name may take up to four times as many bytes. NULL is not a valid name, an
       empty string is. */
    return name && g_utf8_validate(name, -1, NULL) &&
           g_utf8_strlen(name, -1) <= ONVIFD_MEDIA_NAME_CHARS;
}

static gboolean name_too_long(GError **error)
{
    g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_INVALID_TOKEN,
                "a profile's name is at most %d characters", ONVIFD_MEDIA_NAME_CHARS);
    return FALSE;
}

gboolean onvifd_media_create_profile(OnvifdMediaModel *m, const char *name, const char *token,
                                     OnvifdMediaProfile *out, GError **error)
{
    /* Name and token are checked before the lock, since they depend on nothing in the model.
       Whether the token is taken and a slot is free must be decided under the lock, together with
       the insertion. */
    if (!name_valid(name))
        return name_too_long(error);
    if (token && !token_valid(token)) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_INVALID_TOKEN,
                    "a profile's token is 1 to %d of the characters A-Z a-z 0-9 - . _",
                    ONVIFD_MEDIA_TOKEN_SIZE - 1);
        return FALSE;
    }
    g_mutex_lock(&m->lock);
    gboolean ok = FALSE;
    char chosen[ONVIFD_MEDIA_TOKEN_SIZE];
    /* The token can go into this message without quote(), because token_valid() has already
       limited its characters and length. */
    if (token && find_profile(m, token)) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_PROFILE_EXISTS,
                    "a profile has the token \"%s\" already", token);
    } else if (m->n_profiles >= onvifd_media_max_profiles(m)) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_MAX_PROFILES,
                    "the device holds at most %d profiles", onvifd_media_max_profiles(m));
    } else {
        if (token) {
            g_strlcpy(chosen, token, sizeof chosen);
        } else {
            /* The next free one of "UserProfile_K": a client's token may have taken one. */
            do
                g_snprintf(chosen, sizeof chosen, "UserProfile_%u", ++m->created);
            while (find_profile(m, chosen));
        }
        /* The capacity check above guarantees this slot. It may hold remains of a deleted profile,
           hence the memset() before it is filled; a new profile therefore holds no configurations
           and is not fixed. */
        OnvifdMediaProfile *p = &m->profiles[m->n_profiles++];
        memset(p, 0, sizeof *p);
        g_strlcpy(p->token, chosen, sizeof p->token);
        g_strlcpy(p->name, name, sizeof p->name);
        *out = *p;
        /* The copy for the caller was made while the lock was still held, before another thread
           could shift or delete the entry. */
        ok = TRUE;
    }
    g_mutex_unlock(&m->lock);
    return ok;
}

gboolean onvifd_media_rename_profile(OnvifdMediaModel *m, const char *token, const char *name,
                                     GError **error)
{
    if (!name_valid(name))
        return name_too_long(error);
    /* Fixed profiles can be renamed like created ones; only their deletion is refused. Tokens stay
       as they are, so a rename does not affect what refers to the profile. */
    g_mutex_lock(&m->lock);
    OnvifdMediaProfile *p = find_profile(m, token);
    if (p)
        g_strlcpy(p->name, name, sizeof p->name);
    g_mutex_unlock(&m->lock);
    return p ? TRUE : no_profile(error, token);
}

gboolean onvifd_media_delete_profile(OnvifdMediaModel *m, const char *token, GError **error)
{
    g_mutex_lock(&m->lock);
    OnvifdMediaProfile *p = find_profile(m, token);
    gboolean ok = FALSE;
    if (!p) {
        no_profile(error, token);
    } else if (p->fixed) {
        /* p->token is the model's own copy and p is still under the lock, so the message can use
           it directly. */
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_FIXED_PROFILE,
                    "the profile \"%s\" is fixed: it cannot be deleted", p->token);
    } else {
        const int i = (int)(p - m->profiles);
        /* Closes the gap and keeps the order of the rest: with 5 profiles and i = 3, one entry
           moves down; with i = 4 nothing moves. The ranges overlap, which is why this is memmove()
           and not memcpy(). */
        memmove(p, p + 1, sizeof *p * (gsize)(m->n_profiles - i - 1));
        m->n_profiles--;
        ok = TRUE;
    }
    g_mutex_unlock(&m->lock);
    return ok;
}

/* The video source of the configuration in @p's slot of @kind, or -1 for none. */
static int source_of_slot(OnvifdMediaModel *m, const OnvifdMediaProfile *p, OnvifdMediaKind kind)
{
    /* An empty slot finds no token and so gives -1. Kinds other than the video source are looked
       up as an encoder, so the metadata kind must not be passed here. */
    if (kind == ONVIFD_MEDIA_VIDEO_SOURCE) {
        const int i = find_source_config(m, p->video_source);
        return i < 0 ? -1 : m->sources[i].video_source;
    }
    const int i = find_encoder(m, p->video_encoder);
    return i < 0 ? -1 : m->encoders[i].video_source;
}

/* Whether configuration @index of @kind fits into @p (see the header). */
static gboolean compatible(OnvifdMediaModel *m, const OnvifdMediaProfile *p, OnvifdMediaKind kind,
                           int index)
{
    switch (kind) {
    case ONVIFD_MEDIA_VIDEO_SOURCE: {
        /* A source fits when the profile has no encoder yet, or when its encoder encodes that same
           source. A profile with encoder 1 accepts source configuration 1 and refuses 0. */
        const int encoded = source_of_slot(m, p, ONVIFD_MEDIA_VIDEO_ENCODER);
        return encoded < 0 || encoded == m->sources[index].video_source;
    }
    case ONVIFD_MEDIA_VIDEO_ENCODER:
        /* An empty source slot gives -1, which equals no encoder's source, so an encoder fits only
           after a source has been added. This fixes the order: source first, then encoder. */
        return source_of_slot(m, p, ONVIFD_MEDIA_VIDEO_SOURCE) == m->encoders[index].video_source;
    case ONVIFD_MEDIA_METADATA:
    default:
        return TRUE;
    }
}

/* Returns the buffer inside @p for writing, so the lock must be held until the write is done.
   Clearing its first byte empties the slot. */
static char *slot_of(OnvifdMediaProfile *p, OnvifdMediaKind kind)
{
    return kind == ONVIFD_MEDIA_VIDEO_SOURCE    ? p->video_source
           : kind == ONVIFD_MEDIA_VIDEO_ENCODER ? p->video_encoder
                                                : p->metadata;
}

/* The words that go into error messages; onvifd_media_kind_type() gives the one-word form instead. */
static const char *kind_name(OnvifdMediaKind kind)
{
    return kind == ONVIFD_MEDIA_VIDEO_SOURCE    ? "video source"
           : kind == ONVIFD_MEDIA_VIDEO_ENCODER ? "video encoder"
                                                : "metadata";
}

/* A constant string that must not be freed. A kind that is neither of the two video ones comes out
   as "Metadata", as it does in the other selections by kind. */
const char *onvifd_media_kind_type(OnvifdMediaKind kind)
{
    return kind == ONVIFD_MEDIA_VIDEO_SOURCE    ? "VideoSource"
           : kind == ONVIFD_MEDIA_VIDEO_ENCODER ? "VideoEncoder"
                                                : "Metadata";
}

gboolean onvifd_media_add_configuration(OnvifdMediaModel *m, const char *profile,
                                        OnvifdMediaKind kind, const char *config, GError **error)
{
    g_mutex_lock(&m->lock);
    gboolean ok = FALSE;
    OnvifdMediaProfile *p = find_profile(m, profile);
    /* For metadata 0 stands for the single configuration and -1 for an unknown token, so the
       checks below work alike for the three kinds. */
    const int index = kind == ONVIFD_MEDIA_VIDEO_SOURCE    ? find_source_config(m, config)
                      : kind == ONVIFD_MEDIA_VIDEO_ENCODER ? find_encoder(m, config)
                                                           : (is_metadata(config) ? 0 : -1);
    /* The order of these checks decides which error a client sees: an unknown profile first, then
       an unknown configuration, then a conflict between the two. */
    if (!p) {
        no_profile(error, profile);
    } else if (index < 0) {
        no_config(error, kind_name(kind), config);
    } else if (!compatible(m, p, kind, index)) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_CONFLICT,
                    kind == ONVIFD_MEDIA_VIDEO_ENCODER
                        ? "the encoder configuration \"%s\" encodes another video source than "
                          "the profile holds (or the profile holds none)"
                        : "the profile's encoder configuration encodes another video source "
                          "than \"%s\"",
                    config);
    } else {
        /* Overwrites what the slot held, so adding replaces a configuration of the same kind.
           @config has matched one of the model's own tokens by now, so it fits without being cut. */
        g_strlcpy(slot_of(p, kind), config, ONVIFD_MEDIA_TOKEN_SIZE);
        ok = TRUE;
    }
    g_mutex_unlock(&m->lock);
    return ok;
}

gboolean onvifd_media_remove_configuration(OnvifdMediaModel *m, const char *profile,
                                           OnvifdMediaKind kind, GError **error)
{
    g_mutex_lock(&m->lock);
    gboolean ok = FALSE;
    OnvifdMediaProfile *p = find_profile(m, profile);
    if (!p) {
        /* A video source cannot be removed from under an encoder, since compatible() accepts an
           encoder only beside its source. Removal runs in the reverse order of adding: encoder
           first, then source. */
        no_profile(error, profile);
    } else if (kind == ONVIFD_MEDIA_VIDEO_SOURCE && *p->video_encoder) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_CONFLICT,
                    "the profile \"%s\" holds an encoder configuration: remove it first", p->token);
    } else {
        /* Emptying a slot that is already empty succeeds as well. */
        slot_of(p, kind)[0] = '\0';
        ok = TRUE;
    }
    g_mutex_unlock(&m->lock);
    return ok;
}

char **onvifd_media_compatible(OnvifdMediaModel *m, const char *profile, OnvifdMediaKind kind,
                               GError **error)
{
    g_mutex_lock(&m->lock);
    const OnvifdMediaProfile *p = find_profile(m, profile);
    GPtrArray *tokens = g_ptr_array_new();
    if (p) {
        /* There is one metadata configuration, whatever the number of sources; compatible()
           ignores the index for it. */
        const int n = kind == ONVIFD_MEDIA_METADATA ? 1 : m->n_sources;
        for (int i = 0; i < n; i++) {
            if (!compatible(m, p, kind, i))
                continue;
            g_ptr_array_add(tokens,
                            g_strdup(kind == ONVIFD_MEDIA_VIDEO_SOURCE    ? m->sources[i].token
                                     : kind == ONVIFD_MEDIA_VIDEO_ENCODER ? m->encoders[i].token
                                                                          : m->metadata.token));
        }
    }
    g_mutex_unlock(&m->lock);
    /* The terminator is added before p is tested, because g_strfreev() on the failure path needs
       it too. The result is a NULL-terminated vector for the caller to free with g_strfreev(). */
    g_ptr_array_add(tokens, NULL);
    char **result = (char **)g_ptr_array_free(tokens, FALSE);
    if (!p) {
        g_strfreev(result);
        no_profile(error, profile);
        return NULL;
    }
    /* An empty but non-NULL vector means that the profile exists and nothing fits into it; NULL is
       kept for an unknown profile. */
    return result;
}

/* ---- Video source configurations ---------------------------------------------------------- */

OnvifdVideoSourceConfig *onvifd_media_video_source_configurations(OnvifdMediaModel *m, int *n)
{
    /* Held across the copy and the counting, so that the use counts belong to the same state of
       the profiles. */
    g_mutex_lock(&m->lock);
    *n = m->n_sources;
    OnvifdVideoSourceConfig *all = g_memdup2(m->sources, sizeof *all * (gsize)MAX(*n, 1));
    /* The model does not keep use counts up to date; they are worked out here from the profiles'
       slots and written into the caller's copy. */
    for (int i = 0; i < *n; i++)
        all[i].use_count = use_count(m, ONVIFD_MEDIA_VIDEO_SOURCE, all[i].token);
    g_mutex_unlock(&m->lock);
    return all;
}

gboolean onvifd_media_video_source_configuration(OnvifdMediaModel *m, const char *token,
                                                 OnvifdVideoSourceConfig *out, GError **error)
{
    g_mutex_lock(&m->lock);
    const int i = find_source_config(m, token);
    if (i >= 0) {
        *out = m->sources[i];
        /* Counted before the unlock, as use_count() walks the profiles. */
        out->use_count = use_count(m, ONVIFD_MEDIA_VIDEO_SOURCE, out->token);
    }
    g_mutex_unlock(&m->lock);
    return i >= 0 ? TRUE : no_config(error, "video source", token);
}

gboolean onvifd_media_set_video_source(OnvifdMediaModel *m, const OnvifdVideoSourceConfig *wanted,
                                       GError **error)
{
    const int i = find_source_config(m, wanted->token); /* the tokens never change */
    if (i < 0)
        return no_config(error, "video source", wanted->token);
    /* The name is a fixed array that a caller filled, so it is first checked for a terminator
       inside its bounds; name_valid() would otherwise read past its end. */
    if (!memchr(wanted->name, '\0', sizeof wanted->name) || !name_valid(wanted->name))
        return config_modify(error, "a configuration's name is at most 64 characters");
    const OnvifdVideoSourceConfig *s = &m->sources[i];
    /* Video source and bounds must be sent back unchanged, which leaves the name as the one thing
       this call can alter. They are read without the lock because nothing writes them after
       creation. */
    if (wanted->video_source != s->video_source)
        return config_modify(error, "a video source configuration keeps its video source");
    if (wanted->x != s->x || wanted->y != s->y || wanted->width != s->width ||
        wanted->height != s->height)
        return config_modify(error, "the bounds are the whole picture (the options' BoundsRange)");
    g_mutex_lock(&m->lock);
    g_strlcpy(m->sources[i].name, wanted->name, sizeof m->sources[i].name);
    g_mutex_unlock(&m->lock);
    return TRUE;
}

/* ---- The streamer ---------------------------------------------------------------------- */

/* Lets the model's connection go; with bus_lock held. A closed connection of its own
 * lets its last reference go in its "closed" notification, run here. */
static void let_bus_go_locked(OnvifdMediaModel *m)
{
    g_clear_object(&m->bus);
    /* FALSE keeps the iteration from waiting: it runs what is already queued and stops once
       nothing is pending. */
    while (m->own_context && g_main_context_iteration(m->own_context, FALSE)) {
    }
}

/* An open connection to the system bus, or NULL: GLib's shared one, which stays closed for
 * good once its bus daemon went away (the daemon holds it for its life), else one of the
 * model's own. */
static GDBusConnection *connect_locked(OnvifdMediaModel *m)
{
    /* A failure here is not reported, it just leads on to a connection of the model's own. */
    GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
    if (shared && !g_dbus_connection_is_closed(shared)) {
        /* GLib turns exit-on-close on for connections from g_bus_get_sync(), which would end the
           process when the bus goes away. */
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        return shared;
    }
    g_clear_object(&shared);
    g_autofree char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
    if (!address)
        return NULL;
    /* Made once and reused for later connections, until the model is freed. */
    if (!m->own_context)
        m->own_context = g_main_context_new();
    /* A connection delivers its signals to the context that is the thread's default when it is
       created. Pushing a private one keeps them off the calling thread's context, which need not
       outlive this call. The push must be matched by the pop after the connection attempt. */
    g_main_context_push_thread_default(m->own_context);
    /* These flags make the connection authenticate as a client and say Hello to the bus, without
       which it would have no name there and could not call another service. */
    GDBusConnection *own =
        g_dbus_connection_new_for_address_sync(address,
                                               G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
                                               NULL, NULL, NULL);
    g_main_context_pop_thread_default(m->own_context);
    /* The bus daemon going away must never end the daemon. */
    if (own)
        g_dbus_connection_set_exit_on_close(own, FALSE);
    return own;
}

/* The bus to reach the streamer on, or NULL when there is none. */
static GDBusConnection *streamer_bus(OnvifdMediaModel *m)
{
    if (!m->streamer)
        return NULL;
    /* Held while connecting, so that two callers that both find the bus closed do not both open a
       connection; the second waits and uses the first one's. */
    g_mutex_lock(&m->bus_lock);
    if (!m->bus_given && (!m->bus || g_dbus_connection_is_closed(m->bus))) {
        let_bus_go_locked(m);
        m->bus = connect_locked(m);
    }
    /* The caller gets its own reference and must release it. The model may replace a closed
       connection while that call is still running on the old one. */
    GDBusConnection *bus = m->bus ? g_object_ref(m->bus) : NULL;
    g_mutex_unlock(&m->bus_lock);
    return bus;
}

/* Whether @error says that nobody serves the streamer's name or object: it is absent. */
static gboolean absent(const GError *error)
{
    /* An unknown object counts as absent too, so a streamer that runs but does not serve this
       source is treated like no streamer. A timeout is not in this list and ends as CALL_FAILED. */
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

/* CALL_ABSENT leaves *error unset, so callers must handle it apart from CALL_FAILED and not read a
   message from it. */
typedef enum {
    CALL_OK,
    CALL_ABSENT, /* no streamer: the daemon's own settings stand */
    CALL_FAILED, /* *error set */
} CallResult;

/* Calls @method of the streamer's object for @source with @args (floating, consumed);
 * *@reply is the reply of type @reply_type on CALL_OK. */
static CallResult streamer_call(OnvifdMediaModel *m, int source, const char *interface,
                                const char *method, GVariant *args, const char *reply_type,
                                GVariant **reply, GError **error)
{
    GDBusConnection *bus = streamer_bus(m);
    if (!bus) {
        /* The call would have consumed the floating arguments. With no bus to send them on, the
           reference is sunk and dropped here, so callers need not free them on either path. */
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
        return CALL_ABSENT;
    }
    /* The prefix has 37 characters and an int at most 10 digits, so 64 bytes hold the path with
       its terminator. */
    char path[64];
    g_snprintf(path, sizeof path, STREAMER_PATH "%d", source + 1);
    g_autoptr(GError) local = NULL;
    /* Blocks for up to timeout_ms, so the model's lock must not be held here. NO_AUTO_START keeps
       the bus from launching the streamer: if it is not running, the error is one that absent()
       recognises. A reply of another type than asked for is an error as well. */
    GVariant *r =
        g_dbus_connection_call_sync(bus, m->streamer, path, interface, method, args,
                                    reply_type ? G_VARIANT_TYPE(reply_type) : NULL,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, m->timeout_ms, NULL, &local);
    g_object_unref(bus);
    if (r) {
        /* A caller that passes a place for the reply owns it and must unref it; for the others it
           is dropped here. */
        if (reply)
            *reply = r;
        else
            g_variant_unref(r);
        return CALL_OK;
    }
    if (absent(local))
        return CALL_ABSENT;
    /* Invalid arguments to Configure mean that the streamer rejected the client's values, so this
       is reported as a configuration error. The same D-Bus error from another method is treated as
       a failure of the streamer. */
    if (g_error_matches(local, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) &&
        !strcmp(method, "Configure")) {
        /* Removes the "GDBus.Error:..." prefix that GLib puts in front of a remote message, so
           that it does not reach the client. */
        g_dbus_error_strip_remote_error(local);
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_CONFIG_MODIFY,
                    "the streamer refused the settings: %.200s", local->message);
        return CALL_FAILED;
    }
    g_dbus_error_strip_remote_error(local);
    g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_STREAMER,
                "the streamer's %s failed: %.200s", method, local->message);
    return CALL_FAILED;
}

static gboolean lookup_int(GVariant *dict, const char *key, int min, int max, int *out)
{
    /* The lookup also returns NULL for a value of another type, so a wrongly typed property is
       treated like a missing one. *out is written only on success, which lets callers keep a
       default in it. */
    g_autoptr(GVariant) v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE_INT32);
    if (!v)
        return FALSE;
    const gint32 value = g_variant_get_int32(v);
    if (value < min || value > max)
        return FALSE;
    *out = value;
    return TRUE;
}

/* The streamer's settings of @source into @out, field by field: a property it does not
 * report (or reports out of any sense) keeps what @out held. */
static CallResult streamer_settings(OnvifdMediaModel *m, int source,
                                    OnvifdVideoEncoderSettings *out)
{
    GVariant *reply = NULL;
    g_autoptr(GError) error = NULL;
    /* The error stays local and is dropped on return: a caller learns the result code but not the
       message. */
    CallResult r =
        streamer_call(m, source, "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", STREAMER_INTERFACE), "(a{sv})", &reply, &error);
    if (r != CALL_OK)
        return r;
    /* The child holds its own reference, so the reply around it can be released at once. */
    g_autoptr(GVariant) dict = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    int w, h;
    /* Width and height are taken together or not at all. A report of width 1920 with height 0
       leaves both old values, instead of pairing a new width with an old height. */
    if (lookup_int(dict, "Width", 1, SIDE_MAX, &w) && lookup_int(dict, "Height", 1, SIDE_MAX, &h)) {
        out->width = w;
        out->height = h;
    }
    lookup_int(dict, "FrameRate", 1, 1000, &out->frame_rate);
    lookup_int(dict, "Bitrate", 1, G_MAXINT32, &out->bitrate);
    lookup_int(dict, "GovLength", 1, G_MAXINT32, &out->gov_length);
    g_autoptr(GVariant) profile =
        g_variant_lookup_value(dict, "H264Profile", G_VARIANT_TYPE_STRING);
    /* A missing property and an unknown profile name both give -1, and the profile in @out then
       stays. */
    const int p = profile ? onvifd_h264_profile_of(g_variant_get_string(profile, NULL)) : -1;
    if (p >= 0)
        out->h264_profile = (OnvifdH264Profile)p;
    g_autoptr(GVariant) quality = g_variant_lookup_value(dict, "Quality", G_VARIANT_TYPE_DOUBLE);
    /* NaN is kept out because it compares unequal to everything, itself included, so changes()
       would see a difference every time. */
    if (quality && isfinite(g_variant_get_double(quality)))
        out->quality = g_variant_get_double(quality);
    return CALL_OK;
}

/* Takes a pair as low and high end, and refuses one that is reversed or starts below @min: with
   min 1, (1, 30) is accepted, (30, 1) and (0, 30) are not. *lo and *hi are untouched on failure. */
static gboolean lookup_range(GVariant *dict, const char *key, int min, int *lo, int *hi)
{
    g_autoptr(GVariant) v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE("(ii)"));
    if (!v)
        return FALSE;
    gint32 a, b;
    g_variant_get(v, "(ii)", &a, &b);
    if (a < min || b < a)
        return FALSE;
    *lo = a;
    *hi = b;
    return TRUE;
}

/* The streamer's options of @source into @out; CALL_FAILED for options that make no sense. */
static CallResult streamer_options(OnvifdMediaModel *m, int source, OnvifdVideoEncoderOptions *out,
                                   GError **error)
{
    GVariant *reply = NULL;
    CallResult r =
        streamer_call(m, source, STREAMER_INTERFACE, "GetOptions", NULL, "(a{sv})", &reply, error);
    if (r != CALL_OK)
        return r;
    g_autoptr(GVariant) dict = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    /* Needed because the loops below count n_resolutions up from 0 and OR bits into h264_profiles,
       while the caller's struct may be uninitialised. */
    memset(out, 0, sizeof *out);
    g_autoptr(GVariant) sizes =
        g_variant_lookup_value(dict, "Resolutions", G_VARIANT_TYPE("a(ii)"));
    GVariantIter iter;
    gint32 w, h;
    if (sizes) {
        g_variant_iter_init(&iter, sizes);
        /* The count is tested before the next size is fetched, so sizes beyond the array's
           capacity are ignored. A size skipped for being out of range takes no slot. */
        while (out->n_resolutions < ONVIFD_MEDIA_RESOLUTIONS_MAX &&
               g_variant_iter_next(&iter, "(ii)", &w, &h)) {
            if (w < 1 || h < 1 || w > SIDE_MAX || h > SIDE_MAX)
                continue;
            out->resolutions[out->n_resolutions].width = w;
            out->resolutions[out->n_resolutions].height = h;
            out->n_resolutions++;
        }
    }
    g_autoptr(GVariant) profiles =
        g_variant_lookup_value(dict, "H264Profiles", G_VARIANT_TYPE("as"));
    if (profiles) {
        const char *name;
        g_variant_iter_init(&iter, profiles);
        /* "&s" borrows the string from the array instead of copying it, so there is nothing to
           free and name is good only while profiles lives. */
        while (g_variant_iter_next(&iter, "&s", &name)) {
            const int p = onvifd_h264_profile_of(name);
            /* One bit for each profile, at its index in h264_names: "Main" and "High" give 2 | 4 =
               6. Names the model does not know are skipped. */
            if (p >= 0)
                out->h264_profiles |= 1u << p;
        }
    }
    g_autoptr(GVariant) quality =
        g_variant_lookup_value(dict, "QualityRange", G_VARIANT_TYPE("(dd)"));
    if (quality)
        g_variant_get(quality, "(dd)", &out->quality_min, &out->quality_max);
    /* The ranges are read as part of the condition, so the first missing or senseless one ends it.
       One bad entry fails the whole set, because within_options() needs all of them; @out is then
       partly filled and must not be used. */
    if (out->n_resolutions == 0 || out->h264_profiles == 0 || !quality ||
        !isfinite(out->quality_min) || !isfinite(out->quality_max) ||
        out->quality_max < out->quality_min ||
        !lookup_range(dict, "FrameRateRange", 1, &out->frame_rate_min, &out->frame_rate_max) ||
        !lookup_range(dict, "BitrateRange", 1, &out->bitrate_min, &out->bitrate_max) ||
        !lookup_range(dict, "GovLengthRange", 1, &out->gov_length_min, &out->gov_length_max)) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_STREAMER,
                    "the streamer's options of video source %d are incomplete", source + 1);
        return CALL_FAILED;
    }
    return CALL_OK;
}

/* What the daemon allows of its own, with no streamer to ask. */
static void own_options(OnvifdMediaModel *m, OnvifdVideoEncoderOptions *out)
{
    memset(out, 0, sizeof *out);
    out->n_resolutions = 1;
    out->resolutions[0].width = m->width;
    out->resolutions[0].height = m->height;
    out->frame_rate_min = 1;
    out->frame_rate_max = m->frame_rate;
    out->bitrate_min = OWN_BITRATE_MIN;
    out->bitrate_max = OWN_BITRATE_MAX;
    out->gov_length_min = 1;
    out->gov_length_max = OWN_GOV_LENGTH_MAX;
    /* Sets a bit for every profile in h264_names: three profiles give (1 << 3) - 1 = 7. */
    out->h264_profiles = (1u << ONVIFD_H264_PROFILES) - 1;
    out->quality_min = OWN_QUALITY_MIN;
    out->quality_max = OWN_QUALITY_MAX;
}

/* ---- Video encoder configurations ----------------------------------------------------- */

/* Takes the streamer's settings of encoder @i into the model, unless a set came between. */
static void refresh(OnvifdMediaModel *m, int i)
{
    if (!m->streamer)
        return;
    /* The settings are copied along with the generation, for two reasons: fields that the streamer
       does not report keep their stored values, and the generation shows later whether the copy is
       still current. */
    g_mutex_lock(&m->lock);
    const guint64 generation = m->generation;
    OnvifdVideoEncoderSettings settings = m->encoders[i].settings;
    g_mutex_unlock(&m->lock);
    /* An absent or failing streamer leaves the stored settings as they are, so a read of the
       configuration still succeeds with the last known values. */
    if (streamer_settings(m, i, &settings) != CALL_OK)
        return;
    g_mutex_lock(&m->lock);
    /* The counter is shared by the encoders, so a set of another one also discards this result; a
       later read fetches it again. */
    if (m->generation == generation)
        m->encoders[i].settings = settings;
    g_mutex_unlock(&m->lock);
}

OnvifdVideoEncoderConfig *onvifd_media_video_encoder_configurations(OnvifdMediaModel *m, int *n)
{
    /* One blocking call after another, so with a streamer that does not answer the waits add up: 4
       sources at 5000 ms can take 20 seconds. The loop runs before the lock is taken, as refresh()
       takes it itself. */
    for (int i = 0; i < m->n_sources; i++)
        refresh(m, i);
    g_mutex_lock(&m->lock);
    *n = m->n_sources;
    OnvifdVideoEncoderConfig *all = g_memdup2(m->encoders, sizeof *all * (gsize)MAX(*n, 1));
    for (int i = 0; i < *n; i++)
        all[i].use_count = use_count(m, ONVIFD_MEDIA_VIDEO_ENCODER, all[i].token);
    g_mutex_unlock(&m->lock);
    return all;
}

gboolean onvifd_media_video_encoder_configuration(OnvifdMediaModel *m, const char *token,
                                                  OnvifdVideoEncoderConfig *out, GError **error)
{
    const int i = find_encoder(m, token); /* the tokens never change */
    if (i < 0)
        return no_config(error, "video encoder", token);
    refresh(m, i);
    /* Taken again after the refresh, so that the settings and the use count are read from one
       state. */
    g_mutex_lock(&m->lock);
    *out = m->encoders[i];
    out->use_count = use_count(m, ONVIFD_MEDIA_VIDEO_ENCODER, out->token);
    g_mutex_unlock(&m->lock);
    return TRUE;
}

gboolean onvifd_media_video_encoder_options(OnvifdMediaModel *m, int video_source,
                                            OnvifdVideoEncoderOptions *out, GError **error)
{
    /* The index counts from 0 and comes from the caller. It is checked here because the calls
       below turn it into an object path without a check. */
    if (video_source < 0 || video_source >= m->n_sources) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_NO_CONFIG, "no video source %d",
                    video_source);
        return FALSE;
    }
    switch (streamer_options(m, video_source, out, error)) {
    case CALL_OK:
        return TRUE;
    /* Having no streamer is not a failure: the daemon's own limits are the answer. A streamer that
       is there but fails is reported, rather than hidden behind limits that may not be its own. */
    case CALL_ABSENT:
        own_options(m, out);
        return TRUE;
    case CALL_FAILED:
    default:
        return FALSE;
    }
}

/* Sets the error for settings that a client may not have and returns FALSE, so that a check can
   return its result directly. */
static gboolean config_modify(GError **error, const char *what)
{
    g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_CONFIG_MODIFY, "%s", what);
    return FALSE;
}

/* Whether @s is one of @o's combinations; the bitrate is brought within its range (Media.xml
 * has a device adapt a bitrate out of range rather than refuse it). */
static gboolean within_options(const OnvifdVideoEncoderOptions *o, OnvifdVideoEncoderSettings *s,
                               GError **error)
{
    /* Width and height must match one listed resolution as a pair: with 1920x1080 and 1280x720 on
       offer, 1920x720 is refused. */
    gboolean size = FALSE;
    for (int i = 0; i < o->n_resolutions; i++)
        size =
            size || (o->resolutions[i].width == s->width && o->resolutions[i].height == s->height);
    if (!size)
        return config_modify(error, "the resolution is not one of the options");
    if (s->frame_rate < o->frame_rate_min || s->frame_rate > o->frame_rate_max)
        return config_modify(error, "the frame rate limit is outside the options' range");
    if (s->gov_length < o->gov_length_min || s->gov_length > o->gov_length_max)
        return config_modify(error, "the GOV length is outside the options' range");
    /* The range check must come before the shift, since the value is the client's and a shift by a
       large or negative amount is undefined. */
    if ((unsigned)s->h264_profile >= ONVIFD_H264_PROFILES ||
        !(o->h264_profiles & (1u << s->h264_profile)))
        return config_modify(error, "the H.264 profile is not one of the options");
    if (!isfinite(s->quality) || s->quality < o->quality_min || s->quality > o->quality_max)
        return config_modify(error, "the quality is outside the options' range");
    /* Reached only when the other settings fit, so *s is not altered on a refusal. With a range of
       64 to 20000, a bitrate of 30000 becomes 20000. */
    s->bitrate = CLAMP(s->bitrate, o->bitrate_min, o->bitrate_max);
    return TRUE;
}

/* Configure's argument: the settings of @to that differ from @from, or NULL for none. */
static GVariant *changes(const OnvifdVideoEncoderSettings *from,
                         const OnvifdVideoEncoderSettings *to)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    gboolean any = FALSE;
    /* Width and height go together even if one of them is unchanged, so that the streamer receives
       a complete size. */
    if (from->width != to->width || from->height != to->height) {
        g_variant_builder_add(&b, "{sv}", "Width", g_variant_new_int32(to->width));
        g_variant_builder_add(&b, "{sv}", "Height", g_variant_new_int32(to->height));
        any = TRUE;
    }
#define INT_KEY(member, key)                                                     \
    if (from->member != to->member) {                                            \
        g_variant_builder_add(&b, "{sv}", key, g_variant_new_int32(to->member)); \
        any = TRUE;                                                              \
    }
    INT_KEY(frame_rate, "FrameRate")
    INT_KEY(bitrate, "Bitrate")
    INT_KEY(gov_length, "GovLength")
#undef INT_KEY
    if (from->h264_profile != to->h264_profile) {
        g_variant_builder_add(&b, "{sv}", "H264Profile",
                              g_variant_new_string(h264_names[to->h264_profile]));
        any = TRUE;
    }
    /* The comparison is exact, which suits a value that is stored and handed back as it was.
       within_options() and streamer_settings() let no NaN reach it. */
    if (from->quality != to->quality) {
        g_variant_builder_add(&b, "{sv}", "Quality", g_variant_new_double(to->quality));
        any = TRUE;
    }
    /* An unused builder must be cleared or its memory leaks. Returning NULL lets the caller skip
       Configure when nothing differs. */
    if (!any) {
        g_variant_builder_clear(&b);
        return NULL;
    }
    /* "(a{sv})" consumes the builder. The result is floating, which is what streamer_call()
       expects to take over. */
    return g_variant_new("(a{sv})", &b);
}

gboolean onvifd_media_set_video_encoder(OnvifdMediaModel *m, const OnvifdVideoEncoderConfig *wanted,
                                        GError **error)
{
    const int i = find_encoder(m, wanted->token);
    if (i < 0)
        return no_config(error, "video encoder", wanted->token);
    if (!memchr(wanted->name, '\0', sizeof wanted->name) || !name_valid(wanted->name))
        return config_modify(error, "a configuration's name is at most 64 characters");

    /* Covers everything from reading the options to storing the result, so that two sets cannot
       mix what one has sent with what the other stores. It is held during the blocking calls, so a
       second set waits, while readers that need only lock go on. */
    g_mutex_lock(&m->set_lock);
    OnvifdVideoEncoderOptions options;
    /* A working copy, since @wanted is const and within_options() may change the bitrate. The
       adapted value is what gets sent and stored. */
    OnvifdVideoEncoderSettings settings = wanted->settings;
    gboolean ok = FALSE;
    CallResult r = streamer_options(m, i, &options, error);
    /* Without a streamer the settings are checked against the daemon's own limits, and are then
       kept in the model without being sent. */
    if (r == CALL_ABSENT)
        own_options(m, &options);
    if (r != CALL_FAILED && within_options(&options, &settings, error)) {
        /* What the streamer runs now is what the change is counted from. */
        g_mutex_lock(&m->lock);
        OnvifdVideoEncoderSettings current = m->encoders[i].settings;
        g_mutex_unlock(&m->lock);
        if (r == CALL_OK)
            r = streamer_settings(m, i, &current);
        /* NULL when there is no streamer or nothing differs; Configure is then skipped, but the
           name, multicast settings and session timeout are still stored below. */
        GVariant *args = r == CALL_OK ? changes(&current, &settings) : NULL;
        if (args)
            r = streamer_call(m, i, STREAMER_INTERFACE, "Configure", args, NULL, NULL, error);
        /* CALL_ABSENT passes as well as CALL_OK: a streamer that vanished in between does not undo
           the set. When Configure was refused, the model keeps its old values. */
        if (r != CALL_FAILED) {
            g_mutex_lock(&m->lock);
            OnvifdVideoEncoderConfig *e = &m->encoders[i];
            g_strlcpy(e->name, wanted->name, sizeof e->name);
            e->settings = settings;
            e->multicast = wanted->multicast;
            e->session_timeout_ms = wanted->session_timeout_ms;
            /* Raised in the same locked section as the new settings, so that a refresh() which
               read the streamer earlier finds the counter changed and drops its result. */
            m->generation++;
            g_mutex_unlock(&m->lock);
            ok = TRUE;
        }
    }
    g_mutex_unlock(&m->set_lock);
    return ok;
}

/* ---- The metadata configuration ------------------------------------------------------- */

OnvifdMetadataConfig *onvifd_media_metadata_configurations(OnvifdMediaModel *m, int *n)
{
    g_mutex_lock(&m->lock);
    *n = 1;
    /* A single configuration, handed out as an array of one so that callers can treat the kinds
       alike; freed with g_free(). */
    OnvifdMetadataConfig *all = g_memdup2(&m->metadata, sizeof *all);
    all->use_count = use_count(m, ONVIFD_MEDIA_METADATA, all->token);
    g_mutex_unlock(&m->lock);
    return all;
}

gboolean onvifd_media_metadata_configuration(OnvifdMediaModel *m, const char *token,
                                             OnvifdMetadataConfig *out, GError **error)
{
    /* Checked before the lock, because the token is a constant. */
    if (!is_metadata(token))
        return no_config(error, "metadata", token);
    g_mutex_lock(&m->lock);
    *out = m->metadata;
    out->use_count = use_count(m, ONVIFD_MEDIA_METADATA, out->token);
    g_mutex_unlock(&m->lock);
    return TRUE;
}

gboolean onvifd_media_set_metadata(OnvifdMediaModel *m, const OnvifdMetadataConfig *wanted,
                                   GError **error)
{
    if (!is_metadata(wanted->token))
        return no_config(error, "metadata", wanted->token);
    if (!memchr(wanted->name, '\0', sizeof wanted->name) || !name_valid(wanted->name))
        return config_modify(error, "a configuration's name is at most 64 characters");
    /* Events are the one kind of content this device can stream, so a request for other content is
       refused instead of being accepted and ignored. */
    if (wanted->ptz_status || wanted->ptz_position)
        return config_modify(error, "the device has no PTZ status to stream");
    if (wanted->analytics)
        return config_modify(error, "the device has no analytics to stream");
    g_mutex_lock(&m->lock);
    g_strlcpy(m->metadata.name, wanted->name, sizeof m->metadata.name);
    m->metadata.events = wanted->events;
    /* Zero topics means no filter in onvifd_media_stream_events(), that is, events of every topic.
       With events off the mask is reset, so that no old filter comes back later. */
    m->metadata.event_topics = wanted->events ? wanted->event_topics : 0;
    m->metadata.multicast = wanted->multicast;
    m->metadata.session_timeout_ms = wanted->session_timeout_ms;
    g_mutex_unlock(&m->lock);
    return TRUE;
}

/* ---- Streams ------------------------------------------------------------------------------ */

gboolean onvifd_media_streaming(OnvifdMediaModel *m)
{
    /* No lock: the URI templates are set at creation and stay until the model is freed. */
    return m->stream_uri != NULL;
}

gboolean onvifd_media_snapshots(OnvifdMediaModel *m)
{
    return m->snapshot_uri != NULL;
}

/* The authority of @uri ("SCHEME://AUTHORITY/..."), pointing into it, with its length. */
static const char *authority_of(const char *uri, size_t *n)
{
    /* Returns NULL without touching *n when there is no "://", so callers initialise their length
       first. */
    const char *a = strstr(uri, "://");
    if (!a)
        return NULL;
    a += 3;
    *n = strcspn(a, "/?#");
    return a;
}

/* The explicit port of an authority ("host:port", "[v6]:port", "{host}:port"): -1 for none,
 * 0 for one that is not a port. */
static int port_of(const char *authority, size_t n)
{
    const char *end = authority + n;
    const char *colon = NULL;
    /* Looks for the last colon that can introduce a port. The ']' of an IPv6 address and the '}'
       of a placeholder cancel the colons before them: "[fe80::1]:8554" gives 8554, "[fe80::1]"
       gives -1, and "user:pw@cam" gives -1. */
    for (const char *p = authority; p < end; p++) {
        if (*p == '@')
            colon = NULL; /* user information: the host starts after it */
        else if (*p == ':')
            colon = p;
        else if (*p == ']' || *p == '}')
            colon = NULL;
    }
    if (!colon)
        return -1;
    int port = 0;
    const char *p = colon + 1;
    /* A colon with nothing after it, as in "cam:", is an error and not a missing port. */
    if (p == end)
        return 0;
    for (; p < end; p++) {
        /* Testing the value before the next digit is added keeps it far from overflow however many
           digits follow: "99999999999" is given up as soon as 65535 is passed. */
        if (!g_ascii_isdigit(*p) || port > 65535)
            return 0;
        port = port * 10 + (*p - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

int onvifd_media_rtsp_port(OnvifdMediaModel *m)
{
    /* 0 says that there is no stream at all. */
    if (!m->stream_uri)
        return 0;
    size_t n = 0;
    const char *a = authority_of(m->stream_uri, &n);
    const int port = a ? port_of(a, n) : -1;
    /* 554 is RTSP's registered default port, used when the template names none. */
    return port > 0 ? port : 554;
}

/* These must match the branches of expand(): a name accepted here but not replaced there would
   reach clients with its braces. The message in the check below lists them as well. */
static const char *const placeholders[] = {"{host}", "{source}", "{number}"};

gboolean onvifd_media_uri_template_check(const char *uri, const char *scheme, char **why)
{
    /* The comparison with this prefix is case-sensitive. On failure *why is a new string for the
       caller to free; on success it is not set. */
    g_autofree char *prefix = g_strconcat(scheme, "://", NULL);
    if (strncmp(uri, prefix, strlen(prefix)) != 0) {
        *why = g_strdup_printf("\"%s\" is not a %s URI", uri, prefix);
        return FALSE;
    }
    for (const char *p = uri; *p; p++) {
        /* The unsigned cast matters where char is signed: without it, bytes from 0x80 up would be
           negative and be refused as control characters. */
        if ((unsigned char)*p <= 0x20 || *p == 0x7f || *p == '"' || *p == '<' || *p == '>' ||
            *p == '\\' || *p == '`') {
            *why = g_strdup_printf("\"%s\" holds a character that no URI holds", uri);
            return FALSE;
        }
        /* A '}' that closes a known placeholder is not seen here, because the match below skips
           past it. */
        if (*p == '}') {
            *why = g_strdup_printf("\"%s\" holds a '}' outside a placeholder", uri);
            return FALSE;
        }
        if (*p != '{')
            continue;
        gboolean known = FALSE;
        for (size_t i = 0; i < G_N_ELEMENTS(placeholders) && !known; i++) {
            const size_t len = strlen(placeholders[i]);
            if (!strncmp(p, placeholders[i], len)) {
                known = TRUE;
                /* Stops on the closing brace; the outer loop's increment then moves past it. */
                p += len - 1;
            }
        }
        if (!known) {
            /* An unclosed placeholder runs to the end of the string, where p[len] is the
               terminator, so the message adds no '}'. The name is cut at 32 bytes to keep the
               message short. */
            const size_t len = strcspn(p, "}");
            *why = g_strdup_printf("\"%s\" names the unknown placeholder %.*s%s (the known ones: "
                                   "{host}, {source}, {number})",
                                   uri, (int)MIN(len, 32), p, p[len] ? "}" : "");
            return FALSE;
        }
    }
    size_t n = 0;
    const char *a = authority_of(uri, &n);
    /* The prefix test guarantees "://", so a is not NULL here. A {host} placeholder counts as a
       host. */
    if (n == 0 || *a == ':' || *a == '@') {
        *why = g_strdup_printf("\"%s\" names no host", uri);
        return FALSE;
    }
    if (port_of(a, n) == 0) {
        *why = g_strdup_printf("\"%s\" names a port that is not one", uri);
        return FALSE;
    }
    return TRUE;
}

/* @template with its placeholders replaced for video source @source and @host. */
static char *expand(const char *template, const char *host, int source)
{
    GString *out = g_string_sized_new(128);
    /* A colon in @host is taken as the mark of an IPv6 address, which a URI needs in brackets:
       "fe80::1" becomes "[fe80::1]". The host must therefore come without a port and without
       brackets of its own. */
    const gboolean v6 = strchr(host, ':') != NULL;
    for (const char *p = template; *p; p++) {
        if (!strncmp(p, "{host}", 6)) {
            g_string_append_printf(out, "%s%s%s", v6 ? "[" : "", host, v6 ? "]" : "");
            /* One less than the placeholder's length, as the loop's increment adds the last step.
               The inserted host is not scanned again, so braces in it are not expanded. */
            p += 5;
        } else if (!strncmp(p, "{source}", 8)) {
            g_string_append_printf(out, "%d", source);
            p += 7;
        } else if (!strncmp(p, "{number}", 8)) {
            /* Counts from 1 like the streamer's object paths, while {source} counts from 0: for
               source 2 they give 3 and 2. */
            g_string_append_printf(out, "%d", source + 1);
            p += 7;
        } else {
            g_string_append_c(out, *p);
        }
    }
    return g_string_free(out, FALSE);
}

/* What a stream of a profile carries. */
typedef enum {
    /* The initial value in uri_of(), and the one that leaves the URI without a suffix. */
    STREAM_VIDEO,
    STREAM_METADATA,           /* the metadata alone */
    STREAM_VIDEO_AND_METADATA,
} StreamKind;

/* The video source that @profile streams: its source configuration's, with an encoder (or,
 * when @kind is given, with the metadata configuration, the encoder or both: *@kind tells
 * which). */
static int streamed_source(OnvifdMediaModel *m, const char *profile, StreamKind *kind,
                           GError **error)
{
    /* What is needed from the profile is copied into locals under the lock; afterwards p is only
       tested for NULL. */
    g_mutex_lock(&m->lock);
    const OnvifdMediaProfile *p = find_profile(m, profile);
    const int source = p ? source_of_slot(m, p, ONVIFD_MEDIA_VIDEO_SOURCE) : -1;
    const gboolean encoded = p && *p->video_encoder;
    const gboolean metadata = p && *p->metadata;
    g_mutex_unlock(&m->lock);
    if (!p) {
        no_profile(error, profile);
        return -1;
    }
    /* A source is needed in either case. A snapshot (@kind NULL) also needs an encoder, while a
       stream can do with metadata instead. */
    if (source < 0 || (!encoded && !(kind && metadata))) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_INCOMPLETE,
                    "the profile \"%s\" holds no video source and encoder configuration%s",
                    profile, kind ? " (or metadata configuration)" : "");
        return -1;
    }
    if (kind)
        *kind = !metadata ? STREAM_VIDEO : encoded ? STREAM_VIDEO_AND_METADATA : STREAM_METADATA;
    return source;
}

static char *uri_of(OnvifdMediaModel *m, const char *template, const char *what,
                    const char *profile, const char *host, gboolean stream, GError **error)
{
    StreamKind kind = STREAM_VIDEO;
    /* Snapshots pass NULL, so kind stays STREAM_VIDEO and their URI gets no suffix. An unknown or
       incomplete profile is reported before a missing template. */
    const int source = streamed_source(m, profile, stream ? &kind : NULL, error);
    if (source < 0)
        return NULL;
    if (!template) {
        g_set_error(error, ONVIFD_MEDIA_ERROR, ONVIFD_MEDIA_ERROR_NOT_CONFIGURED,
                    "this device has no %s", what);
        return NULL;
    }
    char *uri = expand(template, host, source);
    if (kind == STREAM_VIDEO)
        return uri;
    /* The streamer's path for the metadata at the end of the path, before any query or
     * fragment. */
    const size_t path_end = strcspn(uri, "?#");
    char *metadata = g_strdup_printf("%.*s%s%s", (int)path_end, uri,
                                     kind == STREAM_METADATA ? "/metadata" : "/video+metadata",
                                     uri + path_end);
    g_free(uri);
    return metadata;
}

char *onvifd_media_stream_uri(OnvifdMediaModel *m, const char *profile, const char *host,
                              GError **error)
{
    /* The result is a new string for the caller to free, or NULL with the error set. */
    return uri_of(m, m->stream_uri, "RTSP stream", profile, host, TRUE, error);
}

char *onvifd_media_snapshot_uri(OnvifdMediaModel *m, const char *profile, const char *host,
                                GError **error)
{
    return uri_of(m, m->snapshot_uri, "snapshot", profile, host, FALSE, error);
}

/* Longer documents are not sent: a metadata stream's document is a few notifications. */
#define METADATA_DOCUMENT_MAX (64 * 1024)

/* The model comes as a void pointer and nothing is returned, so failures are silent: a document
   that cannot be sent is dropped. */
void onvifd_media_stream_events(const char *document, guint32 topic, void *model)
{
    OnvifdMediaModel *m = model;
    /* A D-Bus string must be valid UTF-8, so this is checked before g_variant_new() builds one.
       The size limit counts bytes. */
    if (!m || !m->streamer || !document || strlen(document) > METADATA_DOCUMENT_MAX ||
        !g_utf8_validate(document, -1, NULL))
        return;
    /* One flag for each source, so that several profiles with metadata on the same source lead to
       one SendMetadata and not one per profile. */
    gboolean *streamed = g_new0(gboolean, MAX(m->n_sources, 1));
    gboolean any = FALSE;
    g_mutex_lock(&m->lock);
    /* The mask selects topics by bit: a mask of 5 passes topics 1 and 4 and stops 2. A mask of 0
       passes every topic. */
    const gboolean wanted = m->metadata.events &&
                            (!m->metadata.event_topics || (m->metadata.event_topics & topic));
    for (int i = 0; wanted && i < m->n_profiles; i++) {
        const int source = *m->profiles[i].metadata
                               ? source_of_slot(m, &m->profiles[i], ONVIFD_MEDIA_VIDEO_SOURCE)
                               : -1;
        if (source >= 0 && source < m->n_sources)
            any = streamed[source] = TRUE;
    }
    g_mutex_unlock(&m->lock);
    /* The bus is fetched after the unlock, since it may have to connect, and only when some source
       is to receive the document. */
    GDBusConnection *bus = any ? streamer_bus(m) : NULL;
    for (int source = 0; bus && source < m->n_sources; source++) {
        if (!streamed[source])
            continue;
        char path[64];
        g_snprintf(path, sizeof path, STREAMER_PATH "%d", source + 1);
        /* Does not wait: with no callback the result is ignored, so a slow streamer does not hold
           up the caller. Each call consumes its arguments, which is why they are built anew inside
           the loop. */
        g_dbus_connection_call(bus, m->streamer, path, STREAMER_INTERFACE, "SendMetadata",
                               g_variant_new("(s)", document), NULL,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, m->timeout_ms, NULL, NULL, NULL);
    }
    if (bus)
        g_object_unref(bus);
    g_free(streamed);
}

gboolean onvifd_media_send_metadata(OnvifdMediaModel *m, const char *profile, const char *document,
                                    GError **error)
{
    g_mutex_lock(&m->lock);
    const OnvifdMediaProfile *p = find_profile(m, profile);
    /* Events must be switched on, but the topic mask is not applied here, as the caller names the
       profile and gives no topic. */
    const int source = p && *p->metadata && m->metadata.events
                           ? source_of_slot(m, p, ONVIFD_MEDIA_VIDEO_SOURCE)
                           : -1;
    g_mutex_unlock(&m->lock);
    if (!p)
        return no_profile(error, profile);
    if (source < 0 || !document || strlen(document) > METADATA_DOCUMENT_MAX ||
        !g_utf8_validate(document, -1, NULL))
        return TRUE; /* no event stream in the profile */
    /* Unlike onvifd_media_stream_events() this waits for the reply and reports a failure. An
       absent streamer counts as success. */
    return streamer_call(m, source, STREAMER_INTERFACE, "SendMetadata",
                         g_variant_new("(s)", document), NULL, NULL, error) != CALL_FAILED;
}

gboolean onvifd_media_key_frame(OnvifdMediaModel *m, const char *profile, GError **error)
{
    g_mutex_lock(&m->lock);
    const OnvifdMediaProfile *p = find_profile(m, profile);
    int source = -1;
    if (p) {
        /* Goes by the encoder slot and not the source slot, because a key frame concerns the
           encoder. An empty slot finds nothing and leaves -1. */
        const int e = find_encoder(m, p->video_encoder);
        source = e < 0 ? -1 : m->encoders[e].video_source;
    }
    g_mutex_unlock(&m->lock);
    if (!p)
        return no_profile(error, profile);
    if (source < 0)
        return TRUE; /* no video stream in the profile: nothing to synchronise */
    /* With no streamer there is nobody to ask for a key frame, and the call succeeds. */
    return streamer_call(m, source, STREAMER_INTERFACE, "ForceKeyFrame", NULL, NULL, NULL, error) !=
           CALL_FAILED;
}
