/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's worker pool and the bus gate that shares its lock. */
#include "pool.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

/* How long a worker waits for a bus slot before it answers that the camera is busy. */
#define BUS_WAIT_MS 20000
/* ... and when too many wait already, in its place in the pool. */
#define BUS_CROWDED_WAIT_MS 1000
/* A thread beyond the configured workers (started while others waited for the bus) ends
 * after this long without a job: long enough that a busy camera does not start and end
 * threads per request, short enough that a burst leaves nothing behind. */
#define RETIRE_IDLE_MS 1000

struct OnvifdPool {
    OnvifdPoolConfig cfg;
    OnvifdPoolFuncs funcs;
    gpointer user_data;
    int wake_fd;

    /* pthread's rather than GLib's, whose futex locks ThreadSanitizer cannot follow. */
    pthread_mutex_t lock; /* everything below */
    pthread_cond_t cond; /* a job or a place in the pool came free, or the pool quits (monotonic) */
    pthread_cond_t bus_cond; /* a bus slot came free (on the monotonic clock) */
    GQueue jobs;             /* jobs waiting for a worker */
    GQueue done;             /* jobs that a worker has served */
    int places;              /* free places in the pool */
    int threads;
    int idle_threads;
    int max_threads;
    int in_flight; /* jobs queued or in service */
    gboolean stopping;
    gboolean quit;
    int bus_in;
    int bus_waiting;
    int aside; /* workers that stepped aside (onvifd_pool_step_aside()) */
    GPtrArray *handles; /* the running workers' threads */
    GPtrArray *retired; /* threads that ended, to join (onvifd_pool_collect() does) */
};

typedef struct {
    OnvifdPool *pool;
    GThread *thread;
    gpointer data; /* thread_new()'s */
    gboolean holds_place;
} Worker;

static __thread Worker *current_worker;

static gint64 now_us(void)
{
    return g_get_monotonic_time();
}

static gpointer worker_main(gpointer data);

/* Starts one more worker when a job waits, a place is free and no thread is idle.
 * With p->lock held. */
static void maybe_spawn(OnvifdPool *p)
{
    if (p->quit || (int)p->jobs.length <= p->idle_threads || p->places <= 0 ||
        p->threads >= p->max_threads)
        return;
    Worker *w = g_new0(Worker, 1);
    w->pool = p;
    w->data = p->funcs.thread_new(p->user_data);
    if (!w->data) {
        g_free(w);
        return;
    }
    /* The signals that stop the daemon go to the poll thread. */
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    GThread *t = g_thread_try_new("onvifd-worker", worker_main, w, NULL);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (!t) {
        p->funcs.thread_free(w->data);
        g_free(w);
        return;
    }
    w->thread = t; /* before the worker runs: it starts by taking p->lock */
    p->threads++;
    g_ptr_array_add(p->handles, t);
}

/* The threads that retired since the last call, to join without p->lock; NULL when none.
 * With p->lock held. */
static GPtrArray *take_retired(OnvifdPool *p)
{
    if (p->retired->len == 0)
        return NULL;
    GPtrArray *ended = p->retired;
    p->retired = g_ptr_array_new();
    return ended;
}

static void join_retired(GPtrArray *ended)
{
    if (!ended)
        return;
    for (guint i = 0; i < ended->len; i++)
        g_thread_join(g_ptr_array_index(ended, i));
    g_ptr_array_free(ended, TRUE);
}

static gpointer worker_main(gpointer data)
{
    Worker *w = data;
    OnvifdPool *p = w->pool;
    current_worker = w;
    gboolean retire = FALSE;
    pthread_mutex_lock(&p->lock);
    for (;;) {
        while (!p->quit && !retire && !(p->jobs.length > 0 && p->places > 0)) {
            p->idle_threads++;
            if (p->threads > p->cfg.workers) {
                /* One of the extra threads: it ends when it stays idle. */
                const gint64 until = now_us() + (gint64)RETIRE_IDLE_MS * 1000;
                const struct timespec deadline = {.tv_sec = until / G_USEC_PER_SEC,
                                                  .tv_nsec = (until % G_USEC_PER_SEC) * 1000};
                retire = pthread_cond_timedwait(&p->cond, &p->lock, &deadline) == ETIMEDOUT &&
                         !p->quit && p->threads > p->cfg.workers &&
                         !(p->jobs.length > 0 && p->places > 0);
            } else {
                pthread_cond_wait(&p->cond, &p->lock);
            }
            p->idle_threads--;
        }
        if (p->quit || retire)
            break;
        gpointer job = g_queue_pop_head(&p->jobs);
        p->places--;
        w->holds_place = TRUE;
        const gboolean stopping = p->stopping;
        pthread_mutex_unlock(&p->lock);

        p->funcs.serve(w->data, job, stopping);

        pthread_mutex_lock(&p->lock);
        if (w->holds_place)
            p->places++;
        w->holds_place = FALSE;
        p->in_flight--;
        g_queue_push_tail(&p->done, job);
        (void)!write(p->wake_fd, "", 1);
        /* No one else is woken: a place this worker gave back it takes again itself at the
         * loop's top when a job waits; onvifd_pool_push() wakes one idle worker per job. */
    }
    if (retire) {
        p->threads--;
        g_ptr_array_remove_fast(p->handles, w->thread);
        g_ptr_array_add(p->retired, w->thread);
        (void)!write(p->wake_fd, "", 1);
    }
    pthread_mutex_unlock(&p->lock);
    p->funcs.thread_free(w->data);
    g_free(w);
    return NULL;
}

OnvifdPool *onvifd_pool_new(const OnvifdPoolConfig *config, const OnvifdPoolFuncs *funcs,
                            gpointer user_data, int wake_fd)
{
    OnvifdPool *p = g_new0(OnvifdPool, 1);
    p->cfg = *config;
    p->funcs = *funcs;
    p->user_data = user_data;
    p->wake_fd = wake_fd;
    pthread_mutex_init(&p->lock, NULL);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC); /* g_get_monotonic_time()'s clock */
    pthread_cond_init(&p->cond, &monotonic);
    pthread_cond_init(&p->bus_cond, &monotonic);
    pthread_condattr_destroy(&monotonic);
    g_queue_init(&p->jobs);
    g_queue_init(&p->done);
    p->places = p->cfg.workers;
    p->max_threads = p->cfg.workers + p->cfg.bus_waiters + MAX(p->cfg.asides, 0);
    p->handles = g_ptr_array_new();
    p->retired = g_ptr_array_new();
    return p;
}

void onvifd_pool_push(OnvifdPool *p, gpointer job)
{
    pthread_mutex_lock(&p->lock);
    g_queue_push_tail(&p->jobs, job);
    p->in_flight++;
    maybe_spawn(p);
    pthread_cond_signal(&p->cond);
    pthread_mutex_unlock(&p->lock);
}

void onvifd_pool_collect(OnvifdPool *p, void (*back)(gpointer job, gpointer data), gpointer data)
{
    pthread_mutex_lock(&p->lock);
    GQueue served = p->done;
    g_queue_init(&p->done);
    GPtrArray *ended = take_retired(p);
    pthread_mutex_unlock(&p->lock);
    for (GList *l = served.head; l; l = l->next)
        back(l->data, data);
    g_queue_clear(&served);
    join_retired(ended);
}

void onvifd_pool_stop(OnvifdPool *p)
{
    pthread_mutex_lock(&p->lock);
    p->stopping = TRUE;
    pthread_mutex_unlock(&p->lock);
}

gboolean onvifd_pool_idle(OnvifdPool *p)
{
    pthread_mutex_lock(&p->lock);
    const gboolean idle = p->in_flight == 0 && p->done.length == 0;
    pthread_mutex_unlock(&p->lock);
    return idle;
}

gboolean onvifd_pool_quit(OnvifdPool *p)
{
    pthread_mutex_lock(&p->lock);
    const gboolean drained = p->in_flight == 0;
    p->quit = TRUE;
    pthread_cond_broadcast(&p->cond);
    pthread_mutex_unlock(&p->lock);
    return drained;
}

void onvifd_pool_free(OnvifdPool *p, void (*drop)(gpointer job, gpointer data), gpointer data)
{
    /* Every worker ends now (quit); one that retired meanwhile has moved to p->retired. */
    for (;;) {
        pthread_mutex_lock(&p->lock);
        GThread *t = p->handles->len ? g_ptr_array_steal_index_fast(p->handles, 0) : NULL;
        pthread_mutex_unlock(&p->lock);
        if (!t)
            break;
        g_thread_join(t);
    }
    pthread_mutex_lock(&p->lock);
    GPtrArray *ended = take_retired(p);
    pthread_mutex_unlock(&p->lock);
    join_retired(ended);
    g_ptr_array_free(p->handles, TRUE);
    g_ptr_array_free(p->retired, TRUE);
    for (GList *l = p->done.head; l; l = l->next)
        drop(l->data, data);
    g_queue_clear(&p->done);
    pthread_cond_destroy(&p->cond);
    pthread_cond_destroy(&p->bus_cond);
    pthread_mutex_destroy(&p->lock);
    g_free(p);
}

gpointer onvifd_pool_thread_data(void)
{
    Worker *const w = current_worker;
    return w ? w->data : NULL;
}

/* ---- The camera's bus ------------------------------------------------------------- */

/* The bus cap is the one of the pool whose worker calls: the gate belongs to the server
 * that the daemon's context owns, and a thread that is no pool's worker passes. */
gboolean onvifd_bus_enter(void)
{
    Worker *const w = current_worker;
    OnvifdPool *p = w ? w->pool : NULL;
    if (!p)
        return TRUE;
    pthread_mutex_lock(&p->lock);
    if (p->bus_in < p->cfg.bus_slots) {
        p->bus_in++;
        pthread_mutex_unlock(&p->lock);
        return TRUE;
    }
    /* Past the cap of waiters a request waits briefly in its place, long enough for a
     * healthy camera's queue to move, too short for a hung one to take the pool. */
    const gboolean crowded = p->bus_waiting >= p->cfg.bus_waiters;
    p->bus_waiting++;
    if (!crowded && w->holds_place) {
        /* Waiting on the camera holds no place in the pool: another thread takes it. */
        w->holds_place = FALSE;
        p->places++;
        maybe_spawn(p);
        pthread_cond_broadcast(&p->cond);
    }
    const gint64 until = now_us() + (gint64)(crowded ? BUS_CROWDED_WAIT_MS : BUS_WAIT_MS) * 1000;
    const struct timespec deadline = {.tv_sec = until / G_USEC_PER_SEC,
                                      .tv_nsec = (until % G_USEC_PER_SEC) * 1000};
    while (p->bus_in >= p->cfg.bus_slots) {
        if (pthread_cond_timedwait(&p->bus_cond, &p->lock, &deadline) == ETIMEDOUT)
            break;
    }
    p->bus_waiting--;
    const gboolean entered = p->bus_in < p->cfg.bus_slots;
    if (entered)
        p->bus_in++;
    pthread_mutex_unlock(&p->lock);
    return entered;
}

void onvifd_bus_leave(void)
{
    Worker *const w = current_worker;
    OnvifdPool *p = w ? w->pool : NULL;
    if (!p)
        return;
    pthread_mutex_lock(&p->lock);
    if (p->bus_in > 0)
        p->bus_in--;
    pthread_cond_signal(&p->bus_cond);
    pthread_mutex_unlock(&p->lock);
}

/* ---- Long waits outside the pool -------------------------------------------------- */

gboolean onvifd_pool_step_aside(void)
{
    Worker *const w = current_worker;
    OnvifdPool *p = w ? w->pool : NULL;
    if (!p)
        return FALSE;
    pthread_mutex_lock(&p->lock);
    const gboolean aside = w->holds_place && p->aside < p->cfg.asides;
    if (aside) {
        /* As for a bus waiter: the place goes to another thread, and the worker does not
         * take it back when its job ends. */
        w->holds_place = FALSE;
        p->aside++;
        p->places++;
        maybe_spawn(p);
        pthread_cond_broadcast(&p->cond);
    }
    pthread_mutex_unlock(&p->lock);
    return aside;
}

void onvifd_pool_step_back(void)
{
    Worker *const w = current_worker;
    OnvifdPool *p = w ? w->pool : NULL;
    if (!p)
        return;
    pthread_mutex_lock(&p->lock);
    if (p->aside > 0)
        p->aside--;
    pthread_mutex_unlock(&p->lock);
}
