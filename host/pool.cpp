/* pool.cpp -- worker threads for the layers above: one queue of jobs, done flags
 *
 * The threads start at the first h_pool_start and wait for jobs until the end of
 * the program, so that the operations of one run (imaging, then the verify; a
 * disk after disk) share them.  Every end of the program that goes through
 * h_exit or a return from main stops them first when there is work: a job being
 * run is finished, queued ones are dropped, and no thread is left working while
 * the process tears itself down; idle threads are left waiting, and end with the
 * process.  The threads block every signal, so an interrupt is always
 * handled by the thread that prints and exits.
 */
#include "host/hostint.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int QUEUE = 2 * H_WORKERS_MAX; /* jobs waiting for a thread */

struct job {
    void (*fn)(void *);
    void *arg;
    int *done;
};

/* Everything below is guarded by mu.  The objects are statically initialised
   and never destroyed, so a thread may use them while the process exits. */
pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queued = PTHREAD_COND_INITIALIZER;   /* a job was queued, or the pool stops */
pthread_cond_t taken = PTHREAD_COND_INITIALIZER;    /* a job left the queue: room for another */
pthread_cond_t finished = PTHREAD_COND_INITIALIZER; /* a job's done flag was set */
job queue[QUEUE];
int q_first, q_count;
pthread_t threads[H_WORKERS_MAX];
int running;
int busy; /* jobs being run */
bool stopping;

void *worker(void *)
{
    pthread_mutex_lock(&mu);
    for (;;) {
        while (q_count == 0 && !stopping)
            pthread_cond_wait(&queued, &mu);
        if (stopping)
            break;
        job j = queue[q_first];
        q_first = (q_first + 1) % QUEUE;
        q_count--;
        busy++;
        pthread_cond_signal(&taken);
        pthread_mutex_unlock(&mu);
        j.fn(j.arg);
        pthread_mutex_lock(&mu);
        busy--;
        *j.done = 1;
        pthread_cond_broadcast(&finished);
    }
    pthread_mutex_unlock(&mu);
    return nullptr;
}

} // namespace

int h_workers_asked(void)
{
    const char *v = getenv("HXI_THREADS");
    if (v && *v >= '1' && *v <= '9') {
        char *end;
        errno = 0;
        long k = strtol(v, &end, 10);
        if (*end == 0 && errno == 0 && k >= 1 && k <= H_WORKERS_MAX)
            return (int)k;
    }
    return 0;
}

int h_workers(int pieces, int most)
{
    int n = h_workers_asked();
    if (n == 0) {
        n = hp_cpus();
        if (n > most)
            n = most;
    }
    if (n > pieces)
        n = pieces;
    return n < 1 ? 1 : n;
}

int h_pool_start(int n)
{
    if (n > H_WORKERS_MAX)
        n = H_WORKERS_MAX;
    /* operations in threads of their own may start the pool at once: one
       starts threads at a time */
    static pthread_mutex_t start_mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&start_mu);
    pthread_mutex_lock(&mu);
    int have = running;
    pthread_mutex_unlock(&mu);
    if (have >= n) {
        pthread_mutex_unlock(&start_mu);
        return have;
    }
    /* the new threads inherit a mask that blocks every signal */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (have < n && pthread_create(&threads[have], nullptr, worker, nullptr) == 0)
        have++;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_mutex_lock(&mu);
    running = have;
    pthread_mutex_unlock(&mu);
    pthread_mutex_unlock(&start_mu);
    return have;
}

void h_pool_put(void (*fn)(void *), void *arg, int *done)
{
    pthread_mutex_lock(&mu);
    while (q_count == QUEUE)
        pthread_cond_wait(&taken, &mu);
    *done = 0;
    queue[(q_first + q_count) % QUEUE] = job{fn, arg, done};
    q_count++;
    pthread_cond_signal(&queued);
    pthread_mutex_unlock(&mu);
}

void h_pool_wait(const int *done)
{
    pthread_mutex_lock(&mu);
    while (!*done)
        pthread_cond_wait(&finished, &mu);
    pthread_mutex_unlock(&mu);
}

void hi_pool_stop(void)
{
    pthread_mutex_lock(&mu);
    if (q_count == 0 && busy == 0) {
        /* idle threads only wait: they end with the process, and stay for a
           test that goes on, without a wake and a join each */
        pthread_mutex_unlock(&mu);
        return;
    }
    int n = running;
    stopping = true;
    /* a dropped job counts as done, so that a wait for it (a test going on after
       an end it caught) returns */
    for (; q_count > 0; q_count--, q_first = (q_first + 1) % QUEUE)
        *queue[q_first].done = 1;
    pthread_cond_broadcast(&queued);
    pthread_cond_broadcast(&finished);
    pthread_mutex_unlock(&mu);
    for (int i = 0; i < n; i++)
        pthread_join(threads[i], nullptr);
    pthread_mutex_lock(&mu);
    running = 0;
    stopping = false;
    pthread_mutex_unlock(&mu);
}
