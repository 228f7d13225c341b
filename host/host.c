/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The stand-ins: SOAP context arena, media counts, focus state, integer parse. */
#include "ws_imaging_host.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* Supplies in one process the allocators, counts, focus answers and number parsing that the
   imaging library expects from its host. Each allocation is entered in its context's list with the
   size asked for and whether it was zeroed; the ownership queries search that list, and freeing
   the context walks it. Media and focus answers are process-wide values that the host_ setters
   store and the library-facing functions hand back, whichever video source is asked about. The
   focus functions also count their calls, and setting the focus state starts those counts again. */
typedef struct {
    void *p;
    size_t n;
    gboolean zeroed;
} Block;

struct soap {
    GMutex lock;
    GArray *blocks; /* Block */
    SoapCtxStats stats;
};

struct soap *soap_ctx_new(void)
{
    struct soap *s = g_new0(struct soap, 1);
    g_mutex_init(&s->lock);
    s->blocks = g_array_new(FALSE, FALSE, sizeof(Block));
    return s;
}

void soap_ctx_free(struct soap *s)
{
    if (!s)
        return;
    /* The array holds plain records and knows nothing of the memory they point to, so each block
       is freed by hand before the array goes. */
    for (guint i = 0; i < s->blocks->len; i++)
        g_free(g_array_index(s->blocks, Block, i).p);
    g_array_unref(s->blocks);
    g_mutex_clear(&s->lock);
    g_free(s);
}

/* Takes ownership of p for the context and returns it, so that an allocator can end with this
   call. The lock covers the append, which may move the whole array, and the byte total. */
static void *remember(struct soap *s, void *p, size_t n, gboolean zeroed)
{
    Block b = {p, n, zeroed};
    g_mutex_lock(&s->lock);
    g_array_append_val(s->blocks, b);
    s->stats.bytes += n;
    g_mutex_unlock(&s->lock);
    return p;
}

void *soap_ctx_malloc(struct soap *s, size_t n)
{
    /* g_malloc(0) returns NULL, so an empty request gets one byte and with it a real address that
       can be looked up. The size recorded is still 0. */
    void *p = g_malloc(n ? n : 1);
    /* Fill with a pattern so that a member the library forgets to set shows. */
    memset(p, 0xA5, n);
    s->stats.malloc_calls++;
    return remember(s, p, n, FALSE);
}

void *soap_ctx_malloc0(struct soap *s, size_t n)
{
    s->stats.malloc0_calls++;
    return remember(s, g_malloc0(n ? n : 1), n, TRUE);
}

char *soap_ctx_strdup(struct soap *s, const char *str)
{
    if (!str)
        return NULL;
    s->stats.strdup_calls++;
    /* Counts the terminator, so "auto" is recorded as 5 bytes. */
    size_t n = strlen(str) + 1;
    return remember(s, g_memdup2(str, n), n, FALSE);
}

SoapCtxStats soap_ctx_stats(const struct soap *s)
{
    return s->stats;
}

/* Matches the start of a block only: a pointer into the middle of a record is not found. */
static const Block *find_block(const struct soap *s, const void *p)
{
    for (guint i = 0; i < s->blocks->len; i++) {
        const Block *b = &g_array_index(s->blocks, Block, i);
        if (b->p == p)
            return b;
    }
    return NULL;
}

gboolean soap_ctx_owns(const struct soap *s, const void *p)
{
    return find_block(s, p) != NULL;
}

gboolean soap_ctx_was_zeroed(const struct soap *s, const void *p)
{
    const Block *b = find_block(s, p);
    return b && b->zeroed;
}

/* A result of 0 means either an unknown pointer or a block requested with size 0; soap_ctx_owns()
   tells them apart. */
size_t soap_ctx_size_of(const struct soap *s, const void *p)
{
    const Block *b = find_block(s, p);
    return b ? b->n : 0;
}

/* ---- media ---- */

static int media_video_sources = 1;
static int media_multi_view_channels = 0;

void host_media_set_counts(int video_sources, int multi_view_channels)
{
    media_video_sources = video_sources;
    media_multi_view_channels = multi_view_channels;
}

int media_get_number_of_video_sources(void)
{
    return media_video_sources;
}

int media_get_number_of_multi_view_channels(void)
{
    return media_multi_view_channels;
}

/* ---- focus ---- */

/* The calls are counted atomically: several request threads may ask at once. */

static int focus_auto;
static int focus_motorized_auto;
static int focus_get_result;
static int focus_state;
static HostFocusCalls focus_calls;

/* Uses plain writes, so call it while no request thread is asking for the focus. */
void host_focus_set(int auto_, int motorized_auto, int get_auto_result, int state)
{
    focus_auto = auto_;
    focus_motorized_auto = motorized_auto;
    focus_get_result = get_auto_result;
    focus_state = state;
    memset(&focus_calls, 0, sizeof focus_calls);
}

/* Each member is loaded on its own, so a copy taken while calls are running may mix moments; once
   they have finished it is exact. */
HostFocusCalls host_focus_calls(void)
{
    HostFocusCalls calls;
    calls.focus_auto_calls = __atomic_load_n(&focus_calls.focus_auto_calls, __ATOMIC_RELAXED);
    calls.motorized_focus_auto_calls =
        __atomic_load_n(&focus_calls.motorized_focus_auto_calls, __ATOMIC_RELAXED);
    calls.get_auto_calls = __atomic_load_n(&focus_calls.get_auto_calls, __ATOMIC_RELAXED);
    calls.last_video_source = __atomic_load_n(&focus_calls.last_video_source, __ATOMIC_RELAXED);
    return calls;
}

int ws_imaging_focus_auto(int video_source)
{
    __atomic_fetch_add(&focus_calls.focus_auto_calls, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&focus_calls.last_video_source, video_source, __ATOMIC_RELAXED);
    return focus_auto;
}

int ws_imaging_motorized_focus_auto(int video_source)
{
    __atomic_fetch_add(&focus_calls.motorized_focus_auto_calls, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&focus_calls.last_video_source, video_source, __ATOMIC_RELAXED);
    return focus_motorized_auto;
}

int ws_imaging_focus_get_auto(int video_source, int *state)
{
    __atomic_fetch_add(&focus_calls.get_auto_calls, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&focus_calls.last_video_source, video_source, __ATOMIC_RELAXED);
    /* The state is written only when the configured result is nonzero, so after a failed get the
       caller's variable keeps its old value. */
    if (focus_get_result && state)
        *state = focus_state;
    return focus_get_result;
}

/* ---- utility ---- */

/* A whole base-10 integer: optional sign, digits, nothing else, within gint's range. */
gint string_to_gint(const gchar *str, gint *error)
{
    if (error)
        *error = 0;
    /* strtol() would skip leading white space, so " 5" has to be refused here. */
    if (!str || !*str || g_ascii_isspace(*str)) {
        if (error)
            *error = 1;
        return 0;
    }
    char *end = NULL;
    /* strtol() sets errno on overflow but does not clear it on success, so an old error would
       otherwise fail a good number. */
    errno = 0;
    long v = strtol(str, &end, 10);
    /* "+" leaves end at the start, "12x" stops at the x, and 3000000000 fits a 64-bit long but not
       gint. All return 0, as does the valid text "0", so only *error tells them apart. */
    if (errno != 0 || end == str || *end != '\0' || v < G_MININT || v > G_MAXINT) {
        if (error)
            *error = 1;
        return 0;
    }
    return (gint)v;
}
