/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The Profile claims: each profile's support check as a list of the features whose absence
 * fails it, and each feature as the operations its category lists (which the conformance
 * tests then call) and the capability or setting by which a client's feature discovery
 * finds it. The operations are looked up in the daemon's own tables and the capabilities
 * built by the same code that answers GetServiceCapabilities, so a claim becomes possible
 * as the daemon comes to serve what it needs. */
#include "profiles.h"

#include <string.h>

#include "onvifd.h"
#include "operations.h"

/* The services a support check names. Those past IMAGING have no table in this daemon yet:
 * every feature on them is missing until service_table() maps them to one. */
typedef enum {
    SERVICE_DEVICE,
    SERVICE_MEDIA,
    SERVICE_IMAGING,
    SERVICE_MEDIA2,
    SERVICE_EVENTS,
    SERVICE_DEVICEIO,
    SERVICE_ANALYTICS,
    SERVICE_RECORDING,
    SERVICE_SEARCH,
    SERVICE_REPLAY,
    SERVICE_ACCESS_CONTROL,
    SERVICE_DOOR_CONTROL,
    SERVICE_ACCESS_RULES,
    SERVICE_CREDENTIAL,
    SERVICE_SCHEDULE,
} Service;

/* Indexed by Service. lacking() prints an entry only for a service that service_table() refuses,
   so a service added to the enum needs its words here too: a gap would put a NULL behind %s in the
   refusal. */
static const char *const service_names[] = {
    [SERVICE_DEVICE] = "device",
    [SERVICE_MEDIA] = "media",
    [SERVICE_IMAGING] = "imaging",
    [SERVICE_MEDIA2] = "Media2",
    [SERVICE_EVENTS] = "event",
    [SERVICE_DEVICEIO] = "device IO",
    [SERVICE_ANALYTICS] = "analytics",
    [SERVICE_RECORDING] = "recording control",
    [SERVICE_SEARCH] = "recording search",
    [SERVICE_REPLAY] = "replay",
    [SERVICE_ACCESS_CONTROL] = "access control",
    [SERVICE_DOOR_CONTROL] = "door control",
    [SERVICE_ACCESS_RULES] = "access rules",
    [SERVICE_CREDENTIAL] = "credential",
    [SERVICE_SCHEDULE] = "schedule",
};

/* Maps a service to the operation table that onvifd_operation_served() searches. On FALSE *table
   is left unset, so a caller may read it only after TRUE, as lacking() does. */
static gboolean service_table(Service service, OnvifService *table)
{
    switch (service) {
    case SERVICE_DEVICE:
        *table = ONVIF_SERVICE_DEVICE;
        return TRUE;
    case SERVICE_MEDIA:
        *table = ONVIF_SERVICE_MEDIA;
        return TRUE;
    case SERVICE_IMAGING:
        *table = ONVIF_SERVICE_IMAGING;
        return TRUE;
    /* Media2, events and the services after them in the enum end here. A feature on one of them
       fails as a whole, whichever operations it lists, until a case above gives it a table. */
    default:
        return FALSE;
    }
}

/* What feature discovery reads: the device's and the media service's capabilities, as the
 * daemon would answer them, and its configuration. */
typedef struct {
    /* Borrowed, like the two capability pointers below: the one Facts is a local of
       onvifd_profiles_check(), which reads it only before it releases the soap context. */
    const Onvifd *d;
    const struct tds__DeviceServiceCapabilities *device;
    const struct trt__Capabilities *media;
} Facts;

/* Optional booleans arrive as pointers, and NULL counts as false. The tests below rely on this in
   both directions: a positive flag left out means no, a negative flag left out means yes. */
static gboolean is_true(const enum xsd__boolean *b)
{
    return b && *b == xsd__boolean__true_;
}

/* This test reads the configuration, not a capability, so it answers for the setting alone;
   whether the discovery operations are served is looked up separately in lacking(). */
static gboolean discovery_runs(const Facts *f)
{
    return f->d->discovery;
}

/* Needs an explicit true: without a Security section, or with the flag left out or false, the
   feature is not shown. */
static gboolean username_token(const Facts *f)
{
    return f->device->Security && is_true(f->device->Security->UsernameToken);
}

/* Asks for an explicit true as username_token() does. Profile S depends on that test, the other
   profiles on this one. */
static gboolean http_digest(const Facts *f)
{
    return f->device->Security && is_true(f->device->Security->HttpDigest);
}

/* The flag is a negative one, so silence counts in favour: a System section that leaves it out or
   sets it to false gives TRUE. A missing System section or an explicit true gives FALSE. */
static gboolean network_configuration(const Facts *f)
{
    return f->device->System && !is_true(f->device->System->NetworkConfigNotSupported);
}

/* Reads its negative flag by the same rule as network_configuration(): left out, it means that
   users can be configured, provided that there is a System section at all. */
static gboolean user_configuration(const Facts *f)
{
    return f->device->System && !is_true(f->device->System->UserConfigNotSupported);
}

/* Again a negative flag: with StreamingCapabilities present and NoRTSPStreaming left out, the
   result is TRUE. A missing StreamingCapabilities section counts against the feature. */
static gboolean rtsp_streaming(const Facts *f)
{
    return f->media->StreamingCapabilities &&
           !is_true(f->media->StreamingCapabilities->NoRTSPStreaming);
}

/* A feature: its name in the refusal, the capability or setting that shows it (NULL: none
 * beyond the operations) with what to say when it does not, and its operations. */
typedef struct {
    /* Need not be unique: variants of one feature for different profiles share a name, such as
       SYSTEM and SYSTEM_M, since a refusal speaks of one profile at a time. */
    const char *name;
    /* Failing this test does not end the check: lacking() goes on to the operations, so that both
       kinds of lack are reported together. */
    gboolean (*shown)(const Facts *f);
    /* Must be set whenever shown is, because lacking() appends it without a test for NULL. */
    const char *not_shown;
    /* The single service whose table all the operations below are looked up in; the same operation
       name can stand in several services, such as GetServiceCapabilities. */
    Service service;
    /* The slots an initializer leaves out are NULL, and the first NULL ends the list. The longest
       list, MEDIA2, fills 19 of the 20; a longer one than 20 needs a larger array. */
    const char *operations[20];
} Feature;

/* Expands to a braced initializer, so it can stand only where the operations member of a Feature
   is initialized. */
#define NETWORK_OPERATIONS                                                        \
    {                                                                             \
        "GetHostname", "SetHostname", "GetDNS", "SetDNS", "GetNetworkInterfaces", \
            "SetNetworkInterfaces", "GetNetworkProtocols", "SetNetworkProtocols", \
            "GetNetworkDefaultGateway", "SetNetworkDefaultGateway"                \
    }

/* Profile S takes this variant, with GetCapabilities; the other profiles that list a capabilities
   feature take GET_SERVICES below. */
static const Feature CAPABILITIES = {
    "capabilities", NULL, NULL, SERVICE_DEVICE, {"GetCapabilities", "GetWsdlUrl"}};
static const Feature GET_SERVICES = {"capabilities",
                                     NULL,
                                     NULL,
                                     SERVICE_DEVICE,
                                     {"GetServices", "GetServiceCapabilities", "GetWsdlUrl"}};
/* Can fail in two independent ways: the setting is off, or the daemon does not serve one of the
   operations. Switching discovery on therefore cures only the first. */
static const Feature DISCOVERY = {"discovery",
                                  discovery_runs,
                                  "WS-Discovery off: [discovery] Enabled is false",
                                  SERVICE_DEVICE,
                                  {"GetDiscoveryMode", "SetDiscoveryMode", "GetScopes", "SetScopes",
                                   "AddScopes", "RemoveScopes"}};
static const Feature NETWORK = {"network configuration", network_configuration,
                                "NetworkConfigNotSupported", SERVICE_DEVICE, NETWORK_OPERATIONS};
static const Feature SYSTEM = {"system",
                               NULL,
                               NULL,
                               SERVICE_DEVICE,
                               {"GetDeviceInformation", "GetSystemDateAndTime",
                                "SetSystemDateAndTime", "SetSystemFactoryDefault", "SystemReboot"}};
/* Profile M's shorter variant of SYSTEM: setting the clock and the factory default are not asked
   for, while GetScopes is, because Profile M does not list DISCOVERY, where the other profiles get
   it. */
static const Feature SYSTEM_M = {
    "system",
    NULL,
    NULL,
    SERVICE_DEVICE,
    {"GetDeviceInformation", "GetSystemDateAndTime", "GetScopes", "SystemReboot"}};
static const Feature USER_HANDLING = {"user handling",
                                      user_configuration,
                                      "UserConfigNotSupported: no users file",
                                      SERVICE_DEVICE,
                                      {"GetUsers", "CreateUsers", "DeleteUsers", "SetUser"}};
/* With no operations listed, the loop in lacking() ends at once and the capability alone decides.
   The service must still be one that service_table() maps, or a missing service would be reported
   as well. */
static const Feature USERNAME_TOKEN = {"user authentication",
                                       username_token,
                                       "no WS-UsernameToken without a users file",
                                       SERVICE_DEVICE,
                                       {NULL}};
static const Feature DIGEST = {"user authentication",
                               http_digest,
                               "no HTTP Digest without a users file",
                               SERVICE_DEVICE,
                               {NULL}};
/* Profile S's variant: on top of the pull point operations it asks for Subscribe and Notify, which
   PULL_POINT_EVENTS leaves out for the other profiles. */
static const Feature EVENTS = {
    "event handling",
    NULL,
    NULL,
    SERVICE_EVENTS,
    {"GetServiceCapabilities", "GetEventProperties", "CreatePullPointSubscription", "PullMessages",
     "SetSynchronizationPoint", "Renew", "Unsubscribe", "Subscribe", "Notify"}};
static const Feature PULL_POINT_EVENTS = {"event handling",
                                          NULL,
                                          NULL,
                                          SERVICE_EVENTS,
                                          {"GetServiceCapabilities", "GetEventProperties",
                                           "CreatePullPointSubscription", "PullMessages",
                                           "SetSynchronizationPoint", "Renew", "Unsubscribe"}};
static const Feature MEDIA_PROFILES = {
    "media profile configuration",
    NULL,
    NULL,
    SERVICE_MEDIA,
    {"GetProfiles", "GetProfile", "CreateProfile", "DeleteProfile"}};
/* Its capability comes from the media service's answer, not the device's: rtsp_streaming() is the
   one test that reads Facts.media. */
static const Feature MEDIA_STREAMING = {"media streaming",
                                        rtsp_streaming,
                                        "NoRTSPStreaming: no stream URI",
                                        SERVICE_MEDIA,
                                        {"GetStreamUri", "SetSynchronizationPoint"}};
static const Feature VIDEO_SOURCES = {
    "video source configuration",
    NULL,
    NULL,
    SERVICE_MEDIA,
    {"GetVideoSources", "GetVideoSourceConfiguration", "GetVideoSourceConfigurations",
     "AddVideoSourceConfiguration", "RemoveVideoSourceConfiguration", "SetVideoSourceConfiguration",
     "GetCompatibleVideoSourceConfigurations", "GetVideoSourceConfigurationOptions"}};
static const Feature VIDEO_ENCODERS = {
    "video encoder configuration",
    NULL,
    NULL,
    SERVICE_MEDIA,
    {"GetVideoEncoderConfiguration", "GetVideoEncoderConfigurations",
     "AddVideoEncoderConfiguration", "RemoveVideoEncoderConfiguration",
     "SetVideoEncoderConfiguration", "GetCompatibleVideoEncoderConfigurations",
     "GetVideoEncoderConfigurationOptions", "GetGuaranteedNumberOfVideoEncoderInstances"}};
static const Feature METADATA = {"metadata configuration",
                                 NULL,
                                 NULL,
                                 SERVICE_MEDIA,
                                 {"GetMetadataConfiguration", "GetMetadataConfigurations",
                                  "AddMetadataConfiguration", "RemoveMetadataConfiguration",
                                  "SetMetadataConfiguration", "GetCompatibleMetadataConfigurations",
                                  "GetMetadataConfigurationOptions"}};
/* Profile T's list. It names operations that the media service also has, such as GetProfiles, but
   they count only when served from a Media2 table; serving them in SERVICE_MEDIA does not help. */
static const Feature MEDIA2 = {
    "Media2",
    NULL,
    NULL,
    SERVICE_MEDIA2,
    {"GetServiceCapabilities", "GetProfiles", "CreateProfile", "DeleteProfile", "AddConfiguration",
     "RemoveConfiguration", "GetVideoSourceConfigurations", "GetVideoSourceConfigurationOptions",
     "SetVideoSourceConfiguration", "GetVideoEncoderConfigurations",
     "GetVideoEncoderConfigurationOptions", "SetVideoEncoderConfiguration",
     "GetVideoEncoderInstances", "GetMetadataConfigurations", "GetMetadataConfigurationOptions",
     "SetMetadataConfiguration", "GetStreamUri", "SetSynchronizationPoint", "GetSnapshotUri"}};
/* Profile M's list: it drops the video encoder operations and GetSnapshotUri that MEDIA2 asks for,
   and adds GetAnalyticsConfigurations. */
static const Feature MEDIA2_M = {
    "Media2",
    NULL,
    NULL,
    SERVICE_MEDIA2,
    {"GetServiceCapabilities", "GetProfiles", "CreateProfile", "DeleteProfile", "AddConfiguration",
     "RemoveConfiguration", "GetVideoSourceConfigurations", "GetMetadataConfigurations",
     "GetMetadataConfigurationOptions", "SetMetadataConfiguration", "GetAnalyticsConfigurations",
     "GetStreamUri", "SetSynchronizationPoint"}};
static const Feature IMAGING = {
    "imaging",
    NULL,
    NULL,
    SERVICE_IMAGING,
    {"GetServiceCapabilities", "GetImagingSettings", "GetOptions", "SetImagingSettings"}};
/* GetVideoSources is asked for here on the device IO service, apart from the operation of the same
   name in VIDEO_SOURCES. */
static const Feature DEVICEIO = {
    "device IO", NULL, NULL, SERVICE_DEVICEIO, {"GetServiceCapabilities", "GetVideoSources"}};
static const Feature ANALYTICS = {"analytics",
                                  NULL,
                                  NULL,
                                  SERVICE_ANALYTICS,
                                  {"GetServiceCapabilities", "GetSupportedMetadata",
                                   "GetSupportedAnalyticsModules", "GetAnalyticsModules",
                                   "CreateAnalyticsModules", "DeleteAnalyticsModules"}};
static const Feature RECORDING = {
    "recording control",
    NULL,
    NULL,
    SERVICE_RECORDING,
    {"GetServiceCapabilities", "GetRecordings", "CreateRecordingJob", "DeleteRecordingJob",
     "GetRecordingJobs", "GetRecordingJobState", "SetRecordingJobMode", "GetRecordingOptions",
     "SetRecordingConfiguration", "GetRecordingConfiguration", "GetTrackConfiguration",
     "SetRecordingJobConfiguration", "GetRecordingJobConfiguration"}};
static const Feature SEARCH = {"recording search",
                               NULL,
                               NULL,
                               SERVICE_SEARCH,
                               {"GetServiceCapabilities", "FindRecordings",
                                "GetRecordingSearchResults", "EndSearch", "FindEvents",
                                "GetEventSearchResults", "GetRecordingSummary",
                                "GetRecordingInformation", "GetMediaAttributes"}};
static const Feature REPLAY = {
    "replay",
    NULL,
    NULL,
    SERVICE_REPLAY,
    {"GetServiceCapabilities", "GetReplayUri", "SetReplayConfiguration", "GetReplayConfiguration"}};
static const Feature ACCESS_CONTROL = {"access control",
                                       NULL,
                                       NULL,
                                       SERVICE_ACCESS_CONTROL,
                                       {"GetServiceCapabilities", "GetAccessPointInfoList",
                                        "GetAccessPointInfo", "GetAreaInfoList", "GetAreaInfo",
                                        "GetAccessPointState"}};
static const Feature DOOR_CONTROL = {"door control",
                                     NULL,
                                     NULL,
                                     SERVICE_DOOR_CONTROL,
                                     {"GetServiceCapabilities", "GetDoorInfoList", "GetDoorInfo",
                                      "GetDoorState", "AccessDoor", "LockDoor", "UnlockDoor"}};
static const Feature ACCESS_RULES = {"access rules",
                                     NULL,
                                     NULL,
                                     SERVICE_ACCESS_RULES,
                                     {"GetServiceCapabilities", "GetAccessProfiles",
                                      "GetAccessProfileList", "GetAccessProfileInfo",
                                      "GetAccessProfileInfoList", "CreateAccessProfile",
                                      "ModifyAccessProfile", "DeleteAccessProfile"}};
static const Feature CREDENTIAL = {
    "credential",
    NULL,
    NULL,
    SERVICE_CREDENTIAL,
    {"GetServiceCapabilities", "GetCredentials", "GetCredentialList", "GetCredentialInfo",
     "GetCredentialInfoList", "CreateCredential", "ModifyCredential", "DeleteCredential",
     "GetCredentialState", "EnableCredential", "DisableCredential", "GetSupportedFormatTypes"}};
static const Feature SCHEDULE = {"schedule",
                                 NULL,
                                 NULL,
                                 SERVICE_SCHEDULE,
                                 {"GetServiceCapabilities", "GetSchedules", "GetScheduleList",
                                  "GetScheduleInfo", "GetScheduleInfoList", "CreateSchedule",
                                  "ModifySchedule", "DeleteSchedule"}};

/* Each profile's scope word and the features whose absence fails its support check (the
 * checks that end "certification will be failed"); a feature it only notes when present is
 * left out. */
typedef struct {
    /* Used in the messages, and by unknown() to recognise a claim that gives the letter instead of
       the scope word. The two differ only for Profile S. */
    const char *letter;
    const char *scope; /* onvif://www.onvif.org/Profile/SCOPE */
    /* Pointers, so that profiles share one definition of a feature: a change to DISCOVERY reaches
       each profile that lists it. The order here is the order in the refusal, and the first NULL
       ends the list; Profile S fills 12 of the 16 slots. */
    const Feature *needs[16];
} Profile;

/* A claim is looked up here by its scope word, and a profile takes effect by its row alone.
   unknown() repeats the accepted scope words in its last message, so a new row needs a change
   there too. */
static const Profile profiles[] = {
    {"S",
     "Streaming",
     {&CAPABILITIES, &DISCOVERY, &NETWORK, &SYSTEM, &USER_HANDLING, &EVENTS, &USERNAME_TOKEN,
      &MEDIA_PROFILES, &MEDIA_STREAMING, &VIDEO_SOURCES, &VIDEO_ENCODERS, &METADATA}},
    {"G",
     "G",
     {&GET_SERVICES, &DISCOVERY, &NETWORK, &SYSTEM, &USER_HANDLING, &PULL_POINT_EVENTS, &DIGEST,
      &SEARCH, &REPLAY, &RECORDING}},
    {"C",
     "C",
     {&GET_SERVICES, &DISCOVERY, &NETWORK, &SYSTEM, &USER_HANDLING, &PULL_POINT_EVENTS, &DIGEST,
      &ACCESS_CONTROL, &DOOR_CONTROL}},
    {"A",
     "A",
     {&GET_SERVICES, &DIGEST, &ACCESS_RULES, &CREDENTIAL, &SCHEDULE, &DISCOVERY, &NETWORK, &SYSTEM,
      &USER_HANDLING, &PULL_POINT_EVENTS}},
    {"T",
     "T",
     {&DIGEST, &DISCOVERY, &GET_SERVICES, &NETWORK, &SYSTEM, &USER_HANDLING, &PULL_POINT_EVENTS,
      &MEDIA2, &IMAGING, &DEVICEIO}},
    {"M", "M", {&GET_SERVICES, &DIGEST, &SYSTEM_M, &MEDIA2_M, &ANALYTICS}},
    {"D",
     "D",
     {&DIGEST, &DISCOVERY, &NETWORK, &SYSTEM, &USER_HANDLING, &PULL_POINT_EVENTS, &ACCESS_CONTROL,
      &DOOR_CONTROL}},
};

/* What @feature lacks on this device, appended to @out ("; " between features); nothing
 * when it has it all. */
static void lacking(const Facts *f, const Feature *feature, GString *out)
{
    /* Gathered apart from @out, because the feature's name and the parentheses are written only
       once it is known that something is missing. */
    GString *missing = g_string_new(NULL);
    OnvifService table;
    if (feature->shown && !feature->shown(f))
        g_string_append(missing, feature->not_shown);
    /* Without a table there is nothing to look up and table stays unset, so the service is named
       in place of its operations, as in "event handling (no event service)". */
    if (!service_table(feature->service, &table)) {
        g_string_append_printf(missing, "%sno %s service", missing->len ? ", " : "",
                               service_names[feature->service]);
    } else {
        /* Puts the word "unserved" once before the first missing operation. With discovery off and
           SetScopes and AddScopes unserved, the text becomes "WS-Discovery off: [discovery]
           Enabled is false, unserved SetScopes AddScopes". */
        gboolean first = TRUE;
        for (size_t i = 0; i < G_N_ELEMENTS(feature->operations) && feature->operations[i]; i++) {
            if (onvifd_operation_served(table, feature->operations[i]))
                continue;
            g_string_append_printf(missing, "%s%s",
                                   first ? (missing->len ? ", unserved " : "unserved ") : " ",
                                   feature->operations[i]);
            first = FALSE;
        }
    }
    /* @out already holds text when an earlier feature of the same profile lacked something, and
       only then is "; " put in front. */
    if (missing->len)
        g_string_append_printf(out, "%s%s (%s)", out->len ? "; " : "", feature->name, missing->str);
    g_string_free(missing, TRUE);
}

/* Matches the scope word exactly, case included, since it is a part of the scope: "streaming" and
   "S" both give NULL and are left for unknown() to explain. */
static const Profile *profile_named(const char *name)
{
    for (size_t i = 0; i < G_N_ELEMENTS(profiles); i++) {
        if (strcmp(name, profiles[i].scope) == 0)
            return &profiles[i];
    }
    return NULL;
}

/* Words the refusal of a name that profile_named() did not find, and makes sense only after that.
   A near miss gets the right spelling: "s" matches the letter of Profile S, so the message says to
   give it as Streaming. Anything else gets the list of known scopes. The string is new and passes
   to the caller. */
static char *unknown(const char *name)
{
    for (size_t i = 0; i < G_N_ELEMENTS(profiles); i++) {
        if (g_ascii_strcasecmp(name, profiles[i].scope) == 0 ||
            g_ascii_strcasecmp(name, profiles[i].letter) == 0)
            return g_strdup_printf("profile %s: Profile %s's scope is "
                                   "onvif://www.onvif.org/Profile/%s; give it as %s",
                                   name, profiles[i].letter, profiles[i].scope, profiles[i].scope);
    }
    return g_strdup_printf("profile %s: no ONVIF profile whose support check this daemon knows "
                           "has that scope (Streaming for Profile S, G, C, A, T, M, D)",
                           name);
}

/* Takes the claims in their configured order and stops at the first that fails, but lists all that
   this one lacks. The caller owns the returned string and releases it with g_free(). */
char *onvifd_profiles_check(Onvifd *d)
{
    /* With nothing claimed there is nothing to hold against the device, so no soap context is
       made. */
    if (!d->profiles || !d->profiles[0])
        return NULL;
    /* The capabilities as a request would get them, on a context of their own. */
    struct soap *soap = soap_new();
    /* Has to come before the next line: the capability functions are given only the context, and
       the daemon is attached to it here. */
    soap->user = d;
    /* Built once and shared by all the claims, since neither the configuration nor the
       capabilities depend on the profile being checked. */
    const Facts facts = {d, onvifd_device_capabilities(soap), onvifd_media_capabilities(soap)};
    char *problem = NULL;
    for (char **p = d->profiles; *p && !problem; p++) {
        const Profile *profile = profile_named(*p);
        if (!profile) {
            problem = unknown(*p);
            /* Leaves the loop, not the function, so that the soap context is still released below. */
            break;
        }
        /* One text for the whole profile: lacking() adds to it feature by feature, and an empty
           text at the end means that the claim holds. */
        GString *missing = g_string_new(NULL);
        for (size_t i = 0; i < G_N_ELEMENTS(profile->needs) && profile->needs[i]; i++)
            lacking(&facts, profile->needs[i], missing);
        if (missing->len)
            problem = g_strdup_printf("profile %s: the device would fail Profile %s's support "
                                      "check, which needs %s",
                                      *p, profile->letter, missing->str);
        g_string_free(missing, TRUE);
    }
    /* gSOAP's order of release: the managed objects, then the other data held by the context, then
       the context itself. facts must not be read from here on; problem is allocated by GLib and
       outlives it. */
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return problem;
}
