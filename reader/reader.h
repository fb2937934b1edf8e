/* reader.h -- the reader library: disks as handles
 *
 * A dk_disk is one disk opened for reading (an image of any container, a
 * volume file, a member of an archive) or, for images, for writing.  It holds
 * everything its operations need: the container's model (image/image.h), the
 * volume's header and track table, a small cache of unpacked tracks, the FAT,
 * a decoder's state of its own.  Nothing is process-wide but the codec's constant
 * tables, set up once on the first open.  Nothing prints and nothing ends the
 * program: every call returns 0 or -1, and the handle's last error (dk_error)
 * is a code and its numbers, never text, so each program words it in its own
 * language.
 *
 * Any number of handles may be open at once; distinct handles may be used from
 * distinct threads.  One handle is used by one thread at a time (a program that
 * shares one across threads holds a lock around its calls).
 *
 * Paths are host paths (bytes as the system takes them).  Logical sectors are
 * those of the seven media (H_MEDIA, host/host.h) in the order of a raw image;
 * a disk of another layout is read through dk_model only.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "drive/drive.h" /* h_bpb */
#include "image/image.h"

struct dk_disk;

/* What a handle was opened on (dk_info::source). */
enum { DK_IMAGE, DK_VOLUME, DK_MEMBER };

/* Errors (dk_err::code); the numbers each names follow it. */
enum {
    DK_OK,
    DK_E_OPEN,      /* errno: the file could not be opened or looked at */
    DK_E_READ,      /* errno: it could not be read */
    DK_E_WRITE,     /* errno: it could not be written */
    DK_E_MEMORY,    /* memory could not be had */
    DK_E_CONTAINER, /* the image's container was refused: dk_err::im says why */
    DK_E_KIND,      /* neither an image of the seven media, nor a volume file, nor an archive */
    DK_E_VOLUME,    /* reason (DK_V_...), track: the volume file is not sound */
    DK_E_ARCHIVE,   /* reason (DK_A_...), member: the archive is not sound */
    DK_E_MEMBER,    /* no member of that name (dk_open_opts::member), number or offset */
    DK_E_SET,       /* disks: a D88 set opened without a disk number */
    DK_E_NOGRID,    /* the disk is not one of the seven media: no logical sectors */
    DK_E_RANGE,     /* first, count: sectors past the disk's end */
    DK_E_CRC,       /* track: a volume record whose check value is wrong (the bytes are given as unpacked) */
    DK_E_PACKED,    /* track: a packed record that does not unpack */
    DK_E_UNSTORED,  /* sector, fill: not stored and not known (a DIM or DCP surface marked absent); fill given */
    DK_E_STATUS,    /* sector, status: the container marks the sector bad (D88, NFD, FDD status) */
    DK_E_CHAIN,     /* cluster: a chain that is broken, loops or leaves the disk */
    DK_E_NOTDIR,    /* the entry is no directory */
    DK_E_READONLY,  /* a write on a handle opened for reading, or on a volume or member */
    DK_E_PROTECT,   /* the image is write-protected */
};

/* Reasons of DK_E_VOLUME and DK_E_ARCHIVE. */
enum {
    DK_V_SHORT = 1, /* shorter than a header and track table */
    DK_V_MAGIC,     /* not "VOL_FILE" */
    DK_V_MEDIA,     /* a media number outside 0..6 */
    DK_V_GEOMETRY,  /* a geometry that is not the medium's */
    DK_V_TABLE,     /* track: a table entry of an unknown kind or lengths its kind does not allow, a
                       cluster-map length that track 0's FAT disagrees with; from dk_read also a
                       record past the end of the volume */
    DK_A_SHORT,     /* shorter than an archive header */
    DK_A_MAGIC,     /* not "HXA_FILE" */
    DK_A_SUM,       /* member: a member header whose sum is wrong */
    DK_A_CUT,       /* member: a member that runs past the end of the file */
};

struct dk_err {
    int code;     /* DK_OK, DK_E_... */
    long n[4];    /* its numbers */
    im_why im;    /* DK_E_CONTAINER: the container layer's reason */
};

/* How to open (dk_open). */
struct dk_open_opts {
    int write = 0;                /* 1: images only, read-write (writes in place) */
    int disk = 0;                 /* a disk of a D88 set (1..), 0: the file holds one */
    const char *member = nullptr; /* an archive: the member of this name (8 bytes at most, any case) */
    int nth = 1;                  /* ... the NTH of that name (2 for NAME~2) */
    int index = 0;                /* an archive: member number (1..) instead of a name; 0 none */
    uint64_t at = 0;              /* an archive: the member whose volume starts here (dk_member::at),
                                     opened without walking the members before it: the header
                                     before AT must be sound, its size SIZE and its name MEMBER
                                     (DK_E_MEMBER otherwise); INDEX, when given, is the number
                                     dk_info reports (disks is then 0) */
    uint64_t size = 0;            /* ... and its length (dk_member::size) */
    int cache = 0;                /* volumes: tracks kept unpacked, up to the disk's (0: a few); a
                                     reader of every sector and then every file unpacks each once
                                     with the disk's count */
};

/* One member of an archive (dk_members). */
struct dk_member {
    char name[9];        /* blanks cut, zero-terminated (CP932) */
    int nth;             /* 1 for the first member of its name, 2 for the second, ... */
    uint16_t time, date; /* the member's DOS stamp */
    uint64_t at, size;   /* its volume bytes: offset in the archive and length */
};

/* The disk (dk_info). */
struct dk_info {
    int source;                      /* DK_IMAGE, DK_VOLUME, DK_MEMBER */
    int container;                   /* images: IM_RAW ...; volumes and members -1 */
    int medium;                      /* 0..6, -1 not one of the seven */
    int cylinders, heads, sectors;   /* sectors per track side and its size: the medium's, */
    int sector_size;                 /*   else track 0's as stored */
    int protect;                     /* the container's write-protect flag, or the file's mode */
    int complete;                    /* 1 when every sector is known (0: a used-clusters volume) */
    int cluster_map;                 /* volumes: tracks after 0 store only used clusters */
    int disk, disks;                 /* D88 set: this disk and the count; archive: member number and count
                                        (count 0 for a member opened by offset); else 0 */
    uint16_t time, date;             /* volumes: the creation stamp (the label's); members: the member's; else 0 */
    char vol_label[13];              /* volumes: the header's 12 label bytes as stored (blanks kept), zero-terminated */
    char labels[4][41];              /* volumes: the label lines */
    int label_lines;                 /*   and how many are not empty */
    char comment[IM_COMMENT + 1];    /* images: the container's comment or name */
    char member[9];                  /* members: the name */
    unsigned notes;                  /* IM_NOTE_... */
    uint64_t file_at, file_bytes;    /* the bytes the disk occupies in its file (a set's slice, a member) */
};

/* The boot sector (dk_boot). */
struct dk_boot {
    uint8_t oem[8];     /* bytes 3..10 */
    int bpb;            /* 1: a plausible BPB (then b holds it) */
    h_bpb b;
    int serial_ok;      /* 1: an extended BPB (0x29) holds a serial */
    uint32_t serial;
    int signature;      /* 1: 0x55AA ends the first 512 bytes; 0 not; -1 sectors of 128 bytes */
};

/* One directory entry (dk_dir), its VFAT long name assembled. */
struct dk_entry {
    uint8_t name[11];          /* the stored 8.3 bytes (first byte 0x05 given back as 0xE5) */
    uint8_t attr;
    uint16_t time, date;
    uint16_t cluster;
    uint32_t size;
    int slot;                  /* its index among the directory's 32-byte slots */
    std::vector<uint16_t> lfn; /* the long name (UTF-16, no terminator); empty when none is valid */
    int deleted;               /* 0xE5 entries, given only with DK_DIR_DELETED */
};

/* dk_dir flags. */
enum { DK_DIR_DELETED = 1 /* give deleted entries too */, DK_DIR_LABEL = 2 /* give the label entry too */ };

/* ---- opening -------------------------------------------------------------- */

/* Open PATH: by content an archive ("HXA_FILE": OPTS names the member), a
   volume file ("VOL_FILE"), else an image of any container (image/).  *OUT is
   the handle, or nullptr with ERR filled (ERR may be nullptr). 0 or -1.
   An archive opened without a member name or number is DK_E_MEMBER with the
   member count in n[0].  A volume passes the checks of the program's own
   opening (header, geometry, track table, and the cluster-map lengths against
   a sound track 0's FAT); damage inside the records is met by the reads. */
int dk_open(const char *path, const dk_open_opts *opts, dk_disk **out, dk_err *err);

/* The members of the archive at PATH, in archive order (an archive cut short
   or with a bad member header: those before it, and -1 with ERR). 0 or -1. */
int dk_members(const char *path, std::vector<dk_member> *out, dk_err *err);

/* Close D (nullptr: nothing); its memory and descriptor are released. */
void dk_close(dk_disk *d);

/* The last error of D's operations. */
const dk_err *dk_error(const dk_disk *d);

/* ---- the disk ------------------------------------------------------------- */

/* Fill INFO; 0. */
int dk_info_get(const dk_disk *d, dk_info *info);

/* The disk as sectors: for images the container's model; for volumes and
   members the medium's grid in logical order with each sector's hold
   (IM_STORED, IM_FILLED for a fill record, IM_ABSENT for the sectors of a
   used-clusters track outside its used clusters) and status 0xB0 on the
   sectors of a track whose record fails its check (every record is read and
   checked at the first call). */
const im_image *dk_model(dk_disk *d);

/* Read COUNT logical sectors from FIRST into BUF (COUNT x sector size bytes).
   Every byte is given even on an error: an unstored sector as the medium's
   fill byte, a bad record as it unpacks; the call then returns -1 with the
   first such error (DK_E_UNSTORED, DK_E_CRC, DK_E_PACKED, DK_E_STATUS,
   DK_E_VOLUME for a record past the volume's end) and the rest read.  0 or -1.
   A used-clusters volume reads as `r` restores it onto a disk of fill bytes:
   its unused clusters are the medium's fill byte and no error (dk_info's
   complete 0 and dk_model's IM_ABSENT say which they are), so an error always
   means damage. */
int dk_read(dk_disk *d, uint32_t first, uint32_t count, uint8_t *buf);

/* The bytes of stored sector I of dk_model (IM_STORED: as stored; else the
   fill byte) into BUF; 0, or -1 only when the file cannot be read (the model's
   hold and status tell what is wrong with a sector).  For copying disks of any
   layout. */
int dk_read_stored(dk_disk *d, size_t i, uint8_t *buf);

/* Write COUNT logical sectors from FIRST of an image opened with write
   (DK_E_READONLY otherwise, DK_E_PROTECT for one whose container's flag is
   set; dk_open with write refuses a file the system will not open for writing
   with DK_E_PROTECT, and a volume or member with DK_E_READONLY); a container
   that does not store some of them fails with DK_E_UNSTORED before anything
   is written.  0 or -1. */
int dk_write(dk_disk *d, uint32_t first, uint32_t count, const uint8_t *buf);

/* ---- the file system ------------------------------------------------------ */

/* The layout is the medium's (its row of the media table), as the file
   commands read a volume; the FAT is the first copy.  A FAT or root area that
   cannot be read whole (a damaged track 0) fails every call that needs it with
   that read's error. */

/* The boot sector into B; 0, or -1 (DK_E_NOGRID, a read error). */
int dk_boot_get(dk_disk *d, dk_boot *b);

/* How far the FAT can be trusted to tell used clusters: FAT_SOUND or the
   reason (FAT_NO_BPB, FAT_LAYOUT, FAT_COPIES, FAT_BROKEN; disk/disk.h) into
   *TRUST; 0 or -1. */
int dk_fat_trust(dk_disk *d, int *trust);

/* The entries of the directory at CLUSTER (0: the root) into OUT, in slot
   order, without "." and ".." and the end mark; long names checked against
   their entry's checksum and sequence (a bad or orphaned run of long-name
   slots is dropped, counted in *ORPHANS when not nullptr).  FLAGS: DK_DIR_...
   A directory whose chain is broken gives the entries before the break and -1
   (DK_E_CHAIN); one whose clusters or root area do not read whole gives the
   entries before the first that fails (the root: all, as read) and -1 with
   that read's error.  0 or -1. */
int dk_dir(dk_disk *d, uint16_t cluster, int flags, std::vector<dk_entry> *out, int *orphans);

/* The label entry of the root directory (11 bytes, zero-terminated, blanks
   kept) with its time and date; 1 found, 0 none, -1 error. */
int dk_label(dk_disk *d, char label[12], uint16_t *time, uint16_t *date);

/* The clusters of the chain from FIRST that hold SIZE bytes (directories:
   SIZE 0, to the end mark) into OUT; -1 (DK_E_CHAIN, the clusters before the
   break given) for a chain that ends early, loops or leaves the disk.  */
int dk_chain(dk_disk *d, uint16_t first, uint32_t size, std::vector<uint16_t> *out);

/* N bytes of file E from byte AT into BUF (fewer at the end of the file):
   the count, or -1 (DK_E_CHAIN, or a read error of a track it uses: the bytes
   of that track are not given).  A chain broken only after the bytes asked for
   gives them. */
long dk_file_read(dk_disk *d, const dk_entry *e, uint64_t at, size_t n, uint8_t *buf);

/* The UTF-8 form of long name LFN into OUT (CAP bytes, zero-terminated):
   the length, or -1 when it holds an unpaired surrogate or does not fit. */
int dk_lfn_utf8(const std::vector<uint16_t> &lfn, char *out, size_t cap);

/* ---- writing volume files ------------------------------------------------- */

/* Write disk IM (medium >= 0; each sector's bytes from GET) to OUT as a
   volume file made as `f -f` makes one (every track kept, each packed when
   that is smaller), its header's label from LABEL (the label as find-first
   gives it, nullptr for none) with TIME and DATE.  Threads may write distinct
   volumes at once.  0, or -1 with ERR. */
int dk_vol_write(const im_image *im, im_get get, void *gctx, const char *label, uint16_t time, uint16_t date,
                 const im_out *out, dk_err *err);

/* ---- names as UTF-8 (reader/escape.cpp) ------------------------------------
 *
 * CP932 bytes as UTF-8 text that gives every byte back:
 *
 * Names from inside a disk (8.3 names, OEM bytes, labels) are CP932 of any
 * quality.  Their text form converts each character to UTF-8; a byte that is
 * part of no convertible character, and every backslash, becomes \xHH
 * (uppercase hex).  A character whose UTF-8 form would convert back to other
 * bytes (the duplicate codes of the IBM and NEC extensions) counts as not
 * convertible, so the original bytes always come back: undo each \xHH, then
 * convert the rest from UTF-8 to CP932.
 */

/* N bytes of CP932 at P in their escaped UTF-8 form. */
std::string dk_escape(const uint8_t *p, size_t n);

/* A host path as given or found, whatever the locale: a path that is valid
   UTF-8 stands as it is, its backslashes as \x5C; else dk_escape of its bytes
   (a CP932 name). */
std::string dk_escape_path(const std::string &path);

/* ---- English words, for the programs beside hxi (reader/text.cpp) ---------- */

/* The medium M (0..6) in words: "1.25 MB" ... "8-inch". */
const char *dk_medium_words(int m);
/* "a 1.44 MB disk", "an 8-inch disk" (M 0..6). */
std::string dk_a_disk(int m);
/* The name of container KIND in messages ("image" for none). */
const char *dk_format_name(int kind);
/* printf into a string (1 KB at most). */
std::string dk_fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
/* The container layer's reason W in English, naming the format and the numbers. */
std::string dk_im_text(const im_why &w);
/* The reader library's error E in English, with its numbers (a container's
   reason through dk_im_text). */
std::string dk_err_text(const dk_err &e);
