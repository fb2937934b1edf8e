/* fatread.cpp -- the FAT reader: one-track cache, sectors, clusters, chains, directories, file data
 *
 * The geometry comes from the volume's own header, which hx_open has checked
 * against the buffers, so every sector and record copy below stays inside
 * TRACK_MAX.  What the checks cannot see is the FAT itself: a chain may name
 * any 12-bit value.  The highest cluster a chain may use is therefore the
 * lowest of the header's, what the data area holds and what the FAT sectors
 * hold, and a chain ends at the first value outside 2..clu_max or at a
 * cluster it has visited before.  So no walk takes more steps than the medium
 * has clusters, and no cluster read lies beyond the last track.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include "codec/codec.h"
#include "console/console.h"
#include "disk/disk.h"
#include "host/host.h"
#include "imagefs/fsint.h"
#include "volume/volume.h"

int img_fd = -1;
int16_t cache_trk = -1;
static uint8_t cache_buf[TRACK_MAX]; /* one whole expanded track */
static uint16_t clu_max;             /* highest cluster a chain may name */
uint8_t root_buf[TRACK_MAX];

static_assert(FAT_BUF_SIZE * 2 / 3 <= CLUSTER_IDS, "every cluster fat_buf can name has a bit in a chain's set");

static uint8_t trk_local[TRACK_MAX]; /* a record's raw data before expansion */
static char img_name[H_PATH_MAX];    /* the volume opened, for its messages */
static uint8_t dir_seen[CLUSTER_IDS / 8];

static uint8_t fill_byte(void)
{
    return (uint8_t)FD_FILL[head.media];
}

/* Expand the RAW bytes of track T in SRC (TRACK_MAX bytes, the rest of it
   scratch) into the whole track DST.  Any thread. */
static void expand(int t, uint8_t *src, uint16_t raw, uint8_t *dst)
{
    const DiskGeometry &g = head.geometry;
    if (t > 0 && head.cluster_map == 1) {
        /* a record shorter than the FAT's used clusters (a damaged track 0)
           leaves the rest as the fill byte, never an earlier track's bytes */
        uint32_t need = (uint32_t)clu_count(t, &head) * g.cluster_bytes;
        if (raw < need && need <= TRACK_MAX)
            std::memset(src + raw, fill_byte(), need - raw);
    }
    clu_unpack(&head, t, src, dst);
}

/* ---- read-ahead: tracks checked and unpacked by workers before the walk needs them ----
 *
 * P, E and X read every file they select, and once a directory's entries are at
 * hand the loads that reading them makes are known from the chains: ahead_chain
 * adds them to a plan, in order, as the one-track cache will ask for them.  This
 * thread reads the next planned records ahead with an uncounted read into the
 * slots of a job, and a worker checks and unpacks them with the job's codec
 * state, marking each slot ready in turn.  trk_load still reads the record
 * where and as the sequential walk reads it, so the counted calls are the same
 * ones in the same order (HXI_FAULT fails the same one), and takes a slot's
 * results only when they are ready and for the very bytes it has just read;
 * else it checks and unpacks the record itself, and never waits.  All that
 * follows from the results (the messages, the cache, the afresh load of a failed
 * track) is its own, as without workers.  A stream that the worker could not
 * unpack is unpacked again on the default path, which reports it as the
 * sequential walk does (the worker's held message is never shown).  A load
 * that the plan did not foresee is made here; planned loads that the walk passed
 * by (a file it left alone) are dropped. */

namespace {

/* Workers when HXI_THREADS does not say: this thread writes the files, and a
   track unpacks in less time than its bytes take to be written. */
constexpr int AHEAD_MOST = 3;
constexpr int AHEAD_JOBS = 4;  /* jobs on their way at most, a codec state each */
constexpr int AHEAD_BATCH = 8; /* tracks of a job: waking a worker costs more than a check */
constexpr int PLAN_MAX = 256;  /* planned loads not yet made */

struct AheadSlot {
    const uint8_t *rec;      /* the record as read ahead, in its job's rec */
    uint8_t trk[TRACK_MAX];  /* the whole track, expanded from its raw bytes */
    int track;
    uint16_t pc;             /* CRC of the record */
    uint16_t rc;             /* CRC of the raw bytes */
    int dec;                 /* sq_decode_in's result; 1 when not unpacked (pc disagrees) */
    int ready;               /* the results above are there (atomic: std::atomic_ref) */
};

struct AheadJob {
    AheadSlot slot[AHEAD_BATCH];
    uint8_t rec[AHEAD_BATCH * TRACK_MAX]; /* the slots' records, one after another */
    uint8_t raw[TRACK_MAX];  /* a record's raw bytes before expansion */
    SqState *sq;             /* kept for the run */
    int count;               /* slots handed out */
    int left;                /* of them, loads not yet made or dropped */
    bool queued;             /* queued and not yet waited for */
    int done;
};

AheadJob jobs[AHEAD_JOBS];
int njobs;               /* jobs of this open; 0 before its first planned load, -1 for none */
uint8_t plan[PLAN_MAX];  /* a ring: the load n (plan_h <= n < plan_n) is plan[n % PLAN_MAX] */
uint8_t hand[PLAN_MAX];  /* for n < plan_q: job * AHEAD_BATCH + slot of the load, or 255 */
long plan_h;             /* loads before it are made or dropped */
long plan_q;             /* loads before it were handed out (or passed) */
long plan_n;
int plan_last;           /* the track cached once the planned loads are made */
int ahead_last = -1;     /* the track trk_load was last asked for */
bool ahead_on_plan;      /* the load being made is plan_h */

void ahead_job(void *arg)
{
    AheadJob &j = *static_cast<AheadJob *>(arg);
    for (int i = 0; i < j.count; i++) {
        AheadSlot &s = j.slot[i];
        const TrackEntry &e = trk.t[s.track];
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
            expand(s.track, j.raw, e.raw_len, s.trk);
        std::atomic_ref<int>(s.ready).store(1, std::memory_order_release);
    }
}

/* Workers for this open: h_workers of them, and a codec state for each job
   (obtained once, kept for the run, not counted by HXI_FAULT); or none. */
void ahead_begin(void)
{
    njobs = -1;
    int n = h_workers(head.geometry.tracks, AHEAD_MOST);
    if (n < 2)
        return;
    if (n > AHEAD_JOBS)
        n = AHEAD_JOBS; /* a thread more would find no job */
    static int states; /* jobs from 0 up that hold a state */
    for (; states < AHEAD_JOBS; states++)
        if ((jobs[states].sq = sq_new()) == nullptr)
            break;
    if (states >= 2 && h_pool_start(n) >= 1)
        njobs = states;
}

/* Read the records of the COUNT loads from FIRST on into J's slots from
   slot 0, each run of records that follow one another in the file in one read. */
void ahead_read(AheadJob &j, long first, int count)
{
    size_t at = 0;
    for (int i = 0; i < count;) {
        int k = i + 1;
        const TrackEntry &e0 = trk.t[plan[(first + i) % PLAN_MAX]];
        long from = (long)voffset + (long)e0.offset, end = from + e0.stored_len;
        while (k < count) {
            const TrackEntry &e = trk.t[plan[(first + k) % PLAN_MAX]];
            if ((long)voffset + (long)e.offset != end)
                break;
            end += e.stored_len;
            k++;
        }
        long got = h_read_ahead(img_fd, j.rec + at, (size_t)(end - from), from);
        for (; i < k; i++) {
            long n = first + i;
            const TrackEntry &e = trk.t[plan[n % PLAN_MAX]];
            hand[n % PLAN_MAX] = 255;
            if (got >= (long)e.stored_len) {
                /* else the load reads and checks it itself */
                AheadSlot &s = j.slot[j.count];
                s.track = plan[n % PLAN_MAX];
                s.rec = j.rec + at;
                std::atomic_ref<int>(s.ready).store(0, std::memory_order_relaxed);
                hand[n % PLAN_MAX] = (uint8_t)((&j - jobs) * AHEAD_BATCH + j.count++);
            }
            got -= e.stored_len;
            at += e.stored_len;
        }
    }
}

/* Hand out planned loads, a batch to each job that is free: at most one more
   than the jobs on their way, so that a walk that has just planned gets its
   first tracks soon. */
void ahead_fill(void)
{
    for (int k = 0; k < njobs && plan_q < plan_n; k++) {
        AheadJob &j = jobs[k];
        if (j.left > 0)
            continue;
        if (j.queued) {
            h_pool_wait(&j.done); /* long done, unless the walk outran it */
            j.queued = false;
        }
        int busy = 0;
        for (int i = 0; i < njobs; i++)
            busy += jobs[i].left > 0;
        long n = plan_n - plan_q;
        if (n > busy + 1)
            n = busy + 1;
        if (n > AHEAD_BATCH)
            n = AHEAD_BATCH;
        j.count = 0;
        ahead_read(j, plan_q, (int)n);
        plan_q += n;
        if (j.count > 0) {
            j.left = j.count;
            j.queued = true;
            h_pool_put(ahead_job, &j, &j.done);
        }
    }
}

/* The load N is made or dropped (N < plan_q). */
void ahead_pass(long n)
{
    uint8_t h = hand[n % PLAN_MAX];
    if (h != 255)
        jobs[h / AHEAD_BATCH].left--;
}

AheadSlot *hand_slot(long n)
{
    uint8_t h = hand[n % PLAN_MAX];
    return h == 255 ? nullptr : &jobs[h / AHEAD_BATCH].slot[h % AHEAD_BATCH];
}

/* Track T is about to be loaded: the slot of its planned load when its results
   are ready, else nullptr.  ahead_next must follow the load. */
AheadSlot *ahead_take(int t)
{
    int again = t == ahead_last; /* a failed track loaded afresh: never planned */
    ahead_last = t;
    ahead_on_plan = false;
    if (njobs < 0 || again)
        return nullptr;
    long n = plan_h;
    while (n < plan_n && plan[n % PLAN_MAX] != t)
        n++;
    if (n == plan_n)
        return nullptr; /* a load the plan did not foresee */
    if (njobs == 0)
        ahead_begin(); /* the first file is read: workers are worth their start */
    /* loads before N were passed by: dropped */
    for (; plan_h < n; plan_h++)
        if (plan_h < plan_q)
            ahead_pass(plan_h);
    ahead_on_plan = true;
    AheadSlot *s = nullptr;
    if (n < plan_q) {
        s = hand_slot(n);
        if (s && !std::atomic_ref<int>(s->ready).load(std::memory_order_acquire))
            s = nullptr; /* the worker is behind: this one is checked here */
    } else {
        hand[n % PLAN_MAX] = 255;
        plan_q = n + 1;
    }
    return s;
}

/* The load of ahead_take is made: its slot is free; more loads handed out. */
void ahead_next(void)
{
    if (ahead_on_plan)
        ahead_pass(plan_h++);
    ahead_on_plan = false;
    if (njobs > 0)
        ahead_fill();
}

/* Forget the plan of the last open (also of one cut short by an ending error:
   its queued jobs count as done). */
void ahead_reset(int want)
{
    for (AheadJob &j : jobs) {
        if (j.queued)
            h_pool_wait(&j.done);
        j.queued = false;
        j.left = j.count = 0;
    }
    plan_h = plan_q = plan_n = 0;
    ahead_last = -1;
    ahead_on_plan = false;
    njobs = want ? 0 : -1;
}

} // namespace

int ahead_chain(const uint8_t *e)
{
    if (njobs < 0)
        return 1;
    const DiskGeometry &g = head.geometry;
    uint32_t clusters = ~0u;
    if (!(e[DE_ATTR] & DA_DIR)) {
        uint32_t size = ent_size(e);
        clusters = size / g.cluster_bytes + (size % g.cluster_bytes != 0);
    }
    if (plan_h == plan_n)
        plan_last = cache_trk;
    uint8_t loads[PLAN_MAX];
    int n = 0, last = plan_last;
    chain ch;
    for (uint16_t c = ent_first(e, &ch); c && clusters > 0 && n < PLAN_MAX; c = chain_next(&ch, c), clusters--) {
        uint32_t s = (uint32_t)(c - 2) * g.cluster_sectors + g.data_sector;
        for (uint32_t k = 0; k < g.cluster_sectors && n < PLAN_MAX; k++) {
            int t = (int)((s + k) / g.track_sectors);
            if (t == last)
                continue;
            last = t;
            if (t < g.tracks && (trk.t[t].kind == TRK_RAW || trk.t[t].kind == TRK_PACKED))
                loads[n++] = (uint8_t)t;
        }
    }
    long room = PLAN_MAX - (plan_n - plan_h);
    if (n > room) {
        if (plan_h != plan_n)
            return 0;
        n = (int)room;
    }
    for (int i = 0; i < n; i++)
        plan[plan_n++ % PLAN_MAX] = loads[i];
    plan_last = last;
    if (njobs > 0)
        ahead_fill();
    return 1;
}

void img_open(const char *path, int ahead_on)
{
    ahead_reset(ahead_on);
    std::snprintf(img_name, sizeof img_name, "%s", path);
    std::memset(&head, 0, sizeof head);
    img_fd = hx_open(path, &head, &trk, 2);
    cache_trk = -1;
    /* the open checked track 0 whole and sound: it is the first track cached */
    if (const uint8_t *t0 = hx_track0()) {
        std::memcpy(cache_buf, t0, head.geometry.track_bytes);
        cache_trk = 0;
    }
    const DiskGeometry &g = head.geometry;
    uint32_t fat = (uint32_t)g.fat_sectors * g.sector_size;
    uint32_t total = (uint32_t)g.tracks * g.track_sectors;
    uint32_t hi = g.max_cluster;
    /* entry n lies in bytes n*3/2 and n*3/2+1 of the FAT */
    uint32_t fat_hi = fat >= 3 ? fat * 2 / 3 - 1 : 1;
    uint32_t area_hi = (total - g.data_sector) / g.cluster_sectors + 1;
    if (fat_hi < hi)
        hi = fat_hi;
    if (area_hi < hi)
        hi = area_hi;
    clu_max = (uint16_t)hi;

    /* the FAT lies in track 0, which is stored whole: no FAT is needed to read it */
    std::memset(fat_buf, 0, sizeof fat_buf);
    sec_read(g.reserved_sectors, g.fat_sectors, fat_buf);
    std::memset(root_buf, 0, sizeof root_buf);
    sec_read(g.root_sector, g.root_sectors, root_buf);
    std::memset(dir_seen, 0, sizeof dir_seen);
    for (int d = 1; d <= DIR_DEPTH_MAX; d++)
        dir_buf_free(d); /* left by a walk that an ending error cut short */
}

void img_close(void)
{
    ahead_reset(0);
    if (voffset == 0)
        h_close(img_fd);
    img_fd = -1;
}

static int trk_fail(void)
{
    cache_trk = -1;
    data_err = 1;
    return -1;
}

/* Read the record of entry E into BUF; false when the file ends before it is
   whole (a damaged volume: the walk goes on).  A seek or read that fails ends
   the program, naming the volume: what follows would be made of bytes never
   read, and the file being extracted is not left behind. */
static bool rec_read(const TrackEntry &e, uint8_t *buf)
{
    long at = (long)voffset + (long)e.offset;
    long n = h_seek(img_fd, at, 0) == at ? h_read(img_fd, buf, e.stored_len) : -1;
    if (n < 0)
        fatal(ERR_FLINP, img_name);
    return n == (long)e.stored_len;
}


/* A: the slot's results when its job checked the very bytes REC of entry E, else nullptr. */
static const AheadSlot *ahead_same(const AheadSlot *a, const uint8_t *rec, const TrackEntry &e)
{
    return a && std::memcmp(a->rec, rec, e.stored_len) == 0 ? a : nullptr;
}

/* The whole track T into cache_buf: from the planned load A when there is one,
   else expanded from its RAW bytes in trk_local. */
static void to_cache(int t, const AheadSlot *a, uint16_t raw)
{
    if (a)
        std::memcpy(cache_buf, a->trk, head.geometry.track_bytes);
    else
        expand(t, trk_local, raw, cache_buf);
}

/* trk_load of track T (not cached, below tracks) with the slot A of its planned load, or nullptr. */
static int trk_take(int t, const AheadSlot *a)
{
    const DiskGeometry &g = head.geometry;
    const TrackEntry &e = trk.t[t];
    switch (e.kind) {
    case TRK_RAW: {
        if (!rec_read(e, trk_local))
            return trk_fail();
        a = ahead_same(a, trk_local, e);
        uint16_t c = a ? a->rc : crc_calc(trk_local, e.stored_len);
        if (c != e.raw_crc) {
            heprintf("TRK:%2d  CRC Error (%04X,%04X)", t, e.raw_crc, c);
            return trk_fail();
        }
        to_cache(t, a, e.raw_len);
        break;
    }
    case TRK_FILL:
        std::memset(cache_buf, e.fill, g.track_bytes);
        break;
    case TRK_PACKED: {
        /* cache_buf takes the packed bytes: the cached track is gone from here on */
        cache_trk = -1;
        if (!rec_read(e, cache_buf))
            return trk_fail();
        a = ahead_same(a, cache_buf, e);
        uint16_t pc = a ? a->pc : crc_calc(cache_buf, e.stored_len);
        if (pc != e.packed_crc) {
            /* a damaged stream is not unpacked: its code tables could end the
               program, where the walk is meant to go on; so there is no raw CRC */
            heprintf("TRK:%2d  CRC Error (%04X,----)  (%04X,%04X)", t, e.raw_crc, e.packed_crc, pc);
            return trk_fail();
        }
        if (a && a->dec != 0)
            a = nullptr; /* not unpacked there: here, where it is reported */
        uint16_t rc;
        if (a) {
            rc = a->rc;
        } else {
            if (sq_decode(cache_buf, trk_local, e.raw_len, e.stored_len) < 0) {
                error(1, ERR_HXLHA, nullptr);
                return trk_fail();
            }
            rc = crc_calc(trk_local, e.raw_len);
        }
        if (rc != e.raw_crc) {
            heprintf("TRK:%2d  CRC Error (%04X,%04X)  (%04X,%04X)", t, e.raw_crc, rc, e.packed_crc, pc);
            return trk_fail();
        }
        to_cache(t, a, e.raw_len);
        break;
    }
    default:
        return trk_fail();
    }
    cache_trk = (int16_t)t;
    return 0;
}

int trk_load(int t)
{
    if (t == cache_trk)
        return 0;
    if (t < 0 || t >= head.geometry.tracks)
        return trk_fail();
    AheadSlot *a = ahead_take(t);
    int r = trk_take(t, a);
    ahead_next();
    return r;
}

int sec_get(uint32_t s, uint8_t *dst)
{
    const DiskGeometry &g = head.geometry;
    uint32_t t = s / g.track_sectors;
    int r = trk_load(t < VOL_TRACKS ? (int)t : VOL_TRACKS);
    if (r < 0)
        std::memset(dst, fill_byte(), g.sector_size);
    else
        std::memcpy(dst, cache_buf + (size_t)(s % g.track_sectors) * g.sector_size, g.sector_size);
    return r;
}

int sec_read(uint32_t first, uint32_t count, uint8_t *dst)
{
    int r = 0;
    for (uint32_t i = 0; i < count; i++)
        r = sec_get(first + i, dst + (size_t)i * head.geometry.sector_size);
    return r;
}

int clu_read(uint16_t c, uint8_t *dst)
{
    const DiskGeometry &g = head.geometry;
    return sec_read((uint32_t)(c - 2) * g.cluster_sectors + g.data_sector, g.cluster_sectors, dst);
}

static int bit_test_set(uint8_t *set, uint16_t c)
{
    uint8_t m = (uint8_t)(1u << (c & 7));
    if (set[c >> 3] & m)
        return 1;
    set[c >> 3] |= m;
    return 0;
}

uint16_t ent_first(const uint8_t *e, chain *ch)
{
    std::memset(ch->seen, 0, sizeof ch->seen);
    ch->looped = 0;
    uint16_t c = (uint16_t)(e[DE_CLUSTER] | e[DE_CLUSTER + 1] << 8);
    if (c < 2 || c > clu_max)
        return 0;
    bit_test_set(ch->seen, c);
    return c;
}

uint16_t chain_next(chain *ch, uint16_t c)
{
    uint16_t v = fat_get(c);
    if (v < 2 || v > clu_max)
        return 0;
    if (bit_test_set(ch->seen, v)) {
        ch->looped = 1;
        return 0;
    }
    return v;
}

uint32_t dir_size(const uint8_t *e, int *looped)
{
    chain ch;
    uint32_t n = 0;
    for (uint16_t c = ent_first(e, &ch); c; c = chain_next(&ch, c))
        n++;
    *looped = ch.looped;
    return n * head.geometry.cluster_bytes;
}

uint32_t dir_read(const uint8_t *e, uint8_t *dst, uint32_t size)
{
    chain ch;
    uint32_t cb = head.geometry.cluster_bytes, done = 0;
    for (uint16_t c = ent_first(e, &ch); c && done + cb <= size; c = chain_next(&ch, c)) {
        clu_read(c, dst + done);
        done += cb;
    }
    return done / DIR_ENTRY;
}

int dir_enter(uint16_t c)
{
    return !bit_test_set(dir_seen, c);
}

static uint8_t *dir_bufs[DIR_DEPTH_MAX + 1];

uint8_t *dir_buf(int depth, uint32_t size)
{
    dir_buf_free(depth);
    return dir_bufs[depth] = (uint8_t *)h_malloc(size);
}

void dir_buf_free(int depth)
{
    h_free(dir_bufs[depth]);
    dir_bufs[depth] = nullptr;
}

uint8_t *dir_load(const uint8_t *e, const char *sub, int depth, uint32_t *count, int *looped)
{
    chain ch;
    uint16_t first = ent_first(e, &ch);
    if (first && !dir_enter(first)) {
        error_data(ERR_LOOP, sub);
        return nullptr;
    }
    uint32_t size = dir_size(e, looped);
    if (size == 0)
        return nullptr;
    uint8_t *buf = dir_buf(depth, size);
    if (!buf) {
        error_data(ERR_MEMRY, nullptr);
        return nullptr;
    }
    *count = dir_read(e, buf, size);
    return buf;
}

/* Bytes gathered before one write: a track's worth, whatever the cluster size. */
static uint8_t out_buf[2 * TRACK_MAX];

static void out_put(const uint8_t *p, size_t n, int fd, h_out *o, const char *full)
{
    if (!o) {
        out_raw(p, n);
        return;
    }
    long w = h_write(fd, p, n);
    if (w < 0)
        fatal(ERR_FLOUT, full);
    if ((size_t)w < n) {
        /* a full disk: the half-written file is of no use */
        h_close(fd);
        h_out_drop(o);
        fatal(ERR_DKFUL, nullptr);
    }
}

uint32_t file_data(const uint8_t *e, int fd, h_out *o, const char *full)
{
    uint32_t left = ent_size(e);
    uint32_t cb = head.geometry.cluster_bytes;
    size_t have = 0;
    chain ch;
    for (uint16_t c = ent_first(e, &ch); c && left > 0; c = chain_next(&ch, c)) {
        if (have + cb > sizeof out_buf) {
            out_put(out_buf, have, fd, o, full);
            have = 0;
        }
        clu_read(c, out_buf + have);
        uint32_t n = cb < left ? cb : left;
        have += n;
        left -= n;
    }
    if (have)
        out_put(out_buf, have, fd, o, full);
    return left;
}
