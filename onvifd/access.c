/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Access classes of ONVIF operations and the Core's default access policy. */
#include "access.h"

#include <stdlib.h>
#include <string.h>

typedef struct {
    /* Search key, compared byte for byte with the caller's string, so a name carrying a namespace
       prefix such as "tds:GetUsers" would not match "GetUsers". */
    const char *operation;
    /* Selects the row of the policy matrix, so changing it changes which user levels may call the
       operation. */
    OnvifAccessClass access;
} OperationClass;

/* The access class of every operation of the four services, as ONVIF's Core, Media and
 * Imaging service specifications give it (the ver20 media service's as the ver10 one's):
 * the access column of each service's operation table, whose rows are sorted by name for
 * the binary search. */
#define SERVED(op, access, bus) {#op, ONVIF_ACCESS_##access},
#define UNSERVED(op, access) {#op, ONVIF_ACCESS_##access},
static const OperationClass device_operations[] = {
#include "device_operations.def"
};
static const OperationClass media_operations[] = {
#include "media_operations.def"
};
static const OperationClass imaging_operations[] = {
#include "imaging_operations.def"
};
static const OperationClass media2_operations[] = {
#include "media2_operations.def"
};
static const OperationClass events_operations[] = {
#include "events_operations.def"
};
#undef SERVED
#undef UNSERVED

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

gboolean onvif_access_class_of(OnvifService service, const char *operation,
                               OnvifAccessClass *access)
{
    const OperationClass *table = NULL;
    size_t n = 0;
    OnvifAccessClass strictest = ONVIF_ACCESS_ACTUATE;
    switch (service) {
    case ONVIF_SERVICE_DEVICE:
        table = device_operations;
        n = G_N_ELEMENTS(device_operations);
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
    case ONVIF_SERVICE_MEDIA2:
        table = media2_operations;
        n = G_N_ELEMENTS(media2_operations);
        break;
    case ONVIF_SERVICE_EVENTS:
        table = events_operations;
        n = G_N_ELEMENTS(events_operations);
        strictest = ONVIF_ACCESS_READ_MEDIA;
        break;
    }
    const OperationClass *row =
        operation && table ? bsearch(operation, table, n, sizeof *table, compare_operation) : NULL;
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

const char *onvif_access_class_name(OnvifAccessClass access)
{
    static const char *const names[] = {
        "PRE_AUTH",           "READ_SYSTEM",  "READ_SYSTEM_SENSITIVE",
        "READ_SYSTEM_SECRET", "WRITE_SYSTEM", "UNRECOVERABLE",
        "READ_MEDIA",         "ACTUATE",
    };
    return (unsigned)access < G_N_ELEMENTS(names) ? names[access] : "?";
}
