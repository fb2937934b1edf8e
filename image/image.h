/* image.h -- the container layer: a disk image file as the sectors it stores
 *
 * A container (raw, FDI, D88, NFD, FDD, DIM, DCP/DCU, DIP) is read into an
 * im_image: the disk's metadata and every sector as the file stores it (C, H,
 * R, N, length, density, deleted mark, status, and where its bytes are).
 * Formats that keep that much (D88, NFD, FDD) carry disks of any layout; the
 * others hold the seven media only.  When the sectors form exactly the grid of
 * one of the seven media, im_image::medium names it and im_image::lmap maps
 * each logical sector to its stored sector, so logical reads and writes work
 * alike on every container.
 *
 * Nothing here keeps state between calls: an im_image belongs to its caller,
 * every byte moves through the caller's im_io or im_out, and errors come back
 * as an im_why (a code and its numbers, never text).  Distinct images may be
 * used from distinct threads.  Every field of every format is little-endian.
 *
 * Each format is a module of its own (image/FORMAT.cpp) that fills one
 * im_format; IM_FORMATS lists them in the order the recognition tries them.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "host/host.h"

/* ---- the seven media ---- */

/* A medium: its size, what the BPB probe needs when the first sector has none,
   its physical form, its fill byte and what the container writers put in their
   headers (fdi_type 0: FDI has no disk type for it, so none is written). */
struct h_medium {
    long size;
    int max_cluster, sector_size, root_sector, root_entries;
    int side_sectors, heads, cylinders;
    int fill, fdi_type, d88_media, d88_density;
};
/* In the order of the media table of the disk layer (a volume header's media),
   which holds its rows to these. */
constexpr int H_MEDIA_KINDS = 7;
inline constexpr h_medium H_MEDIA[H_MEDIA_KINDS] = {
    {1261568, 1222, 1024, 5, 192, 8, 2, 77, 0xE5, 0x90, 0x20, 0x00},
    {1228800, 2372, 512, 15, 224, 15, 2, 80, 0xF6, 0x90, 0x20, 0x00},
    {1474560, 2848, 512, 19, 224, 18, 2, 80, 0xF6, 0x30, 0x20, 0x00},
    {737280, 714, 512, 7, 112, 9, 2, 80, 0xF6, 0x10, 0x10, 0x00},
    {655360, 635, 512, 5, 112, 8, 2, 80, 0xE5, 0x10, 0x10, 0x00},
    {368640, 355, 512, 5, 112, 9, 2, 40, 0xF6, 0x10, 0x00, 0x00},
    {256256, 494, 128, 13, 68, 26, 1, 77, 0xE5, 0x00, 0x30, 0x40},
};

/* The sizes the layers hold to the table. */
constexpr bool im_media_sound(void)
{
    for (const h_medium &m : H_MEDIA)
        if (m.size != (long)m.sector_size * m.side_sectors * m.heads * m.cylinders)
            return false;
    return true;
}
static_assert(im_media_sound(), "a medium's size is not its geometry");

/* The largest F(m) of the seven media: the limits sized for the largest medium
   are held to the table by it. */
template <class F>
constexpr long im_media_most(F f)
{
    long most = 0;
    for (const h_medium &m : H_MEDIA)
        if (f(m) > most)
            most = f(m);
    return most;
}

/* ---- containers ---- */

/* The containers, in the order of IM_FORMATS. */
enum im_kind : int {
    IM_RAW,  /* the sectors in logical order (.img .ima .hdm .xdf ...) */
    IM_FDI,  /* a header of 32-bit words, then the raw sectors */
    IM_D88,  /* a track table, each sector behind a 16-byte header of its own */
    IM_NFD0, /* T98FDDIMAGE.R0: a fixed table of 163 tracks x 26 sector entries */
    IM_NFD1, /* T98FDDIMAGE.R1: a map per track, extra (retry) records */
    IM_FDD,  /* VFD1.00: a fixed table of 160 x 26 entries with data offsets, fill bytes */
    IM_DIM,  /* a media byte, a surface map, "DIFC HEADER  " at 0xAB */
    IM_DCP,  /* DCP/DCU (DCU read only): a media byte, a surface map, an all-surfaces flag */
    IM_DIP,  /* a fixed signature, a comment, a 1.25 MB disk at 0x100 */
    IM_KINDS
};

/* Where a sector's bytes are (im_sector::hold). */
enum : uint8_t {
    IM_STORED, /* in the file, at im_sector::at */
    IM_FILLED, /* not stored: every byte is im_sector::fill (FDD) */
    IM_ABSENT, /* not stored and not known (a DIM or DCP surface marked absent) */
};

/* One sector as the container keeps it. */
struct im_sector {
    uint8_t c, h, r, n;    /* the ID field */
    uint8_t fm;            /* 1: FM (single density), 0: MFM */
    uint8_t deleted;       /* 1: a deleted data address mark */
    uint8_t status;        /* the container's status byte: 0 sound; D88 0xB0 and the NFD status: data CRC error */
    uint8_t st0, st1, st2; /* NFD: the controller's result bytes (0 elsewhere) */
    uint8_t pda;           /* NFD: the disk type byte (0 elsewhere) */
    uint8_t hold;          /* IM_STORED, IM_FILLED, IM_ABSENT */
    uint8_t fill;          /* IM_FILLED: the byte every data byte holds */
    uint16_t len;          /* bytes of data (128 << n on a sound sector) */
    uint64_t at;           /* IM_STORED: file offset of the data */
};

/* An NFD r1 extra record: a command the image's maker kept with its result,
   e.g. a sector read several times (retry + 1 copies of LEN bytes at AT). */
struct im_extra {
    int track; /* slot of the track it follows (cylinder x 2 + head) */
    uint8_t cmd, c, h, r, n, status, st0, st1, st2, retry, pda;
    uint32_t len;
    uint64_t at;
};

/* A track slot: sectors [first, first + count) of im_image::sec, in stored
   order; count 0 for a track the file does not hold. */
struct im_track {
    uint32_t first, count;
};

constexpr int IM_TRACKS = 164;  /* track slots: cylinder x 2 + head */
constexpr int IM_COMMENT = 256; /* the longest comment a container keeps (NFD) */

/* Things worth a line that do not stop a read (im_image::notes). */
enum : unsigned {
    IM_NOTE_MEDIA = 1, /* the container's media byte disagrees with its size or BPB (DIM and DCP files of some tools) */
    IM_NOTE_SIZE = 2,  /* a size field disagrees with the file (the sectors decided) */
    IM_NOTE_MAP = 4,   /* a DCP surface map that marks present surfaces absent (the size decided) */
};

struct im_image {
    int kind = IM_RAW;
    int medium = -1;              /* 0..6 (H_MEDIA) when the sectors are exactly that medium's grid, else -1 */
    int heads = 0, cylinders = 0; /* as the sectors span them */
    int protect = 0;              /* the container's write-protect flag is set */
    int media_byte = -1;          /* the container's own media or type byte as stored, -1 none */
    int set_index = 0;            /* D88 set: this disk, 1..set_count; 0 when the file is one disk */
    int set_count = 0;
    uint64_t base = 0;                 /* this disk's slice of the file (a disk of a D88 set): first byte */
    uint64_t bytes = 0;                /* and its length */
    unsigned notes = 0;                /* IM_NOTE_... */
    char comment[IM_COMMENT + 1] = {}; /* CP932, zero-terminated: D88 name, NFD, FDD or DIP comment */
    std::vector<im_sector> sec;        /* every sector, track after track, each track in stored order */
    std::vector<im_track> trk;         /* IM_TRACKS slots */
    std::vector<im_extra> extra;       /* NFD r1 */
    std::vector<int32_t> lmap;         /* medium >= 0: logical sector -> index in sec */
};

/* Why a container was refused or a write failed: a code and the numbers its
   text names, in order; KIND the format it concerns. */
struct im_why {
    int code;
    int kind;
    long n[4];
};

/* Reasons (im_why::code).  The texts live with the messages of the layers
   above; each names its numbers in this order. */
enum {
    IM_OK,
    IM_E_READ = 100, /* the file could not be read (errno) */
    IM_E_WRITE,      /* the file could not be written (errno) */
    IM_E_SHORT,      /* shorter than the format's header */
    IM_E_HEADER,     /* header size, file size: the header size is past the end or too small */
    IM_E_SIZE,       /* expected size, file size: the sizes do not add up */
    IM_E_TRACK,      /* track, offset: a track's place is inside the header or past the end */
    IM_E_SECTOR,     /* track, sector: a sector's header or data lies past the end */
    IM_E_N,          /* track, N: a sector size code above 3 */
    IM_E_LENGTH,     /* track, length, N: a data length that is not 128 << N */
    IM_E_COUNT,      /* track, count, count of the track's first sector: counts that disagree */
    IM_E_MANY,       /* the limit: more sectors than a track or disk can hold */
    IM_E_OVERLAP,    /* file offset: a sector's data overlaps another's */
    IM_E_MEDIA,      /* media byte: a medium outside the seven */
    IM_E_GEOMETRY,   /* sector size, sectors, heads, cylinders: none of the seven media */
    IM_E_DUP,        /* C, H, R of a sector stored twice */
    IM_E_MISSING,    /* C, H, R of a sector not stored */
    IM_E_SET,        /* disks: a D88 set was named without :N */
    IM_E_INDEX,      /* N, disks: a disk number past the set */
    IM_E_READONLY,   /* the format is read only here */
    IM_E_HOLDS,      /* medium: the format cannot hold this medium */
    IM_E_NOGRID,     /* the disk is not one of the seven media (a logical access) */
    IM_E_UNSTORED,   /* logical sector: its bytes are not in the file (a rewrite is needed) */
    IM_E_SIGNATURE,  /* the file lacks the signature of the format its name claims */
};

/* The reasons of FDI and D88 files, each with the numbers the drives have
   always named (the drive layer keeps their texts). */
enum {
    IM_E_FDI_SHORT = 200, /* shorter than an FDI header */
    IM_E_FDI_HEADER,      /* header size, file size: 0, too small or past the end */
    IM_E_FDI_SIZES,       /* header size, data size, file size: they do not add up */
    IM_E_FDI_GEOMETRY,    /* sector size, sectors, heads, cylinders: not the data size */
    IM_E_FDI_MEDIUM,      /* sector size, sectors, heads, cylinders: none of the seven media */
    IM_E_D88_SHORT,       /* shorter than a D88 header */
    IM_E_D88_CUT,         /* disk size, file size: the file is cut short */
    IM_E_D88_DISKS,       /* disk size, file size: bytes after the disk that are no further disks */
    IM_E_D88_TRACK,       /* track, offset: inside the header or past the disk's end */
    IM_E_D88_SECTOR,      /* track, sector: its header or data past the disk's end */
    IM_E_D88_N,           /* track, N: a sector size code above 3 */
    IM_E_D88_LENGTH,      /* track, data length, N: the length is not 128 << N */
    IM_E_D88_COUNT,       /* track, count, count of the track's first sector */
    IM_E_D88_MANY,        /* the limit: more sectors than a D88 disk holds here */
    IM_E_D88_OVERLAP,     /* file offset of a sector (its header) that overlaps another */
    /* not the seven media, for a logical access (im_nogrid_d88) */
    IM_E_D88_MIXED,   /* track, sector size, size of the sectors before */
    IM_E_D88_DUP,     /* C, H, R of a sector stored twice */
    IM_E_D88_MISSING, /* C, H, R of a sector not stored */
    IM_E_D88_MEDIUM,  /* sector size, sectors, heads, cylinders: none of the seven media */
};

/* The file an image is read from: the caller's descriptor, buffer or archive
   slice behind PREAD (and PWRITE for writes in place). */
struct im_io {
    void *ctx;
    /* N bytes at AT into BUF: the count (fewer only at the end), or -1 (errno set). */
    long (*pread)(void *ctx, void *buf, size_t n, uint64_t at);
    /* N bytes from BUF at AT: the count, or -1 (errno set); nullptr: read only. */
    long (*pwrite)(void *ctx, const void *buf, size_t n, uint64_t at);
    uint64_t size; /* bytes of the file */
};

/* Where a writer puts a new container: bytes appended in order. */
struct im_out {
    void *ctx;
    /* Append N bytes of BUF: 0, or -1 (errno set). */
    int (*write)(void *ctx, const void *buf, size_t n);
};

/* The bytes of sector I of IM (IM->sec[I].len of them) into BUF, for a writer:
   0, or -1 (errno set). */
using im_get = int (*)(void *ctx, const im_image *im, size_t i, uint8_t *buf);

/* One container format. */
struct im_format {
    int kind;
    const char *name; /* "raw", "fdi", "d88", "nfd", "fdd", "dim", "dcp", "dip": in messages and options */
    const char *exts; /* its extensions, lower case, each with its dot, separated by blanks */
    /* 1 when the first GOT bytes HEAD (up to IM_HEAD) of a file of SIZE bytes
       are this format by content (a signature, or sizes that add up). */
    int (*sniff)(const uint8_t *head, size_t got, uint64_t size);
    /* Read the container in IO into IM (cleared before, kind set): its sectors
       and metadata.  DISK: the disk of a set to read (1..), 0 for a file that
       must hold one disk (a D88 set then fails with IM_E_SET, the count in
       n[0]; a number past the set with IM_E_INDEX).  0, or -1 with WHY. */
    int (*read)(const im_io *io, int disk, im_image *im, im_why *why);
    /* 1 when the writer can hold medium M (0..6); nullptr: not written here. */
    int (*holds)(int m);
    /* Write IM (its sectors' bytes from GET) as a new container to OUT; 0, or
       -1 with WHY.  Called by im_write only, which has checked what the
       format holds. */
    int (*write)(const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why);
    /* Of EXTS, those of a form read as this format that is never made here
       (.dcu, read as DCP); nullptr: none. */
    const char *read_exts;
};

/* Every format, in the order content recognition tries them. */
extern const im_format *const IM_FORMATS[IM_KINDS];

/* Bytes of a file's start that recognition reads: a whole D88 header (whose
   first track may lie behind many empty entries of its table). */
constexpr size_t IM_HEAD = 0x2B0;

/* The format KIND (IM_RAW..IM_DIP); nullptr when out of range. */
const im_format *im_format_of(int kind);
/* The format whose extension ends host name P (any case), -1 none. */
int im_kind_of_name(const char *p);
/* 1 when host name P's extension names a format, or a form of one, that is
   read only here (.dip; .dcu, read as DCP): no new file of that name is made.
   0 otherwise, also for a name of no format. */
int im_name_readonly(const char *p);
/* The format named NAME ("raw" also as "img"; "nfd" is r0, "dcp" also "dcu"), -1 none. */
int im_kind_by_name(const char *name);

/* Recognise and read the image in IO (NAME its file name, for the extension):
   by content first (IM_FORMATS' sniffers, in order), then by the extension,
   else raw by size.  A file that claims a format by content or extension and
   does not fit it is refused, never read as raw.  DISK picks a disk of a D88
   set (1..), 0 for a file of one disk (a set then fails with IM_E_SET, its
   count in n[0]).  Fills IM (im_grid done); 0, or -1 with WHY. */
int im_open(const im_io *io, const char *name, int disk, im_image *im, im_why *why);

/* Set IM->medium, heads, cylinders and lmap from its sectors: the medium whose
   grid they are exactly (every C, H, R once, all of its size, nothing else),
   else -1.  Returns IM->medium. */
int im_grid(im_image *im);

/* Why IM (medium -1) is none of the seven media, for an access that needs
   one: D88 names the first of mixed sizes, too many sectors, a geometry of no
   medium, a sector stored twice, a sector missing, in that order (IM_E_D88_...);
   the others IM_E_GEOMETRY with the first sector's size, the highest sector
   number, heads and cylinders.  Returns -1. */
int im_nogrid_why(const im_image *im, im_why *why);

/* Make IM the sectors of medium M (0..6) in logical order as container KIND
   would store them in a new file (C, H, R, N, density; stored at no offset yet),
   with no comment and not protected; im_grid done. */
void im_standard(im_image *im, int m, int kind);

/* Read COUNT logical sectors from FIRST of IM (medium >= 0) through IO into
   BUF; runs of sectors adjacent in the file are read at once.  A sector held
   as a fill byte gives that byte, an absent one the medium's fill byte (and
   IM_E_UNSTORED in WHY with the sector, while the rest is read).  0, or -1
   with WHY. */
int im_read_sectors(const im_io *io, const im_image *im, uint32_t first, uint32_t count, uint8_t *buf, im_why *why);

/* Write COUNT logical sectors from FIRST of IM in place through IO.  A sector
   whose bytes the file does not store fails with IM_E_UNSTORED before any byte
   is written (the caller rewrites the whole container, im_write).  0 or -1. */
int im_write_sectors(const im_io *io, const im_image *im, uint32_t first, uint32_t count, const uint8_t *buf,
                     im_why *why);

/* Write IM as a new container of format KIND to OUT, the sectors' bytes from
   GET: refused with IM_E_READONLY or IM_E_HOLDS (nothing written) when KIND
   is not written here or cannot hold IM's disk.  0, or -1 with WHY. */
int im_write(int kind, const im_image *im, im_get get, void *gctx, const im_out *out, im_why *why);

/* Little-endian fields of the formats. */
inline unsigned im_le16(const uint8_t *p) { return p[0] | (unsigned)p[1] << 8; }
inline uint32_t im_le32(const uint8_t *p) { return im_le16(p) | (uint32_t)im_le16(p + 2) << 16; }
inline void im_put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void im_put32(uint8_t *p, uint32_t v)
{
    im_put16(p, v & 0xFFFF);
    im_put16(p + 2, v >> 16);
}
