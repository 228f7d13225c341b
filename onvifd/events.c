/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The event service (Core.xml's event handling): its topics, pull-point subscriptions, the
 * messages queued in them and the operations of ONVIF's ver10 events WSDL. */
#include "events.h"

#include <gio/gio.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "faults.h"
#include "onvifd.h"
#include "pool.h"

/* Turns state and configuration changes into ONVIF notification messages and hands them to clients
   that subscribed. A raised event is written as XML, copied into the queues of subscriptions whose
   topic set includes it, and passed to an optional metadata tap. It leaves a queue in a
   PullMessages answer or, where the subscription has a consumer address, in a Notify posted by the
   notifier thread. One mutex guards the subscriptions, queues and remembered states; one condition
   variable wakes pulls, notifier and shutdown alike. A subscription ends by Unsubscribe or by
   expiry, which later calls check for. */
#define CONCRETE_SET "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
#define CONCRETE "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"
#define SIMPLE "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple"
#define MESSAGE_CONTENT "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
#define TOPICS_NS "http://www.onvif.org/ver10/topics"
#define OWN_TOPICS_NS "http://www.wsimaging.org/2026/topics"
/* Where the subscriptions' managers answer: the event service's address, "/", the id. */
#define ID_BYTES 16

/* The topics this device raises. Paths are "/"-separated, below the namespace's root. */
typedef struct {
    const char *prefix; /* as the namespace table binds it */
    const char *path;
    gboolean property;
    const char *source_item; /* the Source SimpleItem's name */
    const char *data_item;   /* the Data SimpleItem's name, or NULL */
} Topic;

/* A row's index is its identity: it is the bit number in every topic mask and the value kept in
   PropertyState. The last row must stay ImagingService/SettingsChanged, because
   onvifd_events_settings_changed raises N_TOPICS - 1. The masks are guint32 and the full mask is
   (1u << N_TOPICS) - 1, so the table can grow to 31 rows at most. */
static const Topic topics[] = {
    {"tns1", "VideoSource/ImageTooDark/ImagingService", TRUE, "Source", "State"},
    {"tns1", "VideoSource/ImageTooBright/ImagingService", TRUE, "Source", "State"},
    {"tns1", "VideoSource/ImageTooBlurry/ImagingService", TRUE, "Source", "State"},
    {"tns1", "VideoSource/GlobalSceneChange/ImagingService", TRUE, "Source", "State"},
    {"tns1", "Media/ProfileChanged", FALSE, "Token", NULL},
    {"tns1", "Media/ConfigurationChanged", FALSE, "Token", NULL},
    {"wsimg", "ImagingService/SettingsChanged", FALSE, "VideoSourceToken", NULL},
};
#define N_TOPICS G_N_ELEMENTS(topics)

/* The second Source SimpleItem (a string) of topics[@i], or NULL: ConfigurationChanged's Type. */
static const char *type_item(guint i)
{
    /* Answers by path rather than by a table column, so a renamed path must be changed here too,
       or the topic loses its second item both in the messages and in the advertised topic set. */
    return strcmp(topics[i].path, "Media/ConfigurationChanged") ? NULL : "Type";
}

/* One client's subscription, owned by the subscriptions table, whose key is the id array inside
   this struct; the key therefore lives exactly as long as the value. Fields are used under the
   events lock once the subscription is in the table. While pulling is set, a PullMessages holds a
   pointer to it across waits, so nothing may remove it. */
typedef struct {
    char id[2 * ID_BYTES + 1];
    gint64 termination;   /* g_get_real_time() microseconds */
    guint32 topics;       /* bit per topics[] row that the filter lets through */
    struct Content *content; /* the message content filter, NULL for none */
    GQueue messages;      /* of char *, wsnt:NotificationMessage elements */
    guint dropped;        /* messages dropped from a full queue since the last pull */
    gboolean pulling;     /* a PullMessages waits on it */
    gboolean unsubscribed;
    /* A WS-BaseNotification subscription's consumer (Subscribe): its address, port and
     * path; NULL address for a pull point. */
    char *consumer;
    guint16 consumer_port;
    char *consumer_path;
} Subscription;

/* The last state of a property event, kept for SetSynchronizationPoint. */
typedef struct {
    char *source;
    guint topic;
    gboolean state;
} PropertyState;

struct OnvifdEvents {
    GMutex lock;
    GCond changed;      /* a message was queued, a subscription ended, or the daemon stops */
    char *xaddr;
    const volatile sig_atomic_t *stop;
    GHashTable *subscriptions; /* id -> Subscription */
    GArray *states;            /* of PropertyState */
    guint waiting;             /* PullMessages waiting now */
    gboolean closing;
    GThread *notifier;         /* sends Notify to the consumers, one at a time */
    gboolean notify_pending;   /* a consumer's queue has messages */
    gboolean notify_any;       /* a consumer may be at any address (fixed before serving) */
    OnvifdEventsTap tap;       /* every message raised, as a metadata stream's document */
    void *tap_data;
};

void onvifd_events_notify_any_address(OnvifdEvents *e, gboolean any)
{
    /* Written without the lock, as Subscribe also reads it without the lock; hence it has to be
       set before requests are served. */
    e->notify_any = any;
}

static void content_free(struct Content *c);

static void subscription_free(gpointer p)
{
    Subscription *s = p;
    /* Runs as the table's value destructor and also directly for a subscription that was never
       inserted. The NULL content, consumer and path of a plain pull point are all accepted by the
       calls below. */
    content_free(s->content);
    g_queue_clear_full(&s->messages, g_free);
    g_free(s->consumer);
    g_free(s->consumer_path);
    g_free(s);
}

static gpointer notifier_main(gpointer data);

OnvifdEvents *onvifd_events_new(const char *xaddr, const volatile sig_atomic_t *stop)
{
    OnvifdEvents *e = g_new0(OnvifdEvents, 1);
    g_mutex_init(&e->lock);
    g_cond_init(&e->changed);
    e->xaddr = g_strdup(xaddr);
    e->stop = stop;
    /* No key destructor is given, because the key is the id inside the Subscription and goes with
       it. */
    e->subscriptions = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, subscription_free);
    e->states = g_array_new(FALSE, TRUE, sizeof(PropertyState));
    /* Started last: the thread uses the lock, the condition and the table at once, so they must
       all exist by now. */
    e->notifier = g_thread_new("onvifd-notify", notifier_main, e);
    return e;
}

void onvifd_events_free(OnvifdEvents *e)
{
    if (!e)
        return;
    /* Shutdown goes in steps. The closing flag and the broadcast end the waiting pulls and the
       notifier; the loop then stays until the last pull has counted itself out, since pulls still
       touch their subscription after waking. The lock is released before the join because the
       notifier needs it to see the flag and leave. */
    g_mutex_lock(&e->lock);
    e->closing = TRUE;
    g_cond_broadcast(&e->changed);
    while (e->waiting)
        g_cond_wait(&e->changed, &e->lock);
    g_mutex_unlock(&e->lock);
    g_thread_join(e->notifier);
    g_hash_table_destroy(e->subscriptions);
    for (guint i = 0; i < e->states->len; i++)
        g_free(g_array_index(e->states, PropertyState, i).source);
    g_array_free(e->states, TRUE);
    g_free(e->xaddr);
    g_cond_clear(&e->changed);
    g_mutex_clear(&e->lock);
    g_free(e);
}

guint onvifd_events_subscriptions(OnvifdEvents *e)
{
    g_mutex_lock(&e->lock);
    const guint n = g_hash_table_size(e->subscriptions);
    g_mutex_unlock(&e->lock);
    return n;
}

/* Drops the subscriptions whose time has passed; lock held. */
static void expire(OnvifdEvents *e, gint64 now)
{
    GHashTableIter it;
    gpointer value;
    g_hash_table_iter_init(&it, e->subscriptions);
    while (g_hash_table_iter_next(&it, NULL, &value)) {
        Subscription *s = value;
        /* A subscription with a waiting pull is spared even when its time is up, as that pull
           still uses the pointer and will extend the termination before it returns. */
        if (s->termination <= now && !s->pulling)
            g_hash_table_iter_remove(&it);
    }
}

/* By gmtime_r rather than GDateTime: every message would otherwise take and drop a reference
 * to GLib's one shared UTC time zone, from whichever threads raise events at once. */
static char *utc_text(gint64 us)
{
    /* Whole seconds only: 1,999,999 microseconds names second 1. The fallback text covers a
       failing conversion, so callers get a string to free in either case. */
    const time_t seconds = (time_t)(us / G_USEC_PER_SEC);
    struct tm tm;
    char text[32];
    if (!gmtime_r(&seconds, &tm) || !strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm))
        return g_strdup("1970-01-01T00:00:00Z");
    return g_strdup(text);
}

/* One wsnt:NotificationMessage; values are escaped for an attribute. */
static char *message_xml(guint topic, const char *source, const char *operation, gboolean state)
{
    const Topic *t = &topics[topic];
    char *time = utc_text(g_get_real_time());
    /* Only the source comes from outside; the prefix, path and item names are constants of the
       table and the operations are literals, so they go in unescaped. An unescaped quote or
       ampersand in a token would break the document of everyone receiving the message. */
    char *token = g_markup_escape_text(source, -1);
    GString *m = g_string_new(NULL);
    g_string_append_printf(m,
                           "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"" CONCRETE_SET
                           "\">%s:%s</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"%s\"",
                           t->prefix, t->path, time);
    if (operation)
        g_string_append_printf(m, " PropertyOperation=\"%s\"", operation);
    g_string_append_printf(m, "><tt:Source><tt:SimpleItem Name=\"%s\" Value=\"%s\"/></tt:Source>",
                           t->source_item, token);
    /* For a topic without a data item, state is ignored and an empty Data element is written. */
    if (t->data_item)
        g_string_append_printf(m, "<tt:Data><tt:SimpleItem Name=\"%s\" Value=\"%s\"/></tt:Data>",
                               t->data_item, state ? "true" : "false");
    else
        g_string_append(m, "<tt:Data/>");
    g_string_append(m, "</tt:Message></wsnt:Message></wsnt:NotificationMessage>");
    g_free(token);
    g_free(time);
    return g_string_free(m, FALSE);
}

/* ---- Message content filters (Core.xml's ItemFilter dialect) ---- */

/* A parsed ItemFilter expression. The grammar tests SimpleItems and ElementItems of any
 * group by their Name and Value, combined with and, or, not and parentheses. */
typedef enum {
    CONTENT_AND,
    CONTENT_OR,
    CONTENT_NOT,
    CONTENT_SIMPLE_ITEM,  /* boolean(//SimpleItem[...]): some SimpleItem satisfies a */
    CONTENT_ELEMENT_ITEM, /* boolean(//ElementItem[...]): this device raises none */
    CONTENT_NAME,         /* @Name="text" */
    CONTENT_VALUE,        /* @Value="text" */
} ContentOp;

/* A node of the filter tree, which owns its children and text. AND and OR use a and b; NOT and the
   two item tests use a alone; NAME and VALUE are leaves that use text. Item tests sit above the
   NAME and VALUE tests, never below them, since the parser accepts the latter only inside
   brackets. */
typedef struct Content {
    ContentOp op;
    struct Content *a, *b;
    char *text;
} Content;

/* Deeper nesting is refused, so that a request cannot exhaust the stack. */
#define CONTENT_MAX_DEPTH 32

static void content_free(Content *c)
{
    if (!c)
        return;
    content_free(c->a);
    content_free(c->b);
    g_free(c->text);
    g_free(c);
}

/* Takes ownership of both children and of text. A child may be NULL after a failed parse;
   content_free copes with such half-built nodes. */
static Content *content_node(ContentOp op, Content *a, Content *b, char *text)
{
    Content *c = g_new0(Content, 1);
    c->op = op;
    c->a = a;
    c->b = b;
    c->text = text;
    return c;
}

/* The items of one message, as Name and Value. */
typedef struct {
    const char *name;
    const char *value;
} Item;

static gboolean content_item(const Content *c, const Item *item)
{
    /* Evaluates the part inside the brackets against a single item, so @Name and @Value joined by
       'and' must hold for the same item, not for two different ones. */
    switch (c->op) {
    case CONTENT_AND:
        return content_item(c->a, item) && content_item(c->b, item);
    case CONTENT_OR:
        return content_item(c->a, item) || content_item(c->b, item);
    case CONTENT_NOT:
        return !content_item(c->a, item);
    case CONTENT_NAME:
        return !strcmp(item->name, c->text);
    case CONTENT_VALUE:
        return !strcmp(item->value, c->text);
    default:
        return FALSE;
    }
}

/* Whether a message of @items passes @c (NULL passes everything). */
static gboolean content_passes(const Content *c, const Item *items, guint n)
{
    if (!c)
        return TRUE;
    /* Evaluates the part outside the brackets against the whole message. Take a test for an item
       with Name "State" and Value "true", and a message with items Source "0" and State "true":
       the first item fails on its name, the second satisfies both, so the message passes. An
       ElementItem test falls to the default and is false, which makes its negation true. */
    switch (c->op) {
    case CONTENT_AND:
        return content_passes(c->a, items, n) && content_passes(c->b, items, n);
    case CONTENT_OR:
        return content_passes(c->a, items, n) || content_passes(c->b, items, n);
    case CONTENT_NOT:
        return !content_passes(c->a, items, n);
    case CONTENT_SIMPLE_ITEM:
        for (guint i = 0; i < n; i++)
            if (content_item(c->a, &items[i]))
                return TRUE;
        return FALSE;
    default:
        return FALSE;
    }
}

typedef struct {
    const char *p;
    guint depth;
    gboolean bad;
} ContentParser;

static void content_space(ContentParser *r)
{
    while (g_ascii_isspace(*r->p))
        r->p++;
}

/* Takes @token (a punctuation or a word not followed by a name character) if it comes next. */
static gboolean content_take(ContentParser *r, const char *token)
{
    /* Leading white space is consumed even if the token then does not match; this is harmless, as
       the next attempt would skip it as well. */
    content_space(r);
    const size_t n = strlen(token);
    if (strncmp(r->p, token, n))
        return FALSE;
    /* Keeps a keyword from matching the start of a longer name: "or" is not taken from "order",
       but "not" is taken from "not(". Tokens that end in punctuation skip this test, so "//" may
       be followed directly by a name. */
    if (g_ascii_isalpha(token[n - 1]) && (g_ascii_isalnum(r->p[n]) || r->p[n] == '_' ||
                                          r->p[n] == '-' || r->p[n] == '.' || r->p[n] == ':'))
        return FALSE;
    r->p += n;
    return TRUE;
}

/* The one way to report a syntax error: marks the parser bad, frees what was built so far and
   returns NULL, so that callers can return its result directly. Once bad is set it is never
   cleared, and the loops in the callers stop on it. */
static Content *content_fail(ContentParser *r, Content *partial)
{
    r->bad = TRUE;
    content_free(partial);
    return NULL;
}

static Content *content_expression(ContentParser *r, gboolean attributes);

/* '(' expression ')', or 'not' '(' expression ')', or a test: a comparison for attributes,
 * boolean(//Prefix?SimpleItem[...]) otherwise. */
static Content *content_unary(ContentParser *r, gboolean attributes)
{
    /* Both this function and content_expression count one level, so a pair of parentheses costs
       two. The outermost expression and its test use levels 1 and 2, and a bracketed comparison
       two more; fourteen pairs of parentheses around an item test reach 28 + 4 = 32 and still
       parse, fifteen do not. */
    if (++r->depth > CONTENT_MAX_DEPTH)
        return content_fail(r, NULL);
    Content *c = NULL;
    if (content_take(r, "not")) {
        if (!content_take(r, "("))
            return content_fail(r, NULL);
        c = content_expression(r, attributes);
        /* If the inner expression failed, c is NULL already; if only the closing parenthesis is
           missing, c is a complete tree that content_fail has to free. */
        if (r->bad || !content_take(r, ")"))
            return content_fail(r, c);
        c = content_node(CONTENT_NOT, c, NULL, NULL);
    } else if (content_take(r, "(")) {
        c = content_expression(r, attributes);
        if (r->bad || !content_take(r, ")"))
            return content_fail(r, c);
    } else if (attributes) {
        /* Inside the brackets only @Name and @Value comparisons are known. The attributes flag is
           passed down through parentheses and 'not', so a nested boolean() is refused here just as
           a bare @Name is refused outside. */
        ContentOp op;
        if (content_take(r, "@Name"))
            op = CONTENT_NAME;
        else if (content_take(r, "@Value"))
            op = CONTENT_VALUE;
        else
            return content_fail(r, NULL);
        if (!content_take(r, "="))
            return content_fail(r, NULL);
        content_space(r);
        const char quote = *r->p;
        /* The literal runs to the next quote of the kind that opened it, so the other kind may
           appear inside. There is no escape within a literal; an unclosed one, or a value without
           quotes, is an error. */
        const char *close = quote == '"' || quote == '\'' ? strchr(r->p + 1, quote) : NULL;
        if (!close)
            return content_fail(r, NULL);
        c = content_node(op, NULL, NULL, g_strndup(r->p + 1, (gsize)(close - r->p - 1)));
        r->p = close + 1;
    } else {
        if (!content_take(r, "boolean") || !content_take(r, "(") || !content_take(r, "//"))
            return content_fail(r, NULL);
        /* An optional prefix: the item names are ONVIF's schema's whatever it is bound to. */
        const char *name = r->p;
        while (g_ascii_isalnum(*name) || *name == '_' || *name == '-' || *name == '.')
            name++;
        /* The position moves only if the scanned name ends in a colon. For "tt:SimpleItem" it
           skips "tt:"; for "SimpleItem" it stays, and the scanned name is tested as the element
           name below. */
        if (*name == ':' && name > r->p)
            r->p = name + 1;
        ContentOp op;
        if (content_take(r, "SimpleItem"))
            op = CONTENT_SIMPLE_ITEM;
        else if (content_take(r, "ElementItem"))
            op = CONTENT_ELEMENT_ITEM;
        else
            return content_fail(r, NULL);
        if (!content_take(r, "["))
            return content_fail(r, NULL);
        Content *test = content_expression(r, TRUE);
        /* The tree under the brackets is freed by content_fail if either closer is missing. On
           success it becomes child a of the item test, which content_passes applies to one item
           after another. */
        if (r->bad || !content_take(r, "]") || !content_take(r, ")"))
            return content_fail(r, test);
        c = content_node(op, test, NULL, NULL);
    }
    r->depth--;
    return c;
}

static Content *content_and(ContentParser *r, gboolean attributes)
{
    Content *c = content_unary(r, attributes);
    while (!r->bad && content_take(r, "and")) {
        /* A failing right side returns NULL and sets bad; the node is still made, so that c goes
           on owning the left side and the single content_fail below frees everything. */
        Content *b = content_unary(r, attributes);
        c = content_node(CONTENT_AND, c, b, NULL);
    }
    return r->bad ? content_fail(r, c) : c;
}

/* 'and' binds closer than 'or'; both associate to the left, as in XPath 1.0. */
static Content *content_expression(ContentParser *r, gboolean attributes)
{
    if (++r->depth > CONTENT_MAX_DEPTH)
        return content_fail(r, NULL);
    Content *c = content_and(r, attributes);
    /* Since each operand is a whole 'and' chain, "x or y and z" becomes OR(x, AND(y, z)), and "x
       or y or z" becomes OR(OR(x, y), z). */
    while (!r->bad && content_take(r, "or")) {
        Content *b = content_and(r, attributes);
        c = content_node(CONTENT_OR, c, b, NULL);
    }
    r->depth--;
    return r->bad ? content_fail(r, c) : c;
}

/* @text with XML's predefined entities and character references replaced, new; NULL for
 * an unknown or unterminated reference, or one to a character outside ASCII's printable
 * range and white space (no item of this device holds another). */
static char *xml_unescape(const char *text)
{
    static const struct {
        const char *name;
        char c;
    } entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    GString *out = g_string_new(NULL);
    /* A single pass, so replaced text is not looked at again: "&amp;lt;" becomes "&lt;" and not
       "<". The entity names include their semicolon, so a reference without one matches no row and
       leads to the NULL return. */
    for (const char *p = text; *p;) {
        if (*p != '&') {
            g_string_append_c(out, *p++);
            continue;
        }
        p++;
        gboolean found = FALSE;
        for (guint i = 0; !found && i < G_N_ELEMENTS(entities); i++) {
            const size_t n = strlen(entities[i].name);
            if (!strncmp(p, entities[i].name, n)) {
                g_string_append_c(out, entities[i].c);
                p += n;
                found = TRUE;
            }
        }
        if (!found && *p == '#') {
            /* p stands on '#', and hex adds one to step over the 'x': for "&#x41;" the digits
               start at "41", v is 65 and an 'A' is appended. The check that end moved rejects a
               reference with no digits. */
            const gboolean hex = p[1] == 'x';
            const char *digits = p + 1 + hex;
            char *end = NULL;
            const guint64 v = g_ascii_strtoull(digits, &end, hex ? 16 : 10);
            if (end > digits && end - digits <= 6 && *end == ';' &&
                ((v >= 0x20 && v < 0x7f) || v == '\t' || v == '\n' || v == '\r')) {
                g_string_append_c(out, (char)v);
                p = end + 1;
                found = TRUE;
            }
        }
        if (!found) {
            g_string_free(out, TRUE);
            return NULL;
        }
    }
    return g_string_free(out, FALSE);
}

/* The filter that the MessageContent @xml holds (its text in the ItemFilter dialect), new;
 * NULL if it cannot be read. */
static Content *content_parse(const char *text)
{
    /* The text comes from raw XML, where quotes and ampersands may be written as references; they
       have to be turned back before the parser looks for its quotes. */
    char *plain = xml_unescape(text);
    if (!plain)
        return NULL;
    ContentParser r = {plain, 0, FALSE};
    Content *c = content_expression(&r, FALSE);
    content_space(&r);
    /* Anything left after a complete expression makes the filter unreadable, so "boolean(...)
       junk" is refused instead of being cut short. If the parser went bad, c is NULL already. The
       nodes hold copies of their literals, so plain can go. */
    if (!r.bad && *r.p) {
        content_free(c);
        c = NULL;
    }
    g_free(plain);
    return c;
}

/* Whether a message of @topic from @source with @state passes @s's content filter. */
static gboolean content_takes(const Subscription *s, guint topic, const char *source, gboolean state)
{
    const Topic *t = &topics[topic];
    /* For a topic without a data item the second entry has a NULL name; the count of 1 keeps it
       from being compared. */
    const Item items[] = {{t->source_item, source}, {t->data_item, state ? "true" : "false"}};
    return content_passes(s->content, items, t->data_item ? 2 : 1);
}

/* Queues @xml (taken) in @s, dropping the oldest message of a full queue; lock held. */
static void enqueue(Subscription *s, char *xml)
{
    /* The bound holds for each subscription by itself: a client that does not pull loses its own
       oldest messages, while other queues are unaffected. */
    if (g_queue_get_length(&s->messages) >= ONVIFD_EVENTS_MAX_QUEUED) {
        g_free(g_queue_pop_head(&s->messages));
        s->dropped++;
    }
    g_queue_push_tail(&s->messages, xml);
}

#define METADATA_STREAM_HEAD                                                                 \
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"                                             \
    "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\" "                        \
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"" TOPICS_NS "\" "           \
    "xmlns:wsimg=\"" OWN_TOPICS_NS "\"><tt:Event>"
#define METADATA_STREAM_TAIL "</tt:Event></tt:MetadataStream>"

/* Hands @xml, one message of @topic, to the tap as a document of its own; lock held. */
static void tap_locked(OnvifdEvents *e, guint topic, const char *xml)
{
    /* The tap runs with the events lock held, and GMutex is not recursive, so it must not call
       back into functions here that take the lock. The document is freed as soon as the tap
       returns; what it wants to keep it must copy. */
    if (!e->tap)
        return;
    char *document = g_strconcat(METADATA_STREAM_HEAD, xml, METADATA_STREAM_TAIL, NULL);
    e->tap(document, 1u << topic, e->tap_data);
    g_free(document);
}

void onvifd_events_set_tap(OnvifdEvents *e, OnvifdEventsTap tap, void *data)
{
    if (!e)
        return;
    /* Function and data change together under the lock that tap_locked runs under, so a call never
       pairs the new function with the old data. After this returns, the previous tap is no longer
       running and will not be called again. */
    g_mutex_lock(&e->lock);
    e->tap = tap;
    e->tap_data = data;
    g_mutex_unlock(&e->lock);
}

/* Queues one message of @topic in every subscription that takes it; lock held. */
static void raise_locked(OnvifdEvents *e, guint topic, const char *source, const char *operation,
                         gboolean state)
{
    GHashTableIter it;
    gpointer value;
    char *xml = NULL;
    expire(e, g_get_real_time()); /* nothing is queued for a subscription whose time is up */
    g_hash_table_iter_init(&it, e->subscriptions);
    while (g_hash_table_iter_next(&it, NULL, &value)) {
        Subscription *s = value;
        /* The topic bit is tested first, being cheap; the content filter looks at the unescaped
           source and the state, not at the XML. */
        if (!(s->topics & (1u << topic)) || !content_takes(s, topic, source, state))
            continue;
        /* The XML is written once, for the first taker, and copied for the others, so they all
           carry the same time. With no taker and no tap it is not written at all. */
        if (!xml)
            xml = message_xml(topic, source, operation, state);
        enqueue(s, g_strdup(xml));
        e->notify_pending |= s->consumer != NULL;
    }
    if (e->tap && !xml)
        xml = message_xml(topic, source, operation, state);
    if (xml)
        tap_locked(e, topic, xml);
    g_free(xml);
    /* Wakes every waiter, since pulls on different subscriptions, the notifier and a shutdown
       share the condition; each one tests its own reason again under the lock. */
    g_cond_broadcast(&e->changed);
}

static int topic_index(const char *name)
{
    for (guint i = 0; i < N_TOPICS; i++) {
        const char *p = topics[i].path;
        /* Compares the middle step only: 12 is the length of "VideoSource/", and the slash
           required after the name stops a shorter name from matching. "ImageTooDark" gives row 0,
           "ImageToo" gives -1. */
        if (g_str_has_prefix(p, "VideoSource/") && !strncmp(p + 12, name, strlen(name)) &&
            p[12 + strlen(name)] == '/')
            return (int)i;
    }
    return -1;
}

void onvifd_events_image_state(OnvifdEvents *e, const char *source, const char *topic,
                               gboolean state, gboolean initialized)
{
    const int t = topic_index(topic);
    if (!e || t < 0 || !source)
        return;
    g_mutex_lock(&e->lock);
    PropertyState *known = NULL;
    /* States are kept per pair of topic and source, and stay until the service is freed. The array
       is what synchronize and the metadata document replay, so it is brought up to date before the
       message is raised, all under one lock. */
    for (guint i = 0; i < e->states->len; i++) {
        PropertyState *p = &g_array_index(e->states, PropertyState, i);
        if (p->topic == (guint)t && !strcmp(p->source, source))
            known = p;
    }
    if (!known) {
        PropertyState p = {g_strdup(source), (guint)t, state};
        g_array_append_val(e->states, p);
    } else if (known->state == state && !initialized) {
        g_mutex_unlock(&e->lock);
        return; /* no change */
    } else {
        known->state = state;
    }
    /* A first GetAll reading false is raised as Initialized; a signal with true then as Changed;
       the same signal again returns above without a message. Another GetAll raises Initialized
       even for an unchanged value, because a reader may have to learn the state anew. */
    raise_locked(e, (guint)t, source, initialized ? "Initialized" : "Changed", state);
    g_mutex_unlock(&e->lock);
}

void onvifd_events_settings_changed(OnvifdEvents *e, const char *source)
{
    if (!e || !source)
        return;
    g_mutex_lock(&e->lock);
    /* Addresses the last row of topics[] by position. That row has no data item, so the FALSE
       passed as state does not show in the message. */
    raise_locked(e, N_TOPICS - 1, source, NULL, FALSE);
    g_mutex_unlock(&e->lock);
}

void onvifd_events_media_changed(OnvifdEvents *e, const char *topic, const char *token,
                                 const char *type)
{
    char *path = g_strconcat("Media/", topic ? topic : "", NULL);
    guint t = 0;
    /* A full path comparison; as the path starts with "Media/", the rows of the other groups
       cannot match. An unknown topic ends with t at N_TOPICS. */
    while (t < N_TOPICS && strcmp(topics[t].path, path))
        t++;
    g_free(path);
    /* The double negation compares presence only: a type must be given exactly when the topic has
       a type item. A ConfigurationChanged without a type, or a ProfileChanged with one, is dropped
       without a message. */
    if (!e || t == N_TOPICS || !token || !type_item(t) != !type)
        return;
    /* Written by hand here since message_xml knows just one source item. The text is complete
       before the lock is taken, and queues get copies of it. */
    char *time = utc_text(g_get_real_time());
    char *value = g_markup_escape_text(token, -1);
    char *kind = type ? g_markup_escape_text(type, -1) : NULL;
    GString *m = g_string_new(NULL);
    g_string_append_printf(m,
                           "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"" CONCRETE_SET
                           "\">%s:%s</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"%s\">"
                           "<tt:Source><tt:SimpleItem Name=\"%s\" Value=\"%s\"/>",
                           topics[t].prefix, topics[t].path, time, topics[t].source_item, value);
    if (kind)
        g_string_append_printf(m, "<tt:SimpleItem Name=\"%s\" Value=\"%s\"/>",
                               type_item(t), kind);
    g_string_append(m, "</tt:Source><tt:Data/></tt:Message></wsnt:Message>"
                       "</wsnt:NotificationMessage>");
    g_free(kind);
    g_free(value);
    g_free(time);
    g_mutex_lock(&e->lock);
    expire(e, g_get_real_time());
    GHashTableIter it;
    gpointer p;
    g_hash_table_iter_init(&it, e->subscriptions);
    while (g_hash_table_iter_next(&it, NULL, &p)) {
        Subscription *s = p;
        if (s->topics & (1u << t)) {
            enqueue(s, g_strdup(m->str));
            e->notify_pending |= s->consumer != NULL;
        }
    }
    /* The tap sees the message even if no subscription took it, and it has to be called before the
       unlock, as tap_locked expects the lock. */
    tap_locked(e, t, m->str);
    g_cond_broadcast(&e->changed);
    g_mutex_unlock(&e->lock);
    g_string_free(m, TRUE);
}

char *onvifd_events_metadata_document(OnvifdEvents *e)
{
    if (!e)
        return NULL;
    GString *d = g_string_new(METADATA_STREAM_HEAD);
    g_mutex_lock(&e->lock);
    /* Reading the count once under the lock lets the check after the unlock refer to the same
       states that were written, even if another thread adds one meanwhile. */
    const guint n = e->states->len;
    for (guint i = 0; i < n; i++) {
        const PropertyState *p = &g_array_index(e->states, PropertyState, i);
        char *m = message_xml(p->topic, p->source, "Initialized", p->state);
        g_string_append(d, m);
        g_free(m);
    }
    g_mutex_unlock(&e->lock);
    g_string_append(d, METADATA_STREAM_TAIL);
    /* With no state known yet the caller gets NULL instead of a document with an empty Event
       element. */
    if (!n) {
        g_string_free(d, TRUE);
        return NULL;
    }
    return g_string_free(d, FALSE);
}

/* ---- Notify to the consumers ---- */

/* Messages in one Notify, and how long connecting to a consumer and sending to it may
 * take; what fails is dropped, not retried. */
#define NOTIFY_BATCH ONVIFD_EVENTS_MAX_QUEUED
#define NOTIFY_TIMEOUT_S 2

/* Everything one Notify needs, copied or moved out of the subscription under the lock. The
   subscription may therefore be removed while the message is being sent. */
typedef struct {
    char *host;
    guint16 port;
    char *path;
    GPtrArray *messages; /* of char * */
} Delivery;

static void delivery_free(gpointer p)
{
    Delivery *d = p;
    g_free(d->host);
    g_free(d->path);
    g_ptr_array_unref(d->messages);
    g_free(d);
}

/* One POST to the consumer, outside the lock. Its answer is read no further than its status
 * line and never followed elsewhere. */
static void deliver(const Delivery *d)
{
    GString *body = g_string_new(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tns1=\"" TOPICS_NS "\" "
        "xmlns:wsimg=\"" OWN_TOPICS_NS "\"><s:Header><wsa5:Action>"
        "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify</wsa5:Action></s:Header>"
        "<s:Body><wsnt:Notify>");
    for (guint i = 0; i < d->messages->len; i++)
        g_string_append(body, g_ptr_array_index(d->messages, i));
    g_string_append(body, "</wsnt:Notify></s:Body></s:Envelope>");
    /* host was written by g_inet_address_to_string in consumer_of, so it parses back to the same
       address and no name lookup takes place. */
    GInetAddress *address = g_inet_address_new_from_string(d->host);
    const gboolean v6 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6;
    /* Content-Length is taken from body->len, so the body must be finished before the head is
       formatted. An IPv6 literal needs brackets in the Host field to set its colons apart from the
       one before the port. */
    char *head = g_strdup_printf("POST %s HTTP/1.1\r\nHost: %s%s%s:%u\r\n"
                                 "Content-Type: application/soap+xml; charset=utf-8\r\n"
                                 "Content-Length: %" G_GSIZE_FORMAT "\r\nConnection: close\r\n\r\n",
                                 d->path, v6 ? "[" : "", d->host, v6 ? "]" : "", d->port, body->len);
    GSocketAddress *target = g_inet_socket_address_new(address, d->port);
    GSocketClient *client = g_socket_client_new();
    g_socket_client_set_timeout(client, NOTIFY_TIMEOUT_S);
    GSocketConnection *conn =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(target), NULL, NULL);
    if (conn) {
        GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
        if (g_output_stream_write_all(out, head, strlen(head), NULL, NULL, NULL) &&
            g_output_stream_write_all(out, body->str, body->len, NULL, NULL, NULL)) {
            /* Waits until the consumer begins to answer or the time runs out. The bytes are not
               examined, so an error status is treated like success. */
            char status[64];
            (void)g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(conn)), status,
                                      sizeof status, NULL, NULL);
        }
        g_io_stream_close(G_IO_STREAM(conn), NULL, NULL);
        g_object_unref(conn);
    }
    g_object_unref(client);
    g_object_unref(target);
    g_object_unref(address);
    g_free(head);
    g_string_free(body, TRUE);
}

static gpointer notifier_main(gpointer data)
{
    OnvifdEvents *e = data;
    g_mutex_lock(&e->lock);
    for (;;) {
        while (!e->notify_pending && !e->closing)
            g_cond_wait(&e->changed, &e->lock);
        if (e->closing)
            break;
        /* Cleared before the queues are drained and with the lock held. A message queued while
           deliveries are being sent sets it again, and the wait loop above tests it before
           sleeping, so that message is not left behind. */
        e->notify_pending = FALSE;
        GPtrArray *deliveries = g_ptr_array_new_with_free_func(delivery_free);
        GHashTableIter it;
        gpointer value;
        g_hash_table_iter_init(&it, e->subscriptions);
        while (g_hash_table_iter_next(&it, NULL, &value)) {
            Subscription *s = value;
            if (!s->consumer || g_queue_is_empty(&s->messages))
                continue;
            Delivery *d = g_new0(Delivery, 1);
            d->host = g_strdup(s->consumer);
            d->port = s->consumer_port;
            d->path = g_strdup(s->consumer_path);
            d->messages = g_ptr_array_new_with_free_func(g_free);
            /* The messages move from the queue to the delivery, oldest first. A batch is as large
               as a full queue, so one round empties it. */
            while (!g_queue_is_empty(&s->messages) && d->messages->len < NOTIFY_BATCH)
                g_ptr_array_add(d->messages, g_queue_pop_head(&s->messages));
            g_ptr_array_add(deliveries, d);
        }
        /* The lock is dropped around the network traffic, so requests and new events go on
           meanwhile. It is held again for the test of closing, which lets a shutdown skip the
           remaining deliveries and wait only for the one in progress. */
        for (guint i = 0; i < deliveries->len && !e->closing; i++) {
            g_mutex_unlock(&e->lock);
            deliver(g_ptr_array_index(deliveries, i));
            g_mutex_lock(&e->lock);
        }
        g_ptr_array_unref(deliveries);
    }
    g_mutex_unlock(&e->lock);
    return NULL;
}

/* ---- Reading the requests ---- */

/* An xs:duration of days, hours, minutes and seconds (no years or months, whose length
 * varies), in microseconds; -1 if it is not one. */
static gint64 parse_duration(const char *text)
{
    if (!text)
        return -1;
    while (g_ascii_isspace(*text))
        text++;
    /* The second test also steps over the 'P'. Negative durations are refused, which leaves -1
       free to mean an unreadable text. */
    if (*text == '-' || *text++ != 'P')
        return -1;
    gint64 total = 0;
    gboolean in_time = FALSE, any = FALSE;
    while (*text && !g_ascii_isspace(*text)) {
        /* From here on the units are those of time. Only one 'T' is accepted, and what follows it
           decides how 'M' is read. */
        if (*text == 'T') {
            if (in_time)
                return -1;
            in_time = TRUE;
            text++;
            continue;
        }
        char *end = NULL;
        if (!g_ascii_isdigit(*text))
            return -1;
        const double v = g_ascii_strtod(text, &end);
        if (end == text || v > 1e7)
            return -1;
        double unit;
        /* A unit on the wrong side of the 'T' gets -1 and is refused: "P1M" would be a month and
           fails, "PT1M" is 60 seconds, and "P1H" fails for lack of the 'T'. */
        switch (*end) {
        case 'D':
            unit = in_time ? -1 : 86400;
            break;
        case 'H':
            unit = in_time ? 3600 : -1;
            break;
        case 'M':
            unit = in_time ? 60 : -1;
            break;
        case 'S':
            unit = in_time ? 1 : -1;
            break;
        default:
            unit = -1;
        }
        /* A decimal point is allowed for seconds alone: "PT0.5S" is fine, "PT0.5H" is not. */
        if (unit < 0 || (*end != 'S' && memchr(text, '.', (size_t)(end - text))))
            return -1;
        /* "PT1M30.5S" adds 60,000,000 and then 30,500,000, which makes 90,500,000 microseconds. */
        total += (gint64)(v * unit * G_USEC_PER_SEC);
        any = TRUE;
        text = end + 1;
    }
    while (g_ascii_isspace(*text))
        text++;
    /* At least one component is required, so "P" and "PT" are refused, as is text after the
       trailing white space. */
    return any && !*text ? total : -1;
}

/* wsnt:AbsoluteOrRelativeTimeType: the time it names, from @now; -1 if unreadable. */
static gint64 parse_time(const char *text, gint64 now)
{
    /* The relative form is tried first; what is not a duration is then read as an ISO 8601 date.
       Callers compare the result with now, so -1 falls out as a time already past, with no check
       of its own. */
    const gint64 relative = parse_duration(text);
    if (relative >= 0)
        return now + relative;
    if (!text)
        return -1;
    char *stripped = g_strstrip(g_strdup(text));
    GTimeZone *utc = g_time_zone_new_utc();
    /* The zone passed here applies only to a text that names none; one with its own offset keeps
       it. */
    GDateTime *t = g_date_time_new_from_iso8601(stripped, utc);
    g_time_zone_unref(utc);
    g_free(stripped);
    if (!t)
        return -1;
    const gint64 at = g_date_time_to_unix(t) * G_USEC_PER_SEC + g_date_time_get_microsecond(t);
    g_date_time_unref(t);
    return at;
}

/* The value of attribute @name in the start tag at the head of @xml, new, or NULL. */
static char *attribute(const char *xml, const char *name)
{
    /* The search stops at the end of the start tag, so an attribute of a child element is not
       found by mistake. */
    const char *end = strchr(xml, '>');
    const size_t n = strlen(name);
    for (const char *p = xml + 1; end && p < end; p++) {
        /* Requiring white space before the name and '=' after it means "Dialect" is not found
           inside "x:Dialect" or "DialectOther". Either kind of quote may enclose the value, which
           is returned as written, with references left in place. */
        if ((p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n') && !strncmp(p, name, n) &&
            p[n] == '=' && (p[n + 1] == '"' || p[n + 1] == '\'')) {
            const char *q = strchr(p + n + 2, p[n + 1]);
            return q && q < end ? g_strndup(p + n + 2, (gsize)(q - p - n - 2)) : NULL;
        }
    }
    return NULL;
}

/* The local name of the element at the head of @xml, new. */
static char *local_name(const char *xml)
{
    if (*xml != '<')
        return NULL;
    /* The name ends at white space, '/' or '>', so "<wsnt:TopicExpression Dialect=..." yields
       "wsnt:TopicExpression" here and "TopicExpression" below. */
    const size_t n = strcspn(xml + 1, " \t\r\n/>");
    char *name = g_strndup(xml + 1, n);
    char *colon = strchr(name, ':');
    /* strlen(colon) counts the colon but not the terminator, which is just the number of bytes
       after the colon with the terminator included. */
    if (colon)
        memmove(name, colon + 1, strlen(colon));
    return name;
}

/* Removes a "prefix:" from each step of @path, in place. */
static void strip_prefixes(char *path)
{
    char *out = path;
    /* Output never gets ahead of input, as steps only become shorter, so one buffer is enough.
       "tns1:VideoSource/tns1:ImageTooDark" becomes "VideoSource/ImageTooDark"; matching afterwards
       works on local step names. */
    for (char *step = path; *step;) {
        const size_t n = strcspn(step, "/");
        char *colon = memchr(step, ':', n);
        const char *from = colon ? colon + 1 : step;
        const size_t len = (size_t)(step + n - from);
        memmove(out, from, len);
        out += len;
        step += n;
        if (*step == '/')
            *out++ = *step++;
    }
    *out = '\0';
}

/* The topics that one expression of @dialect names, as bits; 0 if it names none, and
 * *@ok FALSE if it cannot be read. */
static guint32 match_expression(const char *dialect, const char *expression, gboolean *ok)
{
    guint32 bits = 0;
    char **alternatives = g_strsplit(expression, "|", -1);
    for (char **a = alternatives; *a; a++) {
        char *path = g_strstrip(g_strdup(*a));
        gboolean subtree = FALSE;
        /* "//." asks for a topic and everything below it. It is cut off before the path is
           checked, because a "//" left in the path is refused. In the ConcreteSet dialect
           "tns1:Media//." becomes "Media" with subtree set and gives bits 4 and 5, 0x30. */
        if (g_str_has_suffix(path, "//.")) {
            if (strcmp(dialect, CONCRETE_SET))
                *ok = FALSE;
            path[strlen(path) - 3] = '\0';
            subtree = TRUE;
        }
        strip_prefixes(path);
        /* An unreadable alternative spoils the whole expression: ok stays FALSE and the later ones
           match nothing. Callers must look at ok before the bits, which may hold matches from
           earlier alternatives. */
        if (!*path || strstr(path, "//") || strchr(path, '*') ||
            (!strcmp(dialect, SIMPLE) && strchr(path, '/')))
            *ok = FALSE;
        /* A Simple expression names a root topic, which stands for its whole tree:
           "tns1:VideoSource" gives bits 0 to 3, 0x0f. */
        if (!strcmp(dialect, SIMPLE))
            subtree = TRUE;
        for (guint i = 0; *ok && i < N_TOPICS; i++) {
            const size_t n = strlen(path);
            /* The character after the prefix decides. With path "Media", "Media/ProfileChanged"
               continues with '/', which counts only for a subtree; "Med" would be followed by 'i'
               and matches in neither case. */
            if (!strncmp(topics[i].path, path, n) &&
                (topics[i].path[n] == '\0' || (subtree && topics[i].path[n] == '/')))
                bits |= 1u << i;
        }
        g_free(path);
    }
    g_strfreev(alternatives);
    return bits;
}

/* The text between the first start tag of @xml and its end tag, new. */
static char *element_text(const char *xml)
{
    /* An element closed in its start tag has empty text. NULL is returned for a missing end tag
       and for any child element, so the text is plain characters, still with its XML references. */
    const char *start = strchr(xml, '>');
    if (!start || start[-1] == '/')
        return g_strdup("");
    const char *end = strstr(start, "</");
    if (!end || memchr(start + 1, '<', (size_t)(end - start - 1)))
        return NULL;
    return g_strndup(start + 1, (gsize)(end - start - 1));
}

/* The topics that @filter lets through (all without one) and its message content filter
 * into *@content (NULL for none; several must all pass), or a fault raised: TRUE on success.
 * *@content is the caller's to free either way. */
static gboolean filter_topics(struct soap *soap, const struct wsnt__FilterType *filter,
                              guint32 *bits, Content **content)
{
    *bits = (1u << N_TOPICS) - 1;
    *content = NULL;
    if (!filter)
        return TRUE;
    guint32 chosen = 0;
    gboolean any_topic = FALSE;
    for (int i = 0; i < filter->__size; i++) {
        const char *xml = filter->__any[i];
        if (!xml)
            continue;
        while (g_ascii_isspace(*xml))
            xml++;
        char *name = local_name(xml);
        /* The two kinds of filter are told apart by local name, whatever prefix the client bound.
           Content filters from several elements are joined by AND, so a message must pass each;
           they end the turn with continue and leave any_topic alone. */
        if (name && !strcmp(name, "MessageContent")) {
            g_free(name);
            char *dialect = attribute(xml, "Dialect");
            const gboolean known = dialect && !strcmp(dialect, MESSAGE_CONTENT);
            g_free(dialect);
            if (!known) {
                onvifd_sender_fault(soap, "wsnt:InvalidFilterFault", NULL,
                                    "unknown message content filter dialect");
                return FALSE;
            }
            char *text = element_text(xml);
            Content *c = text ? content_parse(text) : NULL;
            g_free(text);
            if (!c) {
                onvifd_sender_fault(soap, "wsnt:InvalidMessageContentExpressionFault", NULL,
                                    "the message content filter cannot be read");
                return FALSE;
            }
            *content = *content ? content_node(CONTENT_AND, *content, c, NULL) : c;
            continue;
        }
        if (!name || strcmp(name, "TopicExpression")) {
            g_free(name);
            onvifd_sender_fault(soap, "wsnt:InvalidFilterFault", NULL, "unknown filter");
            return FALSE;
        }
        g_free(name);
        char *dialect = attribute(xml, "Dialect");
        /* These three dialects are the ones GetEventProperties advertises; the two lists must be
           kept the same. */
        if (!dialect || (strcmp(dialect, CONCRETE_SET) && strcmp(dialect, SIMPLE) &&
                         strcmp(dialect, CONCRETE))) {
            g_free(dialect);
            onvifd_sender_fault(soap, "wsnt:TopicExpressionDialectUnknownFault", NULL,
                                "unknown topic expression dialect");
            return FALSE;
        }
        char *text = element_text(xml);
        gboolean ok = text != NULL;
        const guint32 matched = ok ? match_expression(dialect, text, &ok) : 0;
        g_free(text);
        g_free(dialect);
        if (!ok) {
            onvifd_sender_fault(soap, "wsnt:InvalidTopicExpressionFault", NULL,
                                "the topic expression cannot be read");
            return FALSE;
        }
        /* A readable expression that matches nothing gets a fault of its own. In the Concrete
           dialect "tns1:Media" ends up here, since it is a parent and not a topic. */
        if (!matched) {
            onvifd_sender_fault(soap, "wsnt:TopicNotSupportedFault", NULL,
                                "the topic expression names no topic of this device");
            return FALSE;
        }
        chosen |= matched;
        any_topic = TRUE;
    }
    /* Several topic expressions add up. Without one, as with a content filter alone, the mask of
       all topics set at the start remains. */
    if (any_topic)
        *bits = chosen;
    return TRUE;
}

gboolean onvifd_events_filter_topics(char *const *filter, int n, guint32 *set)
{
    /* Unlike filter_topics this raises no SOAP fault and takes topic expressions only, so a
       MessageContent element makes it fail. The result is stored only on success; with no entries
       it is 0, not the mask of all topics. */
    guint32 chosen = 0;
    for (int i = 0; i < n; i++) {
        const char *xml = filter[i];
        if (!xml)
            continue;
        while (g_ascii_isspace(*xml))
            xml++;
        char *name = local_name(xml);
        const gboolean expression = name && !strcmp(name, "TopicExpression");
        g_free(name);
        char *dialect = expression ? attribute(xml, "Dialect") : NULL;
        char *text = dialect && (!strcmp(dialect, CONCRETE_SET) || !strcmp(dialect, SIMPLE) ||
                                 !strcmp(dialect, CONCRETE))
                         ? element_text(xml)
                         : NULL;
        gboolean ok = text != NULL;
        const guint32 matched = ok ? match_expression(dialect, text, &ok) : 0;
        g_free(text);
        g_free(dialect);
        if (!ok || !matched)
            return FALSE;
        chosen |= matched;
    }
    *set = chosen;
    return TRUE;
}

/* Writes a topic mask as a ConcreteSet expression that onvifd_events_filter_topics can read back:
   0x30 becomes the two Media paths with "|" between them, which parse to 0x30 again. An empty mask
   gives an empty expression, which does not read back, as it names no topic. */
char *onvifd_events_filter_xml(guint32 set)
{
    GString *x = g_string_new("<wsnt:TopicExpression xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                              "xmlns:tns1=\"" TOPICS_NS "\" xmlns:wsimg=\"" OWN_TOPICS_NS "\" "
                              "Dialect=\"" CONCRETE_SET "\">");
    const char *sep = "";
    for (guint i = 0; i < N_TOPICS; i++) {
        if (set & (1u << i)) {
            g_string_append_printf(x, "%s%s:%s", sep, topics[i].prefix, topics[i].path);
            sep = "|";
        }
    }
    g_string_append(x, "</wsnt:TopicExpression>");
    return g_string_free(x, FALSE);
}

/* ---- The operations ---- */

#define TEV_ACTION "http://www.onvif.org/ver10/events/wsdl/"
#define BW2_ACTION "http://docs.oasis-open.org/wsn/bw-2/"

/* The answer's wsa:Action (WS-Addressing 1.0), in a header of its own: the request's is
 * never echoed. */
static void answer_action(struct soap *soap, const char *action)
{
    struct SOAP_ENV__Header *h = ONVIFD_NEW(soap, struct SOAP_ENV__Header);
    h->wsa5__Action = soap_strdup(soap, action);
    soap->header = h;
}

static OnvifdEvents *events_of(struct soap *soap)
{
    return onvifd_of(soap)->events;
}

static int not_running(struct soap *soap)
{
    return onvifd_receiver_fault(soap, "ter:Action", NULL, "the event service is not running");
}

/* The subscription that the request's path names, with the lock held; NULL (lock not
 * held, fault raised) for none. */
static Subscription *addressed(struct soap *soap, OnvifdEvents *e)
{
    /* A client may send an absolute request target; scheme and host are then skipped, so that only
       the path is searched for its last slash. */
    const char *path = soap->path;
    if (path && !g_ascii_strncasecmp(path, "http://", 7))
        path = strchr(path + 7, '/');
    const char *slash = path ? strrchr(path, '/') : NULL;
    /* Starts as an empty string, which stands for no usable id. The length check makes the copy
       exact: 32 characters and their terminator fill the 33 bytes. */
    char id[2 * ID_BYTES + 1] = "";
    if (slash && strlen(slash + 1) == 2 * ID_BYTES &&
        strcmp(slash, "/events_service"))
        memcpy(id, slash + 1, sizeof id);
    g_mutex_lock(&e->lock);
    expire(e, g_get_real_time());
    Subscription *s = *id ? g_hash_table_lookup(e->subscriptions, id) : NULL;
    /* Expiry ran just before, so a subscription whose time has passed is unknown here. One that
       was unsubscribed while a pull still waits on it is likewise treated as gone. */
    if (!s || s->unsubscribed) {
        g_mutex_unlock(&e->lock);
        onvifd_sender_fault(soap, "wsrf-r:ResourceUnknownFault", NULL,
                            "no such subscription");
        return NULL;
    }
    return s;
}

struct tev__Capabilities *onvifd_events_capabilities(struct soap *soap)
{
    struct tev__Capabilities *c = ONVIFD_NEW(soap, struct tev__Capabilities);
    c->WSSubscriptionPolicySupport = onvifd_boolean(soap, FALSE);
    c->WSPullPointSupport = onvifd_boolean(soap, TRUE);
    c->WSPausableSubscriptionManagerInterfaceSupport = onvifd_boolean(soap, FALSE);
    /* Subscribe and CreatePullPointSubscription share the one cap. */
    c->MaxNotificationProducers = onvifd_int(soap, ONVIFD_EVENTS_MAX_SUBSCRIPTIONS);
    c->MaxPullPoints = onvifd_int(soap, ONVIFD_EVENTS_MAX_SUBSCRIPTIONS);
    c->PersistentNotificationStorage = onvifd_boolean(soap, FALSE);
    return c;
}

int __tev__GetServiceCapabilities(struct soap *soap, struct _tev__GetServiceCapabilities *request,
                                  struct _tev__GetServiceCapabilitiesResponse *response)
{
    answer_action(soap, TEV_ACTION "EventPortType/GetServiceCapabilitiesResponse");
    (void)request;
    response->Capabilities = onvifd_events_capabilities(soap);
    return SOAP_OK;
}

static char **strings(struct soap *soap, const char *const *values, int n)
{
    /* Copies constant strings into memory of the soap context, so the response holds no pointers
       to static data. */
    char **out = ONVIFD_NEW_N(soap, char *, n);
    for (int i = 0; i < n; i++)
        out[i] = soap_strdup(soap, values[i]);
    return out;
}

/* The wstop:TopicSet: each topic as a tree of elements, the leaf a topic with its message
 * description (Core.xml's tt:MessageDescription). */
static char *topic_set(struct soap *soap)
{
    /* The wstop:TopicSet element itself is the serializer's. Topics that share the first
     * steps of their paths (topics[] keeps them together) share those elements. */
    GString *x = g_string_new(NULL);
    char **open = NULL; /* the steps open now, the first with its prefix */
    /* Runs one turn past the table: the extra turn has no steps, hence n and common are 0, and it
       closes whatever is still open. */
    for (guint i = 0; i <= N_TOPICS; i++) {
        char **steps = NULL;
        if (i < N_TOPICS) {
            char *path = g_strdup_printf("%s:%s", topics[i].prefix, topics[i].path);
            steps = g_strsplit(path, "/", -1);
            g_free(path);
        }
        const guint n = steps ? g_strv_length(steps) : 0;
        const guint was = open ? g_strv_length(open) : 0;
        /* Going from ImageTooDark to ImageTooBright, both below tns1:VideoSource, common ends at
           1: two elements are closed and two opened, and VideoSource stays open. The subtraction
           of (n > 0) keeps the unsigned n from wrapping on the extra turn. */
        guint common = 0;
        /* A leaf stays no one's parent: at least the last step is closed. */
        while (common < n - (n > 0) && common + 1 < was && !strcmp(steps[common], open[common]))
            common++;
        /* Closes from the innermost step outwards. k is decremented in the test, so the loop also
           ends properly when common is 0. */
        for (guint k = was; k-- > common;)
            g_string_append_printf(x, "</%s>", open[k]);
        for (guint k = common; k < n; k++)
            g_string_append_printf(x, "<%s%s>", steps[k], k + 1 == n ? " wstop:topic=\"true\"" : "");
        if (steps) {
            g_string_append_printf(x, "<tt:MessageDescription IsProperty=\"%s\"><tt:Source>"
                                   "<tt:SimpleItemDescription Name=\"%s\" Type=\"tt:ReferenceToken\"/>",
                                   topics[i].property ? "true" : "false", topics[i].source_item);
            if (type_item(i))
                g_string_append_printf(x, "<tt:SimpleItemDescription Name=\"%s\" "
                                       "Type=\"xsd:string\"/>", type_item(i));
            g_string_append(x, "</tt:Source>");
            if (topics[i].data_item)
                g_string_append_printf(x, "<tt:Data><tt:SimpleItemDescription Name=\"%s\" "
                                       "Type=\"xsd:boolean\"/></tt:Data>", topics[i].data_item);
            g_string_append(x, "</tt:MessageDescription>");
        }
        /* The steps just opened become the open ones, and the older list is freed only after the
           closing tags were written from it. */
        g_strfreev(open);
        open = steps;
    }
    char *out = soap_strdup(soap, x->str);
    g_string_free(x, TRUE);
    return out;
}

int __tev__GetEventProperties(struct soap *soap, struct _tev__GetEventProperties *request,
                              struct _tev__GetEventPropertiesResponse *response)
{
    answer_action(soap, TEV_ACTION "EventPortType/GetEventPropertiesResponse");
    (void)request;
    static const char *const locations[] = {"http://www.onvif.org/onvif/ver10/topics/topicns.xml",
                                            OWN_TOPICS_NS};
    /* Must list just the dialects that filter_topics and match_expression understand, since
       clients choose from this answer. */
    static const char *const dialects[] = {CONCRETE_SET, SIMPLE, CONCRETE};
    static const char *const content[] = {MESSAGE_CONTENT};
    static const char *const schemas[] = {"http://www.onvif.org/onvif/ver10/schema/onvif.xsd"};
    response->__sizeTopicNamespaceLocation = G_N_ELEMENTS(locations);
    response->TopicNamespaceLocation = strings(soap, locations, G_N_ELEMENTS(locations));
    response->wsnt__FixedTopicSet = xsd__boolean__true_;
    response->wstop__TopicSet = topic_set(soap);
    response->__sizeTopicExpressionDialect = G_N_ELEMENTS(dialects);
    response->wsnt__TopicExpressionDialect = strings(soap, dialects, G_N_ELEMENTS(dialects));
    response->__sizeMessageContentFilterDialect = G_N_ELEMENTS(content);
    response->MessageContentFilterDialect = strings(soap, content, G_N_ELEMENTS(content));
    response->__sizeMessageContentSchemaLocation = G_N_ELEMENTS(schemas);
    response->MessageContentSchemaLocation = strings(soap, schemas, G_N_ELEMENTS(schemas));
    return SOAP_OK;
}

/* The Initialized messages of every known property state into @s; lock held. */
static void synchronize(OnvifdEvents *e, Subscription *s)
{
    /* Replayed states pass the same topic and content filters as raised ones and count towards the
       queue's limit. */
    for (guint i = 0; i < e->states->len; i++) {
        const PropertyState *p = &g_array_index(e->states, PropertyState, i);
        if (s->topics & (1u << p->topic) && content_takes(s, p->topic, p->source, p->state))
            enqueue(s, message_xml(p->topic, p->source, "Initialized", p->state));
    }
}

/* A new subscription (a consumer's when @host is given; @host and @path are taken either way),
 * its manager's address into *@address; SOAP_OK or the fault raised. */
static int new_subscription(struct soap *soap, OnvifdEvents *e, const struct wsnt__FilterType *filter,
                            const char *initial, char *host, guint16 port, char *path,
                            char **address, gint64 *now_out, gint64 *termination_out)
{
    guint32 bits;
    Content *content = NULL;
    /* Filter and times are checked before the lock is taken, as they use nothing shared. The early
       returns free content, host and path, which no subscription owns yet. */
    if (!filter_topics(soap, filter, &bits, &content)) {
        content_free(content);
        g_free(host);
        g_free(path);
        return SOAP_FAULT;
    }
    const gint64 now = g_get_real_time();
    gint64 termination = now + ONVIFD_EVENTS_DEFAULT_TERMINATION_S * G_USEC_PER_SEC;
    if (initial) {
        termination = parse_time(initial, now);
        /* The lower bound also catches -1 from an unreadable time. The cast makes the product 64
           bits wide: an hour is 3,600,000,000 microseconds, more than a 32-bit int holds. */
        if (termination <= now || termination > now + (gint64)ONVIFD_EVENTS_MAX_TERMINATION_S * G_USEC_PER_SEC) {
            content_free(content);
            g_free(host);
            g_free(path);
            return onvifd_sender_fault(soap, "wsnt:UnacceptableInitialTerminationTimeFault", NULL,
                                       "InitialTerminationTime must lie in the next hour");
        }
    }
    Subscription *s = g_new0(Subscription, 1);
    guint8 random[ID_BYTES];
    for (guint i = 0; i < ID_BYTES; i += 4) {
        const guint32 r = g_random_int();
        memcpy(random + i, &r, 4);
    }
    /* Unguessable: read from the kernel's generator when it answers. */
    FILE *f = fopen("/dev/urandom", "rb");
    if (f) {
        if (fread(random, 1, sizeof random, f) != sizeof random)
            g_warning("events: short read from /dev/urandom");
        fclose(f);
    }
    /* Each call writes two hex digits and a terminator that the next one overwrites; the last
       terminator lands in byte 33, the end of id. */
    for (guint i = 0; i < ID_BYTES; i++)
        g_snprintf(s->id + 2 * i, 3, "%02x", random[i]);
    s->termination = termination;
    s->topics = bits;
    s->content = content;
    s->consumer = host;
    s->consumer_port = port;
    s->consumer_path = path;
    g_queue_init(&s->messages);

    g_mutex_lock(&e->lock);
    expire(e, now);
    /* Expired subscriptions were dropped first, so they do not count against the limit.
       subscription_free releases content, host and path here, since s owns them by now. */
    if (g_hash_table_size(e->subscriptions) >= ONVIFD_EVENTS_MAX_SUBSCRIPTIONS) {
        g_mutex_unlock(&e->lock);
        subscription_free(s);
        return onvifd_receiver_fault(soap, "wsnt:SubscribeCreationFailedFault", NULL,
                                     "too many subscriptions");
    }
    /* Replaying and inserting happen under one hold of the lock, so no state change can fall
       between them: it is either in the replay or queued afterwards. */
    synchronize(e, s);
    if (s->consumer && !g_queue_is_empty(&s->messages)) {
        e->notify_pending = TRUE;
        g_cond_broadcast(&e->changed);
    }
    g_hash_table_insert(e->subscriptions, s->id, s);
    *address = soap_malloc(soap, strlen(e->xaddr) + sizeof s->id + 1);
    /* Written before the unlock, because afterwards another thread may remove s and free its id.
       The size adds up as the address, one slash, and the 33 bytes of id with its terminator. */
    sprintf(*address, "%s/%s", e->xaddr, s->id);
    g_mutex_unlock(&e->lock);
    *now_out = now;
    *termination_out = termination;
    return SOAP_OK;
}

int __tev__CreatePullPointSubscription(struct soap *soap,
                                       struct _tev__CreatePullPointSubscription *request,
                                       struct _tev__CreatePullPointSubscriptionResponse *response)
{
    answer_action(soap, TEV_ACTION "EventPortType/CreatePullPointSubscriptionResponse");
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    char *address = NULL;
    gint64 now = 0, termination = 0;
    /* The NULL host marks a pull point; the notifier passes it over and its messages wait for
       PullMessages. */
    const int status = new_subscription(soap, e, request->Filter, request->InitialTerminationTime,
                                        NULL, 0, NULL, &address, &now, &termination);
    if (status != SOAP_OK)
        return status;
    response->SubscriptionReference.wsa5__Address = address;
    response->wsnt__CurrentTime = (time_t)(now / G_USEC_PER_SEC);
    response->wsnt__TerminationTime = (time_t)(termination / G_USEC_PER_SEC);
    return SOAP_OK;
}

int __tev__PullMessages(struct soap *soap, struct _tev__PullMessages *request,
                        struct _tev__PullMessagesResponse *response)
{
    answer_action(soap, TEV_ACTION "PullPointSubscription/PullMessagesResponse");
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    /* A missing or unreadable Timeout gives -1, which passes this first test and is refused by the
       next one together with a MessageLimit below 1. */
    const gint64 timeout = parse_duration(request->Timeout);
    if (timeout > (gint64)ONVIFD_EVENTS_MAX_TIMEOUT_S * G_USEC_PER_SEC) {
        /* Core.xml: a Timeout above the device's is answered with the PullMessagesFaultResponse
         * of both limits, so that the client can ask again within them. */
        onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL, "Timeout must be at most PT60S");
        if (soap->fault) {
            struct SOAP_ENV__Detail *detail = ONVIFD_NEW(soap, struct SOAP_ENV__Detail);
            detail->__any = soap_strdup(
                soap, "<tev:PullMessagesFaultResponse><tev:MaxTimeout>PT" G_STRINGIFY(
                          ONVIFD_EVENTS_MAX_TIMEOUT_S) "S</tev:MaxTimeout><tev:MaxMessageLimit>" G_STRINGIFY(
                          ONVIFD_EVENTS_MAX_QUEUED) "</tev:MaxMessageLimit></tev:PullMessagesFaultResponse>");
            soap->fault->SOAP_ENV__Detail = detail;
        }
        return SOAP_FAULT;
    }
    if (timeout < 0 || request->MessageLimit < 1)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL,
                                   "Timeout must be a duration and MessageLimit at least 1");
    /* A wait holds no place in the worker pool: the device's other requests go on. */
    const gboolean aside = timeout > 0 && onvifd_pool_step_aside();
    Subscription *s = addressed(soap, e);
    if (!s) {
        if (aside)
            onvifd_pool_step_back();
        return SOAP_FAULT;
    }
    /* One pull at a time, since two would share a single flag and split the queue between them.
       The lock came from addressed and must be released on this path too. */
    if (s->pulling) {
        g_mutex_unlock(&e->lock);
        if (aside)
            onvifd_pool_step_back();
        return onvifd_receiver_fault(soap, "wsnt:UnableToGetMessagesFault", NULL,
                                     "another PullMessages waits on this subscription");
    }
    /* The wait is measured on the monotonic clock, so setting the wall clock neither shortens nor
       stretches it; the termination below uses wall time, as clients are told it. */
    const gint64 start = g_get_monotonic_time();
    const gint64 deadline = start + timeout;
    /* Kept at least for the Timeout after the answer. */
    s->pulling = TRUE;
    e->waiting++;
    /* Waits in slices, so that a daemon asked to stop is seen within one (the flag is a
     * signal handler's, read atomically as the transport reads it). */
    while (g_queue_is_empty(&s->messages) && !s->unsubscribed && !e->closing &&
           !(e->stop && __atomic_load_n(e->stop, __ATOMIC_RELAXED))) {
        /* With a Timeout of zero the deadline has passed at the first look, so the answer goes out
           at once with whatever is queued, if anything. */
        const gint64 now = g_get_monotonic_time();
        if (now >= deadline)
            break;
        /* A wake-up proves nothing about this subscription, so the loop tests again. With a
           Timeout of one second and no event there are about five slices of 200 milliseconds. */
        g_cond_wait_until(&e->changed, &e->lock, MIN(deadline, now + 200 * G_TIME_SPAN_MILLISECOND));
    }
    /* s is still valid after the waits: expire skips a pulling subscription, and Unsubscribe only
       marks it. */
    s->pulling = FALSE;
    e->waiting--;
    const gint64 now = g_get_real_time();
    /* Both limits cap the answer; messages beyond it stay queued for the next pull. With 5 queued
       and a MessageLimit of 3, n is 3 and 2 remain. */
    const guint limit = (guint)MIN(request->MessageLimit, ONVIFD_EVENTS_MAX_QUEUED);
    const guint n = MIN(limit, g_queue_get_length(&s->messages));
    response->__size = (int)n;
    response->__any = ONVIFD_NEW_N(soap, char *, n ? n : 1);
    for (guint i = 0; i < n; i++) {
        char *m = g_queue_pop_head(&s->messages);
        response->__any[i] = soap_strdup(soap, m);
        g_free(m);
    }
    s->dropped = 0;
    /* Only ever extends: a subscription with more time left keeps it. */
    if (s->termination < now + timeout)
        s->termination = now + timeout;
    response->CurrentTime = (time_t)(now / G_USEC_PER_SEC);
    response->TerminationTime = (time_t)(s->termination / G_USEC_PER_SEC);
    /* Carries out the removal that Unsubscribe left to this call. It comes after the last use of
       s, which is freed here. */
    if (s->unsubscribed)
        g_hash_table_remove(e->subscriptions, s->id);
    g_cond_broadcast(&e->changed); /* onvifd_events_free may wait for the last waiter */
    g_mutex_unlock(&e->lock);
    if (aside)
        onvifd_pool_step_back();
    return SOAP_OK;
}

int __tev__SetSynchronizationPoint(struct soap *soap,
                                   struct _tev__SetSynchronizationPoint *request,
                                   struct _tev__SetSynchronizationPointResponse *response)
{
    answer_action(soap, TEV_ACTION "PullPointSubscription/SetSynchronizationPointResponse");
    (void)request;
    (void)response;
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    /* Success returns with the lock held, so the replay, the flag and the broadcast form one step;
       the unlock below belongs to this call. */
    Subscription *s = addressed(soap, e);
    if (!s)
        return SOAP_FAULT;
    synchronize(e, s);
    /* A consumer's subscription gets them by Notify: the notifier is woken for it. */
    e->notify_pending |= s->consumer != NULL && !g_queue_is_empty(&s->messages);
    /* Also wakes a PullMessages waiting on this subscription, which then answers with the replayed
       states. */
    g_cond_broadcast(&e->changed);
    g_mutex_unlock(&e->lock);
    return SOAP_OK;
}

int __tev__Renew(struct soap *soap, struct _wsnt__Renew *request, struct _wsnt__RenewResponse *response)
{
    answer_action(soap, BW2_ACTION "SubscriptionManager/RenewResponse");
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    const gint64 now = g_get_real_time();
    const gint64 termination = parse_time(request->TerminationTime, now);
    /* An absent or unreadable time is -1 and is refused here as well. The check needs no lock and
       comes before the lookup, so a bad time is reported even for an unknown subscription. */
    if (termination <= now || termination > now + (gint64)ONVIFD_EVENTS_MAX_TERMINATION_S * G_USEC_PER_SEC)
        return onvifd_sender_fault(soap, "wsnt:UnacceptableTerminationTimeFault", NULL,
                                   "TerminationTime must lie in the next hour");
    Subscription *s = addressed(soap, e);
    if (!s)
        return SOAP_FAULT;
    /* Replaces the old time rather than adding to it, so a Renew can also shorten a subscription.
       The new time is counted from now, read before the lock was taken. */
    s->termination = termination;
    g_mutex_unlock(&e->lock);
    response->TerminationTime = (time_t)(termination / G_USEC_PER_SEC);
    response->CurrentTime = ONVIFD_NEW(soap, time_t);
    *response->CurrentTime = (time_t)(now / G_USEC_PER_SEC);
    return SOAP_OK;
}

int __tev__Unsubscribe(struct soap *soap, struct _wsnt__Unsubscribe *request,
                       struct _wsnt__UnsubscribeResponse *response)
{
    answer_action(soap, BW2_ACTION "SubscriptionManager/UnsubscribeResponse");
    (void)request;
    (void)response;
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    Subscription *s = addressed(soap, e);
    if (!s)
        return SOAP_FAULT;
    if (s->pulling) {
        /* The waiting PullMessages answers and lets it go. */
        s->unsubscribed = TRUE;
        g_cond_broadcast(&e->changed);
    } else {
        /* With no pull waiting nobody else holds the pointer, so it can be removed at once, with
           any messages still queued. */
        g_hash_table_remove(e->subscriptions, s->id);
    }
    g_mutex_unlock(&e->lock);
    return SOAP_OK;
}

/* The consumer address of a Subscribe, when the daemon may send to it: http:// only, an IP
 * address literal (no name is looked up), the address of the client that subscribes (any
 * address when configured so), a path of printable characters without spaces. The daemon
 * connects nowhere else. */
static gboolean consumer_of(struct soap *soap, gboolean any, const char *uri, char **host,
                            guint16 *port, char **path)
{
    if (!uri || g_ascii_strncasecmp(uri, "http://", 7))
        return FALSE;
    const char *authority = uri + 7;
    /* The host part ends at the first '/', '?' or '#', and everything from there on is the request
       path. */
    const size_t n = strcspn(authority, "/?#");
    char *hostport = g_strndup(authority, n);
    const char *rest = authority + n;
    char *name = NULL;
    const char *port_text = NULL;
    if (hostport[0] == '[') {
        char *close = strchr(hostport, ']');
        if (close) {
            name = g_strndup(hostport + 1, (gsize)(close - hostport - 1));
            /* After the bracket, ":8080" gives the port text "8080", nothing gives NULL and so
               port 80, and any other character gives an empty text, which the port check refuses. */
            port_text = close[1] == ':' ? close + 2 : close[1] ? "" : NULL;
        }
    } else {
        /* Splits at the first colon, so an IPv6 address written without brackets leaves a fragment
           that does not parse as an address and is refused. */
        char *colon = strchr(hostport, ':');
        name = colon ? g_strndup(hostport, (gsize)(colon - hostport)) : g_strdup(hostport);
        port_text = colon ? colon + 1 : NULL;
    }
    guint64 number = 80;
    /* A user part before the host is refused outright, not skipped. */
    gboolean ok = name != NULL && strchr(hostport, '@') == NULL;
    if (ok && port_text)
        ok = *port_text && g_ascii_string_to_unsigned(port_text, 10, 1, 65535, &number, NULL);
    /* The path is written into the request line that deliver sends, where a space or line break
       would end it early; hence the limit to visible ASCII. */
    for (const char *c = rest; ok && *c; c++)
        ok = (unsigned char)*c > 0x20 && (unsigned char)*c < 0x7f;
    GInetAddress *address = ok ? g_inet_address_new_from_string(name) : NULL;
    GInetAddress *peer = address ? g_inet_address_new_from_string(soap->host) : NULL;
    /* Addresses are compared in parsed form, so different spellings of one IPv6 address are equal.
       The peer matters only if any is not set; without a readable peer the request is then
       refused. */
    ok = address && (any || (peer && g_inet_address_equal(address, peer)));
    if (ok) {
        *host = g_inet_address_to_string(address);
        *port = (guint16)number;
        *path = g_strconcat("/", *rest == '/' ? rest + 1 : rest, NULL);
    }
    if (address)
        g_object_unref(address);
    if (peer)
        g_object_unref(peer);
    g_free(name);
    g_free(hostport);
    /* The outputs are written only when this is TRUE, so a caller that gets FALSE has nothing to
       free. */
    return ok;
}

int __tev__Subscribe(struct soap *soap, struct _wsnt__Subscribe *request,
                     struct _wsnt__SubscribeResponse *response)
{
    answer_action(soap, BW2_ACTION "NotificationProducer/SubscribeResponse");
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    char *host = NULL, *path = NULL;
    guint16 port = 0;
    if (!consumer_of(soap, e->notify_any, request->ConsumerReference.wsa5__Address, &host, &port,
                     &path))
        return onvifd_sender_fault(soap, "wsnt:SubscribeCreationFailedFault", NULL,
                                   e->notify_any ? "the consumer must be an http:// address"
                                                 : "the consumer must be an http:// address of the "
                                                   "subscribing client");
    char *address = NULL;
    gint64 now = 0, termination = 0;
    /* host and path belong to new_subscription from here on, whether it succeeds or not, so they
       must not be freed after this call. */
    const int status = new_subscription(soap, e, request->Filter, request->InitialTerminationTime,
                                        host, port, path, &address, &now, &termination);
    if (status != SOAP_OK)
        return status;
    response->SubscriptionReference.wsa5__Address = address;
    response->CurrentTime = ONVIFD_NEW(soap, time_t);
    *response->CurrentTime = (time_t)(now / G_USEC_PER_SEC);
    response->TerminationTime = ONVIFD_NEW(soap, time_t);
    *response->TerminationTime = (time_t)(termination / G_USEC_PER_SEC);
    return SOAP_OK;
}
