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

static int states; /* slots from 0 up that hold a state */

/* Workers when HXI_THREADS does not say: a state that packs holds about 355 KB,
   and six of them keep a run within 2 MB of the sequential one, which holds one
   while it packs.  Under load, more gain little: a slot waits for the tracks
   before it to be written. */
constexpr int CREW_DEFAULT = 6;

int crew_start(int tracks)
{
    int n = h_workers(tracks, CREW_DEFAULT);
    if (n < 2)
        return 0;
    for (; states < n; states++)
        if ((crew[states].sq = sq_new()) == nullptr)
            break;
    if (n > states)
        n = states;
    int running = h_pool_start(n);
    if (n > running)
        n = running;
    return n < 2 ? 0 : n;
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
