/* disk.h -- floppy access: sectors, the media table, the drive probe, tracks and the cluster map
 *
 * DISKIO (dread, dwrite, vzsel) wraps the host layer's absolute sector services;
 * getdpb and fdd_check identify the medium in a drive; the track reader and the
 * cluster-map operations move one track (one cylinder) between a floppy and a
 * buffer and squeeze or expand it by the disk's first FAT.
 *
 * Drive numbers: dread, dwrite, trk_read take 0 = A:; getdpb, fdd_check take 1 = A:.
 * Every operation that takes a VolumeHeader relies on its geometry being sound
 * (the media table's, or one that hx_open has checked).
 */
#pragma once
#include <cstdint>
#include "volume/volfmt.h"

constexpr int MEDIA_KINDS = 7;
constexpr int FAT_BUF_SIZE = 4608; /* 9 sectors of 512 bytes: the largest FAT */

/* The media table, indexed by VolumeHeader::media. */
extern const DiskGeometry FD_GEOM[MEDIA_KINDS];
extern const char FD_NAME[MEDIA_KINDS][11]; /* "2HD(1.25M)" ... ten characters and a zero */
extern const uint16_t FD_FILL[MEDIA_KINDS]; /* byte of unused clusters (low byte) */

/* Read COUNT logical sectors from SECTOR of drive DRIVE (0 = A:) into BUF.
   High byte 0 on success; 0xFF on failure with the DOS error code in the low byte. */
uint16_t dread(int drive, void *buf, uint32_t sector, uint16_t count);
/* Write likewise: 0 on success, 0xFFFF on failure. */
uint16_t dwrite(int drive, const void *buf, uint32_t sector, uint16_t count);
/* Sector numbers per sector of the medium of H, as dread and dwrite count them:
   2 for the 1024-byte-sector medium (kind 0) under DOS/V units, else 1. */
uint32_t sec_unit(const VolumeHeader *h);
/* Display and DOS probe: 0 here (no BIOS to ask: PC-98 conventions). */
int vzsel(void);

/* Highest cluster number of the medium in DRIVE (1 = A:), or -1. */
int getdpb(int drive);

/* Identify the medium in DRIVE (1 = A:): fill the disk description of H, print the
   disk line ("%s diskett" and the label part) and return the kind 0..6; -1 (H
   untouched, nothing printed) when it is none of the seven. */
int fdd_check(int drive, VolumeHeader *h);

/* ---- track reader and cluster map ----------------------------------------------------- */

extern uint8_t fat_buf[FAT_BUF_SIZE]; /* FAT copy of the disk being worked on (loaded by clu_pack of track 0) */
extern uint16_t fat_val;              /* raw 12-bit entry of the last fat_get */

/* FAT entry of cluster N from fat_buf, the bad mark 0xFF7 returned as 0; sets fat_val. */
uint16_t fat_get(uint16_t n);

/* Track 0: clusters per track; track T >= 1: its used clusters by fat_buf. */
int clu_count(int t, const VolumeHeader *h);

/* Read track T (sectors FIRST.., COUNT of them) of drive DRIVE (0 = A:) into BUF.
   With MAP on, a track without used cluster is filled with the fill byte and not
   read; clusters marked bad are skipped unless flg_b.  Returns the last dread
   result (high byte 0xFF on failure), 0 when none was made. */
uint16_t trk_read(int drive, uint8_t *buf, uint32_t first, uint16_t count, const VolumeHeader *h, int t, int map);

/* Track 0: load fat_buf from BUF, return track_bytes.  T >= 1: squeeze BUF in place
   to its used clusters and return the bytes kept. */
int clu_pack(const VolumeHeader *h, int t, uint8_t *buf);

/* Expand raw data SRC of track T into the whole track at DST (not the same buffer). */
void clu_unpack(const VolumeHeader *h, int t, const uint8_t *src, uint8_t *dst);

/* Fill every unused cluster of the whole track BUF with the fill byte
   (nothing for track 0 or without cluster map). */
void clu_blank(const VolumeHeader *h, int t, uint8_t *buf);
