/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The media model: the profiles and the configurations that both media services (ver10 and
 * ver20) serve, with the camera's streamer behind the video encoder configurations.
 *
 * What it holds:
 *   - one video source configuration per video source, "VideoSourceConfig_N" (N from 0),
 *     bounds the whole picture;
 *   - one video encoder configuration per video source, "VideoEncoderConfig_N", H.264, bound
 *     to that source (its streamer object encodes that source and nothing else);
 *   - one metadata configuration, ONVIFD_MEDIA_METADATA_TOKEN;
 *   - one fixed profile per video source, "Profile_N", holding VideoSourceConfig_N and
 *     VideoEncoderConfig_N;
 *   - profiles that clients create, in memory, at most ONVIFD_MEDIA_CREATED_MAX of them.
 *
 * Every function is safe from any thread: the model is guarded inside. The readers copy
 * out what they return, so that no answer is built under its lock. Configurations are
 * never created or deleted: a token of one stays valid for the model's life.
 *
 * The streamer (org.wsimaging.Streamer1 unless configured otherwise): the encoder settings
 * it reports are the truth whenever it is on the bus; the functions that say "calls the
 * streamer" make a blocking D-Bus call (their operations are BUS rows). When it is absent
 * (not on the bus, or none configured) the daemon's own settings stand: the encoder
 * configurations start from the configured resolution and frame rate, a set changes the
 * model alone, and the options are what that configuration allows. A set is validated
 * against the options first and changes the model only after the streamer accepted it:
 * nothing is lost or half-applied when it fails.
 *
 * Failures are GErrors of ONVIFD_MEDIA_ERROR whose code is an OnvifdMediaError; each maps
 * to one of Media.xml's faults (named beside it) and its message is fit for the fault's
 * reason text. */
#ifndef WS_IMAGING_ONVIFD_MEDIA_MODEL_H
#define WS_IMAGING_ONVIFD_MEDIA_MODEL_H

#include <gio/gio.h>

G_BEGIN_DECLS

/* Room for a tt:ReferenceToken (at most 64 characters; a client's is ASCII) and its NUL. */
#define ONVIFD_MEDIA_TOKEN_SIZE 65
/* Room for a tt:Name: at most 64 characters of UTF-8, four bytes at most each, and a NUL. */
#define ONVIFD_MEDIA_NAME_CHARS 64
#define ONVIFD_MEDIA_NAME_SIZE (ONVIFD_MEDIA_NAME_CHARS * 4 + 1)

/* How many profiles clients may create beyond the fixed ones. Each created profile is a
 * few hundred bytes in memory and is lost when the daemon stops; the bound keeps a client
 * that creates profiles in a loop from growing the daemon without end, and leaves room
 * for several clients that each build a profile or two of their own (as Profile S clients
 * do). MaximumNumberOfProfiles is the fixed profiles plus this. */
#define ONVIFD_MEDIA_CREATED_MAX 16

/* At most this many resolutions in a video encoder's options. */
#define ONVIFD_MEDIA_RESOLUTIONS_MAX 32

#define ONVIFD_MEDIA_METADATA_TOKEN "MetadataConfig_0"

/* What went wrong, and the fault each maps to. */
typedef enum {
    /* env:Sender ter:InvalidArgVal ter:NoProfile */
    ONVIFD_MEDIA_ERROR_NO_PROFILE,
    /* env:Sender ter:InvalidArgVal ter:NoConfig */
    ONVIFD_MEDIA_ERROR_NO_CONFIG,
    /* env:Sender ter:InvalidArgVal ter:ProfileExists */
    ONVIFD_MEDIA_ERROR_PROFILE_EXISTS,
    /* A client's profile token that is not of "A-Z a-z 0-9 - ." or is too long:
     * env:Sender ter:InvalidArgVal */
    ONVIFD_MEDIA_ERROR_INVALID_TOKEN,
    /* env:Receiver ter:Action ter:MaxNVTProfiles */
    ONVIFD_MEDIA_ERROR_MAX_PROFILES,
    /* env:Sender ter:Action ter:DeletionOfFixedProfile */
    ONVIFD_MEDIA_ERROR_FIXED_PROFILE,
    /* env:Receiver ter:Action ter:ConfigurationConflict */
    ONVIFD_MEDIA_ERROR_CONFLICT,
    /* A value outside the options: env:Sender ter:InvalidArgVal ter:ConfigModify */
    ONVIFD_MEDIA_ERROR_CONFIG_MODIFY,
    /* The profile lacks what a stream or a snapshot needs (a video source and a video
     * encoder configuration): env:Receiver ter:Action ter:IncompleteConfiguration */
    ONVIFD_MEDIA_ERROR_INCOMPLETE,
    /* No stream URI (or no snapshot URI) is configured: the device does not stream (or
     * takes no snapshots). The service decides the fault (ver10: env:Receiver
     * ter:ActionNotSupported). */
    ONVIFD_MEDIA_ERROR_NOT_CONFIGURED,
    /* The streamer refused or failed a call other than by a value outside its options, or
     * did not answer in time: env:Receiver ter:Action */
    ONVIFD_MEDIA_ERROR_STREAMER,
} OnvifdMediaError;

#define ONVIFD_MEDIA_ERROR (onvifd_media_error_quark())
GQuark onvifd_media_error_quark(void);

/* The kinds of configuration a profile holds. New kinds are added at the end. */
typedef enum {
    ONVIFD_MEDIA_VIDEO_SOURCE,
    ONVIFD_MEDIA_VIDEO_ENCODER,
    ONVIFD_MEDIA_METADATA,
} OnvifdMediaKind;

/* @kind as Media2's ConfigurationEnumeration names it ("VideoSource", "VideoEncoder",
 * "Metadata"). */
const char *onvifd_media_kind_type(OnvifdMediaKind kind);

/* H.264's profiles, as the streamer names them ("Baseline", "Main", "High"). */
typedef enum {
    ONVIFD_H264_BASELINE,
    ONVIFD_H264_MAIN,
    ONVIFD_H264_HIGH,
} OnvifdH264Profile;
#define ONVIFD_H264_PROFILES 3

/* The streamer's name of @profile, or NULL for none of ours; and back (-1 for no name). */
const char *onvifd_h264_profile_name(OnvifdH264Profile profile);
int onvifd_h264_profile_of(const char *name);

/* A stream's multicast settings, as the encoder and metadata configurations carry them.
 * The device streams no multicast; clients may still set these and read them back. */
typedef struct {
    char address[ONVIFD_MEDIA_TOKEN_SIZE]; /* an IPv4 or IPv6 address, "" for none */
    gboolean ipv6;
    int port;
    int ttl;
    gboolean auto_start;
} OnvifdMediaMulticast;

typedef struct {
    char token[ONVIFD_MEDIA_TOKEN_SIZE];
    char name[ONVIFD_MEDIA_NAME_SIZE];
    int use_count;           /* the profiles that hold it */
    int video_source;        /* from 0 */
    int x, y, width, height; /* the bounds, in the source's pixels */
} OnvifdVideoSourceConfig;

/* What the streamer encodes. */
typedef struct {
    int width, height; /* pixels */
    int frame_rate;    /* frames per second (the FrameRateLimit) */
    int bitrate;       /* kbit/s (the BitrateLimit) */
    int gov_length;    /* frames between key frames */
    OnvifdH264Profile h264_profile;
    double quality;
} OnvifdVideoEncoderSettings;

typedef struct {
    char token[ONVIFD_MEDIA_TOKEN_SIZE];
    char name[ONVIFD_MEDIA_NAME_SIZE];
    int use_count;
    int video_source; /* the source it encodes, from 0; fixed */
    OnvifdVideoEncoderSettings settings;
    OnvifdMediaMulticast multicast;
    gint64 session_timeout_ms;
} OnvifdVideoEncoderConfig;

/* What a video encoder can do: any combination of these is a valid set. */
typedef struct {
    int n_resolutions;
    struct {
        int width, height;
    } resolutions[ONVIFD_MEDIA_RESOLUTIONS_MAX];
    int frame_rate_min, frame_rate_max;
    int bitrate_min, bitrate_max;
    int gov_length_min, gov_length_max;
    guint h264_profiles; /* bit (1u << OnvifdH264Profile) for each one supported */
    double quality_min, quality_max;
} OnvifdVideoEncoderOptions;

/* The metadata configuration. The device has no PTZ and no analytics to stream: its options
 * allow neither, and a set asking for one is refused (ONVIFD_MEDIA_ERROR_CONFIG_MODIFY). Its
 * metadata stream carries the device's events when Events is set. */
typedef struct {
    char token[ONVIFD_MEDIA_TOKEN_SIZE];
    char name[ONVIFD_MEDIA_NAME_SIZE];
    int use_count;
    gboolean ptz_status;   /* always FALSE */
    gboolean ptz_position; /* always FALSE */
    gboolean analytics;    /* always FALSE */
    gboolean events;       /* the stream carries the event service's notifications */
    guint32 event_topics;  /* of those, the topics its filter lets through (events.h); 0: all */
    OnvifdMediaMulticast multicast;
    gint64 session_timeout_ms;
} OnvifdMetadataConfig;

typedef struct {
    char token[ONVIFD_MEDIA_TOKEN_SIZE];
    char name[ONVIFD_MEDIA_NAME_SIZE];
    gboolean fixed; /* one of the "Profile_N": it cannot be deleted */
    /* The token of the configuration of each kind the profile holds, "" for none. */
    char video_source[ONVIFD_MEDIA_TOKEN_SIZE];
    char video_encoder[ONVIFD_MEDIA_TOKEN_SIZE];
    char metadata[ONVIFD_MEDIA_TOKEN_SIZE];
} OnvifdMediaProfile;

/* What the model is made from (the daemon's configuration); the model copies the strings. */
typedef struct {
    int video_sources;
    int width, height; /* every source's resolution */
    double frame_rate; /* every source's frame rate */
    /* URI templates with {host}, {source} and {number}, or NULL: no streaming / no
     * snapshots. Checked by onvifd_media_uri_template_check() beforehand. */
    const char *stream_uri;
    const char *snapshot_uri;
    /* The streamer's bus name; NULL or "" for none. */
    const char *streamer;
    /* The bus the streamer is on; NULL: the system bus, got on the first call. */
    GDBusConnection *bus;
    /* How long a call to the streamer may take; 0 for the default (5 s). */
    int call_timeout_ms;
} OnvifdMediaModelConfig;

typedef struct OnvifdMediaModel OnvifdMediaModel;

OnvifdMediaModel *onvifd_media_model_new(const OnvifdMediaModelConfig *config);
void onvifd_media_model_free(OnvifdMediaModel *m);

/* ---- Profiles ---------------------------------------------------------------------- */

/* Every profile, fixed ones first and then the created ones in the order of their creation;
 * *@n is set to their number. Free with g_free(). */
OnvifdMediaProfile *onvifd_media_profiles(OnvifdMediaModel *m, int *n);
/* The profile @token names into @out; FALSE with ONVIFD_MEDIA_ERROR_NO_PROFILE. */
gboolean onvifd_media_profile(OnvifdMediaModel *m, const char *token, OnvifdMediaProfile *out,
                              GError **error);
/* The number of profiles there can be at most (fixed and created). */
int onvifd_media_max_profiles(OnvifdMediaModel *m);

/* Creates an empty profile named @name with @token, or a token of the model's choosing for
 * NULL, into @out. Errors: INVALID_TOKEN, PROFILE_EXISTS, MAX_PROFILES. */
gboolean onvifd_media_create_profile(OnvifdMediaModel *m, const char *name, const char *token,
                                     OnvifdMediaProfile *out, GError **error);
/* Renames the profile @token names to @name (ver20's AddConfiguration with a Name); fixed
 * profiles too. Errors: NO_PROFILE, INVALID_TOKEN (a name of more than 64 characters, or not UTF-8). */
gboolean onvifd_media_rename_profile(OnvifdMediaModel *m, const char *token, const char *name,
                                     GError **error);
/* Errors: NO_PROFILE, FIXED_PROFILE. */
gboolean onvifd_media_delete_profile(OnvifdMediaModel *m, const char *token, GError **error);

/* Puts the configuration of @kind named @config into the profile, in place of the one it
 * holds. A video encoder configuration needs the profile's video source configuration to
 * be of its own source, and a video source configuration must be of the source of the
 * profile's encoder configuration, if any. Errors: NO_PROFILE, NO_CONFIG, CONFLICT. */
gboolean onvifd_media_add_configuration(OnvifdMediaModel *m, const char *profile,
                                        OnvifdMediaKind kind, const char *config, GError **error);
/* Takes the configuration of @kind out of the profile; nothing when it holds none. The video
 * source configuration stays while the profile holds an encoder configuration (Media.xml:
 * the encoder is removed first). Errors: NO_PROFILE, CONFLICT. */
gboolean onvifd_media_remove_configuration(OnvifdMediaModel *m, const char *profile,
                                           OnvifdMediaKind kind, GError **error);

/* The tokens of the configurations of @kind that onvifd_media_add_configuration() would
 * take for the profile, as a NULL-terminated array (g_strfreev()); NULL with NO_PROFILE. */
char **onvifd_media_compatible(OnvifdMediaModel *m, const char *profile, OnvifdMediaKind kind,
                               GError **error);

/* ---- Video source configurations ------------------------------------------------------ */

OnvifdVideoSourceConfig *onvifd_media_video_source_configurations(OnvifdMediaModel *m, int *n);
gboolean onvifd_media_video_source_configuration(OnvifdMediaModel *m, const char *token,
                                                 OnvifdVideoSourceConfig *out, GError **error);

/* Sets the configuration that @wanted->token names to @wanted: its name (its use count is
 * ignored). Its source and bounds are fixed (the whole picture of its own source): other
 * ones are refused. Errors: NO_CONFIG, CONFIG_MODIFY. */
gboolean onvifd_media_set_video_source(OnvifdMediaModel *m, const OnvifdVideoSourceConfig *wanted,
                                       GError **error);

/* ---- Video encoder configurations ----------------------------------------------------- */

/* Calls the streamer (its properties) and keeps what it reports; the daemon's own settings
 * when it is absent or fails. Free with g_free(). */
OnvifdVideoEncoderConfig *onvifd_media_video_encoder_configurations(OnvifdMediaModel *m, int *n);
/* Calls the streamer, as above. Errors: NO_CONFIG. */
gboolean onvifd_media_video_encoder_configuration(OnvifdMediaModel *m, const char *token,
                                                  OnvifdVideoEncoderConfig *out, GError **error);
/* The options of video source @video_source's encoder: the streamer's GetOptions, or the
 * configured resolution and frame rates up to the configured one when it is absent. Calls
 * the streamer. Errors: NO_CONFIG (no such source), STREAMER (its options unreadable). */
gboolean onvifd_media_video_encoder_options(OnvifdMediaModel *m, int video_source,
                                            OnvifdVideoEncoderOptions *out, GError **error);
/* Sets the configuration that @wanted->token names to @wanted (its name, settings,
 * multicast and session timeout; its use count and source are ignored): checked against
 * the options, then the streamer's Configure with what changed, then the model. Calls the
 * streamer. Errors: NO_CONFIG, CONFIG_MODIFY (a value outside the options, or one the
 * streamer refused as such; the message names it), STREAMER. */
gboolean onvifd_media_set_video_encoder(OnvifdMediaModel *m, const OnvifdVideoEncoderConfig *wanted,
                                        GError **error);

/* ---- The metadata configuration ------------------------------------------------------- */

OnvifdMetadataConfig *onvifd_media_metadata_configurations(OnvifdMediaModel *m, int *n);
gboolean onvifd_media_metadata_configuration(OnvifdMediaModel *m, const char *token,
                                             OnvifdMetadataConfig *out, GError **error);
/* Sets the configuration @wanted->token names (name, events and their topics, multicast,
 * session timeout).
 * Errors: NO_CONFIG, CONFIG_MODIFY (PTZ status or position, or analytics asked for). */
gboolean onvifd_media_set_metadata(OnvifdMediaModel *m, const OnvifdMetadataConfig *wanted,
                                   GError **error);

/* ---- Streams ---------------------------------------------------------------------------- */

/* Whether a stream URI / a snapshot URI is configured. */
gboolean onvifd_media_streaming(OnvifdMediaModel *m);
gboolean onvifd_media_snapshots(OnvifdMediaModel *m);
/* The TCP port of the configured stream URI (its explicit port, else RTSP's 554), or 0
 * when the device does not stream. */
int onvifd_media_rtsp_port(OnvifdMediaModel *m);

/* The profile's stream URI / snapshot URI for a client that reached the device at the local
 * address @host (no brackets; an IPv6 address is bracketed in the URI); a new string.
 * A profile holding the metadata configuration streams that source's metadata (ONVIF's
 * vnd.onvif.metadata) where the streamer serves it, the source's URI with a path step
 * after its path: "/metadata" with no encoder (the metadata alone), "/video+metadata"
 * beside the encoder's video.
 * Errors: NO_PROFILE, NOT_CONFIGURED, INCOMPLETE (no video source in it, or no encoder
 * and, for a stream, no metadata either). */
char *onvifd_media_stream_uri(OnvifdMediaModel *m, const char *profile, const char *host,
                              GError **error);
char *onvifd_media_snapshot_uri(OnvifdMediaModel *m, const char *profile, const char *host,
                                GError **error);

/* Asks the streamer of the profile's encoder for a key frame in every stream now. Nothing
 * for a profile without an encoder configuration (it has no video stream), and nothing when
 * no streamer is configured or it is absent from the bus (the daemon then runs no stream
 * that it could reach). Calls the streamer. Errors: NO_PROFILE, STREAMER. */
gboolean onvifd_media_key_frame(OnvifdMediaModel *m, const char *profile, GError **error);

/* Sends @document (a tt:MetadataStream XML document) on the metadata streams of the profile's
 * video source, when the profile holds the metadata configuration with events; nothing
 * otherwise, or when no streamer is configured or on the bus. Calls the streamer
 * (SendMetadata). Errors: NO_PROFILE, STREAMER. */
gboolean onvifd_media_send_metadata(OnvifdMediaModel *m, const char *profile, const char *document,
                                    GError **error);

/* Sends @document, a message of @topic, on the metadata streams of every video source that a
 * profile holding the metadata configuration with events (and a filter letting @topic
 * through) streams; without waiting for the streamer (no reply is
 * asked for) and without taking the model's streamer calls' lock. @model is the model: the
 * event service's tap (events.h). */
void onvifd_media_stream_events(const char *document, guint32 topic, void *model);

/* ---- Configuration checks -------------------------------------------------------------- */

/* Whether @uri is a template the model takes for @scheme ("rtsp" or "http": the URI
 * starts "SCHEME://", names a host, and its only placeholders are {host}, {source} and
 * {number}); FALSE with the reason, for the daemon's start, in *@why (g_free()). */
gboolean onvifd_media_uri_template_check(const char *uri, const char *scheme, char **why);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_MEDIA_MODEL_H */
