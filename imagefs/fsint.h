/* fsint.h -- the FAT reader and the helpers listing and extraction share (only imagefs/ and its tests may include this)
 *
 * A reader is a handle (ImgRd) passed to every call, holding all of its own
 * state: the volume's header, track table and FAT copy, its codec state, its
 * cache and read-ahead.  Readers of different volumes may run at once in
 * different threads.  It keeps one whole track of the
 * opened volume in cache_buf: a sector of another track loads that track from its record (checked against
 * its CRCs, unpacked, expanded by the cluster map).  With workers, the loads a
 * walk has planned (ahead_chain) are checked and unpacked on them beforehand;
 * what a load does and reports stays the same.  Cluster numbers handed
 * on come from ent_first and chain_next, which let only clusters of the
 * medium through, so a damaged or crafted FAT can neither index past a buffer
 * nor make a walk endless.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "host/host.h"
#include "imagefs/imagefs.h"
#include "volume/volume.h"

constexpr int DIR_ENTRY = 32;     /* bytes of a directory entry */
constexpr int IMG_PATH_MAX = 128; /* an image-side path text ("\SUB\DEEP"), its zero included */
constexpr int CLUSTER_IDS = 4096; /* cluster numbers a 12-bit FAT can hold */
constexpr int FILE_NAME_MAX = 13; /* "NAME.EXT" of an entry: 8 + 1 + 3 and a zero */

/* Entry offsets and attribute bits of a FAT directory entry. */
constexpr int DE_ATTR = 11, DE_TIME = 22, DE_DATE = 24, DE_CLUSTER = 26, DE_SIZE = 28;
constexpr uint8_t DA_RDONLY = 0x01, DA_HIDDEN = 0x02, DA_SYSTEM = 0x04, DA_LABEL = 0x08, DA_DIR = 0x10,
                  DA_ARCHIVE = 0x20;
constexpr uint8_t DE_END = 0x00, DE_DELETED = 0xE5,
                  DE_E5 = 0x05; /* first bytes: end, deleted, a name beginning with 0xE5 */

/* Levels below the root that a walk enters; a deeper directory is refused as
   a path too long (each level adds at least a separator and a byte to its
   path, so a sound tree meets the path limit first). */
constexpr int DIR_DEPTH_MAX = IMG_PATH_MAX / 2;

struct AheadState; /* the read-ahead's plan, jobs and slots (ahead.cpp) */
struct uniq_set;   /* the host names claimed in one directory (console/names.h) */

/* The reader of one opened volume or disk image: all that its walk reads and
   changes.  Any number may be open at once; one is used by one thread. */
struct ImgRd {
    VolumeHeader head;                    /* the volume's header (a disk image's: what f -f would write) */
    TrackTable trk;                       /* its track table (not used for a disk image) */
    uint8_t fat[FAT_BUF_SIZE];            /* the FAT copy the chains are read by, from the disk's sectors */
    int fd;                               /* the open volume (the archive for a member); -1 for a disk image */
    int32_t at;                           /* the volume's position in fd (an archive member's), else 0 */
    int own;                              /* 1 when fd is a file of its own (at 0), closed with the reader */
    int drive;                            /* the drive of the disk image being read (0 = A:), or -1 */
    int16_t cache_trk;                    /* track held in cache_buf, -1 for none */
    uint16_t clu_max;                     /* highest cluster a chain may name */
    char name[H_PATH_MAX];                /* the volume opened, for its messages */
    uint8_t dir_seen[CLUSTER_IDS / 8];    /* the directory clusters the walk has entered */
    uint8_t *dir_bufs[DIR_DEPTH_MAX + 1]; /* each level's directory entries (dir_buf) */
    uniq_set *lands[DIR_DEPTH_MAX + 1];   /* each level's host names claimed by E and X (uniq_renew) */
    AheadState *ahead;                    /* the read-ahead, or nullptr */
    SqState *sq;                          /* the codec state of the loads made here (sq_new_unpack) */
    int damage;                           /* data errors met since the open (fs_data, failed loads) */
    VolErr err;                           /* the error that ended the walk (msg nullptr: none) */
    FsOpts *o;                            /* the operation's options: its sink */
    /* the buffers last: img_new clears only the fields before them */
    uint8_t cache_buf[TRACK_MAX];   /* one whole expanded track */
    uint8_t root_buf[TRACK_MAX];    /* the root directory, root_entries entries */
    uint8_t trk_local[TRACK_MAX];   /* a record's raw data before expansion */
    uint8_t out_buf[2 * TRACK_MAX]; /* bytes gathered before one write: a track's worth */
    VolTrack0 t0;                   /* track 0 as vol_open rebuilt it */
};

/* A closed reader with its codec state (their memory not counted by
   HXI_FAULT), or nullptr when there is none to have. */
ImgRd *img_new(void);
/* Close R when open (img_close) and release it and all it holds; nullptr: nothing. */
void img_free(ImgRd *r);
/* A reader held for one walk: released however the walk ends. */
struct ImgHold {
    ImgRd *r = img_new();
    ImgHold() = default;
    ImgHold(const ImgHold &) = delete;
    ImgHold &operator=(const ImgHold &) = delete;
    ~ImgHold() { img_free(r); }
};

/* Open the volume PATH (or O's fd at its voffset) in R for reading its files, R
   reporting through O's sink from then on: header and track table into
   R->head and R->trk (vol_open: a volume that does not open ends the walk
   with its error in R->err, img_ended), track 0 cached when vol_open found it
   sound (else none), the FAT into R->fat and the root directory into
   R->root_buf, the set of entered directories emptied, no damage counted.
   AHEAD 1: the walk reads files, and ahead_chain may hand their tracks to
   workers (HXI_THREADS; never with one).  DRIVE 0 or more: the disk image in
   that drive (0 = A:) instead, PATH naming it in messages; R->head is what
   imaging with option f would write (disk_head: a disk refused ends the walk
   with its refusal in R->err), R->trk is not used and nothing is read ahead. */
void img_open(ImgRd *r, FsOpts *o, const char *path, int drive, int ahead);
/* Whether R's walk has met an ending error (R->err): from then on no track
   is loaded and the walk returns at once, for its command to say it (vol_end). */
inline bool img_ended(const ImgRd *r) { return r->err.msg != nullptr; }
/* What R's walk shows, through its sink: a text on standard output (VE_TEXT),
   one on standard error (VE_STDERR), a data error (VE_DATA, counted in
   R->damage; MSG nullptr: one said already or silent), file bytes (VE_RAW). */
[[gnu::format(printf, 2, 3)]] void fs_text(ImgRd *r, const char *fmt, ...);
[[gnu::format(printf, 2, 3)]] void fs_etext(ImgRd *r, const char *fmt, ...);
void fs_data(ImgRd *r, const char *msg, const char *arg);
void fs_raw(ImgRd *r, const uint8_t *p, size_t n);
/* R's ending error into O->err (ERR_MEMRY when R is nullptr: no reader to
   be had); returns -1. */
int img_end(ImgRd *r, FsOpts *o);
/* Close R's volume when it is a file of its own (at 0), after the workers'
   last tracks. */
void img_close(ImgRd *r);
/* With AHEAD: plan the loads that reading entry E's cluster chain makes (a
   file's up to its size) after those planned before, for workers to check and
   unpack them before trk_load asks; a walk plans its entries in the order it
   reads them.  Changes nothing that trk_load does or reports.  0 when the plan
   is too full to take them now (nothing planned), else 1. */
int ahead_chain(ImgRd *r, const uint8_t *e);

/* ---- the read-ahead's side of the FAT reader (ahead.cpp) ---- */

/* A planned load checked and unpacked by a worker. */
struct AheadSlot {
    const uint8_t *rec;     /* the record as read ahead, in its job's rec */
    uint8_t trk[TRACK_MAX]; /* the whole track, expanded from its raw bytes */
    int track;
    uint16_t pc; /* CRC of the record */
    uint16_t rc; /* CRC of the raw bytes */
    int dec;     /* sq_decode_in's result; 1 when not unpacked (pc disagrees) */
    int ready; /* 1 when the results above are there; 0 not begun, 2 being made, 3 left to the walk (atomic: std::atomic_ref) */
};
/* Track T is about to be loaded: the slot of its planned load when its record
   was read ahead (*MADE: its results are ready too), else nullptr.  The record
   stays in the slot until ahead_next, which must follow the load. */
AheadSlot *ahead_take(ImgRd *r, int t, bool *made);
/* The load of ahead_take is made: its slot is free; more loads handed out. */
void ahead_next(ImgRd *r);
/* Forget R's plan of its last open (also of one cut short by an ending error:
   its queued jobs count as done); WANT 1: the new open may plan loads (the
   read-ahead's memory obtained when first wanted, not counted by HXI_FAULT). */
void ahead_reset(ImgRd *r, int want);
/* Wait for R's queued jobs and release the read-ahead with its codec states. */
void ahead_free(ImgRd *r);
/* Expand the RAW bytes of track T of R's volume in SRC (TRACK_MAX bytes, the
   rest of it scratch) into the whole track DST by R's FAT (fatread.cpp).  Any
   thread, while R's volume stays open. */
void trk_expand(ImgRd *r, int t, uint8_t *src, uint16_t raw, uint8_t *dst);

/* Make cache_buf hold track T.  0, or -1 when it failed: a record that the
   file ends before or that lies beyond the medium (silently), a CRC mismatch
   ("TRK:%2d  CRC Error ..." on standard error, no line end; a packed record
   whose own CRC fails is not unpacked), a stream that does not unpack
   (ERR_HXLHA); a failure is a data error (fs_data) and leaves no track cached.  A seek or
   read of the volume that fails ends the walk (R->err: ERR_FLINP with the
   volume's name), as does every load after it, silently.  From a disk
   image: the track's sectors read from its drive (dread), a read that fails
   ERR_FLINP with the image's name. */
int trk_load(ImgRd *r, int t);
/* Copy sector S into DST (sector_size bytes): the medium's fill byte when its
   track fails to load.  Returns what trk_load returned. */
int sec_get(ImgRd *r, uint32_t s, uint8_t *dst);
/* sec_get of COUNT sectors from FIRST into consecutive places of DST; returns
   the result of the last one. */
int sec_read(ImgRd *r, uint32_t first, uint32_t count, uint8_t *dst);
/* Copy cluster C (2..clu_max) into DST (cluster_bytes). */
int clu_read(ImgRd *r, uint16_t c, uint8_t *dst);

/* A walk along one cluster chain: the clusters already visited. */
struct chain {
    uint8_t seen[CLUSTER_IDS / 8];
    int looped; /* 1 once the chain ran back into a cluster it had visited */
};
/* First cluster of entry E, the walk CH started there; 0 when E names no
   cluster of the medium (an empty file, or a damaged entry). */
uint16_t ent_first(const ImgRd *r, const uint8_t *e, chain *ch);
/* Cluster after C on the walk CH, or 0 where the chain ends: an end mark, a
   free or bad entry, a number outside 2..clu_max, or a cluster visited before
   (CH->looped then set). */
uint16_t chain_next(const ImgRd *r, chain *ch, uint16_t c);

/* Bytes of the cluster chain of directory entry E (clusters x cluster_bytes);
   0 when E names no cluster.  *LOOPED becomes 1 when the chain runs back into itself. */
uint32_t dir_size(const ImgRd *r, const uint8_t *e, int *looped);
/* Read the chain of E into DST, at most SIZE bytes (what dir_size gave); returns
   the count of 32-byte entries read. */
uint32_t dir_read(ImgRd *r, const uint8_t *e, uint8_t *dst, uint32_t size);
/* Mark directory cluster C as entered by this walk: 1 when it was new, 0 when
   the walk has entered it before (a loop, or a second entry for it). */
int dir_enter(ImgRd *r, uint16_t c);

/* A buffer of SIZE bytes for the entries of the directory at level DEPTH
   (1..DIR_DEPTH_MAX), in place of that level's last one; nullptr when the
   memory cannot be had.  Held in R: img_free frees what a walk cut short
   left behind. */
uint8_t *dir_buf(ImgRd *r, int depth, uint32_t size);
/* Free the buffer of level DEPTH. */
void dir_buf_free(ImgRd *r, int depth);
/* The entries of subdirectory entry E, the image directory SUB, read into the
   buffer of level DEPTH (dir_buf) and their count into *COUNT; nullptr when
   there are none to walk: no cluster, one the walk has entered before
   (ERR_LOOP), or no memory (ERR_MEMRY).  *LOOPED becomes 1 when its chain runs
   back into itself, for the caller to report. */
uint8_t *dir_load(ImgRd *r, const uint8_t *e, const char *sub, int depth, uint32_t *count, int *looped);

/* Write the bytes of file entry E (its size, along its chain) to FD: with O
   nullptr FD is standard output and the bytes go out unconverted (VE_RAW); else FD is
   the file O being extracted, named FULL in messages, and a failed write ends
   the walk with ERR_FLOUT, a short one with ERR_DKFUL (R->err; the caller
   then deletes O).  Returns the bytes that the chain could not supply. */
uint32_t file_data(ImgRd *r, const uint8_t *e, int fd, h_out *o, const char *full);

/* The size field of entry E. */
uint32_t ent_size(const uint8_t *e);
/* The 11 name bytes of E as they name the file (a first byte 0x05 is 0xE5). */
void ent_name(const uint8_t *e, char *out);
/* The bytes of P up to the first blank, at most N, zero-terminated, into OUT; returns their count. */
int name_part(const char *p, int n, char *out);
/* "NAME.EXT" of entry E (the name alone when it has no extension) into OUT (FILE_NAME_MAX bytes). */
void file_name(const uint8_t *e, char *out);
/* The same of the 11 name bytes NM (ent_name). */
void name_of(const char *nm, char *out);
/* 1 when none of the N stored name bytes at P is a control byte (below 0x20, or
   0x7F): a zero among them would cut the name short, into another file's. */
int stored_ok(const char *p, int n);
/* The N bytes at P made safe for display (show_safe: control bytes become '_'). */
void show_bytes(char *p, size_t n);
/* PATH, a '\' unless it ends with one, NAME, into OUT (CAP bytes); 0 or -1 when it does not fit. */
int path_join(const char *path, const char *name, char *out, size_t cap);
/* Report ERR_PATHL for NAME below PATH (the path that did not fit). */
void path_long(ImgRd *r, const char *path, const char *name);

/* Print the line of entry E on standard output: name, attributes "hsra", size,
   date and time; a line end when EOL. */
void put_entry(ImgRd *r, const uint8_t *e, int eol);

/* Order of two DOS time stamps A and B (time word, date word): negative, 0 or
   positive as A is earlier than, in the same minute as, or later than B. */
int date_cmp(const uint8_t *a, const uint8_t *b);
