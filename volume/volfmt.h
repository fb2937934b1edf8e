/* volfmt.h -- the bytes of a volume file (".HXI"): header, geometry, track table
 *
 * These structures are the file format itself: every field little-endian,
 * no padding; the static_asserts pin sizes and offsets.
 */
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the volume format is little-endian");

constexpr int VOL_TRACKS = 80;        /* entries of a track table */
constexpr int VOL_DATA_OFFSET = 0x600; /* first track record */
constexpr int TRACK_MAX = 18432;      /* largest track of the seven media */
constexpr int LABEL_LEN = 41;         /* one label line: 40 text bytes and a zero */

#pragma pack(push, 1)
struct DiskGeometry {
    uint16_t tracks;           /* cylinders, at most 80 */
    uint16_t sector_size;      /* bytes per sector */
    uint16_t track_sectors;    /* sectors per track, both sides */
    uint16_t track_bytes;      /* track_sectors * sector_size */
    uint16_t cluster_bytes;
    uint16_t cluster_sectors;
    uint16_t reserved_sectors; /* 1 on every supported medium */
    uint16_t fat_sectors;      /* sectors of one FAT */
    uint16_t root_sector;
    uint16_t root_sectors;
    uint16_t root_entries;
    uint16_t data_sector;      /* first sector of cluster 2 */
    uint16_t max_cluster;      /* highest cluster number */
};

struct VolumeHeader {
    char magic[8];        /* "VOL_FILE" */
    char version[4];      /* "0100" */
    char vol_label[12];   /* DOS label as find-first gives it; 12 blanks when none */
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
    uint8_t kind;        /* 0 raw, 1 fill, 2 packed */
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

static_assert(sizeof(DiskGeometry) == 26);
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
