/* disk.h -- floppy access: sectors, the media table, the drive probe, tracks and the cluster map
 *
 * DISKIO (dread, dwrite, vzsel) wraps the host layer's absolute sector services;
 * getdpb and fdd_check identify the medium in a drive; the track reader and the
 * cluster-map operations move one track (one cylinder) between a floppy and a
 * buffer and squeeze or expand it by the disk's first FAT.
 *
 * The track operations take a Disk: the medium, its geometry and the cluster-map
 * switch.  A volume header holds all three; volume/volfmt.h gives each operation
 * a form that takes the header itself.  Every operation relies on the geometry
 * being sound (the media table's, or one that vol_open has checked).
 *
 * Drive numbers: dread, dwrite, trk_read take 0 = A:; getdpb and fdd_check take
 * 1 = A: (dpb_drive makes that number).  The layer reads no setting: DOS/V
 * sector units come with the Disk or as an argument.
 *
 * Nothing here ends the program or prints: a refusal or a failure is returned
 * as a DiskErr, a message identifier of console/console.h and the text of its
 * %s, for the caller to say.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "host/host.h"

constexpr int MEDIA_KINDS = 7;
constexpr int MEDIA_2HD = 0;       /* 1.25 MB of 1024-byte sectors: DOS/V counts it in 512-byte units */
constexpr int MEDIA_8INCH = 6;     /* clusters straddle tracks: every track handled whole, no cluster map */
constexpr int TRACKS_MAX = 80;     /* cylinders of the largest medium */
constexpr int TRACK_MAX = 18432;   /* bytes of the largest track of the seven media */
constexpr int FAT_BUF_SIZE = 4608; /* 9 sectors of 512 bytes: the largest FAT */

/* The geometry of a medium: one row of the media table, stored as such (26
   bytes, little-endian) in every volume header. */
#pragma pack(push, 1)
struct DiskGeometry {
    uint16_t tracks;        /* cylinders, at most 80 */
    uint16_t sector_size;   /* bytes per sector */
    uint16_t track_sectors; /* sectors per track, both sides */
    uint16_t track_bytes;   /* track_sectors * sector_size */
    uint16_t cluster_bytes;
    uint16_t cluster_sectors;
    uint16_t reserved_sectors; /* 1 on every supported medium */
    uint16_t fat_sectors;      /* sectors of one FAT */
    uint16_t root_sector;
    uint16_t root_sectors;
    uint16_t root_entries;
    uint16_t data_sector; /* first sector of cluster 2 */
    uint16_t max_cluster; /* highest cluster number */
};
#pragma pack(pop)
static_assert(sizeof(DiskGeometry) == 26);

/* The disk a track operation works on. */
struct Disk {
    int media; /* row of the media table, 0..6 */
    DiskGeometry geometry;
    int cluster_map; /* 1: tracks after track 0 hold only their used clusters */
    int read_bad;    /* 1: trk_read reads the clusters marked bad as any other (option b) */
    int dosv;        /* 1: sector numbers in DOS/V units (512 bytes) for the 1024-byte-sector medium */
    uint8_t *fat;    /* the disk's FAT copy, FAT_BUF_SIZE bytes held by the caller (fat_load fills it, the
                        cluster map and trk_read read it); nullptr: every cluster free, none bad */
};

/* Room for the argument of a refusal: the drive's path and a reason. */
constexpr size_t DISK_ARG_MAX = H_PATH_MAX + 512;

/* What the disk layer returns for the caller to say: the message (an ERR_
   text of console/console.h; nullptr: none) and the text of its %s. */
struct DiskErr {
    const char *msg;
    char arg[DISK_ARG_MAX];
};

/* What fdd_check learns of the disk in a drive. */
struct DiskId {
    int media;                       /* 0..6 */
    DiskGeometry geometry;           /* the media table's row */
    int has_label;                   /* 1 when the root directory holds a volume label */
    char vol_label[12];              /* the label as find-first gives it, zero-padded (has_label only) */
    uint16_t label_time, label_date; /* DOS time and date of the label entry (has_label only) */
};

/* The media table, indexed by the medium (a volume header's media). */
extern const DiskGeometry FD_GEOM[MEDIA_KINDS];
extern const char FD_NAME[MEDIA_KINDS][11]; /* "2HD(1.25M)" ... ten characters and a zero */
extern const uint16_t FD_FILL[MEDIA_KINDS]; /* byte of unused clusters (low byte) */
extern const uint8_t FD_MEDIA[MEDIA_KINDS]; /* the media byte of the medium's BPB and of FAT[0] */

/* The drive number getdpb and fdd_check take for DRIVE (0 = A:): DOS's drive
   parameter call counts 0 as the default drive, so A: is 1. */
constexpr int dpb_drive(int drive) { return drive + 1; }

/* ---- DISKIO ------------------------------------------------------------------------ */

/* Read COUNT logical sectors from SECTOR of drive DRIVE (0 = A:) into BUF, the
   numbers in DOS/V units (512 bytes for the 1024-byte-sector medium) when DOSV
   is 1, else in the disk's own sectors: the same bytes move either way.
   High byte 0 on success; 0xFF on failure with the DOS error code in the low byte. */
uint16_t dread(int drive, void *buf, uint32_t sector, uint16_t count, int dosv = 0);
/* Write likewise: 0 on success, 0xFFFF on failure. */
uint16_t dwrite(int drive, const void *buf, uint32_t sector, uint16_t count, int dosv = 0);
/* Sector numbers per sector of medium MEDIA, as dread and dwrite count them:
   2 for the 1024-byte-sector medium under DOS/V units (DOSV 1), else 1. */
uint32_t sec_unit(int media, int dosv = 0);
/* Display and DOS probe: 0 here (no BIOS to ask: PC-98 conventions). */
int vzsel(void);

/* ---- the probe ------------------------------------------------------------------- */

/* Highest cluster number of the medium in DRIVE (1 = A:), or -1.  This is the
   probe that starts work on a disk: the host layer opens the drive here when it
   is not open already (see h_getdpb). */
int getdpb(int drive);

/* Whether floppy drive DRIVE (0 = A:) can serve as a disk: 0 when it can (the
   drive probed, opened, when it is an image file or a device); else -1 with E
   ERR_DRVBD and "PATH: REASON", the reason one of MSG_NOFIL (no such file),
   MSG_NOACC (it may not be opened), MSG_ISDIR (a directory), MSG_NODSK
   (neither an image file nor a block device: refused before it is opened),
   MSG_NOSIZ (an image of no medium's size), or what is wrong with an image's
   container (FDI or D88 holding none of the seven media as uniform sectors,
   with the numbers h_dfault gives). */
int drive_check(int drive, DiskErr *e);
/* The notes of DRIVE's container not yet said since its probe (h_dnotes): 1
   with N ERR_IMGNT and their text (a report, the run going on), else 0. */
int drive_notes(int drive, DiskErr *n);

/* Identify the medium in DRIVE (1 = A:): drive_check, the container's notes
   into NOTE (NOTE->msg nullptr when there are none), then ID filled and the
   kind 0..6 returned; -1 with E ERR_DRVBD when the drive is refused, or -1
   with E->msg nullptr (ID untouched) when the disk is none of the seven
   (nospt gives the reason).  Nothing is printed: disk_line is the line the
   commands show for it. */
int fdd_check(int drive, DiskId *id, DiskErr *e, DiskErr *note);
/* The disk line of ID ("%s diskett" and the label part, a newline at its end)
   into OUT (CAP bytes). */
void disk_line(const DiskId *id, char *out, size_t cap);

/* fdd_check of DRIVE (0 = A:) without the notes: the kind 0..6 with ID
   filled; else -1 with E the refusal of drive_check (ERR_DRVBD) or of a disk
   of none of the seven media (ERR_NOSPF, as nospt). */
int disk_ident(int drive, DiskId *id, DiskErr *e);

/* The disk image that the DOS path PATH names, a regular file, put behind a
   drive letter of its own for this run (h_drive_image) and judged as the drives
   are: that drive (0 = A:) when it is an image, usable or with a container
   that is refused (disk_ident says why); -1 when it is none (a raw file
   without a plausible BPB and of no medium's size, a path the probe cannot
   use) or no letter is free. */
int disk_image(const char *path);

/* Imaging found none of the seven media in DRIVE (0 = A:): E ERR_NOSPF with
   the drive's path, and when its disk has a BPB the first field of it that
   fits no medium (MSG_BPBFD).  Returns -1. */
int nospt(int drive, DiskErr *e);

/* A write to DRIVE (0 = A:) failed: E ERR_WPROT with the drive's path when the
   disk refused it as write-protected, ERR_DRVBD when the rewrite of its
   container failed, else ERR_DROUT.  Returns -1. */
int drv_write_fail(int drive, DiskErr *e);

/* After imaging DRIVE (0 = A:) into a volume: 1 when its disk has a sector
   whose deleted mark or status the volume cannot keep (h_dmarked), with E
   ERR_MARKS and "PATH: C=.. H=.. R=.. and what it carries" (a data error);
   else 0. */
int disk_marks(int drive, DiskErr *e);

/* Why the new image of DRIVE (0 = A:) could not be made or kept (h_dfault):
   E ERR_DRVBD with "PATH: REASON".  Returns -1. */
int drv_fail(int drive, DiskErr *e);

/* Command R onto drive DRIVE (0 = A:) whose image path does not exist: make a
   new image of medium MEDIA, every sector its fill byte, in the container the
   path's extension names (h_dnew).  1 when made, 0 when the path holds
   something already (nothing done); -1 with E ERR_DRVBD ("PATH: REASON",
   h_dfault) when it cannot be made. */
int dnew(int drive, int media, DiskErr *e);
/* Put the new image of DRIVE under its name, or a container a write rewrote
   whole over its original (h_dkeep; nothing when there is neither): 0, or -1
   with E ERR_DRVBD (a file of that name appeared meanwhile; the new file
   deleted). */
int dkeep(int drive, DiskErr *e);

/* ---- track reader and cluster map ----------------------------------------------------- */

/* The FAT copy of a disk is the caller's: a buffer of FAT_BUF_SIZE bytes that
   an operation holds for the disk it works on (Disk::fat), so that operations
   on different disks may run at once. */

/* Load D->fat with the first FAT from track 0 of D at TRACK0 (the whole track);
   the rest of it is cleared, so no entry of an earlier disk survives. */
void fat_load(const Disk *d, const uint8_t *track0);

/* FAT entry of cluster N from the FAT copy FAT (FAT_BUF_SIZE bytes), the bad
   mark 0xFF7 returned as 0 (fat_raw tells it from a free one). */
uint16_t fat_get(const uint8_t *fat, uint16_t n);
/* The raw 12-bit entry of cluster N in the FAT copy FAT (0xFF7 for a bad one);
   0 for a cluster outside the FAT, or with FAT nullptr.  Sets nothing. */
uint16_t fat_raw(const uint8_t *fat, long n);

/* Whether the FAT of a disk may tell which clusters are used (fat_trust). */
enum { FAT_SOUND, FAT_NO_BPB, FAT_LAYOUT, FAT_COPIES, FAT_BROKEN };

/* Judge the FAT of disk D from its whole track 0 at TRACK0: FAT_NO_BPB when the
   first sector holds no plausible BPB (h_bpb_read: the medium was known by its
   size); FAT_LAYOUT when the BPB's sector size, sectors per cluster, reserved
   sectors, number of FATs, FAT size or root entries are not the medium's row,
   so that clusters would be mapped wrongly; FAT_COPIES when the first and the
   second FAT differ; FAT_BROKEN when FAT[0] is not the BPB's media byte or an
   entry of a cluster names one past the highest (or 1); else FAT_SOUND.  The
   first that holds is returned.  Reads nothing but TRACK0. */
int fat_trust(const Disk *d, const uint8_t *track0);
/* The reason text of a fat_trust result other than FAT_SOUND (MSG_FATDF, MSG_NOBPB,
   MSG_BPBMD, MSG_FATBK of console/console.h). */
const char *fat_why(int trust);

/* Track 0: clusters per track; track T >= 1: its used clusters by D's FAT. */
int clu_count(int t, const Disk *d);

/* Read track T (sectors FIRST.., COUNT of them) of drive DRIVE (0 = A:) into BUF.
   With MAP on, a track without used cluster is filled with the fill byte and not
   read; clusters marked bad are skipped unless D's read_bad.  Returns the last dread
   result (high byte 0xFF on failure), 0 when none was made. */
uint16_t trk_read(int drive, uint8_t *buf, uint32_t first, uint16_t count, const Disk *d, int t, int map);

/* Track 0: fat_load (into D->fat) from BUF, return track_bytes.  T >= 1: squeeze BUF in place
   to its used clusters and return the bytes kept. */
int clu_pack(const Disk *d, int t, uint8_t *buf);

/* Expand raw data SRC of track T into the whole track at DST (not the same buffer). */
void clu_unpack(const Disk *d, int t, const uint8_t *src, uint8_t *dst);

/* Fill every unused cluster of the whole track BUF with the fill byte
   (nothing for track 0 or without cluster map). */
void clu_blank(const Disk *d, int t, uint8_t *buf);
