/* volfmt.h -- the bytes of a volume file (".HXI"): header, geometry, track table
 *
 * These structures are the file format itself: every field little-endian,
 * no padding; the static_asserts pin sizes and offsets.
 */
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include "disk/disk.h"

static_assert(std::endian::native == std::endian::little, "the volume format is little-endian");

constexpr int VOL_TRACKS = 80;         /* entries of a track table */
constexpr int VOL_DATA_OFFSET = 0x600; /* first track record */
constexpr int LABEL_LEN = 41;          /* one label line: 40 text bytes and a zero */
static_assert(VOL_TRACKS >= TRACKS_MAX, "a track table covers every medium");

/* Kinds of track record (TrackEntry::kind). */
enum : uint8_t {
    TRK_RAW = 0,    /* the track's (used) bytes as they are */
    TRK_FILL = 1,   /* no bytes stored: every byte is TrackEntry::fill */
    TRK_PACKED = 2, /* the bytes packed by the track codec */
};

#pragma pack(push, 1)
struct VolumeHeader {
    char magic[8];      /* "VOL_FILE" */
    char version[4];    /* "0100" */
    char vol_label[12]; /* DOS label as find-first gives it; 12 blanks when none */
    uint16_t label_time;
    uint16_t label_date;
    uint16_t media;       /* 0..6: row of FD_GEOM */
    uint16_t data_offset; /* 0x600 */
    DiskGeometry geometry;
    uint16_t cluster_map; /* 1: tracks after 0 store only used clusters */
    char labels[4 * LABEL_LEN];
    uint8_t reserved[32];
};

struct TrackEntry {
    uint32_t offset;     /* record offset from the volume's start */
    uint16_t stored_len; /* bytes in the file (0 for fill) */
    uint8_t kind;        /* TRK_RAW, TRK_FILL or TRK_PACKED */
    uint8_t fill;        /* byte of a fill record */
    uint16_t raw_crc;
    uint16_t packed_crc;
    uint16_t raw_len;
    uint16_t spare;
};

struct TrackTable {
    TrackEntry t[VOL_TRACKS];
};
#pragma pack(pop)

static_assert(sizeof(VolumeHeader) == 256);
static_assert(offsetof(VolumeHeader, vol_label) == 0x0C);
static_assert(offsetof(VolumeHeader, label_time) == 0x18);
static_assert(offsetof(VolumeHeader, media) == 0x1C);
static_assert(offsetof(VolumeHeader, data_offset) == 0x1E);
static_assert(offsetof(VolumeHeader, geometry) == 0x20);
static_assert(offsetof(VolumeHeader, cluster_map) == 0x3A);
static_assert(offsetof(VolumeHeader, labels) == 0x3C);
static_assert(offsetof(VolumeHeader, reserved) == 0xE0);
static_assert(sizeof(TrackEntry) == 16);
static_assert(offsetof(TrackEntry, raw_crc) == 8);
static_assert(offsetof(TrackEntry, raw_len) == 12);
static_assert(sizeof(TrackTable) == 1280);
static_assert(0x100 + sizeof(TrackTable) == VOL_DATA_OFFSET);

/* ---- the disk a header describes -------------------------------------------------------- */

/* The disk of volume header H with the FAT copy FAT (FAT_BUF_SIZE bytes, the
   caller's; nullptr: none), for the track operations of disk/disk.h; the forms
   below take the header and the FAT copy themselves. */
inline Disk disk_of(const VolumeHeader *h, uint8_t *fat)
{
    return Disk{h->media, h->geometry, h->cluster_map, 0, 0, fat};
}

inline uint32_t sec_unit(const VolumeHeader *h, int dosv) { return sec_unit(h->media, dosv); }
inline void fat_load(const VolumeHeader *h, uint8_t *fat, const uint8_t *track0)
{
    Disk d = disk_of(h, fat);
    fat_load(&d, track0);
}
inline int clu_count(int t, const VolumeHeader *h, uint8_t *fat)
{
    Disk d = disk_of(h, fat);
    return clu_count(t, &d);
}
inline uint16_t trk_read(int drive, uint8_t *buf, uint32_t first, uint16_t count, const VolumeHeader *h, uint8_t *fat,
                         int t, int map, int read_bad, int dosv)
{
    Disk d = disk_of(h, fat);
    d.read_bad = read_bad;
    d.dosv = dosv;
    return trk_read(drive, buf, first, count, &d, t, map);
}
inline int clu_pack(const VolumeHeader *h, uint8_t *fat, int t, uint8_t *buf)
{
    Disk d = disk_of(h, fat);
    return clu_pack(&d, t, buf);
}
inline void clu_unpack(const VolumeHeader *h, uint8_t *fat, int t, const uint8_t *src, uint8_t *dst)
{
    Disk d = disk_of(h, fat);
    clu_unpack(&d, t, src, dst);
}
inline void clu_blank(const VolumeHeader *h, uint8_t *fat, int t, uint8_t *buf)
{
    Disk d = disk_of(h, fat);
    clu_blank(&d, t, buf);
}
