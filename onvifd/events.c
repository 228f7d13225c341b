/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The event service (Core.xml's event handling): its topics, pull-point subscriptions, the
 * messages queued in them and the operations of ONVIF's ver10 events WSDL. */
#include "events.h"

#include <stdio.h>
#include <string.h>

#include "faults.h"
#include "onvifd.h"
#include "pool.h"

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

static const Topic topics[] = {
    {"tns1", "VideoSource/ImageTooDark/ImagingService", TRUE, "Source", "State"},
    {"tns1", "VideoSource/ImageTooBright/ImagingService", TRUE, "Source", "State"},
    {"tns1", "VideoSource/ImageTooBlurry/ImagingService", TRUE, "Source", "State"},
    {"tns1", "VideoSource/GlobalSceneChange/ImagingService", TRUE, "Source", "State"},
    {"wsimg", "ImagingService/SettingsChanged", FALSE, "VideoSourceToken", NULL},
};
#define N_TOPICS G_N_ELEMENTS(topics)

typedef struct {
    char id[2 * ID_BYTES + 1];
    gint64 termination;   /* g_get_real_time() microseconds */
    guint32 topics;       /* bit per topics[] row that the filter lets through */
    GQueue messages;      /* of char *, wsnt:NotificationMessage elements */
    guint dropped;        /* messages dropped from a full queue since the last pull */
    gboolean pulling;     /* a PullMessages waits on it */
    gboolean unsubscribed;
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
};

static void subscription_free(gpointer p)
{
    Subscription *s = p;
    g_queue_clear_full(&s->messages, g_free);
    g_free(s);
}

OnvifdEvents *onvifd_events_new(const char *xaddr, const volatile sig_atomic_t *stop)
{
    OnvifdEvents *e = g_new0(OnvifdEvents, 1);
    g_mutex_init(&e->lock);
    g_cond_init(&e->changed);
    e->xaddr = g_strdup(xaddr);
    e->stop = stop;
    e->subscriptions = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, subscription_free);
    e->states = g_array_new(FALSE, TRUE, sizeof(PropertyState));
    return e;
}

void onvifd_events_free(OnvifdEvents *e)
{
    if (!e)
        return;
    g_mutex_lock(&e->lock);
    e->closing = TRUE;
    g_cond_broadcast(&e->changed);
    while (e->waiting)
        g_cond_wait(&e->changed, &e->lock);
    g_mutex_unlock(&e->lock);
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
        if (s->termination <= now && !s->pulling)
            g_hash_table_iter_remove(&it);
    }
}

static char *utc_text(gint64 us)
{
    GDateTime *t = g_date_time_new_from_unix_utc(us / G_USEC_PER_SEC);
    char *text = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
    g_date_time_unref(t);
    return text;
}

/* One wsnt:NotificationMessage; values are escaped for an attribute. */
static char *message_xml(guint topic, const char *source, const char *operation, gboolean state)
{
    const Topic *t = &topics[topic];
    char *time = utc_text(g_get_real_time());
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

/* Queues @xml (taken) in @s, dropping the oldest message of a full queue; lock held. */
static void enqueue(Subscription *s, char *xml)
{
    if (g_queue_get_length(&s->messages) >= ONVIFD_EVENTS_MAX_QUEUED) {
        g_free(g_queue_pop_head(&s->messages));
        s->dropped++;
    }
    g_queue_push_tail(&s->messages, xml);
}

/* Queues one message of @topic in every subscription that takes it; lock held. */
static void raise_locked(OnvifdEvents *e, guint topic, const char *source, const char *operation,
                         gboolean state)
{
    GHashTableIter it;
    gpointer value;
    char *xml = NULL;
    g_hash_table_iter_init(&it, e->subscriptions);
    while (g_hash_table_iter_next(&it, NULL, &value)) {
        Subscription *s = value;
        if (!(s->topics & (1u << topic)))
            continue;
        if (!xml)
            xml = message_xml(topic, source, operation, state);
        enqueue(s, g_strdup(xml));
    }
    g_free(xml);
    g_cond_broadcast(&e->changed);
}

static int topic_index(const char *name)
{
    for (guint i = 0; i < N_TOPICS; i++) {
        const char *p = topics[i].path;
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
    raise_locked(e, (guint)t, source, initialized ? "Initialized" : "Changed", state);
    g_mutex_unlock(&e->lock);
}

void onvifd_events_settings_changed(OnvifdEvents *e, const char *source)
{
    if (!e || !source)
        return;
    g_mutex_lock(&e->lock);
    raise_locked(e, N_TOPICS - 1, source, NULL, FALSE);
    g_mutex_unlock(&e->lock);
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
    if (*text == '-' || *text++ != 'P')
        return -1;
    gint64 total = 0;
    gboolean in_time = FALSE, any = FALSE;
    while (*text && !g_ascii_isspace(*text)) {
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
        if (unit < 0 || (*end != 'S' && memchr(text, '.', (size_t)(end - text))))
            return -1;
        total += (gint64)(v * unit * G_USEC_PER_SEC);
        any = TRUE;
        text = end + 1;
    }
    while (g_ascii_isspace(*text))
        text++;
    return any && !*text ? total : -1;
}

/* wsnt:AbsoluteOrRelativeTimeType: the time it names, from @now; -1 if unreadable. */
static gint64 parse_time(const char *text, gint64 now)
{
    const gint64 relative = parse_duration(text);
    if (relative >= 0)
        return now + relative;
    if (!text)
        return -1;
    char *stripped = g_strstrip(g_strdup(text));
    GTimeZone *utc = g_time_zone_new_utc();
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
    const char *end = strchr(xml, '>');
    const size_t n = strlen(name);
    for (const char *p = xml; p && end && p < end; p++) {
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
    const size_t n = strcspn(xml + 1, " \t\r\n/>");
    char *name = g_strndup(xml + 1, n);
    char *colon = strchr(name, ':');
    if (colon)
        memmove(name, colon + 1, strlen(colon));
    return name;
}

/* Removes a "prefix:" from each step of @path, in place. */
static void strip_prefixes(char *path)
{
    char *out = path;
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
        if (g_str_has_suffix(path, "//.")) {
            if (strcmp(dialect, CONCRETE_SET))
                *ok = FALSE;
            path[strlen(path) - 3] = '\0';
            subtree = TRUE;
        }
        strip_prefixes(path);
        if (!*path || strstr(path, "//") || strchr(path, '*') ||
            (!strcmp(dialect, SIMPLE) && strchr(path, '/')))
            *ok = FALSE;
        if (!strcmp(dialect, SIMPLE))
            subtree = TRUE;
        for (guint i = 0; *ok && i < N_TOPICS; i++) {
            const size_t n = strlen(path);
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
    const char *start = strchr(xml, '>');
    if (!start || start[-1] == '/')
        return g_strdup("");
    const char *end = strstr(start, "</");
    if (!end || memchr(start + 1, '<', (size_t)(end - start - 1)))
        return NULL;
    return g_strndup(start + 1, (gsize)(end - start - 1));
}

/* The topics that @filter lets through (all without one), or a fault raised: TRUE on success. */
static gboolean filter_topics(struct soap *soap, const struct wsnt__FilterType *filter,
                              guint32 *bits)
{
    *bits = (1u << N_TOPICS) - 1;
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
        if (name && !strcmp(name, "MessageContent")) {
            g_free(name);
            /* No message content filter is served: GetEventProperties lists its dialect
             * only so that clients reading it find the one ONVIF requires. */
            onvifd_sender_fault(soap, "wsnt:InvalidMessageContentExpressionFault", NULL,
                                "message content filters are not supported");
            return FALSE;
        }
        if (!name || strcmp(name, "TopicExpression")) {
            g_free(name);
            onvifd_sender_fault(soap, "wsnt:InvalidFilterFault", NULL, "unknown filter");
            return FALSE;
        }
        g_free(name);
        char *dialect = attribute(xml, "Dialect");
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
        if (!matched) {
            onvifd_sender_fault(soap, "wsnt:TopicNotSupportedFault", NULL,
                                "the topic expression names no topic of this device");
            return FALSE;
        }
        chosen |= matched;
        any_topic = TRUE;
    }
    if (any_topic)
        *bits = chosen;
    return TRUE;
}

/* ---- The operations ---- */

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
    const char *path = soap->path;
    if (path && !g_ascii_strncasecmp(path, "http://", 7))
        path = strchr(path + 7, '/');
    const char *slash = path ? strrchr(path, '/') : NULL;
    char id[2 * ID_BYTES + 1] = "";
    if (slash && strlen(slash + 1) == 2 * ID_BYTES &&
        strcmp(slash, "/events_service"))
        memcpy(id, slash + 1, sizeof id);
    g_mutex_lock(&e->lock);
    expire(e, g_get_real_time());
    Subscription *s = *id ? g_hash_table_lookup(e->subscriptions, id) : NULL;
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
    c->MaxNotificationProducers = onvifd_int(soap, 0);
    c->MaxPullPoints = onvifd_int(soap, ONVIFD_EVENTS_MAX_SUBSCRIPTIONS);
    c->PersistentNotificationStorage = onvifd_boolean(soap, FALSE);
    return c;
}

int __tev__GetServiceCapabilities(struct soap *soap, struct _tev__GetServiceCapabilities *request,
                                  struct _tev__GetServiceCapabilitiesResponse *response)
{
    (void)request;
    response->Capabilities = onvifd_events_capabilities(soap);
    return SOAP_OK;
}

static char **strings(struct soap *soap, const char *const *values, int n)
{
    char **out = ONVIFD_NEW_N(soap, char *, n);
    for (int i = 0; i < n; i++)
        out[i] = soap_strdup(soap, values[i]);
    return out;
}

/* The wstop:TopicSet: each topic as a tree of elements, the leaf a topic with its message
 * description (Core.xml's tt:MessageDescription). */
static char *topic_set(struct soap *soap)
{
    GString *x = g_string_new("<wstop:TopicSet>");
    for (guint i = 0; i < N_TOPICS; i++) {
        char **steps = g_strsplit(topics[i].path, "/", -1);
        const guint n = g_strv_length(steps);
        for (guint k = 0; k < n; k++) {
            if (k == 0)
                g_string_append_printf(x, "<%s:%s", topics[i].prefix, steps[k]);
            else
                g_string_append_printf(x, "<%s", steps[k]);
            g_string_append(x, k + 1 == n ? " wstop:topic=\"true\">" : ">");
        }
        g_string_append_printf(x, "<tt:MessageDescription IsProperty=\"%s\"><tt:Source>"
                               "<tt:SimpleItemDescription Name=\"%s\" Type=\"tt:ReferenceToken\"/>"
                               "</tt:Source>",
                               topics[i].property ? "true" : "false", topics[i].source_item);
        if (topics[i].data_item)
            g_string_append_printf(x, "<tt:Data><tt:SimpleItemDescription Name=\"%s\" "
                                   "Type=\"xs:boolean\"/></tt:Data>", topics[i].data_item);
        g_string_append(x, "</tt:MessageDescription>");
        for (guint k = n; k-- > 0;) {
            if (k == 0)
                g_string_append_printf(x, "</%s:%s>", topics[i].prefix, steps[k]);
            else
                g_string_append_printf(x, "</%s>", steps[k]);
        }
        g_strfreev(steps);
    }
    g_string_append(x, "</wstop:TopicSet>");
    char *out = soap_strdup(soap, x->str);
    g_string_free(x, TRUE);
    return out;
}

int __tev__GetEventProperties(struct soap *soap, struct _tev__GetEventProperties *request,
                              struct _tev__GetEventPropertiesResponse *response)
{
    (void)request;
    static const char *const locations[] = {"http://www.onvif.org/onvif/ver10/topics/topicns.xml",
                                            OWN_TOPICS_NS};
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
    for (guint i = 0; i < e->states->len; i++) {
        const PropertyState *p = &g_array_index(e->states, PropertyState, i);
        if (s->topics & (1u << p->topic))
            enqueue(s, message_xml(p->topic, p->source, "Initialized", p->state));
    }
}

int __tev__CreatePullPointSubscription(struct soap *soap,
                                       struct _tev__CreatePullPointSubscription *request,
                                       struct _tev__CreatePullPointSubscriptionResponse *response)
{
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    guint32 bits;
    if (!filter_topics(soap, request->Filter, &bits))
        return SOAP_FAULT;
    const gint64 now = g_get_real_time();
    gint64 termination = now + ONVIFD_EVENTS_DEFAULT_TERMINATION_S * G_USEC_PER_SEC;
    if (request->InitialTerminationTime) {
        termination = parse_time(request->InitialTerminationTime, now);
        if (termination <= now || termination > now + (gint64)ONVIFD_EVENTS_MAX_TERMINATION_S * G_USEC_PER_SEC)
            return onvifd_sender_fault(soap, "wsnt:UnacceptableInitialTerminationTimeFault", NULL,
                                       "InitialTerminationTime must lie in the next hour");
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
    for (guint i = 0; i < ID_BYTES; i++)
        g_snprintf(s->id + 2 * i, 3, "%02x", random[i]);
    s->termination = termination;
    s->topics = bits;
    g_queue_init(&s->messages);

    g_mutex_lock(&e->lock);
    expire(e, now);
    if (g_hash_table_size(e->subscriptions) >= ONVIFD_EVENTS_MAX_SUBSCRIPTIONS) {
        g_mutex_unlock(&e->lock);
        subscription_free(s);
        return onvifd_receiver_fault(soap, "wsnt:SubscribeCreationFailedFault", NULL,
                                     "too many subscriptions");
    }
    synchronize(e, s);
    g_hash_table_insert(e->subscriptions, s->id, s);
    char *address = soap_malloc(soap, strlen(e->xaddr) + sizeof s->id + 1);
    sprintf(address, "%s/%s", e->xaddr, s->id);
    g_mutex_unlock(&e->lock);

    response->SubscriptionReference.wsa5__Address = address;
    response->wsnt__CurrentTime = (time_t)(now / G_USEC_PER_SEC);
    response->wsnt__TerminationTime = (time_t)(termination / G_USEC_PER_SEC);
    return SOAP_OK;
}

int __tev__PullMessages(struct soap *soap, struct _tev__PullMessages *request,
                        struct _tev__PullMessagesResponse *response)
{
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    const gint64 timeout = parse_duration(request->Timeout);
    if (timeout < 0 || timeout > (gint64)ONVIFD_EVENTS_MAX_TIMEOUT_S * G_USEC_PER_SEC ||
        request->MessageLimit < 1)
        return onvifd_sender_fault(soap, "ter:InvalidArgVal", NULL,
                                   "Timeout must be a duration up to PT60S and MessageLimit at least 1");
    /* A wait holds no place in the worker pool: the device's other requests go on. */
    const gboolean aside = timeout > 0 && onvifd_pool_step_aside();
    Subscription *s = addressed(soap, e);
    if (!s) {
        if (aside)
            onvifd_pool_step_back();
        return SOAP_FAULT;
    }
    if (s->pulling) {
        g_mutex_unlock(&e->lock);
        if (aside)
            onvifd_pool_step_back();
        return onvifd_receiver_fault(soap, "wsnt:UnableToGetMessagesFault", NULL,
                                     "another PullMessages waits on this subscription");
    }
    const gint64 start = g_get_monotonic_time();
    const gint64 deadline = start + timeout;
    /* Kept at least for the Timeout after the answer. */
    s->pulling = TRUE;
    e->waiting++;
    /* Waits in slices, so that a daemon asked to stop is seen within one. */
    while (g_queue_is_empty(&s->messages) && !s->unsubscribed && !e->closing &&
           !(e->stop && *e->stop)) {
        const gint64 now = g_get_monotonic_time();
        if (now >= deadline)
            break;
        g_cond_wait_until(&e->changed, &e->lock, MIN(deadline, now + 200 * G_TIME_SPAN_MILLISECOND));
    }
    s->pulling = FALSE;
    e->waiting--;
    const gint64 now = g_get_real_time();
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
    if (s->termination < now + timeout)
        s->termination = now + timeout;
    response->CurrentTime = (time_t)(now / G_USEC_PER_SEC);
    response->TerminationTime = (time_t)(s->termination / G_USEC_PER_SEC);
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
    (void)request;
    (void)response;
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    Subscription *s = addressed(soap, e);
    if (!s)
        return SOAP_FAULT;
    synchronize(e, s);
    g_cond_broadcast(&e->changed);
    g_mutex_unlock(&e->lock);
    return SOAP_OK;
}

int __tev__Renew(struct soap *soap, struct _wsnt__Renew *request, struct _wsnt__RenewResponse *response)
{
    OnvifdEvents *e = events_of(soap);
    if (!e)
        return not_running(soap);
    const gint64 now = g_get_real_time();
    const gint64 termination = parse_time(request->TerminationTime, now);
    if (termination <= now || termination > now + (gint64)ONVIFD_EVENTS_MAX_TERMINATION_S * G_USEC_PER_SEC)
        return onvifd_sender_fault(soap, "wsnt:UnacceptableTerminationTimeFault", NULL,
                                   "TerminationTime must lie in the next hour");
    Subscription *s = addressed(soap, e);
    if (!s)
        return SOAP_FAULT;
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
        g_hash_table_remove(e->subscriptions, s->id);
    }
    g_mutex_unlock(&e->lock);
    return SOAP_OK;
}
