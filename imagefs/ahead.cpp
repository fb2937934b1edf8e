/* ahead.cpp -- the FAT reader's read-ahead: tracks checked and unpacked by workers before the walk needs them
 *
 * P, E and X read every file they select, and once a directory's entries are at
 * hand the loads that reading them makes are known from the chains: ahead_chain
 * adds them to a plan, in order, as the one-track cache will ask for them.  This
 * thread reads the next planned records ahead with an uncounted read into the
 * slots of a job, and a worker checks and unpacks them with the job's codec
 * state, marking each slot ready in turn.  trk_load takes a record read ahead
 * from its slot, its read counted where and as the sequential walk reads it
 * (h_read_taken: HXI_FAULT fails the same call), and the slot's results when
 * they are ready or a worker is just making them (a short spin); a slot no
 * worker has begun it claims, and checks and unpacks that record itself.  All that
 * follows from the results (the messages, the cache, the afresh load of a failed
 * track) is its own, as without workers.  A stream that the worker could not
 * unpack is unpacked again on the default path, which reports it as the
 * sequential walk does (the worker's held message is never shown).  A load
 * that the plan did not foresee is made here; planned loads that the walk passed
 * by (a file it left alone) are dropped.
 */
#include <atomic>
#include <cstring>
#include "codec/codec.h"
#include "disk/disk.h"
#include "host/host.h"
#include "imagefs/fsint.h"
#include "volume/volume.h"

namespace {

/* Workers when HXI_THREADS does not say: this thread writes the files, and a
   track unpacks in less time than its bytes take to be written. */
constexpr int AHEAD_MOST = 3;
constexpr int AHEAD_JOBS = 4;  /* jobs on their way at most, a codec state each */
constexpr int AHEAD_BATCH = 8; /* tracks of a job: waking a worker costs more than a check */
constexpr int PLAN_MAX = 256;  /* planned loads not yet made */
/* A slot's ready word: not begun, being made by a worker, made, or claimed by
   the walk (which loads the track itself; the worker leaves it) */
enum { SLOT_IDLE, SLOT_READY, SLOT_WORKING, SLOT_TAKEN };
constexpr int SLOT_SPIN = 8192; /* looks at a slot being made, some 200 microseconds */
/* Packed records planned ahead of a load that make starting the workers worth
   it: a thread and its state cost about what unpacking a few tracks does, and
   a raw record only wants its CRC */
constexpr int AHEAD_PAYS = 16;

struct AheadJob {
    AheadSlot slot[AHEAD_BATCH];
    uint8_t rec[AHEAD_BATCH * TRACK_MAX]; /* the slots' records, one after another */
    uint8_t raw[TRACK_MAX];               /* a record's raw bytes before expansion */
    SqState *sq;                          /* kept for the run */
    ImgRd *rd;                            /* the reader whose tracks it checks */
    int count;                            /* slots handed out */
    int left;                             /* of them, loads not yet made or dropped */
    bool queued;                          /* queued and not yet waited for */
    int done;
};

} // namespace

struct AheadState {
    ImgRd *rd; /* the reader it reads ahead for */
    AheadJob jobs[AHEAD_JOBS];
    int states;             /* jobs from 0 up that hold a codec state */
    int njobs;              /* jobs of this open; 0 before its first planned load, -1 for none */
    uint8_t plan[PLAN_MAX]; /* a ring: the load n (plan_h <= n < plan_n) is plan[n % PLAN_MAX] */
    uint8_t hand[PLAN_MAX]; /* for n < plan_q: job * AHEAD_BATCH + slot of the load, or 255 */
    long plan_h;            /* loads before it are made or dropped */
    long plan_q;            /* loads before it were handed out (or passed) */
    long plan_n;
    int plan_last;      /* the track cached once the planned loads are made */
    int ahead_last;     /* the track trk_load was last asked for */
    bool ahead_on_plan; /* the load being made is plan_h */
};

namespace {

void ahead_job(void *arg)
{
    AheadJob &j = *static_cast<AheadJob *>(arg);
    for (int i = 0; i < j.count; i++) {
        AheadSlot &s = j.slot[i];
        int idle = SLOT_IDLE;
        if (!std::atomic_ref<int>(s.ready).compare_exchange_strong(idle, SLOT_WORKING, std::memory_order_acquire))
            continue; /* the walk came to it first and loads it itself */
        const TrackEntry &e = j.rd->trk.t[s.track];
        s.dec = 1;
        if (e.kind == TRK_RAW) {
            s.rc = crc_calc(s.rec, e.stored_len);
            std::memcpy(j.raw, s.rec, e.stored_len);
            s.dec = 0;
        } else if ((s.pc = crc_calc(s.rec, e.stored_len)) == e.packed_crc &&
                   (s.dec = sq_decode_in(j.sq, s.rec, j.raw, e.raw_len, e.stored_len)) == 0) {
            s.rc = crc_calc(j.raw, e.raw_len);
        }
        if (s.dec == 0)
            trk_expand(j.rd, s.track, j.raw, e.raw_len, s.trk);
        std::atomic_ref<int>(s.ready).store(SLOT_READY, std::memory_order_release);
    }
}

/* Workers for this open: h_workers of them, and a codec state for each job
   (obtained once, kept for the reader, not counted by HXI_FAULT); or none. */
void ahead_begin(AheadState &A)
{
    A.njobs = -1;
    int n = h_workers(A.rd->head.geometry.tracks, AHEAD_MOST);
    if (n < 2)
        return;
    if (n > AHEAD_JOBS)
        n = AHEAD_JOBS; /* a thread more would find no job */
    for (; A.states < AHEAD_JOBS; A.states++)
        if ((A.jobs[A.states].sq = sq_new_unpack()) == nullptr)
            break;
    if (A.states >= 2 && h_pool_start(n) >= 1)
        A.njobs = A.states;
}

/* Whether the planned loads from N on hold enough packed records to start the
   workers for (AHEAD_PAYS). */
bool ahead_pays(const AheadState &A, long n)
{
    if (h_workers_asked())
        return true;
    int packed = 0;
    for (; n < A.plan_n && packed < AHEAD_PAYS; n++)
        packed += A.rd->trk.t[A.plan[n % PLAN_MAX]].kind == TRK_PACKED;
    return packed >= AHEAD_PAYS;
}

/* Read the records of the COUNT loads from FIRST on of the volume at BASE in
   FD into J's slots from slot 0, each run of records that follow one another
   in the file in one read. */
void ahead_read(AheadState &A, int fd, long base, AheadJob &j, long first, int count)
{
    size_t at = 0;
    for (int i = 0; i < count;) {
        int k = i + 1;
        const TrackEntry &e0 = A.rd->trk.t[A.plan[(first + i) % PLAN_MAX]];
        long from = base + (long)e0.offset, end = from + e0.stored_len;
        while (k < count) {
            const TrackEntry &e = A.rd->trk.t[A.plan[(first + k) % PLAN_MAX]];
            if (base + (long)e.offset != end)
                break;
            end += e.stored_len;
            k++;
        }
        long got = h_read_ahead(fd, j.rec + at, (size_t)(end - from), from);
        for (; i < k; i++) {
            long n = first + i;
            const TrackEntry &e = A.rd->trk.t[A.plan[n % PLAN_MAX]];
            A.hand[n % PLAN_MAX] = 255;
            if (got >= (long)e.stored_len) {
                /* else the load reads and checks it itself */
                AheadSlot &s = j.slot[j.count];
                s.track = A.plan[n % PLAN_MAX];
                s.rec = j.rec + at;
                std::atomic_ref<int>(s.ready).store(SLOT_IDLE, std::memory_order_relaxed);
                A.hand[n % PLAN_MAX] = (uint8_t)((&j - A.jobs) * AHEAD_BATCH + j.count++);
            }
            got -= e.stored_len;
            at += e.stored_len;
        }
    }
}

/* Hand out planned loads, a batch to each job that is free: at most one more
   than the A.jobs on their way, so that a walk that has just planned gets its
   first tracks soon; the records are those of the volume at AT in FD. */
void ahead_fill(AheadState &A, int fd, long at)
{
    for (int k = 0; k < A.njobs && A.plan_q < A.plan_n; k++) {
        AheadJob &j = A.jobs[k];
        if (j.left > 0)
            continue;
        if (j.queued) {
            h_pool_wait(&j.done); /* long done, unless the walk outran it */
            j.queued = false;
        }
        int busy = 0;
        for (int i = 0; i < A.njobs; i++)
            busy += A.jobs[i].left > 0;
        long n = A.plan_n - A.plan_q;
        if (n > busy + 1)
            n = busy + 1;
        if (n > AHEAD_BATCH)
            n = AHEAD_BATCH;
        j.count = 0;
        ahead_read(A, fd, at, j, A.plan_q, (int)n);
        A.plan_q += n;
        if (j.count > 0) {
            j.left = j.count;
            j.queued = true;
            j.rd = A.rd;
            h_pool_put(ahead_job, &j, &j.done);
        }
    }
}

/* The load N is made or dropped (N < plan_q). */
void ahead_pass(AheadState &A, long n)
{
    uint8_t h = A.hand[n % PLAN_MAX];
    if (h != 255)
        A.jobs[h / AHEAD_BATCH].left--;
}

/* Whether slot S's results are there for the walk: ready, or being made by a
   worker and ready within a short spin (a track takes some tens of
   microseconds); a slot no worker has begun is claimed by the walk, which
   loads it itself rather than wait for a thread that may not have started. */
bool slot_wait(AheadSlot &s)
{
    std::atomic_ref<int> r(s.ready);
    int v = SLOT_IDLE;
    if (r.compare_exchange_strong(v, SLOT_TAKEN, std::memory_order_acquire))
        return false;
    for (int spin = 0; v != SLOT_READY && spin < SLOT_SPIN; spin++) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        v = r.load(std::memory_order_acquire);
    }
    return v == SLOT_READY;
}

AheadSlot *hand_slot(AheadState &A, long n)
{
    uint8_t h = A.hand[n % PLAN_MAX];
    return h == 255 ? nullptr : &A.jobs[h / AHEAD_BATCH].slot[h % AHEAD_BATCH];
}

} // namespace

AheadSlot *ahead_take(ImgRd *r, int t, bool *made)
{
    *made = false;
    if (!r->ahead)
        return nullptr;
    AheadState &A = *r->ahead;
    int again = t == A.ahead_last; /* a failed track loaded afresh: never planned */
    A.ahead_last = t;
    A.ahead_on_plan = false;
    if (A.njobs < 0 || again)
        return nullptr;
    long n = A.plan_h;
    while (n < A.plan_n && A.plan[n % PLAN_MAX] != t)
        n++;
    if (n == A.plan_n)
        return nullptr; /* a load the plan did not foresee */
    if (A.njobs == 0 && ahead_pays(A, n))
        ahead_begin(A); /* files are read that workers are worth their start for */
    /* loads before N were passed by: dropped */
    for (; A.plan_h < n; A.plan_h++)
        if (A.plan_h < A.plan_q)
            ahead_pass(A, A.plan_h);
    A.ahead_on_plan = true;
    AheadSlot *s = nullptr;
    if (n < A.plan_q) {
        s = hand_slot(A, n);
        /* else the worker is behind: the record is checked here */
        *made = s && slot_wait(*s);
    } else {
        A.hand[n % PLAN_MAX] = 255;
        A.plan_q = n + 1;
    }
    return s;
}

void ahead_next(ImgRd *r)
{
    if (!r->ahead)
        return;
    AheadState &A = *r->ahead;
    if (A.ahead_on_plan)
        ahead_pass(A, A.plan_h++);
    A.ahead_on_plan = false;
    if (A.njobs > 0)
        ahead_fill(A, r->fd, r->at);
}

void ahead_reset(ImgRd *r, int want)
{
    if (!r->ahead) {
        if (!want)
            return;
        r->ahead = (AheadState *)h_malloc_nofault(sizeof(AheadState));
        if (!r->ahead)
            return; /* no memory for it: every load made by the walk itself */
        /* only the control words: the slots' 1.2 MB of tracks and records are
           written by the jobs before they are read, and clearing them would
           touch every page of them at each start */
        AheadState &A = *r->ahead;
        A.states = 0;
        A.rd = r;
        for (AheadJob &j : A.jobs) {
            j.sq = nullptr;
            j.queued = false;
            j.done = 0;
        }
    }
    AheadState &A = *r->ahead;
    for (AheadJob &j : A.jobs) {
        if (j.queued)
            h_pool_wait(&j.done);
        j.queued = false;
        j.left = j.count = 0;
    }
    A.plan_h = A.plan_q = A.plan_n = 0;
    A.ahead_last = -1;
    A.ahead_on_plan = false;
    A.njobs = want ? 0 : -1;
}

int ahead_chain(ImgRd *r, const uint8_t *e)
{
    if (!r->ahead || r->ahead->njobs < 0)
        return 1;
    AheadState &A = *r->ahead;
    const DiskGeometry &g = r->head.geometry;
    uint32_t clusters = ~0u;
    if (!(e[DE_ATTR] & DA_DIR)) {
        uint32_t size = ent_size(e);
        clusters = size / g.cluster_bytes + (size % g.cluster_bytes != 0);
    }
    if (A.plan_h == A.plan_n)
        A.plan_last = r->cache_trk;
    uint8_t loads[PLAN_MAX];
    int n = 0, last = A.plan_last;
    chain ch;
    for (uint16_t c = ent_first(r, e, &ch); c && clusters > 0 && n < PLAN_MAX; c = chain_next(r, &ch, c), clusters--) {
        uint32_t s = (uint32_t)(c - 2) * g.cluster_sectors + g.data_sector;
        for (uint32_t k = 0; k < g.cluster_sectors && n < PLAN_MAX; k++) {
            int t = (int)((s + k) / g.track_sectors);
            if (t == last)
                continue;
            last = t;
            if (t < g.tracks && (r->trk.t[t].kind == TRK_RAW || r->trk.t[t].kind == TRK_PACKED))
                loads[n++] = (uint8_t)t;
        }
    }
    long room = PLAN_MAX - (A.plan_n - A.plan_h);
    if (n > room) {
        if (A.plan_h != A.plan_n)
            return 0;
        n = (int)room;
    }
    for (int i = 0; i < n; i++)
        A.plan[A.plan_n++ % PLAN_MAX] = loads[i];
    A.plan_last = last;
    if (A.njobs == 0 && ahead_pays(A, A.plan_h))
        ahead_begin(A); /* as soon as the plan holds work worth their start */
    if (A.njobs > 0)
        ahead_fill(A, r->fd, r->at);
    return 1;
}

void ahead_free(ImgRd *r)
{
    if (!r->ahead)
        return;
    ahead_reset(r, 0);
    for (int k = 0; k < r->ahead->states; k++)
        sq_free(r->ahead->jobs[k].sq);
    h_free(r->ahead);
    r->ahead = nullptr;
}
