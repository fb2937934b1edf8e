/* media.cpp -- the table of the seven floppy media and the probe of the medium in a drive
 *
 * A medium is recognised by one number, the highest cluster of the drive parameter
 * block; everything else about the disk comes from this table, never from the
 * boot sector.
 */
#include <cstdio>
#include <cstring>
#include "console/console.h"
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"

/* tracks, sector_size, track_sectors, track_bytes, cluster_bytes, cluster_sectors,
   reserved_sectors, fat_sectors, root_sector, root_sectors, root_entries,
   data_sector, max_cluster */
constexpr DiskGeometry FD_GEOM[MEDIA_KINDS] = {
    {77, 1024, 16, 16384, 1024, 1, 1, 2, 5, 6, 192, 11, 1222},
    {80, 512, 30, 15360, 512, 1, 1, 7, 15, 14, 224, 29, 2372},
    {80, 512, 36, 18432, 512, 1, 1, 9, 19, 14, 224, 33, 2848},
    {80, 512, 18, 9216, 1024, 2, 1, 3, 7, 7, 112, 14, 714},
    {80, 512, 16, 8192, 1024, 2, 1, 2, 5, 7, 112, 12, 635},
    {40, 512, 18, 9216, 1024, 2, 1, 2, 5, 7, 112, 12, 355},
    {77, 128, 26, 3328, 512, 4, 1, 6, 13, 17, 68, 30, 494},
};

const char FD_NAME[MEDIA_KINDS][11] = {
    "2HD(1.25M)", "2HC(1.21M)", "2HC(1.44M)", "2DD(720K) ", "2DD(640K) ", "2D (360K) ", "1S (8inch)",
};

constexpr uint16_t FD_FILL[MEDIA_KINDS] = {0xE5, 0xF6, 0xF6, 0xF6, 0xE5, 0xF6, 0xE5};

const uint8_t FD_MEDIA[MEDIA_KINDS] = {0xFE, 0xF9, 0xF0, 0xF9, 0xFB, 0xFD, 0xFE};

/* The rows must describe FAT12 disks with one reserved sector and two FATs whose
   tracks fit the track buffers; a typo in the table would otherwise surface only
   as a wrong image.  A volume's header must equal its medium's row, so these
   checks also bound every index a volume reader computes from a header. */
static constexpr bool table_sound(void)
{
    for (int k = 0; k < MEDIA_KINDS; k++) {
        const DiskGeometry &g = FD_GEOM[k];
        if (k != MEDIA_8INCH) {
            /* split into whole clusters from track 1 on, the data area beginning
               in track 0, every cluster of the last track inside a FAT copy */
            if (g.track_sectors % g.cluster_sectors != 0 || g.data_sector > g.track_sectors)
                return false;
            int last = ((g.tracks - 1) * g.track_sectors - g.data_sector) / g.cluster_sectors + 2 +
                       g.track_sectors / g.cluster_sectors - 1;
            if (last * 3 / 2 + 1 >= FAT_BUF_SIZE)
                return false;
        }
        if (g.tracks > TRACKS_MAX || g.track_bytes > TRACK_MAX)
            return false;
        if (g.track_bytes != g.track_sectors * g.sector_size)
            return false;
        if (g.cluster_bytes != g.cluster_sectors * g.sector_size)
            return false;
        if (g.root_sector != g.reserved_sectors + 2 * g.fat_sectors)
            return false;
        if (g.data_sector != g.root_sector + g.root_sectors)
            return false;
        if (g.root_sectors != (g.root_entries * 32 + g.sector_size - 1) / g.sector_size)
            return false;
        if (g.max_cluster != (g.tracks * g.track_sectors - g.data_sector) / g.cluster_sectors + 1)
            return false;
        if (g.fat_sectors * g.sector_size > FAT_BUF_SIZE ||
            (1 + g.fat_sectors) * g.sector_size > g.track_bytes) /* track 0 holds the first FAT */
            return false;
        if ((g.max_cluster * 3 / 2 + 2) > g.fat_sectors * g.sector_size)
            return false;
    }
    return true;
}
static_assert(table_sound(), "media table row inconsistent");

/* The drive layer knows the same seven media (H_MEDIA, in the same order) to
   probe a disk, make a new image and write container headers: every fact the
   two tables share must agree, and the limits sized for the largest medium
   must be that medium's. */
static constexpr bool tables_agree(void)
{
    if (MEDIA_KINDS != H_MEDIA_KINDS)
        return false;
    int tracks = 0, track = 0, fat = 0;
    for (int k = 0; k < MEDIA_KINDS; k++) {
        const DiskGeometry &g = FD_GEOM[k];
        const h_medium &m = H_MEDIA[k];
        if (m.size != static_cast<long>(g.tracks) * g.track_bytes || m.cylinders != g.tracks ||
            m.heads * m.side_sectors != g.track_sectors || m.sector_size != g.sector_size ||
            m.max_cluster != g.max_cluster || m.root_sector != g.root_sector || m.root_entries != g.root_entries ||
            m.fill != FD_FILL[k])
            return false;
        tracks = g.tracks > tracks ? g.tracks : tracks;
        track = g.track_bytes > track ? g.track_bytes : track;
        fat = g.fat_sectors * g.sector_size > fat ? g.fat_sectors * g.sector_size : fat;
    }
    return tracks == TRACKS_MAX && track == TRACK_MAX && fat == FAT_BUF_SIZE;
}
static_assert(tables_agree(), "the media table and the drive layer's disagree");

int getdpb(int drive) { return h_getdpb(drive); }

/* The reason of each h_drive_why code, with its numbers (%ld, from h_dfault)
   in their order. */
static const char *const DRV_WHY[] = {
    "",
    MSG_NODSK,
    MSG_NOFIL,
    MSG_NOACC,
    MSG_ISDIR,
    MSG_NOSIZ,
    MSG_HD_CREATE,
    MSG_HD_APPEARED,
    MSG_HD_FDI_8INCH,
    MSG_HD_READ,
    MSG_HD_FDI_SHORT,
    MSG_HD_FDI_HEADER,
    MSG_HD_FDI_SIZES,
    MSG_HD_FDI_GEOMETRY,
    MSG_HD_FDI_MEDIUM,
    MSG_HD_D88_SHORT,
    MSG_HD_D88_CUT,
    MSG_HD_D88_DISKS,
    MSG_HD_D88_TRACK,
    MSG_HD_D88_SECTOR,
    MSG_HD_D88_N,
    MSG_HD_D88_LENGTH,
    MSG_HD_D88_COUNT,
    MSG_HD_D88_MIXED,
    MSG_HD_D88_MANY,
    MSG_HD_D88_DUP,
    MSG_HD_D88_MISSING,
    MSG_HD_D88_OVERLAP,
    MSG_HD_D88_MEDIUM,
    MSG_NODEV,
    MSG_HD_D88_SET,
    MSG_HD_D88_INDEX,
    "", /* HD_IMAGE: IMAGE_WHY */
    MSG_HD_HOLDS,
    MSG_HD_READONLY,
    MSG_HD_REWRITE,
};
static_assert(sizeof DRV_WHY / sizeof *DRV_WHY == HD_REWRITE + 1, "a reason for every code");

/* The reasons of the container layer (IM_E_READ...), each after the format's
   name (%s), with its numbers in their order. */
static const char *const IMAGE_WHY[] = {
    MSG_IM_READ,     MSG_IM_WRITE,    MSG_IM_SHORT,  MSG_IM_HEADER,   MSG_IM_SIZE,      MSG_IM_TRACK,
    MSG_IM_SECTOR,   MSG_IM_N,        MSG_IM_LENGTH, MSG_IM_COUNT,    MSG_IM_MANY,      MSG_IM_OVERLAP,
    MSG_IM_MEDIA,    MSG_IM_GEOMETRY, MSG_IM_DUP,    MSG_IM_MISSING,  MSG_IM_SET,       MSG_IM_INDEX,
    MSG_IM_READONLY, MSG_IM_HOLDS,    MSG_IM_NOGRID, MSG_IM_UNSTORED, MSG_IM_SIGNATURE,
};
static_assert(sizeof IMAGE_WHY / sizeof *IMAGE_WHY == IM_E_SIGNATURE - IM_E_READ + 1, "a text for every reason");

/* The name of container KIND in messages: its format's name in capitals. */
static void format_name(int kind, char *out, size_t cap)
{
    const im_format *f = im_format_of(kind);
    size_t n = 0;
    for (const char *p = f ? f->name : "?"; *p && n + 1 < cap; p++)
        out[n++] = (char)(*p >= 'a' && *p <= 'z' ? *p - 0x20 : *p);
    out[n] = 0;
}

/* The medium M's name without its padding. */
static void medium_name(long m, char *out, size_t cap)
{
    std::snprintf(out, cap, "%s", m >= 0 && m < MEDIA_KINDS ? FD_NAME[m] : "?");
    for (size_t n = std::strlen(out); n > 0 && out[n - 1] == ' ';)
        out[--n] = 0;
}

/* The extension of PATH in capitals (a read-only form of a format, as .DCU,
   is named as the user typed it) into OUT; OUT unchanged when PATH has none. */
static void ext_name(const char *path, char *out, size_t cap)
{
    const char *dot = std::strrchr(path, '.');
    if (!dot || std::strchr(dot, '/') || !dot[1])
        return;
    size_t n = 0;
    for (const char *p = dot + 1; *p && *p != ':' && n + 1 < cap; p++)
        out[n++] = (char)(*p >= 'a' && *p <= 'z' ? *p - 0x20 : *p);
    out[n] = 0;
}

constexpr size_t WHY_MAX = DISK_ARG_MAX;

/* The argument of ERR_DRVBD for drive DRIVE and the reason CODE ("PATH: REASON") into WHY (WHY_MAX bytes). */
static void refuse_why(int drive, int code, char *why)
{
    constexpr int CODES = sizeof DRV_WHY / sizeof *DRV_WHY;
    h_dwhy w;
    h_dfault(drive, &w, why, H_PATH_MAX);
    if (code > 0 && code < CODES) {
        size_t n = std::strlen(why);
        std::snprintf(why + n, WHY_MAX - n, ": ");
        n += 2;
        char fmt[16], med[16];
        format_name(w.kind, fmt, sizeof fmt);
        if (code == HD_NO_DEVICE) /* how to name an image for this letter instead */
            std::snprintf(why + n, WHY_MAX - n, msg_text(MSG_NODEV), 'a' + drive, 'A' + drive);
        else if (code == HD_IMAGE && w.im >= IM_E_READ && w.im <= IM_E_SIGNATURE)
            std::snprintf(why + n, WHY_MAX - n, msg_text(IMAGE_WHY[w.im - IM_E_READ]), fmt, w.n[0], w.n[1], w.n[2],
                          w.n[3]);
        else if (code == HD_HOLDS && (medium_name(w.n[0], med, sizeof med), true))
            std::snprintf(why + n, WHY_MAX - n, msg_text(DRV_WHY[code]), fmt, med);
        else if (code == HD_READONLY && (ext_name(why, fmt, sizeof fmt), true))
            std::snprintf(why + n, WHY_MAX - n, msg_text(DRV_WHY[code]), fmt);
        else
            std::snprintf(why + n, WHY_MAX - n, msg_text(DRV_WHY[code]), w.n[0], w.n[1], w.n[2], w.n[3]);
    }
}

/* E ERR_DRVBD for drive DRIVE and the reason CODE; -1. */
static int refuse(int drive, int code, DiskErr *e)
{
    refuse_why(drive, code, e->arg);
    e->msg = ERR_DRVBD;
    return -1;
}

/* The first field of BPB B whose value no row of the media table has, and that
   value; the highest cluster number computed from B when every field alone
   fits some medium. */
static const char *odd_field(const h_bpb &b, long *value)
{
    struct field {
        const char *name;
        long v;
        long (*row)(const DiskGeometry &g);
    } fields[] = {
        {MSG_BPB_BPS, b.bps, [](const DiskGeometry &g) { return (long)g.sector_size; }},
        {MSG_BPB_SPC, b.spc, [](const DiskGeometry &g) { return (long)g.cluster_sectors; }},
        {MSG_BPB_RES, b.reserved, [](const DiskGeometry &g) { return (long)g.reserved_sectors; }},
        {MSG_BPB_FATS, b.fats, [](const DiskGeometry &) { return 2L; }},
        {MSG_BPB_ROOT, b.root_entries, [](const DiskGeometry &g) { return (long)g.root_entries; }},
        {MSG_BPB_TOTAL, b.total, [](const DiskGeometry &g) { return (long)g.tracks * g.track_sectors; }},
        {MSG_BPB_FATSZ, b.fat_sectors, [](const DiskGeometry &g) { return (long)g.fat_sectors; }},
    };
    for (const field &f : fields) {
        bool fits = false;
        for (const DiskGeometry &g : FD_GEOM)
            fits = fits || f.row(g) == f.v;
        if (!fits) {
            *value = f.v;
            return f.name;
        }
    }
    long root = ((long)b.root_entries * 32 + b.bps - 1) / b.bps;
    *value = (b.total - b.reserved - (long)b.fats * b.fat_sectors - root) / b.spc + 1;
    return MSG_BPB_MAXC;
}

/* The argument of ERR_NOSPF for drive DRIVE into WHY (WHY_MAX bytes). */
static void nospt_why(int drive, char *why)
{
    h_dwhy w;
    h_dfault(drive, &w, why, H_PATH_MAX);
    h_bpb b;
    if (h_dbpb(drive, &b)) {
        long v;
        const char *name = odd_field(b, &v);
        size_t n = std::strlen(why);
        std::snprintf(why + n, WHY_MAX - n, ": ");
        n += 2;
        std::snprintf(why + n, WHY_MAX - n, msg_text(MSG_BPBFD), msg_text(name), v);
    }
}

int nospt(int drive, DiskErr *e)
{
    nospt_why(drive, e->arg);
    e->msg = ERR_NOSPF;
    return -1;
}

int drv_write_fail(int drive, DiskErr *e)
{
    h_dwhy w;
    if (h_dfault(drive, &w, e->arg, sizeof e->arg) == HD_REWRITE)
        return refuse(drive, HD_REWRITE, e);
    e->msg = ERR_WPROT;
    if (!h_dprotected(drive)) {
        e->msg = ERR_DROUT;
        e->arg[0] = 0;
    }
    return -1;
}

int drive_notes(int drive, DiskErr *e)
{
    h_dnote n;
    e->msg = nullptr;
    if (!h_dnotes(drive, &n))
        return 0;
    char *why = e->arg;
    char fmt[16], med[16];
    h_dwhy w;
    h_dfault(drive, &w, why, H_PATH_MAX);
    format_name(n.kind, fmt, sizeof fmt);
    medium_name(n.medium, med, sizeof med);
    const char *sep = ": ";
    size_t at = std::strlen(why);
    if (n.notes & IM_NOTE_MEDIA) {
        at += (size_t)std::snprintf(why + at, WHY_MAX - at, msg_text(MSG_NTMED), sep, fmt, n.media_byte & 0xFF, med);
        sep = msg_text(MSG_NTSEP);
    }
    if ((n.notes & IM_NOTE_MAP) && at < WHY_MAX) {
        at += (size_t)std::snprintf(why + at, WHY_MAX - at, msg_text(MSG_NTMAP), sep, fmt);
        sep = msg_text(MSG_NTSEP);
    }
    if ((n.notes & IM_NOTE_SIZE) && at < WHY_MAX)
        std::snprintf(why + at, WHY_MAX - at, msg_text(MSG_NTSIZ), sep, fmt);
    e->msg = ERR_IMGNT;
    return 1;
}

int disk_marks(int drive, DiskErr *e)
{
    h_dmark m;
    if (!h_dmarked(drive, &m))
        return 0;
    char *why = e->arg;
    h_dwhy w;
    h_dfault(drive, &w, why, H_PATH_MAX);
    size_t at = std::strlen(why);
    if (m.deleted)
        std::snprintf(why + at, WHY_MAX - at, msg_text(MSG_MKDEL), m.c, m.h, m.r);
    else
        std::snprintf(why + at, WHY_MAX - at, msg_text(MSG_MKSTS), m.c, m.h, m.r, m.status);
    e->msg = ERR_MARKS;
    return 1;
}

int drv_fail(int drive, DiskErr *e)
{
    h_dwhy w;
    char name[H_PATH_MAX];
    return refuse(drive, h_dfault(drive, &w, name, sizeof name), e);
}

int drive_check(int drive, DiskErr *e)
{
    char why[H_PATH_MAX];
    int code = h_drive_why(drive, why, sizeof why);
    return code != HD_USABLE ? refuse(drive, code, e) : 0;
}

/* fdd_check without drive_check and the disk line. */
static int disk_id(int drive, DiskId *id)
{
    int key = getdpb(drive);
    int kind = -1;
    for (int k = 0; k < MEDIA_KINDS; k++) {
        if (key >= 0 && FD_GEOM[k].max_cluster == key) {
            kind = k;
            break;
        }
    }
    if (kind < 0)
        return -1;

    id->media = kind;
    id->geometry = FD_GEOM[kind];
    char pattern[] = "A:\\*.*";
    pattern[0] = (char)(drive + 0x40);
    h_find f;
    id->has_label = h_findfirst(pattern, 0x08, &f) == 0;
    if (id->has_label) {
        /* DOS's find record holds at most 12 name bytes ("NAMEPART.EXT") */
        memset(id->vol_label, 0, sizeof id->vol_label);
        size_t n = strnlen(f.name, sizeof f.name);
        memcpy(id->vol_label, f.name, n < sizeof id->vol_label ? n : sizeof id->vol_label);
        id->label_time = f.time;
        id->label_date = f.date;
        h_findclose(&f);
    }
    return kind;
}

int disk_ident(int drive, DiskId *id, DiskErr *e)
{
    if (drive_check(drive, e) < 0)
        return -1;
    int kind = disk_id(dpb_drive(drive), id);
    return kind < 0 ? nospt(drive, e) : kind;
}

int disk_image(const char *path)
{
    int drive = h_drive_image(path);
    if (drive < 0)
        return -1;
    char name[H_PATH_MAX];
    switch (h_drive_why(drive, name, sizeof name)) {
    case HD_MISSING:
    case HD_NO_DEVICE:
    case HD_IS_DIR:
    case HD_NOT_DISK:
    case HD_NO_ACCESS:
    case HD_NO_SIZE:
        return -1;
    default:
        return drive; /* usable, or a container that is refused */
    }
}

int fdd_check(int drive, DiskId *id, DiskErr *e, DiskErr *note)
{
    note->msg = nullptr;
    e->msg = nullptr;
    if (drive_check(drive - 1, e) < 0)
        return -1;
    drive_notes(drive - 1, note);
    return disk_id(drive, id);
}

void disk_line(const DiskId *id, char *out, size_t cap)
{
    int n = std::snprintf(out, cap, "%s diskett", FD_NAME[id->media]);
    if (n < 0 || (size_t)n >= cap)
        return;
    if (!id->has_label) {
        std::snprintf(out + n, cap - n, "  NO VOLUME LABEL\n");
        return;
    }
    char label[sizeof id->vol_label + 1];
    shown(label, id->vol_label, sizeof id->vol_label);
    uint8_t dt[4];
    char when[16];
    dos_stamp(id->label_time, id->label_date, dt);
    std::snprintf(out + n, cap - n, "  VOLUME LABEL %-12.12s  CREATE %s\n", label, eddate(dt, when));
}
