/* crew.cpp -- the slots of tracks worked on by several threads, their codec states, and the line through them
 *
 * The states are obtained by the calling thread before any job runs and kept
 * for the run, like the codec's own persistent buffers: imaging and the verify
 * after it, or one disk after another, use the same ones.  A slot's track
 * buffers are fixed, so a slot never used costs no memory.
 */
#include "codec/codec.h"
#include "host/host.h"
#include "volume/volint.h"

CrewSlot crew[H_WORKERS_MAX];

static int states;                /* slots from 0 up that hold a state */
static bool packs[H_WORKERS_MAX]; /* the slot's state packs too (sq_new) */

/* Workers when HXI_THREADS does not say: a state that packs holds about 355 KB,
   and six of them keep a run within 2 MB of the sequential one, which holds one
   while it packs.  Under load, more gain little: a slot waits for the tracks
   before it to be written. */
constexpr int CREW_DEFAULT = 6;

/* Raw bytes of packed tracks below which unpacking them on workers does not pay
   for starting them: the threads' start and a wake per track cost about what
   unpacking a few hundred KB does (measured by bench/bench_workers.cpp). */
constexpr long CREW_UNPACK_PAYS = 384 * 1024;

/* crew_start with states that pack when PACK, else ones that only unpack. */
static int crew_begin(int tracks, bool pack)
{
    int n = h_workers(tracks, CREW_DEFAULT);
    if (n < 2)
        return 0;
    for (int k = 0; pack && k < states; k++)
        if (!packs[k]) {
            /* a state that only unpacked is made one that packs too */
            sq_free(crew[k].sq);
            if ((crew[k].sq = sq_new()) == nullptr) {
                /* the slots from here on go without a state */
                for (int j = k + 1; j < states; j++) {
                    sq_free(crew[j].sq);
                    crew[j].sq = nullptr;
                }
                states = k;
                break;
            }
            packs[k] = true;
        }
    for (; states < n; states++) {
        if ((crew[states].sq = pack ? sq_new() : sq_new_unpack()) == nullptr)
            break;
        packs[states] = pack;
    }
    if (n > states)
        n = states;
    int running = h_pool_start(n);
    if (n > running)
        n = running;
    return n < 2 ? 0 : n;
}

int crew_start(int tracks) { return crew_begin(tracks, true); }

int crew_start_unpack(int tracks, long bytes)
{
    if (bytes < CREW_UNPACK_PAYS && !h_workers_asked())
        return 0;
    return crew_begin(tracks, false);
}

/* Item I is taken only once item I - SLOTS, of the same slot, is put, so a
   state's held messages belong to one item, and only this thread ever calls TAKE or PUT:
   the counted calls keep the sequential run's order. */
int crew_line(int n, int slots, void *ctx, CrewTake take, CrewPut put)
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
                h_pool_put(j.fn, j.arg, &crew[k].done);
        }
        if (i >= taken) /* a take stopped before this item */
            break;
        int k = i % slots;
        if (queued[k])
            h_pool_wait(&crew[k].done);
        if (int r = put(ctx, i, k)) {
            /* the items taken after this one are not put, but their jobs
               use the slots: they are let finish */
            for (int j = i + 1; j < taken; j++)
                if (queued[j % slots])
                    h_pool_wait(&crew[j % slots].done);
            return r;
        }
    }
    return 0;
}
