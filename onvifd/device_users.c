/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The device service's user operations and security capabilities, over the users file. */
#include <string.h>

#include "onvifd.h"

/* Whether this daemon has users at all: without a users file it serves this machine only,
 * checks no credentials and has nowhere to keep a user. */
static gboolean with_users(struct soap *soap)
{
    return onvifd_of(soap)->users_file != NULL;
}

/* What the device service's capabilities say of authentication and users. */
void onvifd_security_capabilities(struct soap *soap, struct tds__SecurityCapabilities *c)
{
    /* Read once, so that the flags and the limits below describe the same answer. */
    const gboolean users = with_users(soap);
    c->UsernameToken = onvifd_boolean(soap, users);
    c->HttpDigest = onvifd_boolean(soap, users);
    c->DefaultAccessPolicy = onvifd_boolean(soap, users);
    c->MaxUsers = onvifd_int(soap, users ? ONVIF_USERS_MAX : 0);
    /* Without users the hashing algorithms and the length limits are not filled in, and the
       maximum above is 0. */
    if (users) {
        c->HashingAlgorithms = soap_strdup(soap, "MD5 SHA-256");
        c->MaxUserNameLength = onvifd_int(soap, ONVIF_USERNAME_MAX);
        c->MaxPasswordLength = onvifd_int(soap, ONVIF_PASSWORD_MAX);
    }
}

/* Makes the with_users test available outside this file, so that callers decide by the same
   condition that the operations below check first. */
gboolean onvifd_user_configuration(struct soap *soap)
{
    return with_users(soap);
}

/* The fault of a refused change: ONVIF's codes for each of the store's refusals. Texts
 * are fixed: a store's message may name a user, and nothing here may quote a password.
 * @fixed_user is the reason given when no Administrator would be left. */
static int users_fault(struct soap *soap, const GError *error, const char *fixed_user)
{
    /* Handled before the table because its reason depends on the operation: creating, changing and
       deleting users each pass their own text. */
    if (error && error->domain == ONVIF_USERS_ERROR &&
        error->code == ONVIF_USERS_ERROR_LAST_ADMINISTRATOR)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:FixedUser", fixed_user);
    /* One row per refusal of the store. The receiver flag picks whose fault it is: too many users
       is a limit of the device, so it gives a receiver fault, while the other rows blame the
       request. A NULL subsubcode means there is no finer code. A store code without a row ends in
       the general fault after the loop. */
    static const struct {
        OnvifUsersError code;
        gboolean receiver;
        const char *subcode, *subsubcode, *reason;
    } faults[] = {
        {ONVIF_USERS_ERROR_USERNAME_CLASH, FALSE, "ter:OperationProhibited", "ter:UsernameClash",
         "the username already exists"},
        {ONVIF_USERS_ERROR_USERNAME_MISSING, FALSE, "ter:InvalidArgVal", "ter:UsernameMissing",
         "the username is not recognized"},
        {ONVIF_USERS_ERROR_USERNAME_TOO_LONG, FALSE, "ter:OperationProhibited",
         "ter:UsernameTooLong", "the username is too long"},
        {ONVIF_USERS_ERROR_USERNAME_TOO_SHORT, FALSE, "ter:OperationProhibited",
         "ter:UsernameTooShort", "the username is too short"},
        {ONVIF_USERS_ERROR_PASSWORD_TOO_LONG, FALSE, "ter:OperationProhibited",
         "ter:PasswordTooLong", "the password is too long"},
        {ONVIF_USERS_ERROR_PASSWORD, FALSE, "ter:OperationProhibited", "ter:Password",
         "the password is too weak"},
        {ONVIF_USERS_ERROR_PASSWORD_TOO_WEAK, FALSE, "ter:OperationProhibited",
         "ter:PasswordTooWeak", "the password is too weak"},
        {ONVIF_USERS_ERROR_TOO_MANY_USERS, TRUE, "ter:Action", "ter:TooManyUsers",
         "the maximum number of users is reached"},
        {ONVIF_USERS_ERROR_ANONYMOUS_NOT_ALLOWED, FALSE, "ter:OperationProhibited",
         "ter:AnonymousNotAllowed", "the user level Anonymous is not allowed"},
        {ONVIF_USERS_ERROR_INVALID_TEXT, FALSE, "ter:InvalidArgVal", NULL,
         "a username or password is not UTF-8 text without control characters"},
    };
    /* The domain is checked as well as the code, since GError codes are only unique within their
       domain: a file error with the same number must not be reported as, say, a username clash. */
    for (size_t i = 0; error && error->domain == ONVIF_USERS_ERROR && i < G_N_ELEMENTS(faults);
         i++) {
        if ((gint)faults[i].code == error->code)
            return faults[i].receiver
                       ? onvifd_receiver_fault(soap, faults[i].subcode, faults[i].subsubcode,
                                               faults[i].reason)
                       : onvifd_sender_fault(soap, faults[i].subcode, faults[i].subsubcode,
                                             faults[i].reason);
    }
    /* Reached for errors of another domain, for store codes without a row and when no error was
       set. The client learns only that storing failed. */
    return onvifd_receiver_fault(soap, "ter:Action", NULL, "the users could not be stored");
}

/* Returns FALSE for a value outside the four levels and leaves *level untouched. Anonymous is
   translated like the others; the store has its own refusal for it, which users_fault reports. */
static gboolean level_of(enum tt__UserLevel onvif, OnvifUserLevel *level)
{
    switch (onvif) {
    case tt__UserLevel__Administrator:
        *level = ONVIF_LEVEL_ADMINISTRATOR;
        return TRUE;
    case tt__UserLevel__Operator:
        *level = ONVIF_LEVEL_OPERATOR;
        return TRUE;
    case tt__UserLevel__User:
        *level = ONVIF_LEVEL_USER;
        return TRUE;
    case tt__UserLevel__Anonymous:
        *level = ONVIF_LEVEL_ANONYMOUS;
        return TRUE;
    default:
        return FALSE;
    }
}

/* The reverse of level_of. A value other than the three named levels is reported as Anonymous, so
   an unexpected one never shows up as a higher level. */
static enum tt__UserLevel onvif_level(OnvifUserLevel level)
{
    switch (level) {
    case ONVIF_LEVEL_ADMINISTRATOR:
        return tt__UserLevel__Administrator;
    case ONVIF_LEVEL_OPERATOR:
        return tt__UserLevel__Operator;
    case ONVIF_LEVEL_USER:
        return tt__UserLevel__User;
    default:
        return tt__UserLevel__Anonymous;
    }
}

/* The changes that @n users of a request name, on the context; NULL with the fault raised. */
static OnvifUserChange *changes_of(struct soap *soap, const struct tt__User *users, int n)
{
    /* Also stops a negative count here, before it is used as an allocation size or cast to the
       unsigned gsize that the store takes. */
    if (n < 1 || !users) {
        onvifd_sender_fault(soap, "ter:InvalidArgs", NULL, "at least one User is required");
        return NULL;
    }
    OnvifUserChange *changes = ONVIFD_NEW_N(soap, OnvifUserChange, n);
    if (!changes) {
        /* Callers return soap->error when they get NULL, so it has to be set on this path too. */
        soap->error = SOAP_EOM;
        return NULL;
    }
    for (int i = 0; i < n; i++) {
        /* Name and password are borrowed from the request, not copied, so the changes are valid
           only as long as the request is. */
        changes[i].name = users[i].Username;
        changes[i].password = users[i].Password;
        /* One unsupported level refuses the whole request before the store is called: with three
           users and a bad level on the second, none is changed. */
        if (!level_of(users[i].UserLevel, &changes[i].level)) {
            onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL, "the user level is not supported");
            return NULL;
        }
    }
    return changes;
}

int __tds__GetUsers(struct soap *soap, struct _tds__GetUsers *request,
                    struct _tds__GetUsersResponse *response)
{
    /* Comes before any use of the store, as in the other user operations: without a users file
       there is none to ask. */
    if (!with_users(soap))
        return onvifd_not_implemented(soap, "tds:GetUsers");
    (void)request;
    char **names = NULL;
    OnvifUserLevel *levels = NULL;
    /* Fills two parallel arrays: levels[i] belongs to names[i]. The names end with NULL, which
       gives the count, and both arrays are this function's to free. */
    onvif_users_list(onvifd_auth_users(onvifd_of(soap)->auth), &names, &levels);
    const int n = (int)g_strv_length(names);
    response->__sizeUser = n;
    /* User is NULL both when there are no users and when the allocation fails; the return below
       tells the two apart by n. */
    response->User = n ? ONVIFD_NEW_N(soap, struct tt__User, n) : NULL;
    for (int i = 0; i < n && response->User; i++) {
        /* Only the name and the level are copied into the answer; no password is read from the
           store. */
        response->User[i].Username = soap_strdup(soap, names[i]);
        response->User[i].UserLevel = onvif_level(levels[i]);
    }
    /* A failed allocation skips the loop instead of returning early, so both arrays are freed on
       that path too. */
    g_strfreev(names);
    g_free(levels);
    /* With n at 3 and no array this is out of memory; with n at 0 the missing array is the correct
       empty answer. */
    return n && !response->User ? (soap->error = SOAP_EOM) : SOAP_OK;
}

/* Runs one change of the store and turns its refusal into the fault. The store checks
 * that an Administrator is left in the same step as it writes the file: two concurrent
 * changes can never each see the other's Administrator and both go ahead. */
static int change(struct soap *soap,
                  gboolean (*run)(OnvifUsers *, const OnvifUserChange *, gsize, GError **),
                  const OnvifUserChange *changes, int n, const char *fixed_user)
{
    g_autoptr(GError) error = NULL;
    if (run(onvifd_auth_users(onvifd_of(soap)->auth), changes, (gsize)n, &error))
        return SOAP_OK;
    /* The error is freed on return, which is fine because the fault uses fixed texts and nothing
       of the error's message. */
    return users_fault(soap, error, fixed_user);
}

int __tds__CreateUsers(struct soap *soap, struct _tds__CreateUsers *request,
                       struct _tds__CreateUsersResponse *response)
{
    if (!with_users(soap))
        return onvifd_not_implemented(soap, "tds:CreateUsers");
    (void)response;
    OnvifUserChange *changes = changes_of(soap, request->User, request->__sizeUser);
    /* The count passed on is the one that changes_of has checked to be at least 1 and used to size
       the array. */
    return changes ? change(soap, onvif_users_create, changes, request->__sizeUser,
                            "the users would have no Administrator")
                   : soap->error;
}

int __tds__SetUser(struct soap *soap, struct _tds__SetUser *request,
                   struct _tds__SetUserResponse *response)
{
    if (!with_users(soap))
        return onvifd_not_implemented(soap, "tds:SetUser");
    (void)response;
    OnvifUserChange *changes = changes_of(soap, request->User, request->__sizeUser);
    if (!changes)
        return soap->error;
    /* Takes the same path as CreateUsers; only the store function and the text for the last
       Administrator differ. */
    return change(soap, onvif_users_set, changes, request->__sizeUser,
                  "the last Administrator's level may not be changed");
}

int __tds__DeleteUsers(struct soap *soap, struct _tds__DeleteUsers *request,
                       struct _tds__DeleteUsersResponse *response)
{
    if (!with_users(soap))
        return onvifd_not_implemented(soap, "tds:DeleteUsers");
    (void)response;
    /* Deletion needs names only, so it builds no changes and makes this check itself, with the
       same fault that changes_of raises for an empty list. */
    if (request->__sizeUsername < 1 || !request->Username)
        return onvifd_sender_fault(soap, "ter:InvalidArgs", NULL,
                                   "at least one Username is required");
    g_autoptr(GError) error = NULL;
    /* The store's delete takes plain names and so does not fit the function type that change()
       runs; the call and the handling of its refusal are written out here. The whole list goes
       over in one call. */
    if (onvif_users_delete(onvifd_auth_users(onvifd_of(soap)->auth),
                           (const char *const *)request->Username, (gsize)request->__sizeUsername,
                           &error))
        return SOAP_OK;
    return users_fault(soap, error, "the last Administrator may not be deleted");
}
