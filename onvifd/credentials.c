/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Checking credentials: WS-Security UsernameToken PasswordDigest and HTTP Digest
 * (RFC 7616, qop=auth, MD5 and SHA-256), with their replay defences. */
#include "credentials.h"

#include <string.h>

/* onvif_credentials_check_token compares the Type attribute with this URI through strcmp, so it
   must match byte for byte, and a token with no Type is refused too. */
#define PASSWORD_DIGEST_TYPE                                                                  \
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"      \
    "#PasswordDigest"
/* Unlike the password type, the nonce's EncodingType may be absent. Only an encoding that is
   present and differs from this URI gets the token refused. */
#define BASE64_ENCODING                                                                       \
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"       \
    "#Base64Binary"

/* The cast comes before the multiplication so that it is done in 64 bits: 300 s becomes
   300,000,000 µs, and anything above 2147 s would no longer fit 32 bits. */
#define WINDOW_US ((gint64)ONVIF_CLOCK_WINDOW_S * G_USEC_PER_SEC)
#define LIFETIME_US ((gint64)ONVIF_DIGEST_NONCE_LIFETIME_S * G_USEC_PER_SEC)

/* Seen nonces, bounded. Each entry is keyed by its id and ordered by its time; when the
 * cache is full the oldest entry goes and its time becomes the floor: anything at or
 * before the floor is refused, so an evicted nonce can never be replayed. */
typedef struct {
    /* The sort key in by_time. It must not change while the entry is in the tree, or lookups and
       removals would take the wrong branch. */
    gint64 time_us;
    char *id;
} Seen;

/* Two indexes over the same Seen entries: the tree finds the oldest one to drop, the table tells
   whether an id is known. They must gain and lose entries together, since cache_make_room measures
   the table but evicts from the tree. */
typedef struct {
    GTree *by_time;   /* Seen * -> NULL */
    GHashTable *by_id;/* id -> Seen * (owned by by_time) */
    /* Starts at G_MININT64, so at first it excludes nothing. It rises only when an entry is
       evicted for lack of space; entries dropped for age leave it alone because the time checks of
       the callers already turn those away. */
    gint64 floor_us;
} ReplayCache;

/* The lock guards both caches and nonce_counts. The realm and key are written only when the object
   is made or freed, so nonces are made and verified without taking it. */
struct OnvifCredentials {
    GMutex lock;
    char *realm;
    guint8 key[32];
    ReplayCache tokens; /* UsernameToken: user + nonce, by Created */
    ReplayCache digests;/* HTTP Digest: server nonce -> last nc, by the nonce's time */
    /* Holds the same set of nonces as digests: a nonce enters both in
       onvif_credentials_check_digest and leaves both in cache_drop_oldest. Its keys are copies of
       its own. */
    GHashTable *nonce_counts; /* server nonce -> guint64 nc (boxed in a pointer-size slot) */
};

/* Orders by time and then by id. Without the second step, two different nonces made in the same
   microsecond would count as one tree key, and the second insert would replace the first. */
static gint compare_seen(gconstpointer a, gconstpointer b, gpointer unused)
{
    const Seen *x = a;
    const Seen *y = b;
    (void)unused;
    if (x->time_us != y->time_us)
        return x->time_us < y->time_us ? -1 : 1;
    return strcmp(x->id, y->id);
}

/* The tree's key destructor, so removing an entry from by_time frees it together with its id.
   Pointers borrowed from the entry, by_id's key among them, are dead afterwards. */
static void seen_free(gpointer p)
{
    Seen *seen = p;
    g_free(seen->id);
    g_free(seen);
}

/* Only the tree gets a destructor. by_id borrows both its key and its value from the Seen, and
   giving it one as well would free the entry twice. */
static void cache_init(ReplayCache *cache)
{
    cache->by_time = g_tree_new_full(compare_seen, NULL, seen_free, NULL);
    cache->by_id = g_hash_table_new(g_str_hash, g_str_equal);
    cache->floor_us = G_MININT64;
}

static void cache_clear(ReplayCache *cache)
{
    g_hash_table_unref(cache->by_id);
    g_tree_unref(cache->by_time);
}

/* The tree sorts by ascending time, so its first node is the oldest entry. The result is still
   owned by the tree and is valid until that entry is removed; NULL means the cache is empty. */
static Seen *cache_oldest(ReplayCache *cache)
{
    GTreeNode *node = g_tree_node_first(cache->by_time);
    return node ? g_tree_node_key(node) : NULL;
}

/* Drops the oldest entry; @on_drop sees its id first. */
static void cache_drop_oldest(ReplayCache *cache, GHashTable *also)
{
    Seen *oldest = cache_oldest(cache);
    if (!oldest)
        return;
    /* Both table removals need oldest->id, so they come before the tree removal, which frees the
       entry and its id. */
    g_hash_table_remove(cache->by_id, oldest->id);
    if (also)
        g_hash_table_remove(also, oldest->id);
    g_tree_remove(cache->by_time, oldest);
}

/* Forgets what can no longer be accepted anyway, then makes room for one entry. */
static void cache_make_room(ReplayCache *cache, gint64 expired_before_us, GHashTable *also)
{
    Seen *oldest;
    /* The comparison is strict: an entry whose time equals the limit is kept, matching the
       callers, which still accept a time exactly at the edge of the window. */
    while ((oldest = cache_oldest(cache)) && oldest->time_us < expired_before_us)
        cache_drop_oldest(cache, also);
    /* Stops at one below the maximum, leaving a free place for cache_add. For example, with 4096
       live entries the oldest, say at time 1000, is evicted and the floor becomes 1000; from then
       on any other id with time 1000 or less is refused too, even one that is still cached. */
    while (g_hash_table_size(cache->by_id) >= ONVIF_REPLAY_CACHE_MAX) {
        oldest = cache_oldest(cache);
        if (oldest->time_us > cache->floor_us)
            cache->floor_us = oldest->time_us;
        cache_drop_oldest(cache, also);
    }
}

/* The caller holds the lock, has called cache_make_room and has checked that the id is not cached.
   Adding an id again with the same time would make g_tree_insert free the new key while by_id
   still received a pointer to it. */
static void cache_add(ReplayCache *cache, const char *id, gint64 time_us)
{
    Seen *seen = g_new(Seen, 1);
    seen->time_us = time_us;
    seen->id = g_strdup(id);
    g_tree_insert(cache->by_time, seen, NULL);
    g_hash_table_insert(cache->by_id, seen->id, seen);
}

OnvifCredentials *onvif_credentials_new(const char *realm)
{
    OnvifCredentials *credentials = g_new0(OnvifCredentials, 1);
    g_mutex_init(&credentials->lock);
    credentials->realm = g_strdup(realm);
    /* g_random_int gives 32 bits a call, so the 32-byte key takes eight calls; the key size must
       stay a multiple of 4 or the last copy would run past it. Each object gets its own key, so a
       nonce made by another one is refused as foreign, not reported stale. */
    for (gsize i = 0; i < sizeof credentials->key; i += 4) {
        guint32 r = g_random_int();
        memcpy(credentials->key + i, &r, 4);
    }
    cache_init(&credentials->tokens);
    cache_init(&credentials->digests);
    /* There is no value destructor because the count is stored in the pointer itself and nothing
       is allocated for it. */
    credentials->nonce_counts = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    return credentials;
}

/* Accepts NULL. No other thread may still be using the object, since the lock itself is destroyed
   here. */
void onvif_credentials_free(OnvifCredentials *credentials)
{
    if (!credentials)
        return;
    g_hash_table_unref(credentials->nonce_counts);
    cache_clear(&credentials->digests);
    cache_clear(&credentials->tokens);
    memset(credentials->key, 0, sizeof credentials->key);
    g_free(credentials->realm);
    g_mutex_clear(&credentials->lock);
    g_free(credentials);
}

/* Compares two texts in time that depends only on their lengths. */
static gboolean same_text(const char *a, const char *b)
{
    gsize la = strlen(a);
    gsize lb = strlen(b);
    unsigned char diff = la != lb;
    /* There is no early exit on the first difference: differing bits are gathered in diff, which
       already starts at 1 when the lengths differ. */
    for (gsize i = 0; i < la && i < lb; i++)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

/* Overwrites the text before releasing it, up to its first NUL, so it must be a terminated string.
   NULL is accepted. */
static void clear_free(char *secret)
{
    if (secret) {
        memset(secret, 0, strlen(secret));
        g_free(secret);
    }
}

/* ---- WS-Security UsernameToken --------------------------------------------------------- */

/* Base64 text (whitespace allowed between groups) decoded, or NULL when it is not base64. */
static guchar *decode_base64(const char *text, gsize *len)
{
    GString *clean = g_string_new(NULL);
    for (const char *p = text; *p; p++) {
        if (g_ascii_isspace(*p))
            continue;
        if (!g_ascii_isalnum(*p) && *p != '+' && *p != '/' && *p != '=') {
            g_string_free(clean, TRUE);
            return NULL;
        }
        g_string_append_c(clean, *p);
    }
    /* Checked on the text without its whitespace: "QUJD REVG" has 8 characters left and decodes to
       6 bytes, while "QUJDRE" has 6 and is refused. An empty nonce is refused here as well. */
    if (clean->len == 0 || clean->len % 4 != 0) {
        g_string_free(clean, TRUE);
        return NULL;
    }
    guchar *bytes = g_base64_decode(clean->str, len);
    g_string_free(clean, TRUE);
    return bytes;
}

/* Converts the timestamp to microseconds since the epoch. Text without a zone is read as UTC, and
   G_MININT64 reports text that does not parse, a value no real date can produce. */
static gint64 parse_created(const char *created)
{
    GTimeZone *utc = g_time_zone_new_utc();
    GDateTime *when = g_date_time_new_from_iso8601(created, utc);
    g_time_zone_unref(utc);
    if (!when)
        return G_MININT64;
    gint64 us = g_date_time_to_unix(when) * G_USEC_PER_SEC + g_date_time_get_microsecond(when);
    g_date_time_unref(when);
    return us;
}

/* Works from the cheapest test to the one that changes state: form, then password digest, then
   clock window, then replay cache. EXPIRED and REPLAYED are therefore reported only to a sender
   whose digest was right; a wrong password with a bad clock gets WRONG. */
OnvifCredentialsResult onvif_credentials_check_token(OnvifCredentials *credentials,
                                                     const OnvifUsernameToken *token,
                                                     OnvifPasswordLookup lookup, gpointer data,
                                                     gint64 now_us)
{
    /* A password sent as text, or a digest without what makes it fresh, is refused. */
    if (!token->username || !*token->username || !token->password || !token->password_type ||
        strcmp(token->password_type, PASSWORD_DIGEST_TYPE) != 0 || !token->nonce ||
        !token->created)
        return ONVIF_CREDENTIALS_REFUSED;
    if (token->nonce_encoding && strcmp(token->nonce_encoding, BASE64_ENCODING) != 0)
        return ONVIF_CREDENTIALS_REFUSED;
    gint64 created_us = parse_created(token->created);
    if (created_us == G_MININT64)
        return ONVIF_CREDENTIALS_REFUSED;
    gsize nonce_len = 0;
    guchar *nonce = decode_base64(token->nonce, &nonce_len);
    if (!nonce)
        return ONVIF_CREDENTIALS_REFUSED;

    /* Runs outside the lock, so a slow lookup does not hold up other threads. A NULL password
       leaves the result at WRONG, the same answer as for a bad password. */
    char *password = lookup(token->username, data);
    OnvifCredentialsResult result = ONVIF_CREDENTIALS_WRONG;
    if (password) {
        GChecksum *sha1 = g_checksum_new(G_CHECKSUM_SHA1);
        g_checksum_update(sha1, nonce, nonce_len);
        /* The digest covers Created exactly as it was sent, not the parsed time: "12:00:00Z" and
           "12:00:00.000Z" are the same moment but give different digests. */
        g_checksum_update(sha1, (const guchar *)token->created, strlen(token->created));
        g_checksum_update(sha1, (const guchar *)password, strlen(password));
        guint8 digest[20];
        gsize digest_len = sizeof digest;
        g_checksum_get_digest(sha1, digest, &digest_len);
        g_checksum_free(sha1);
        char *expected = g_base64_encode(digest, digest_len);
        /* Whitespace around the element's text is trimmed from a copy, because g_strstrip works in
           place and the token's strings are const. */
        char *given = g_strstrip(g_strdup(token->password));
        if (same_text(expected, given))
            result = ONVIF_CREDENTIALS_OK;
        g_free(given);
        g_free(expected);
        clear_free(password);
    }
    g_free(nonce);
    if (result != ONVIF_CREDENTIALS_OK)
        return result;

    /* Both edges are included: with a window of 300 s, a token exactly 300 s old still passes and
       one a microsecond older does not. */
    if (created_us < now_us - WINDOW_US || created_us > now_us + WINDOW_US)
        return ONVIF_CREDENTIALS_EXPIRED;
    /* Only right passwords reach the cache: nobody without one can fill it. */
    char *id = g_strconcat(token->username, "\n", token->nonce, NULL);
    g_mutex_lock(&credentials->lock);
    ReplayCache *cache = &credentials->tokens;
    /* Making room comes before the floor test because it may raise the floor. If the entry evicted
       is the very token being checked, the test below still catches it, as its time now equals the
       floor. */
    cache_make_room(cache, now_us - WINDOW_US, NULL);
    if (created_us <= cache->floor_us)
        result = ONVIF_CREDENTIALS_EXPIRED;
    else if (g_hash_table_contains(cache->by_id, id))
        result = ONVIF_CREDENTIALS_REPLAYED;
    else
        cache_add(cache, id, created_us);
    g_mutex_unlock(&credentials->lock);
    g_free(id);
    return result;
}

/* ---- HTTP Digest ----------------------------------------------------------------------- */

/* The keyed hash of a nonce's time, as 32 hex digits. */
static char *nonce_mac(OnvifCredentials *credentials, const char *time_hex)
{
    GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA256, credentials->key, sizeof credentials->key);
    g_hmac_update(hmac, (const guchar *)time_hex, -1);
    g_hmac_update(hmac, (const guchar *)":", 1);
    /* Binding the realm means that a nonce verifies only for the realm it was made for. */
    g_hmac_update(hmac, (const guchar *)credentials->realm, -1);
    /* Keeps the first 32 of the 64 hex digits. nonce_time relies on this length when it expects 16
       + 32 = 48 characters. */
    char *mac = g_strndup(g_hmac_get_string(hmac), 32);
    g_hmac_unref(hmac);
    return mac;
}

/* The nonce is the time as 16 zero-padded hex digits followed by its keyed hash. A now_us of
   1,000,000 gives "00000000000f4240" plus 32 digits, which lets nonce_time recover the time
   without anything being stored. */
static char *make_nonce(OnvifCredentials *credentials, gint64 now_us)
{
    char time_hex[17];
    g_snprintf(time_hex, sizeof time_hex, "%016" G_GINT64_MODIFIER "x", (guint64)now_us);
    char *mac = nonce_mac(credentials, time_hex);
    char *nonce = g_strconcat(time_hex, mac, NULL);
    g_free(mac);
    return nonce;
}

/* The time a nonce of ours was made, or G_MININT64 when it is not one of ours. */
static gint64 nonce_time(OnvifCredentials *credentials, const char *nonce)
{
    if (strlen(nonce) != 48)
        return G_MININT64;
    /* Upper-case digits are refused although they would parse to the same number: the nonce is a
       key in the tables, so it must have a single spelling. */
    for (const char *p = nonce; *p; p++) {
        if (!g_ascii_isxdigit(*p) || g_ascii_isupper(*p))
            return G_MININT64;
    }
    char time_hex[17];
    memcpy(time_hex, nonce, 16);
    time_hex[16] = '\0';
    char *mac = nonce_mac(credentials, time_hex);
    gboolean ours = same_text(mac, nonce + 16);
    g_free(mac);
    return ours ? (gint64)g_ascii_strtoull(time_hex, NULL, 16) : G_MININT64;
}

char **onvif_credentials_challenge(OnvifCredentials *credentials, gboolean stale, gint64 now_us)
{
    /* Both headers carry the same nonce, so whichever algorithm the client picks, its requests are
       counted under one entry. */
    char *nonce = make_nonce(credentials, now_us);
    /* The third slot stays NULL and ends the array for g_strfreev. */
    char **headers = g_new0(char *, 3);
    const char *algorithms[] = {"SHA-256", "MD5"};
    for (int i = 0; i < 2; i++)
        headers[i] = g_strdup_printf("Digest realm=\"%s\", qop=\"auth\", algorithm=%s, "
                                     "nonce=\"%s\"%s",
                                     credentials->realm, algorithms[i], nonce,
                                     stale ? ", stale=true" : "");
    g_free(nonce);
    return headers;
}

/* Splits a Digest header's parameters into a table of lower-case names to values; NULL
 * when it is not a Digest header or is malformed, or a parameter occurs twice. */
static GHashTable *parse_digest(const char *header)
{
    if (g_ascii_strncasecmp(header, "Digest", 6) != 0 || !g_ascii_isspace(header[6]))
        return NULL;
    GHashTable *params = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    const char *p = header + 6;
    for (;;) {
        /* Skips any run of spaces and commas, so empty list items and a trailing comma are
           harmless. A header with no parameters yields an empty table, and the caller then refuses
           it for what it lacks. */
        while (g_ascii_isspace(*p) || *p == ',')
            p++;
        if (!*p)
            return params;
        const char *name = p;
        while (*p && (g_ascii_isalnum(*p) || *p == '-' || *p == '_'))
            p++;
        if (p == name || *p != '=')
            break;
        char *key = g_ascii_strdown(name, p - name);
        p++;
        GString *value = g_string_new(NULL);
        gboolean ok = TRUE;
        if (*p == '"') {
            for (p++; *p && *p != '"'; p++) {
                /* A backslash makes the next character literal, so \" adds a quote to the value
                   without ending it. */
                if (*p == '\\' && p[1])
                    p++;
                g_string_append_c(value, *p);
            }
            ok = *p == '"';
            if (ok)
                p++;
        } else {
            while (*p && *p != ',' && !g_ascii_isspace(*p))
                g_string_append_c(value, *p++);
        }
        /* A missing closing quote or a repeated name ends the parse. The key and value do not
           belong to the table yet, so they are released here, while the table goes after the loop. */
        if (!ok || g_hash_table_contains(params, key)) {
            g_free(key);
            g_string_free(value, TRUE);
            break;
        }
        g_hash_table_insert(params, key, g_string_free(value, FALSE));
    }
    g_hash_table_unref(params);
    return NULL;
}

/* Hashes a:b, or a:b:c when c is given, as lower-case hex. The parts are fed in with their colons,
   so the joined text, which may contain the password, is never built. */
static char *hash_hex(GChecksumType type, const char *a, const char *b, const char *c)
{
    GChecksum *sum = g_checksum_new(type);
    g_checksum_update(sum, (const guchar *)a, -1);
    g_checksum_update(sum, (const guchar *)":", 1);
    g_checksum_update(sum, (const guchar *)b, -1);
    if (c) {
        g_checksum_update(sum, (const guchar *)":", 1);
        g_checksum_update(sum, (const guchar *)c, -1);
    }
    char *hex = g_strdup(g_checksum_get_string(sum));
    g_checksum_free(sum);
    return hex;
}

/* Form and nonce are checked first, then the password, and only a right answer reaches the lock
   and the tables. In result, REFUSED means not well formed, WRONG means well formed but not
   proven, and the later steps act only on the state they expect. */
OnvifCredentialsResult onvif_credentials_check_digest(OnvifCredentials *credentials,
                                                      const char *authorization,
                                                      const char *method, const char *uri,
                                                      OnvifPasswordLookup lookup, gpointer data,
                                                      gint64 now_us, char **user)
{
    GHashTable *params = parse_digest(authorization);
    if (!params)
        return ONVIF_CREDENTIALS_REFUSED;
    const char *username = g_hash_table_lookup(params, "username");
    const char *realm = g_hash_table_lookup(params, "realm");
    const char *nonce = g_hash_table_lookup(params, "nonce");
    const char *digest_uri = g_hash_table_lookup(params, "uri");
    const char *response = g_hash_table_lookup(params, "response");
    const char *qop = g_hash_table_lookup(params, "qop");
    const char *nc = g_hash_table_lookup(params, "nc");
    const char *cnonce = g_hash_table_lookup(params, "cnonce");
    const char *algorithm = g_hash_table_lookup(params, "algorithm");
    const char *userhash = g_hash_table_lookup(params, "userhash");
    GChecksumType type = G_CHECKSUM_MD5;
    /* With no algorithm parameter the type stays MD5. An unsupported one clears username, which
       makes the large condition below fail and leaves the result at REFUSED. */
    if (algorithm && g_ascii_strcasecmp(algorithm, "SHA-256") == 0)
        type = G_CHECKSUM_SHA256;
    else if (algorithm && g_ascii_strcasecmp(algorithm, "MD5") != 0)
        algorithm = NULL, username = NULL; /* -sess and others are not offered */

    OnvifCredentialsResult result = ONVIF_CREDENTIALS_REFUSED;
    guint64 count = 0;
    char *end = NULL;
    /* The realm and uri must equal the server's own values, not merely be consistent with the
       response, so an answer computed for another resource is refused. */
    if (username && *username && realm && nonce && digest_uri && response && qop && nc &&
        cnonce && *cnonce && strcmp(qop, "auth") == 0 && strlen(nc) == 8 &&
        (!userhash || g_ascii_strcasecmp(userhash, "false") == 0) &&
        strcmp(realm, credentials->realm) == 0 && strcmp(digest_uri, uri) == 0) {
        count = g_ascii_strtoull(nc, &end, 16);
        if (end && !*end && count > 0)
            result = ONVIF_CREDENTIALS_WRONG;
    }
    /* The 0 is only a filler for requests already refused; since they can no longer become OK, it
       is never used as a time. */
    gint64 made_us = result == ONVIF_CREDENTIALS_WRONG ? nonce_time(credentials, nonce) : 0;
    if (made_us == G_MININT64)
        result = ONVIF_CREDENTIALS_REFUSED;

    char *password = result == ONVIF_CREDENTIALS_WRONG ? lookup(username, data) : NULL;
    if (password) {
        char *ha1 = hash_hex(type, username, realm, password);
        char *ha2 = hash_hex(type, method, uri, NULL);
        /* The expected response is H(HA1:nonce:nc:cnonce:qop:HA2). The middle is joined first so
           that hash_hex can treat it as one part, and nc goes in as sent, leading zeros included. */
        char *tail = g_strjoin(":", nonce, nc, cnonce, qop, ha2, NULL);
        char *expected = hash_hex(type, ha1, tail, NULL);
        /* Clients may send the digits in upper case, while hash_hex yields lower case. */
        char *given = g_ascii_strdown(response, -1);
        if (same_text(expected, given))
            result = ONVIF_CREDENTIALS_OK;
        clear_free(ha1);
        g_free(ha2);
        g_free(tail);
        g_free(expected);
        g_free(given);
        clear_free(password);
    }

    if (result == ONVIF_CREDENTIALS_OK) {
        g_mutex_lock(&credentials->lock);
        ReplayCache *cache = &credentials->digests;
        /* Passing nonce_counts keeps it in step with the cache. This runs for known nonces too,
           and one evicted here is then caught by the floor test and answered as stale. */
        cache_make_room(cache, now_us - LIFETIME_US, credentials->nonce_counts);
        if (made_us < now_us - LIFETIME_US || made_us > now_us + G_USEC_PER_SEC ||
            made_us <= cache->floor_us) {
            /* A right answer to an old challenge: the client is asked again. */
            result = ONVIF_CREDENTIALS_STALE;
        } else {
            gpointer last = NULL;
            if (g_hash_table_lookup_extended(credentials->nonce_counts, nonce, NULL, &last)) {
                /* The count must grow but may skip: after 00000001, a 00000003 is accepted, and a
                   late 00000002 is then reported as replayed because 2 <= 3. */
                if (count <= (guint64)GPOINTER_TO_SIZE(last))
                    result = ONVIF_CREDENTIALS_REPLAYED;
                else
                    g_hash_table_insert(credentials->nonce_counts, g_strdup(nonce),
                                        GSIZE_TO_POINTER((gsize)count));
            } else {
                /* The first use of a nonce puts it in both tables. Later uses change only the
                   count, so its age still runs from when the challenge was made. */
                cache_add(cache, nonce, made_us);
                g_hash_table_insert(credentials->nonce_counts, g_strdup(nonce),
                                    GSIZE_TO_POINTER((gsize)count));
            }
        }
        g_mutex_unlock(&credentials->lock);
    }
    /* Written only on success, so a caller that reads it regardless of the result must set it to
       NULL first. The name is copied because params, freed next, owns it. */
    if (result == ONVIF_CREDENTIALS_OK && user)
        *user = g_strdup(username);
    g_hash_table_unref(params);
    return result;
}
