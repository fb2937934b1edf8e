/* crew.cpp -- an operation's work space, the slots of tracks worked on by several threads, their codec states, and the line through them
 *
 * The slots and their states are obtained by the calling thread before any job
 * runs and kept in the operation's VolWork until it returns; a slot never used
 * is never obtained.
 */
#include <cstring>
#include "codec/codec.h"
#include "host/host.h"
#include "volume/volint.h"

/* Workers when HXI_THREADS does not say: a state that packs holds about 355 KB,
   and six of them keep a run within 2 MB of the sequential one, which holds one
   while it packs.  Under load, more gain little: a slot waits for the tracks
   before it to be written. */
constexpr int CREW_DEFAULT = 6;

/* Raw bytes of packed tracks below which unpacking them on workers does not pay
   for starting them: the threads' start and a wake per track cost about what
   unpacking a few hundred KB does (measured by bench/bench_workers.cpp). */
constexpr long CREW_UNPACK_PAYS = 384 * 1024;

VolWork *vol_work_new(void)
{
    VolWork *w = static_cast<VolWork *>(h_malloc_nofault(sizeof(VolWork)));
    if (w)
        std::memset(w, 0, sizeof *w);
    return w;
}

void vol_work_free(VolWork *w)
{
    if (!w)
        return;
    for (int k = 0; k < H_WORKERS_MAX && w->crew[k]; k++) {
        sq_free(w->crew[k]->sq);
        h_free(w->crew[k]);
    }
    sq_free(w->sq);
    h_free(w);
}

SqState *vol_sq(VolWork *w, bool pack)
{
    if (w->sq && (w->sq_packs || !pack))
        return w->sq;
    sq_free(w->sq);
    w->sq = pack ? sq_new() : sq_new_unpack();
    w->sq_packs = pack;
    return w->sq;
}

/* Slot K of W with a state that packs when PACK, else one that only unpacks:
   false when the slot or its state cannot be had. */
static bool crew_slot(VolWork *w, int k, bool pack)
{
    if (!w->crew[k]) {
        if ((w->crew[k] = static_cast<CrewSlot *>(h_malloc_nofault(sizeof(CrewSlot)))) == nullptr)
            return false;
        std::memset(w->crew[k], 0, sizeof(CrewSlot));
    }
    if ((w->crew[k]->sq = pack ? sq_new() : sq_new_unpack()) == nullptr)
        return false;
    w->packs[k] = pack;
    return true;
}

/* crew_start with states that pack when PACK, else ones that only unpack. */
static int crew_begin(VolWork *w, int tracks, bool pack)
{
    int n = h_workers(tracks, CREW_DEFAULT);
    if (n < 2)
        return 0;
    for (int k = 0; pack && k < w->states; k++)
        if (!w->packs[k]) {
            /* a state that only unpacked is made one that packs too */
            sq_free(w->crew[k]->sq);
            if (!crew_slot(w, k, true)) {
                /* the slots from here on go without a state */
                for (int j = k + 1; j < w->states; j++) {
                    sq_free(w->crew[j]->sq);
                    w->crew[j]->sq = nullptr;
                }
                w->states = k;
                break;
            }
        }
    for (; w->states < n; w->states++)
        if (!crew_slot(w, w->states, pack))
            break;
    if (n > w->states)
        n = w->states;
    int running = h_pool_start(n);
    if (n > running)
        n = running;
    return n < 2 ? 0 : n;
}

int crew_start(VolWork *w, int tracks) { return crew_begin(w, tracks, true); }

int crew_start_unpack(VolWork *w, int tracks, long bytes)
{
    if (bytes < CREW_UNPACK_PAYS && !h_workers_asked())
        return 0;
    return crew_begin(w, tracks, false);
}

/* Item I is taken only once item I - SLOTS, of the same slot, is put, so a
   state's held messages belong to one item, and only this thread ever calls TAKE or PUT:
   the counted calls keep the sequential run's order. */
int crew_line(VolWork *w, int n, int slots, void *ctx, CrewTake take, CrewPut put)
{
    bool queued[H_WORKERS_MAX] = {};
    bool stop = false;
    int taken = 0;
    for (int i = 0; i < n; i++) {
        for (; taken < n && taken < i + slots && !stop; taken++) {
            int k = taken % slots;
            CrewJob j = take(ctx, taken, k);
            stop = j.stop;
            queued[k] = j.fn != nullptr;
            if (queued[k])
                h_pool_put(j.fn, j.arg, &w->crew[k]->done);
        }
        if (i >= taken) /* a take stopped before this item */
            break;
        int k = i % slots;
        if (queued[k])
            h_pool_wait(&w->crew[k]->done);
        if (int r = put(ctx, i, k)) {
            /* the items taken after this one are not put, but their jobs
               use the slots: they are let finish */
            for (int j = i + 1; j < taken; j++)
                if (queued[j % slots])
                    h_pool_wait(&w->crew[j % slots]->done);
            return r;
        }
    }
    return 0;
}
