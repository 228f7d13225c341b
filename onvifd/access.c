/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Access classes of ONVIF operations and the Core's default access policy. */
#include "access.h"

#include <stdlib.h>
#include <string.h>

/* Maps an ONVIF operation to an access class, and a class plus a user level to an allow or deny
   answer. Each service has its own constant table, which onvif_access_class_of searches by name;
   the class it yields is the row index that onvif_access_allowed uses in the policy matrix, with
   the user level as the column. The remaining functions turn levels and classes into text, and
   level names back into levels. The data is all constant, so calls share no mutable state and may
   come in any order, though a permission check naturally classifies first and then tests the
   level. */
typedef struct {
    /* Search key, compared byte for byte with the caller's string, so a name carrying a namespace
       prefix such as "tds:GetUsers" would not match "GetUsers". */
    const char *operation;
    /* Selects the row of the policy matrix, so changing it changes which user levels may call the
       operation. */
    OnvifAccessClass access;
} OperationClass;

/* The access class of every operation of the three services, as ONVIF's Core, Media and
 * Imaging service specifications give it, sorted by name for the binary search. */
static const OperationClass device_operations[] = {
    {"AddEventBroker", ONVIF_ACCESS_WRITE_SYSTEM},
    {"AddIPAddressFilter", ONVIF_ACCESS_WRITE_SYSTEM},
    {"AddScopes", ONVIF_ACCESS_WRITE_SYSTEM},
    {"Capabilities", ONVIF_ACCESS_PRE_AUTH},
    {"CreatePullPointSubscription", ONVIF_ACCESS_READ_MEDIA},
    {"CreateStorageConfiguration", ONVIF_ACCESS_ACTUATE},
    {"CreateUsers", ONVIF_ACCESS_WRITE_SYSTEM},
    {"DeleteEventBroker", ONVIF_ACCESS_WRITE_SYSTEM},
    {"DeleteGeoLocation", ONVIF_ACCESS_WRITE_SYSTEM},
    {"DeleteStorageConfiguration", ONVIF_ACCESS_ACTUATE},
    {"DeleteUserRole", ONVIF_ACCESS_WRITE_SYSTEM},
    {"DeleteUsers", ONVIF_ACCESS_WRITE_SYSTEM},
    {"GetAccessPolicy", ONVIF_ACCESS_READ_SYSTEM_SECRET},
    {"GetAuthFailureWarningConfiguration", ONVIF_ACCESS_READ_SYSTEM},
    {"GetAuthFailureWarningOptions", ONVIF_ACCESS_READ_SYSTEM},
    {"GetCapabilities", ONVIF_ACCESS_PRE_AUTH},
    {"GetDNS", ONVIF_ACCESS_READ_SYSTEM},
    {"GetDeviceInformation", ONVIF_ACCESS_READ_SYSTEM},
    {"GetDiscoveryMode", ONVIF_ACCESS_READ_SYSTEM},
    {"GetDot11Capabilities", ONVIF_ACCESS_READ_SYSTEM},
    {"GetDot11Status", ONVIF_ACCESS_READ_SYSTEM},
    {"GetDynamicDNS", ONVIF_ACCESS_READ_SYSTEM},
    {"GetEndpointReference", ONVIF_ACCESS_PRE_AUTH},
    {"GetEventBrokers", ONVIF_ACCESS_READ_MEDIA},
    {"GetEventProperties", ONVIF_ACCESS_READ_MEDIA},
    {"GetGeoLocation", ONVIF_ACCESS_READ_SYSTEM},
    {"GetHostname", ONVIF_ACCESS_PRE_AUTH},
    {"GetIPAddressFilter", ONVIF_ACCESS_READ_SYSTEM},
    {"GetNTP", ONVIF_ACCESS_READ_SYSTEM},
    {"GetNetworkDefaultGateway", ONVIF_ACCESS_READ_SYSTEM},
    {"GetNetworkInterfaces", ONVIF_ACCESS_READ_SYSTEM},
    {"GetNetworkProtocols", ONVIF_ACCESS_READ_SYSTEM},
    {"GetPasswordComplexityConfiguration", ONVIF_ACCESS_READ_SYSTEM},
    {"GetPasswordComplexityOptions", ONVIF_ACCESS_READ_SYSTEM},
    {"GetPasswordHistoryConfiguration", ONVIF_ACCESS_READ_SYSTEM},
    {"GetRelayOutputs", ONVIF_ACCESS_READ_MEDIA},
    {"GetRemoteUser", ONVIF_ACCESS_READ_SYSTEM},
    {"GetScopes", ONVIF_ACCESS_READ_SYSTEM},
    {"GetServiceCapabilities", ONVIF_ACCESS_PRE_AUTH},
    {"GetServices", ONVIF_ACCESS_PRE_AUTH},
    {"GetStorageConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetStorageConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetSystemBackup", ONVIF_ACCESS_READ_SYSTEM_SECRET},
    {"GetSystemDateAndTime", ONVIF_ACCESS_PRE_AUTH},
    {"GetSystemLog", ONVIF_ACCESS_READ_SYSTEM_SECRET},
    {"GetSystemSupportInformation", ONVIF_ACCESS_READ_SYSTEM_SECRET},
    {"GetSystemUris", ONVIF_ACCESS_READ_SYSTEM},
    {"GetUserRoles", ONVIF_ACCESS_READ_SYSTEM},
    {"GetUsers", ONVIF_ACCESS_READ_SYSTEM_SECRET},
    {"GetWsdlUrl", ONVIF_ACCESS_PRE_AUTH},
    {"GetZeroConfiguration", ONVIF_ACCESS_READ_SYSTEM},
    {"PullMessages", ONVIF_ACCESS_READ_MEDIA},
    {"RemoveIPAddressFilter", ONVIF_ACCESS_WRITE_SYSTEM},
    {"RemoveScopes", ONVIF_ACCESS_WRITE_SYSTEM},
    {"Renew", ONVIF_ACCESS_READ_MEDIA},
    {"RestoreSystem", ONVIF_ACCESS_UNRECOVERABLE},
    {"ScanAvailableDot11Networks", ONVIF_ACCESS_READ_SYSTEM},
    {"Seek", ONVIF_ACCESS_READ_MEDIA},
    {"SendAuxiliaryCommand", ONVIF_ACCESS_ACTUATE},
    {"SetAccessPolicy", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetAuthFailureWarningConfiguration", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetDNS", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetDiscoveryMode", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetDynamicDNS", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetGeoLocation", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetHashingAlgorithm", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetHostname", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetHostnameFromDHCP", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetIPAddressFilter", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetNTP", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetNetworkDefaultGateway", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetNetworkInterfaces", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetNetworkProtocols", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetPasswordComplexityConfiguration", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetPasswordHistoryConfiguration", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetRelayOutputSettings", ONVIF_ACCESS_ACTUATE},
    {"SetRelayOutputState", ONVIF_ACCESS_ACTUATE},
    {"SetRemoteUser", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetScopes", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetStorageConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetSynchronizationPoint", ONVIF_ACCESS_READ_MEDIA},
    {"SetSystemDateAndTime", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetSystemFactoryDefault", ONVIF_ACCESS_UNRECOVERABLE},
    {"SetUser", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetUserRole", ONVIF_ACCESS_WRITE_SYSTEM},
    {"SetZeroConfiguration", ONVIF_ACCESS_WRITE_SYSTEM},
    {"StartFirmwareUpgrade", ONVIF_ACCESS_UNRECOVERABLE},
    {"StartSystemRestore", ONVIF_ACCESS_UNRECOVERABLE},
    {"SystemReboot", ONVIF_ACCESS_UNRECOVERABLE},
    {"Unsubscribe", ONVIF_ACCESS_READ_MEDIA},
    {"UpgradeFirmware", ONVIF_ACCESS_UNRECOVERABLE},
};
/* Kept apart from the device table because a class belongs to a service and name pair, not to the
   name alone: SetSynchronizationPoint is ACTUATE here but READ_MEDIA among the device operations,
   so a User may call the latter and not the former. */
static const OperationClass media_operations[] = {
    {"AddAudioDecoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddAudioEncoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddAudioOutputConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddAudioSourceConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddMetadataConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddPTZConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddVideoAnalyticsConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddVideoEncoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"AddVideoSourceConfiguration", ONVIF_ACCESS_ACTUATE},
    {"CreateOSD", ONVIF_ACCESS_ACTUATE},
    {"CreateProfile", ONVIF_ACCESS_ACTUATE},
    {"DeleteOSD", ONVIF_ACCESS_ACTUATE},
    {"DeleteProfile", ONVIF_ACCESS_ACTUATE},
    {"GetAudioDecoderConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioDecoderConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioDecoderConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioEncoderConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioEncoderConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioEncoderConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioOutputConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioOutputConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioOutputConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioOutputs", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioSourceConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioSourceConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioSourceConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetAudioSources", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleAudioDecoderConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleAudioEncoderConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleAudioOutputConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleAudioSourceConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleMetadataConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleVideoAnalyticsConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleVideoEncoderConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetCompatibleVideoSourceConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetGuaranteedNumberOfVideoEncoderInstances", ONVIF_ACCESS_READ_MEDIA},
    {"GetMetadataConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetMetadataConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetMetadataConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetOSD", ONVIF_ACCESS_READ_MEDIA},
    {"GetOSDOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetOSDs", ONVIF_ACCESS_READ_MEDIA},
    {"GetProfile", ONVIF_ACCESS_READ_MEDIA},
    {"GetProfiles", ONVIF_ACCESS_READ_MEDIA},
    {"GetServiceCapabilities", ONVIF_ACCESS_PRE_AUTH},
    {"GetSnapshotUri", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoAnalyticsConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoAnalyticsConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoEncoderConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoEncoderConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoEncoderConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoSourceConfiguration", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoSourceConfigurationOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoSourceConfigurations", ONVIF_ACCESS_READ_MEDIA},
    {"GetVideoSourceModes", ONVIF_ACCESS_READ_SYSTEM},
    {"GetVideoSources", ONVIF_ACCESS_READ_MEDIA},
    {"RemoveAudioDecoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveAudioEncoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveAudioOutputConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveAudioSourceConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveMetadataConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemovePTZConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveVideoAnalyticsConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveVideoEncoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"RemoveVideoSourceConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetAudioDecoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetAudioEncoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetAudioOutputConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetAudioSourceConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetMetadataConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetOSD", ONVIF_ACCESS_ACTUATE},
    {"SetSynchronizationPoint", ONVIF_ACCESS_ACTUATE},
    {"SetVideoAnalyticsConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetVideoEncoderConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetVideoSourceConfiguration", ONVIF_ACCESS_ACTUATE},
    {"SetVideoSourceMode", ONVIF_ACCESS_WRITE_SYSTEM},
    {"StartMulticastStreaming", ONVIF_ACCESS_ACTUATE},
    {"StopMulticastStreaming", ONVIF_ACCESS_ACTUATE},
};
/* New rows must go in at their strcmp position, here as in the other tables; a row out of order
   can make the binary search miss it or its neighbours, which then get the fallback class instead
   of their own. */
static const OperationClass imaging_operations[] = {
    {"GetCurrentPreset", ONVIF_ACCESS_READ_MEDIA},
    {"GetImagingSettings", ONVIF_ACCESS_READ_MEDIA},
    {"GetMoveOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetOptions", ONVIF_ACCESS_READ_MEDIA},
    {"GetPresets", ONVIF_ACCESS_READ_MEDIA},
    {"GetServiceCapabilities", ONVIF_ACCESS_PRE_AUTH},
    {"GetStatus", ONVIF_ACCESS_READ_MEDIA},
    {"Move", ONVIF_ACCESS_ACTUATE},
    {"SetCurrentPreset", ONVIF_ACCESS_ACTUATE},
    {"SetImagingSettings", ONVIF_ACCESS_ACTUATE},
    {"Stop", ONVIF_ACCESS_ACTUATE},
};

/* The default access policy: which levels may call each class (Core, "Default Access
 * Policy Definition"), rows in OnvifAccessClass order, columns in OnvifUserLevel order. */
static const gboolean policy[][4] = {
    /*                         Admin  Operator User   Anonymous */
    [ONVIF_ACCESS_PRE_AUTH] = {TRUE, TRUE, TRUE, TRUE},
    [ONVIF_ACCESS_READ_SYSTEM] = {TRUE, TRUE, TRUE, FALSE},
    [ONVIF_ACCESS_READ_SYSTEM_SENSITIVE] = {TRUE, TRUE, FALSE, FALSE},
    [ONVIF_ACCESS_READ_SYSTEM_SECRET] = {TRUE, FALSE, FALSE, FALSE},
    [ONVIF_ACCESS_WRITE_SYSTEM] = {TRUE, FALSE, FALSE, FALSE},
    [ONVIF_ACCESS_UNRECOVERABLE] = {TRUE, FALSE, FALSE, FALSE},
    [ONVIF_ACCESS_READ_MEDIA] = {TRUE, TRUE, TRUE, FALSE},
    [ONVIF_ACCESS_ACTUATE] = {TRUE, TRUE, FALSE, FALSE},
};

/* Answers by a single matrix lookup and denies whatever falls outside the matrix. Levels are not
   compared by rank; each cell is spelled out, so a class can be opened to one level without
   affecting the others. */
gboolean onvif_access_allowed(OnvifUserLevel level, OnvifAccessClass access)
{
    /* The casts let one upper bound test catch negative values too: -1 becomes the largest
       unsigned number and is refused. ONVIF_LEVEL_ANONYMOUS serves as the last valid column, so a
       level added after it would be denied everything until both this bound and the matrix width
       grow. */
    if ((unsigned)access >= G_N_ELEMENTS(policy) || (unsigned)level > ONVIF_LEVEL_ANONYMOUS)
        return FALSE;
    /* For example, READ_MEDIA with the User level reads the third cell of its row, TRUE, while
       ACTUATE with the same level reads FALSE. */
    return policy[access][level];
}

/* bsearch passes the key first and the table element second, so the two arguments have different
   types: a plain string and an OperationClass row. Swapping them would misread the string as a
   struct. */
static int compare_operation(const void *key, const void *row)
{
    return strcmp(key, ((const OperationClass *)row)->operation);
}

/* Looks the name up in the table of the given service. Returns TRUE only if the operation is
   listed, yet fills in the class either way, so a caller can still run a permission check on an
   unknown name. The access pointer may be NULL when only the existence of the operation matters. */
gboolean onvif_access_class_of(OnvifService service, const char *operation,
                               OnvifAccessClass *access)
{
    const OperationClass *table = NULL;
    size_t n = 0;
    /* Fallback class for a name that is not found. It stays in force for media, imaging and a
       service value that matches no case, and by the policy it admits Administrator and Operator
       only. */
    OnvifAccessClass strictest = ONVIF_ACCESS_ACTUATE;
    switch (service) {
    case ONVIF_SERVICE_DEVICE:
        table = device_operations;
        n = G_N_ELEMENTS(device_operations);
        /* The device service replaces the fallback with a class open to Administrator alone, so an
           unlisted device operation is refused to an Operator as well. */
        strictest = ONVIF_ACCESS_UNRECOVERABLE;
        break;
    case ONVIF_SERVICE_MEDIA:
        table = media_operations;
        n = G_N_ELEMENTS(media_operations);
        break;
    case ONVIF_SERVICE_IMAGING:
        table = imaging_operations;
        n = G_N_ELEMENTS(imaging_operations);
        break;
    }
    /* The guard keeps a NULL name away from strcmp and skips the search when no service matched.
       The search relies on strcmp order, where capitals sort before small letters: "GetDNS" comes
       before "GetDeviceInformation" because 'N' is less than 'e'. */
    const OperationClass *row =
        operation && table ? bsearch(operation, table, n, sizeof *table, compare_operation) : NULL;
    /* Written on failure too: an unlisted device name yields ONVIF_ACCESS_UNRECOVERABLE together
       with a FALSE return. */
    if (access)
        *access = row ? row->access : strictest;
    return row != NULL;
}

/* Indexed by OnvifUserLevel and read in both directions, so the order must match the enum and the
   columns of the policy matrix. */
static const char *const level_names[] = {"Administrator", "Operator", "User", "Anonymous"};

/* Returns a string constant that the caller must not free. A level out of range also reads
   "Anonymous", so the text does not prove that the level is valid; onvif_access_allowed refuses
   such a level even for PRE_AUTH. */
const char *onvif_level_name(OnvifUserLevel level)
{
    return (unsigned)level < G_N_ELEMENTS(level_names) ? level_names[level] : "Anonymous";
}

/* Inverse of onvif_level_name for the four listed names. The match is exact and case-sensitive:
   "Operator" gives index 1, "operator" fails. On failure *level is left untouched, so the caller
   must test the result before using it. */
gboolean onvif_level_from_name(const char *name, OnvifUserLevel *level)
{
    /* Testing name in the loop condition makes a NULL name fall straight through to FALSE without
       reaching strcmp. */
    for (unsigned i = 0; name && i < G_N_ELEMENTS(level_names); i++) {
        if (strcmp(name, level_names[i]) == 0) {
            /* A NULL level turns the call into a plain validity test of the name. */
            if (level)
                *level = (OnvifUserLevel)i;
            return TRUE;
        }
    }
    return FALSE;
}

/* Gives a constant label for a class, or "?" for a value outside the list, so the result is never
   NULL and can be printed directly. */
const char *onvif_access_class_name(OnvifAccessClass access)
{
    /* Matched to the enum by position alone, unlike the policy matrix with its designated rows; a
       class inserted in the middle of the enum would shift the labels after it unless its name is
       inserted at the same place. */
    static const char *const names[] = {
        "PRE_AUTH",      "READ_SYSTEM", "READ_SYSTEM_SENSITIVE", "READ_SYSTEM_SECRET",
        "WRITE_SYSTEM", "UNRECOVERABLE", "READ_MEDIA", "ACTUATE",
    };
    return (unsigned)access < G_N_ELEMENTS(names) ? names[access] : "?";
}
