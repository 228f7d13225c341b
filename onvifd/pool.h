/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's worker pool: a bounded number of threads take jobs from one queue, and
 * the camera's bus is capped below it. */
#ifndef WS_IMAGING_ONVIFD_POOL_H
#define WS_IMAGING_ONVIFD_POOL_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct {
    int workers;     /* places in the pool: jobs served at once */
    int bus_slots;   /* jobs inside the camera's bus at once */
    int bus_waiters; /* jobs that may wait for a bus slot outside the pool; as many threads
                      * as this are started beyond the workers, and end after a second idle */
    int asides;      /* jobs that may wait on something else outside the pool (0: none);
                      * as many threads again may be started (onvifd_pool_step_aside()) */
} OnvifdPoolConfig;

typedef struct {
    /* The state of one new thread (it may be NULL only on failure, and then no thread is
     * started). Called on the thread that queues a job, with the pool's lock held. */
    gpointer (*thread_new)(gpointer user_data);
    /* Frees what thread_new() made; on the thread that ends, or when it could not start. */
    void (*thread_free)(gpointer thread_data);
    /* Serves @job on a worker thread, outside the pool's lock. @stopping is what
     * onvifd_pool_stop() had said when the job was taken. */
    void (*serve)(gpointer thread_data, gpointer job, gboolean stopping);
} OnvifdPoolFuncs;

typedef struct OnvifdPool OnvifdPool;

/* A pool with @config's limits (workers at least 1, the others above 0), no thread started
 * yet. A served job, and a thread that ended, is told by a byte written to @wake_fd
 * (nonblocking; the caller's, open until onvifd_pool_free()). */
OnvifdPool *onvifd_pool_new(const OnvifdPoolConfig *config, const OnvifdPoolFuncs *funcs,
                            gpointer user_data, int wake_fd);

/* Queues @job for a worker: an idle thread is woken, or one more started while the pool has
 * a free place. */
void onvifd_pool_push(OnvifdPool *pool, gpointer job);

/* Calls @back for each job served since the last call, in the order they were served, then
 * joins the threads that ended meanwhile; one hold of the lock takes both. */
void onvifd_pool_collect(OnvifdPool *pool, void (*back)(gpointer job, gpointer data),
                         gpointer data);

/* Jobs taken from now on are served as stopping. */
void onvifd_pool_stop(OnvifdPool *pool);

/* TRUE when no job is queued, in service or served and not yet collected. */
gboolean onvifd_pool_idle(OnvifdPool *pool);

/* Tells every thread to end once its job is done. TRUE when no job was queued or in service
 * (onvifd_pool_free() may follow); FALSE when some are, and their threads keep the pool. */
gboolean onvifd_pool_quit(OnvifdPool *pool);

/* After a TRUE onvifd_pool_quit(): joins every thread, calls @drop for each job served and
 * not collected, and frees @pool. */
void onvifd_pool_free(OnvifdPool *pool, void (*drop)(gpointer job, gpointer data), gpointer data);

/* The calling thread's thread_new() state when it is a pool's worker, else NULL. */
gpointer onvifd_pool_thread_data(void);

/* ---- The camera's bus, capped below the pool ---- */

/* Takes one of the bus slots before a request calls the library. A worker that has to
 * wait for a slot hands its place in the pool to another thread while it waits, so
 * requests that do not need the bus (GetSystemDateAndTime, capabilities, discovery)
 * are still served while the camera hangs; past bus_waiters of them a request waits
 * at most a second, in its place. Returns FALSE, holding nothing, when no slot came
 * free in time (20 s, or that second): answer that the camera is busy. Callable from any thread; outside a server's worker (tests, tools)
 * it never blocks. */
gboolean onvifd_bus_enter(void);
/* Gives back the slot that a TRUE onvifd_bus_enter() took. */
void onvifd_bus_leave(void);

/* ---- Long waits outside the pool ---- */

/* A worker about to wait long for something that is not the bus (a PullMessages waiting
 * for an event) hands its place in the pool to another thread, as a bus waiter does, while
 * fewer than the pool's asides wait so. Returns TRUE when it stepped aside: call
 * onvifd_pool_step_back() once the wait ends. FALSE outside a worker or past the cap (it
 * then waits in its place). */
gboolean onvifd_pool_step_aside(void);
void onvifd_pool_step_back(void);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_POOL_H */
