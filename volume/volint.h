/* volint.h -- the operations' work space, limits, unpacking a record, results, reports and the worker slots shared by the volume operations (only volume/ may include this)
 *
 * Each volume operation works in a VolWork of its own, obtained when it
 * starts and released when it returns (VolHold): its scratch track, the FAT
 * copy and track 0 of its volume, its codec state and its worker slots.  No
 * operation keeps anything between calls, so operations on different volumes
 * may run at once in different threads.  Their errors, and the disk layer's
 * under them, are returned.
 */
#pragma once
#include <cstdint>
#include "volume/volfmt.h"
#include "host/host.h"
#include "volume/volume.h"

/* Largest record a sound volume holds: a raw record of the largest track. */
constexpr int VOL_RECORD_MAX = TRACK_MAX;

struct SqState;
struct CrewSlot;

/* What one operation works in.  Its memory is not counted by HXI_FAULT
   (h_malloc_nofault, as the codec's states of sq_new): malloc:N names the same
   allocation as before the operations had one. */
struct VolWork {
    /* scratch track of the restore and the test: unpacked or copied raw data,
       and the track read back from the floppy */
    uint8_t local[TRACK_MAX];
    VolTrack0 t0;                  /* the volume's track 0 and its FAT, as vol_open left them */
    SqState *sq;                   /* the codec state of the sequential path (vol_sq), or nullptr */
    bool sq_packs;                 /* it packs too (sq_new), not only unpacks */
    CrewSlot *crew[H_WORKERS_MAX]; /* the worker slots from 0 up that have been obtained (crew_start) */
    int states;                    /* slots from 0 up that hold a codec state */
    bool packs[H_WORKERS_MAX];     /* the slot's state packs too (sq_new) */
};
/* A VolWork for one operation, every byte zero, or nullptr when the memory cannot be had. */
VolWork *vol_work_new(void);
/* Release W, its slots and its codec states (nullptr: nothing); after the workers' last job. */
void vol_work_free(VolWork *w);
/* A VolWork held for one operation: released however the operation returns. */
struct VolHold {
    VolWork *w = vol_work_new();
    VolHold() = default;
    VolHold(const VolHold &) = delete;
    VolHold &operator=(const VolHold &) = delete;
    ~VolHold() { vol_work_free(w); }
};
/* W's codec state for the sequential path, obtained when first asked for: one
   that packs too when PACK (sq_new), else one that unpacks (sq_new_unpack);
   nullptr when it cannot be had.  Its allocations are not counted: the
   sequential path calls sq_faults before each sq_encode_in, so that HXI_FAULT
   counts what sq_encode would allocate. */
SqState *vol_sq(VolWork *w, bool pack);

/* The raw data of entry E's raw or packed record REC (read whole): REC itself
   for a raw record, else REC unpacked into TO (raw_len bytes) with the codec
   state SQ (nullptr: the default one); nullptr when the stream does not
   unpack.  *PC is the CRC of a packed record's bytes (E's packed_crc for a raw
   one), *RC that of the raw data (set only when there is any).  Any thread;
   SQ is needed only for a packed record. */
const uint8_t *vol_unpack(const TrackEntry *e, const uint8_t *rec, uint8_t *to, SqState *sq, uint16_t *rc,
                          uint16_t *pc);

/* Close FD when it is a volume file of its own (O's voffset 0); an archive's
   fd stays open for its caller. */
void vol_close(const VolOpts *o, int fd);
/* vol_close(O, FD) (nothing when FD < 0), then O->err = MSG with ARG (nullptr:
   none).  Returns -1. */
int vol_err(VolOpts *o, int fd, const char *msg, const char *arg);
/* vol_err(O, FD, ERR_VOLBD, ...) naming PATH, or "PATH (TRK nn)" when TRACK >= 0. */
int vol_bad(VolOpts *o, int fd, const char *path, int track);
/* A VE_TEXT event of track TRACK (or -1) to O's sink, formatted from FMT. */
void vol_say(VolOpts *o, int track, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* ---- tracks worked on by several threads (crew.cpp) ----
 *
 * A track operation with workers keeps up to crew_start()'s count of tracks on
 * their way: the calling thread takes track i into slot i % count (every read of
 * a file or a drive, in track order), a worker computes on it with the slot's own
 * codec state, and the calling thread finishes it in track order (reports, the
 * codec's held ones through vol_heard, writes, the error that ends the run where the
 * sequential run would end it).  A slot is taken again only once its track is
 * finished, so the messages a state holds always belong to that one track. */

struct CrewSlot {
    uint8_t in[TRACK_MAX];  /* what the worker is given: a track, a record */
    uint8_t out[TRACK_MAX]; /* what it makes of it */
    SqState *sq;            /* the slot's codec state (sq_new) */
    int done;               /* set by the worker pool when the slot's job has run */
};

/* The number of slots of W for an operation over TRACKS tracks: h_workers(TRACKS)
   workers running, a slot and a codec state for each (obtained once, kept in W
   for the operation; not counted by HXI_FAULT), W->crew[0..count-1].  0 means
   the sequential path: one worker asked for, or fewer than two threads, slots or
   states to be had. */
int crew_start(VolWork *w, int tracks);
/* crew_start for an operation that only unpacks TRACKS packed tracks of BYTES
   raw bytes, with states that only unpack: 0 (the sequential path) also when
   the tracks are too few bytes to pay for the workers, unless HXI_THREADS asks
   for them. */
int crew_start_unpack(VolWork *w, int tracks, long bytes);

/* What TAKE made of an item: the job a worker runs on it, FN(ARG) (FN nullptr:
   the item needs none, this thread has done its work), and STOP when no later
   item is to be taken (the item that ends the operation). */
struct CrewJob {
    void (*fn)(void *);
    void *arg;
    bool stop;
};
using CrewTake = CrewJob (*)(void *ctx, int i, int k);
using CrewPut = int (*)(void *ctx, int i, int k);

/* The ordered line that every track operation with workers runs: items
   0..N-1 through SLOTS slots (crew_start's count, 2 or more), item I in slot
   I % SLOTS.  TAKE(CTX, I, K) makes item I's counted calls (drive and file
   reads, allocations) in this thread, in item order and up to SLOTS items
   ahead; PUT(CTX, I, K) finishes item I in this thread, in item order, once
   its job has run (messages, writes), 0 to go on, else the line ends there
   (an error: the jobs still running are waited for).  After a TAKE that
   stops, the items taken are put and the line ends.  Returns 0, or the
   first PUT's result that was not 0.  W holds the slots. */
int crew_line(VolWork *w, int n, int slots, void *ctx, CrewTake take, CrewPut put);
