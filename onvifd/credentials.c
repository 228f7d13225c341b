/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Checking credentials: WS-Security UsernameToken PasswordDigest and HTTP Digest
 * (RFC 7616, qop=auth, MD5 and SHA-256), with their replay defences. */
#include "credentials.h"

#include <string.h>

#define PASSWORD_DIGEST_TYPE                                                             \
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0" \
    "#PasswordDigest"
#define BASE64_ENCODING                                                                 \
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0" \
    "#Base64Binary"

#define WINDOW_US ((gint64)ONVIF_CLOCK_WINDOW_S * G_USEC_PER_SEC)
#define LIFETIME_US ((gint64)ONVIF_DIGEST_NONCE_LIFETIME_S * G_USEC_PER_SEC)

/* ---- What was seen ---------------------------------------------------------------------
 *
 * Each user has a cache of its own, so that nothing one user sends can make another's
 * entries go. An entry is a keyed hash of the user and a nonce, filed under the second of
 * its time (a token's Created, a server nonce's making). When the user's cache is full a
 * whole second is forgotten and sealed: tokens of that second are refused until it leaves
 * the window, so a forgotten nonce can never come back. Which second goes, in this order:
 * one that took no entry for a second and lies below every second still taking entries
 * (the past of all the user's clients); then any other that took no entry for a second
 * (what a flood dated far ahead left); then, only when every second is still taking
 * entries, the one holding the most (the user itself sends more than its quota a second).
 * Within a kind the fullest second goes first, so each sealing frees as much as it can. */

#define RING 1024 /* seconds per user: more than the 601 that a window spans */
#define HOT_US G_USEC_PER_SEC
#define KEY_LEN 12

/* Links are an entry's index + 1, 0 meaning none, so that zeroed memory is empty. */
typedef struct {
    guint8 key[KEY_LEN];
    guint32 aux;   /* token: the low bits of its first acceptance's time; digest: the last nc */
    guint32 peer;  /* token: keyed hash of the client address of its first acceptance */
    guint32 hnext; /* next in its hash chain, or in the free list */
    guint32 snext; /* next of its second */
} Entry;

typedef struct {
    gint64 second;  /* which second it holds, G_MININT64 when none */
    gint64 last_us; /* when an entry of it was last accepted */
    guint32 head;
    guint32 count;
    gboolean sealed; /* some entries of this second were forgotten to make room */
} Second;

typedef struct {
    char *name;
    guint count; /* entries held */
    guint used;  /* entries handed out at least once: the rest were never touched */
    guint32 free_head;
    gint64 swept;   /* every second below it has been swept out */
    gint64 last_us; /* its last acceptance */
    Entry *entries; /* the quota of them */
    guint32 *heads; /* hash chains: the quota of them, zeroed */
    Second seconds[RING];
} UserCache;

typedef struct {
    UserCache *users[ONVIF_REPLAY_USERS];
    guint quota;      /* entries per user: a power of two */
    gint64 window_us; /* an entry's time is acceptable this long before now */
} ReplayCache;

struct OnvifCredentials {
    GMutex lock;
    char *realm;
    guint8 key[32];
    guint32 serial;      /* makes each server nonce unique, also within one microsecond */
    ReplayCache tokens;  /* UsernameToken: user + nonce bytes, by Created */
    ReplayCache digests; /* HTTP Digest: user + server nonce -> last nc, by the nonce's time */
};

static gint64 second_of(gint64 us)
{
    return us >= 0 ? us / G_USEC_PER_SEC : -((-us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
}

static void cache_init(ReplayCache *cache, guint quota, gint64 window_us)
{
    memset(cache, 0, sizeof *cache);
    cache->quota = quota;
    cache->window_us = window_us;
}

static UserCache *user_cache_new(const ReplayCache *cache, const char *name, gint64 now_us)
{
    UserCache *u = g_new0(UserCache, 1);
    u->name = g_strdup(name);
    /* Untouched until used: the kernel gives the pages when they are first written. */
    u->entries = g_new(Entry, cache->quota);
    u->heads = g_new0(guint32, cache->quota);
    for (guint i = 0; i < RING; i++)
        u->seconds[i].second = G_MININT64;
    u->swept = second_of(now_us - cache->window_us);
    u->last_us = now_us;
    return u;
}

static void user_cache_free(UserCache *u)
{
    if (!u)
        return;
    g_free(u->heads);
    g_free(u->entries);
    g_free(u->name);
    g_free(u);
}

static void cache_clear(ReplayCache *cache)
{
    for (guint i = 0; i < ONVIF_REPLAY_USERS; i++)
        user_cache_free(cache->users[i]);
}

static guint32 *chain_of(const ReplayCache *cache, UserCache *u, const guint8 *key)
{
    guint32 h;
    memcpy(&h, key, sizeof h); /* a keyed hash already */
    return &u->heads[h & (cache->quota - 1)];
}

static Entry *entry_find(const ReplayCache *cache, UserCache *u, const guint8 *key)
{
    for (guint32 i = *chain_of(cache, u, key); i; i = u->entries[i - 1].hnext) {
        if (memcmp(u->entries[i - 1].key, key, KEY_LEN) == 0)
            return &u->entries[i - 1];
    }
    return NULL;
}

/* Forgets every entry of @second, which stays as it is otherwise. */
static void second_drop(const ReplayCache *cache, UserCache *u, Second *second)
{
    for (guint32 i = second->head; i;) {
        Entry *e = &u->entries[i - 1];
        guint32 next = e->snext;
        guint32 *link = chain_of(cache, u, e->key);
        while (*link != i)
            link = &u->entries[*link - 1].hnext;
        *link = e->hnext;
        e->hnext = u->free_head;
        u->free_head = i;
        u->count--;
        i = next;
    }
    second->head = 0;
    second->count = 0;
}

static void second_reset(const ReplayCache *cache, UserCache *u, Second *second, gint64 s)
{
    second_drop(cache, u, second);
    second->second = s;
    second->last_us = G_MININT64;
    second->sealed = FALSE;
}

/* Forgets the seconds that have left the window, sealed ones too. */
static void user_sweep(const ReplayCache *cache, UserCache *u, gint64 now_us)
{
    const gint64 lowest = second_of(now_us - cache->window_us);
    if (lowest <= u->swept)
        return;
    if (lowest - u->swept >= RING) {
        for (guint i = 0; i < RING; i++) {
            if (u->seconds[i].second < lowest)
                second_reset(cache, u, &u->seconds[i], G_MININT64);
        }
    } else {
        for (gint64 s = u->swept; s < lowest; s++) {
            Second *second = &u->seconds[s & (RING - 1)];
            if (second->second == s)
                second_reset(cache, u, second, G_MININT64);
        }
    }
    u->swept = lowest;
}

/* Forgets and seals one second to make room (see above); returns it. */
static Second *make_room(const ReplayCache *cache, UserCache *u, gint64 now_us)
{
    const gint64 now_s = second_of(now_us);
    gint64 lowest_hot = G_MAXINT64;
    for (guint i = 0; i < RING; i++) {
        const Second *s = &u->seconds[i];
        if (s->count && now_us - s->last_us <= HOT_US && s->second < lowest_hot)
            lowest_hot = s->second;
    }
    Second *victim = NULL;
    int victim_kind = 3;
    for (guint i = 0; i < RING; i++) {
        Second *s = &u->seconds[i];
        if (!s->count)
            continue;
        const int kind = now_us - s->last_us <= HOT_US ? 2 : s->second < lowest_hot ? 0 : 1;
        if (victim &&
            (kind > victim_kind ||
             (kind == victim_kind && (s->count < victim->count ||
                                      (s->count == victim->count &&
                                       ABS(s->second - now_s) <= ABS(victim->second - now_s))))))
            continue;
        victim = s;
        victim_kind = kind;
    }
    second_drop(cache, u, victim);
    victim->sealed = TRUE;
    return victim;
}

/* The cache of user @name, made when it has none. When every place is taken, a place is
 * found among users that are gone (their entries go with them: a gone user cannot log in);
 * NULL when there is none, which the users store's own bound rules out. */
static UserCache *user_of(ReplayCache *cache, const char *name, OnvifPasswordLookup lookup,
                          gpointer data, gint64 now_us)
{
    UserCache **free_place = NULL;
    for (guint i = 0; i < ONVIF_REPLAY_USERS; i++) {
        UserCache *u = cache->users[i];
        if (u && strcmp(u->name, name) == 0)
            return u;
        if (!u && !free_place)
            free_place = &cache->users[i];
    }
    if (!free_place) {
        /* A user whose every second has left the window holds nothing worth keeping. */
        const gint64 idle_us = 2 * cache->window_us + 2 * G_USEC_PER_SEC;
        UserCache **gone = NULL;
        for (guint i = 0; i < ONVIF_REPLAY_USERS && !free_place; i++) {
            UserCache *u = cache->users[i];
            if (now_us - u->last_us > idle_us) {
                free_place = &cache->users[i];
            } else if (!gone || u->last_us < (*gone)->last_us) {
                char *password = lookup(u->name, data);
                if (password) {
                    memset(password, 0, strlen(password));
                    g_free(password);
                } else {
                    gone = &cache->users[i];
                }
            }
        }
        if (!free_place)
            free_place = gone;
        if (!free_place)
            return NULL;
        user_cache_free(*free_place);
    }
    *free_place = user_cache_new(cache, name, now_us);
    return *free_place;
}

typedef enum {
    SEEN_NEW,     /* remembered now: *entry is new, its key and time set */
    SEEN_BEFORE,  /* *entry was remembered before */
    SEEN_CROWDED, /* its second was sealed: it may have been seen and forgotten */
} Seen;

/* Looks @key up in @u's cache, and remembers it with @time_us when it is new. */
static Seen remember(const ReplayCache *cache, UserCache *u, const guint8 *key, gint64 time_us,
                     gint64 now_us, Entry **entry, Second **second)
{
    user_sweep(cache, u, now_us);
    const gint64 s = second_of(time_us);
    *second = &u->seconds[s & (RING - 1)];
    if ((*second)->second != s)
        second_reset(cache, u, *second, s); /* what it held has left the window */
    *entry = entry_find(cache, u, key);
    if (*entry)
        return SEEN_BEFORE;
    if ((*second)->sealed)
        return SEEN_CROWDED;
    if (u->count >= cache->quota && make_room(cache, u, now_us) == *second)
        return SEEN_CROWDED;
    guint32 i = u->free_head;
    if (i)
        u->free_head = u->entries[i - 1].hnext;
    else
        i = ++u->used;
    Entry *e = &u->entries[i - 1];
    memset(e, 0, sizeof *e);
    memcpy(e->key, key, KEY_LEN);
    guint32 *chain = chain_of(cache, u, key);
    e->hnext = *chain;
    *chain = i;
    e->snext = (*second)->head;
    (*second)->head = i;
    (*second)->count++;
    u->count++;
    *entry = e;
    return SEEN_NEW;
}

static void accepted(UserCache *u, Second *second, gint64 now_us)
{
    second->last_us = now_us;
    u->last_us = now_us;
}

/* A keyed hash of @a, a zero byte and @b (of @b_len bytes). */
static void keyed_hash(const OnvifCredentials *credentials, const char *a, const guchar *b,
                       gsize b_len, guint8 *out, gsize out_len)
{
    GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA256, credentials->key, sizeof credentials->key);
    g_hmac_update(hmac, (const guchar *)a, strlen(a) + 1);
    if (b_len)
        g_hmac_update(hmac, b, b_len);
    guint8 digest[32];
    gsize digest_len = sizeof digest;
    g_hmac_get_digest(hmac, digest, &digest_len);
    g_hmac_unref(hmac);
    memcpy(out, digest, out_len);
}

OnvifCredentials *onvif_credentials_new(const char *realm)
{
    OnvifCredentials *credentials = g_new0(OnvifCredentials, 1);
    g_mutex_init(&credentials->lock);
    credentials->realm = g_strdup(realm);
    for (gsize i = 0; i < sizeof credentials->key; i += 4) {
        guint32 r = g_random_int();
        memcpy(credentials->key + i, &r, 4);
    }
    cache_init(&credentials->tokens, ONVIF_REPLAY_USER_TOKENS, WINDOW_US);
    cache_init(&credentials->digests, ONVIF_REPLAY_USER_DIGESTS, LIFETIME_US);
    return credentials;
}

void onvif_credentials_free(OnvifCredentials *credentials)
{
    if (!credentials)
        return;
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

static int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

/* Canonical base64 (RFC 4648 section 4: its alphabet, the padding exact, no whitespace,
 * the unused bits zero) of 1 to ONVIF_NONCE_MAX bytes, decoded into @out; its length, or
 * 0 when it is anything else. One nonce has one spelling, so a spelling is the nonce. */
static gsize decode_nonce(const char *text, guchar *out)
{
    const gsize len = strlen(text);
    if (len == 0 || len % 4 != 0 || len / 4 * 3 > ONVIF_NONCE_MAX + 2)
        return 0;
    gsize padding = text[len - 1] == '=' ? (text[len - 2] == '=' ? 2 : 1) : 0;
    gsize n = 0;
    guint32 bits = 0;
    for (gsize i = 0; i < len - padding; i++) {
        const int v = base64_value(text[i]);
        if (v < 0)
            return 0;
        bits = bits << 6 | (guint32)v;
        if (i % 4 == 3) {
            out[n++] = (guchar)(bits >> 16);
            out[n++] = (guchar)(bits >> 8);
            out[n++] = (guchar)bits;
            bits = 0;
        }
    }
    if (padding == 2) {
        if (bits & 0xf)
            return 0;
        out[n++] = (guchar)(bits >> 4);
    } else if (padding == 1) {
        if (bits & 0x3)
            return 0;
        out[n++] = (guchar)(bits >> 10);
        out[n++] = (guchar)(bits >> 2);
    }
    return n <= ONVIF_NONCE_MAX ? n : 0;
}

/* Days from 1970-01-01 to the given date of the proleptic Gregorian calendar. */
static gint64 days_from_civil(gint64 y, int m, int d)
{
    y -= m <= 2;
    const gint64 era = (y >= 0 ? y : y - 399) / 400;
    const gint64 yoe = y - era * 400;
    const gint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const gint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

/* @n decimal digits at @p, or -1. */
static int digits(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (!g_ascii_isdigit(p[i]))
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

/* wsu:Created, an xsd:dateTime (YYYY-MM-DDThh:mm:ss[.fraction][Z|+hh:mm|-hh:mm], no zone read as
 * UTC), in microseconds since the epoch; G_MININT64 when it is not one. Parsed by hand rather
 * than through GDateTime: every request would otherwise take and drop a reference to GLib's
 * one shared UTC time zone from every worker at once. */
static gint64 parse_created(const char *created)
{
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const char *p = created;
    const int year = digits(p, 4);
    if (year < 1 || p[4] != '-')
        return G_MININT64;
    const int month = digits(p + 5, 2);
    if (month < 1 || month > 12 || p[7] != '-')
        return G_MININT64;
    const int day = digits(p + 8, 2);
    const gboolean leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > month_days[month - 1] || (month == 2 && day == 29 && !leap) ||
        p[10] != 'T')
        return G_MININT64;
    const int hour = digits(p + 11, 2), minute = digits(p + 14, 2), second = digits(p + 17, 2);
    if (hour < 0 || hour > 23 || p[13] != ':' || minute < 0 || minute > 59 || p[16] != ':' ||
        second < 0 || second > 59)
        return G_MININT64;
    p += 19;
    gint64 us = 0;
    if (*p == '.') {
        p++;
        if (!g_ascii_isdigit(*p))
            return G_MININT64;
        gint64 scale = 100000;
        for (; g_ascii_isdigit(*p); p++, scale /= 10)
            us += (*p - '0') * scale;
    }
    gint64 offset_s = 0;
    if (*p == 'Z') {
        p++;
    } else if (*p == '+' || *p == '-') {
        const int oh = digits(p + 1, 2), om = digits(p + 4, 2);
        if (oh < 0 || oh > 14 || p[3] != ':' || om < 0 || om > 59 || (oh == 14 && om != 0))
            return G_MININT64;
        offset_s = (*p == '+' ? 1 : -1) * (gint64)(oh * 3600 + om * 60);
        p += 6;
    }
    if (*p != '\0')
        return G_MININT64;
    const gint64 s =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_s;
    return s * G_USEC_PER_SEC + us;
}

OnvifCredentialsResult onvif_credentials_check_token(OnvifCredentials *credentials,
                                                     const OnvifUsernameToken *token,
                                                     const char *peer, OnvifPasswordLookup lookup,
                                                     gpointer data, gint64 now_us)
{
    /* A password sent as text, or a digest without what makes it fresh, is refused. */
    if (!token->username || !*token->username || !token->password || !token->password_type ||
        strcmp(token->password_type, PASSWORD_DIGEST_TYPE) != 0 || !token->nonce || !token->created)
        return ONVIF_CREDENTIALS_REFUSED;
    if (token->nonce_encoding && strcmp(token->nonce_encoding, BASE64_ENCODING) != 0)
        return ONVIF_CREDENTIALS_REFUSED;
    gint64 created_us = parse_created(token->created);
    if (created_us == G_MININT64)
        return ONVIF_CREDENTIALS_REFUSED;
    guchar nonce[ONVIF_NONCE_MAX + 2];
    const gsize nonce_len = decode_nonce(token->nonce, nonce);
    if (!nonce_len)
        return ONVIF_CREDENTIALS_REFUSED;

    char *password = lookup(token->username, data);
    OnvifCredentialsResult result = ONVIF_CREDENTIALS_WRONG;
    if (password) {
        GChecksum *sha1 = g_checksum_new(G_CHECKSUM_SHA1);
        g_checksum_update(sha1, nonce, nonce_len);
        g_checksum_update(sha1, (const guchar *)token->created, strlen(token->created));
        g_checksum_update(sha1, (const guchar *)password, strlen(password));
        guint8 digest[20];
        gsize digest_len = sizeof digest;
        g_checksum_get_digest(sha1, digest, &digest_len);
        g_checksum_free(sha1);
        char *expected = g_base64_encode(digest, digest_len);
        char *given = g_strstrip(g_strdup(token->password));
        if (same_text(expected, given))
            result = ONVIF_CREDENTIALS_OK;
        g_free(given);
        g_free(expected);
        clear_free(password);
    }
    if (result != ONVIF_CREDENTIALS_OK)
        return result;

    if (created_us < now_us - WINDOW_US || created_us > now_us + WINDOW_US)
        return ONVIF_CREDENTIALS_EXPIRED;
    /* Only right passwords reach the cache: nobody without one can fill it. */
    guint8 key[KEY_LEN];
    keyed_hash(credentials, token->username, nonce, nonce_len, key, sizeof key);
    guint32 peer_hash;
    keyed_hash(credentials, peer ? peer : "", NULL, 0, (guint8 *)&peer_hash, sizeof peer_hash);
    g_mutex_lock(&credentials->lock);
    ReplayCache *cache = &credentials->tokens;
    UserCache *u = user_of(cache, token->username, lookup, data, now_us);
    Entry *entry = NULL;
    Second *second = NULL;
    switch (u ? remember(cache, u, key, created_us, now_us, &entry, &second) : SEEN_CROWDED) {
    case SEEN_NEW:
        entry->aux = (guint32)now_us;
        entry->peer = peer_hash;
        accepted(u, second, now_us);
        break;
    case SEEN_BEFORE: {
        /* The nonce again from the same client soon after its first acceptance:
         * libraries that make one nonce a second send it with each request of that second
         * (each with its own Created, so only the password's holder makes one). */
        const guint32 since = (guint32)now_us - entry->aux;
        if (entry->peer == peer_hash && since <= ONVIF_NONCE_REPEAT_S * G_USEC_PER_SEC) {
            accepted(u, second, now_us);
        } else {
            result = ONVIF_CREDENTIALS_REPLAYED;
        }
        break;
    }
    case SEEN_CROWDED:
        result = ONVIF_CREDENTIALS_CROWDED;
        break;
    }
    g_mutex_unlock(&credentials->lock);
    return result;
}

/* ---- HTTP Digest ----------------------------------------------------------------------- */

/* A server nonce: its time and a serial (16 and 8 hex digits), then the keyed hash of both
 * as 32 hex digits. The serial keeps two challenges of one microsecond apart: their
 * clients would count the same nonce from 1 each. */
#define NONCE_HEAD 24
#define NONCE_LEN (NONCE_HEAD + 32)

static char *nonce_mac(OnvifCredentials *credentials, const char *head)
{
    GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA256, credentials->key, sizeof credentials->key);
    g_hmac_update(hmac, (const guchar *)head, NONCE_HEAD);
    g_hmac_update(hmac, (const guchar *)":", 1);
    g_hmac_update(hmac, (const guchar *)credentials->realm, -1);
    char *mac = g_strndup(g_hmac_get_string(hmac), 32);
    g_hmac_unref(hmac);
    return mac;
}

static char *make_nonce(OnvifCredentials *credentials, gint64 now_us)
{
    char head[NONCE_HEAD + 1];
    const guint32 serial = (guint32)g_atomic_int_add((gint *)&credentials->serial, 1);
    g_snprintf(head, sizeof head, "%016" G_GINT64_MODIFIER "x%08x", (guint64)now_us, serial);
    char *mac = nonce_mac(credentials, head);
    char *nonce = g_strconcat(head, mac, NULL);
    g_free(mac);
    return nonce;
}

/* The time a nonce of ours was made, or G_MININT64 when it is not one of ours. */
static gint64 nonce_time(OnvifCredentials *credentials, const char *nonce)
{
    if (strlen(nonce) != NONCE_LEN)
        return G_MININT64;
    for (const char *p = nonce; *p; p++) {
        if (!g_ascii_isxdigit(*p) || g_ascii_isupper(*p))
            return G_MININT64;
    }
    char *mac = nonce_mac(credentials, nonce);
    gboolean ours = same_text(mac, nonce + NONCE_HEAD);
    g_free(mac);
    char time_hex[17];
    memcpy(time_hex, nonce, 16);
    time_hex[16] = '\0';
    return ours ? (gint64)g_ascii_strtoull(time_hex, NULL, 16) : G_MININT64;
}

char **onvif_credentials_challenge(OnvifCredentials *credentials, gboolean stale, gint64 now_us)
{
    char *nonce = make_nonce(credentials, now_us);
    char **headers = g_new0(char *, 3);
    const char *algorithms[] = {"SHA-256", "MD5"};
    for (int i = 0; i < 2; i++)
        headers[i] =
            g_strdup_printf("Digest realm=\"%s\", qop=\"auth\", algorithm=%s, "
                            "nonce=\"%s\"%s",
                            credentials->realm, algorithms[i], nonce, stale ? ", stale=true" : "");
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

OnvifCredentialsResult onvif_credentials_check_digest(OnvifCredentials *credentials,
                                                      const char *authorization, const char *method,
                                                      const char *uri, OnvifPasswordLookup lookup,
                                                      gpointer data, gint64 now_us, char **user)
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
    if (algorithm && g_ascii_strcasecmp(algorithm, "SHA-256") == 0)
        type = G_CHECKSUM_SHA256;
    else if (algorithm && g_ascii_strcasecmp(algorithm, "MD5") != 0)
        algorithm = NULL, username = NULL; /* -sess and others are not offered */

    OnvifCredentialsResult result = ONVIF_CREDENTIALS_REFUSED;
    /* The count is eight hex digits and nothing else: no sign, space or "0x" (strtoull
     * took "-0000001" as 2^64 - 1, a count that no replay could ever reach). */
    guint64 count = 0;
    if (username && *username && realm && nonce && digest_uri && response && qop && nc && cnonce &&
        *cnonce && strcmp(qop, "auth") == 0 && strlen(nc) == 8 &&
        (!userhash || g_ascii_strcasecmp(userhash, "false") == 0) &&
        strcmp(realm, credentials->realm) == 0 && strcmp(digest_uri, uri) == 0 &&
        g_ascii_string_to_unsigned(nc, 16, 1, G_MAXUINT32, &count, NULL))
        result = ONVIF_CREDENTIALS_WRONG;
    gint64 made_us = result == ONVIF_CREDENTIALS_WRONG ? nonce_time(credentials, nonce) : 0;
    if (made_us == G_MININT64)
        result = ONVIF_CREDENTIALS_REFUSED;

    char *password = result == ONVIF_CREDENTIALS_WRONG ? lookup(username, data) : NULL;
    if (password) {
        char *ha1 = hash_hex(type, username, realm, password);
        char *ha2 = hash_hex(type, method, uri, NULL);
        char *tail = g_strjoin(":", nonce, nc, cnonce, qop, ha2, NULL);
        char *expected = hash_hex(type, ha1, tail, NULL);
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

    if (result == ONVIF_CREDENTIALS_OK &&
        (made_us < now_us - LIFETIME_US || made_us > now_us + G_USEC_PER_SEC)) {
        /* A right answer to an old challenge: the client is asked again. */
        result = ONVIF_CREDENTIALS_STALE;
    } else if (result == ONVIF_CREDENTIALS_OK) {
        guint8 key[KEY_LEN];
        keyed_hash(credentials, username, (const guchar *)nonce, strlen(nonce), key, sizeof key);
        g_mutex_lock(&credentials->lock);
        ReplayCache *cache = &credentials->digests;
        UserCache *u = user_of(cache, username, lookup, data, now_us);
        Entry *entry = NULL;
        Second *second = NULL;
        switch (u ? remember(cache, u, key, made_us, now_us, &entry, &second) : SEEN_CROWDED) {
        case SEEN_NEW:
            entry->aux = (guint32)count;
            accepted(u, second, now_us);
            break;
        case SEEN_BEFORE:
            if (count <= entry->aux) {
                result = ONVIF_CREDENTIALS_REPLAYED;
            } else {
                entry->aux = (guint32)count;
                accepted(u, second, now_us);
            }
            break;
        case SEEN_CROWDED:
            /* Forgotten for room: a fresh challenge gives a nonce of a later second. */
            result = ONVIF_CREDENTIALS_STALE;
            break;
        }
        g_mutex_unlock(&credentials->lock);
    }
    if (result == ONVIF_CREDENTIALS_OK && user)
        *user = g_strdup(username);
    g_hash_table_unref(params);
    return result;
}
