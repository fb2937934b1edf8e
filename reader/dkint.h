/* dkint.h -- what the reader library's files share (reader/ only): the handle
 * itself, its volume part and its file system part
 */
#pragma once
#include <vector>
#include "reader/reader.h"
#include "volume/volfmt.h"

struct SqState;

constexpr int DK_CACHE = 6; /* unpacked tracks a volume handle keeps unless asked for more */

/* One whole track of a volume, as its record unpacks and expands. */
struct dk_track {
    int t = -1;             /* the track held, -1 none */
    unsigned used = 0;      /* when it was last asked for (the oldest goes first) */
    dk_err err{};           /* DK_OK, or what is wrong with its record (the bytes are given all the same) */
    std::vector<uint8_t> b; /* track_bytes */
};

struct dk_disk {
    int fd = -1;
    int write = 0;
    dk_err err{};
    dk_info info{};
    uint64_t fsize = 0; /* bytes of the file */
    im_io io{};         /* images: the file */
    im_image im;        /* images: the container's model; volumes: built by dk_model */
    int built = 0;      /* volumes: im holds the model */

    /* volumes and members */
    uint64_t base = 0, bytes = 0; /* the volume: its first byte in the file and its length */
    VolumeHeader vh{};
    TrackTable tt{};
    SqState *sq = nullptr;  /* the decoder's state (sq_new_unpack), obtained at the first packed record */
    int map = 0;            /* the FAT that places a used-clusters track: 0 not taken yet, 1 in map_fat, -1 none */
    dk_err map_err{};       /*   -1: why (track 0's record could not be had) */
    uint8_t map_fat[FAT_BUF_SIZE];
    int t0_sound = 0;       /* track 0's record came whole with its check values right */
    std::vector<dk_track> cache; /* DK_CACHE, or dk_open_opts::cache, slots */
    unsigned clock = 0;
    std::vector<uint8_t> rec, raw; /* a record as stored, and unpacked */

    /* the file system */
    int fs = 0;         /* 0 not read yet, 1 fat holds the first FAT, -1 it could not be read (fs_err) */
    dk_err fs_err{};
    std::vector<uint8_t> fat;
    uint16_t clu_max = 0; /* the highest cluster a chain may name */
};

/* Set D's error to CODE with its numbers; returns -1. */
int dk_fail(dk_disk *d, int code, long a = 0, long b = 0, long c = 0, long e = 0);
/* Fill ERR (when not nullptr) with CODE and its numbers; returns -1. */
int dk_set(dk_err *err, int code, long a = 0, long b = 0, long c = 0, long e = 0);

/* The 12-bit entry N of the FAT at FAT (BYTES long); 0 outside it. */
uint16_t dk_fat_entry(const uint8_t *fat, size_t bytes, long n);

/* ---- volumes (volread.cpp) ---- */

/* Read and judge the header and track table of the volume at D->base
   (D->bytes long), as the program's own opening judges them; track 0's record
   is read and, when sound, holds every cluster-map length to its FAT.
   0, or -1 with ERR. */
int vol_take(dk_disk *d, dk_err *err);
/* The whole track T (0..tracks-1) of volume D: its bytes, with *E its record's
   damage (DK_OK when sound); nullptr with D's error when the file could not
   be read or memory could not be had. */
const uint8_t *vol_track(dk_disk *d, int t, dk_err *e);
/* The volume's model into D->im (once). */
void vol_model(dk_disk *d);
/* Release what a volume handle holds. */
void vol_drop(dk_disk *d);
