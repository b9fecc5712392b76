// The pool of native threads of pieces.h.  Each call posts a job, its
// pieces taken one at a time by an atomic counter; the pool's threads wait
// on a condition for a job with pieces left and fewer helpers than it
// allows, and the calling thread, which works too, waits on another for the
// helpers to leave its job.  A thread of the pool never touches Python.
#include "pieces.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Job {
    PieceWork work;
    void *context;
    ptrdiff_t count;
    ptrdiff_t helpers;  // the pool's threads that may work on it at once
    // taken by the atomic builtins
    ptrdiff_t next;  // the next piece to take
    int stop;        // no piece more is taken
    int failed;      // a piece returned false
    // under the pool's lock
    ptrdiff_t working;  // the pool's threads on it now
    Job *later;         // the next job of the pool's list
};

struct Pool {
    pid_t pid;
    pthread_mutex_t lock;
    pthread_cond_t wake;      // a job is posted
    pthread_cond_t finished;  // a helper left a job
    Job *jobs;
    ptrdiff_t threads;
};

// The pool of this process: made at the first call and again after a fork
// (the old one, whose threads are not in the child, is left as it is).
// Read and made with the GIL held.
Pool *the_pool = 0;

bool open(const Job &job)
{
    return !__atomic_load_n(&job.stop, __ATOMIC_RELAXED)
           && __atomic_load_n(&job.next, __ATOMIC_RELAXED) < job.count;
}

// Pieces of the job until none is left or the taking stops.
void take_pieces(Job &job)
{
    while (!__atomic_load_n(&job.stop, __ATOMIC_RELAXED)) {
        const ptrdiff_t k = __atomic_fetch_add(&job.next, 1, __ATOMIC_RELAXED);
        if (k >= job.count)
            return;
        if (!job.work(job.context, k)) {
            __atomic_store_n(&job.failed, 1, __ATOMIC_RELAXED);
            __atomic_store_n(&job.stop, 1, __ATOMIC_RELAXED);
        }
    }
}

void *help(void *argument)
{
    Pool &pool = *static_cast<Pool *>(argument);
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        Job *job = pool.jobs;
        while (job && !(open(*job) && job->working < job->helpers))
            job = job->later;
        if (!job) {
            pthread_cond_wait(&pool.wake, &pool.lock);
            continue;
        }
        ++job->working;
        pthread_mutex_unlock(&pool.lock);
        take_pieces(*job);
        pthread_mutex_lock(&pool.lock);
        --job->working;
        pthread_cond_broadcast(&pool.finished);
    }
    return 0;
}

Pool &pool_of_this_process()
{
    if (!the_pool || the_pool->pid != getpid()) {
        Pool *pool = new Pool;
        pool->pid = getpid();
        pthread_mutex_init(&pool->lock, 0);
        pthread_cond_init(&pool->wake, 0);
        pthread_cond_init(&pool->finished, 0);
        pool->jobs = 0;
        pool->threads = 0;
        the_pool = pool;
    }
    return *the_pool;
}

// Post the job (lock held), starting threads until the pool has as many
// as the job may use; where one cannot be started, the job is done by
// those there are.
void post(Pool &pool, Job &job)
{
    while (pool.threads < job.helpers) {
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        const int started = pthread_create(&thread, &attributes, help, &pool);
        pthread_attr_destroy(&attributes);
        if (started != 0)
            break;
        ++pool.threads;
    }
    job.later = pool.jobs;
    pool.jobs = &job;
    pthread_cond_broadcast(&pool.wake);
}

void unlink(Pool &pool, const Job &job)
{
    Job **at = &pool.jobs;
    while (*at != &job)
        at = &(*at)->later;
    *at = job.later;
}

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// The signals' handlers run, with the GIL taken for them: false, the job
// stopped, where one raised (its exception stays set).
bool signals_answered(PyThreadState *&saved, Job &job)
{
    PyEval_RestoreThread(saved);
    const bool raised = PyErr_CheckSignals() != 0;
    saved = PyEval_SaveThread();
    if (raised)
        __atomic_store_n(&job.stop, 1, __ATOMIC_RELAXED);
    return !raised;
}

}  // namespace

PiecesOutcome run_pieces(PieceWork work, void *context, ptrdiff_t count, ptrdiff_t threads)
{
    if (count <= 0)
        return PIECES_DONE;
    Pool &pool = pool_of_this_process();
    Job job;
    job.work = work;
    job.context = context;
    job.count = count;
    job.helpers = (threads < count ? threads : count) - 1;
    job.next = 0;
    job.stop = job.failed = 0;
    job.working = 0;
    job.later = 0;
    bool interrupted = false;
    PyThreadState *saved = PyEval_SaveThread();
    if (job.helpers > 0) {
        pthread_mutex_lock(&pool.lock);
        post(pool, job);
        pthread_mutex_unlock(&pool.lock);
    }
    double checked = now_ms();
    while (!__atomic_load_n(&job.stop, __ATOMIC_RELAXED)) {
        const ptrdiff_t k = __atomic_fetch_add(&job.next, 1, __ATOMIC_RELAXED);
        if (k >= count)
            break;
        if (!work(context, k)) {
            __atomic_store_n(&job.failed, 1, __ATOMIC_RELAXED);
            __atomic_store_n(&job.stop, 1, __ATOMIC_RELAXED);
        } else if (now_ms() - checked >= SIGNAL_CHECK_MS) {
            interrupted = !signals_answered(saved, job);
            checked = now_ms();
        }
    }
    if (job.helpers > 0) {
        pthread_mutex_lock(&pool.lock);
        while (job.working > 0) {
            timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += SIGNAL_CHECK_MS * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_nsec -= 1000000000L;
                ++until.tv_sec;
            }
            pthread_cond_timedwait(&pool.finished, &pool.lock, &until);
            if (job.working > 0 && !interrupted) {
                pthread_mutex_unlock(&pool.lock);
                interrupted = !signals_answered(saved, job);
                pthread_mutex_lock(&pool.lock);
            }
        }
        unlink(pool, job);
        pthread_mutex_unlock(&pool.lock);
    }
    PyEval_RestoreThread(saved);
    if (interrupted)
        return PIECES_INTERRUPTED;
    return job.failed ? PIECES_FAILED : PIECES_DONE;
}
