/* extract.cpp -- commands E and X: copying the files of an image into the host file system
 *
 * Names inside an image are data: the walk never builds a host path out of
 * them.  The destination is opened once, and every directory below it is
 * entered (and made, for X) one component at a time through the host layer's
 * descriptor calls, which refuse a symbolic link wherever one is met.  The
 * path texts carried along (the image-side path, the destination text) serve
 * the messages only.
 */
#include <cstdio>
#include <cstring>
#include "console/console.h"
#include "console/names.h"
#include "host/host.h"
#include "imagefs/fsint.h"
#include "imagefs/imagefs.h"
#include "volume/volume.h"

static uint16_t word_at(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

int date_cmp(const uint8_t *a, const uint8_t *b)
{
    /* date word, then the time word without its seconds: minutes in order */
    uint32_t ka = (uint32_t)word_at(a + 2) << 11 | word_at(a) >> 5;
    uint32_t kb = (uint32_t)word_at(b + 2) << 11 | word_at(b) >> 5;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

/* ERR_RENAM for NAME, the name an entry lands under in place of its own, through R's sink. */
static void land_told(ImgRd *r, const char *name)
{
    char shown[UNIQ_SHOWN_MAX];
    uniq_shown(name, shown);
    VolEvent ev{VE_NOTE, -1, nullptr, ERR_RENAM, shown, nullptr, 0};
    r->o->report(r->o->ctx, &ev);
}

/* Bytes of the name an entry lands under on the host: "NAME~NNNNN.EXT" and a zero. */
constexpr size_t LAND_MAX = 24;

/* Copy file entry E of the image directory IPATH into host directory DIR,
   shown as TARGET, under the name LAND (claimed for it in its directory; ""
   when its own is no safe host name), RENAMED when LAND differs from its own.
   0 to go on, -1 when the file could not be created. */
static int copy_file(ImgRd *r, const uint8_t *e, const char *land, int renamed, const char *ipath, const char *target,
                     int dir, int flags)
{
    char nm[LAND_MAX > FILE_NAME_MAX ? LAND_MAX : FILE_NAME_MAX], full[H_PATH_MAX];
    if (!land[0]) {
        /* the message shows '_' for every byte that cannot be shown, the
           stored bytes after a zero too */
        char raw[11];
        ent_name(e, raw);
        show_bytes(raw, sizeof raw);
        name_of(raw, nm);
        fs_data(r, ERR_BADNM, nm);
        return 0;
    }
    std::strcpy(nm, land);
    if (bind_path(target, "", full, sizeof full) < 0 || std::strlen(full) + std::strlen(nm) >= sizeof full) {
        path_long(r, ipath, nm);
        return 0;
    }
    std::strcat(full, nm);

    if (renamed)
        land_told(r, nm);
    fs_text(r, "%s", msg_text(MSG_COPY));
    put_entry(r, e, 0);
    h_entry he;
    /* nothing asks before a file is replaced here: only the name as written counts */
    if (h_lookup_at(dir, nm, &he, 0) < 0) {
        fs_text(r, "\n");
        fs_data(r, ERR_HXOPN, full);
        return -1;
    }
    /* an image holding a file named like its own volume file must not replace it */
    if (int use = h_in_use_at(dir, &he, r->fd)) {
        fs_text(r, "\n");
        fs_data(r, use == 1 ? ERR_DRIMG : ERR_INUSE, full);
        return 0;
    }
    uint8_t stamp[4];
    uint16_t t = word_at(e + DE_TIME), d = word_at(e + DE_DATE);
    h_dos_clamp(&t, &d);
    std::memcpy(stamp, &t, 2);
    std::memcpy(stamp + 2, &d, 2);
    /* a copy dated before 1980 was extracted with errors: any copy replaces it */
    if (!(flags & 2) && he.found && !he.old) {
        uint8_t have[4];
        std::memcpy(have, &he.time, 2);
        std::memcpy(have + 2, &he.date, 2);
        if (date_cmp(stamp, have) <= 0) {
            fs_text(r, "%s", msg_text(MSG_NEWER));
            return 0;
        }
    }
    fs_text(r, "\n");

    h_out o;
    int fd = h_out_creat_at(dir, &he, &o);
    if (fd < 0) {
        fs_data(r, ERR_HXOPN, full);
        return -1;
    }
    /* the data errors met while this file is read (a track's CRC, a chain cut
       short) make it a damaged copy */
    int before = r->damage;
    uint32_t missing = file_data(r, e, fd, &o, full);
    if (img_ended(r)) {
        /* the walk ends here: the half-written file is of no use */
        h_close(fd);
        h_out_drop(&o);
        return -1;
    }
    int damaged = r->damage != before || missing;
    /* the temporary gets its time before it takes the target's name */
    if (damaged)
        h_setftime_old(fd); /* older than any image's copy: the next sound one replaces it */
    else
        h_setftime(fd, t, d);
    if (e[DE_ATTR] != DA_ARCHIVE)
        h_out_attr(&o, fd, e[DE_ATTR]);
    /* named before it is closed: a file made without a name goes with its descriptor */
    int kept = h_out_keep(&o, 0);
    h_close(fd);
    if (kept < 0) {
        fs_data(r, ERR_HXOPN, full);
        return -1;
    }
    /* one line names the damaged file: the broken chain's, else one of its own
       after the CRC lines of its tracks */
    if (missing) {
        char shown[IMG_PATH_MAX + FILE_NAME_MAX + 1];
        path_join(ipath, nm, shown, sizeof shown);
        fs_data(r, ERR_CHAIN, shown);
    } else if (damaged) {
        fs_data(r, ERR_FLERR, full);
    }
    return 0;
}

static int copy_dir(ImgRd *r, const uint8_t *ents, uint32_t count, const char *ipath, const char *target, int dir,
                    int flags, int depth);

/* Walk subdirectory entry E of the image directory IPATH: for X into its own
   directory below DIR (made when missing) under the name LAND (as copy_file
   takes it), for E into DIR itself.  0 to go on, -1 when the extraction must
   stop. */
static int copy_sub(ImgRd *r, const uint8_t *e, const char *land, int renamed, const char *ipath, const char *target,
                    int dir, int flags, int depth)
{
    char nm[11], dn[LAND_MAX], shown[9], sub[IMG_PATH_MAX], tsub[H_PATH_MAX];
    ent_name(e, nm);
    char all[11];
    std::memcpy(all, nm, sizeof all);
    show_bytes(all, sizeof all);
    name_part(all, 8, shown);
    int tree = flags & 1;
    if (tree && !land[0]) {
        fs_data(r, ERR_BADNM, shown);
        return 0;
    }
    std::strcpy(dn, land);
    if (depth >= DIR_DEPTH_MAX || path_join(ipath, shown, sub, sizeof sub) < 0 ||
        (tree && bind_path(target, dn, tsub, sizeof tsub) < 0)) {
        path_long(r, ipath, shown);
        return 0;
    }
    int looped;
    uint32_t n;
    uint8_t *buf = dir_load(r, e, sub, depth + 1, &n, &looped);
    if (img_ended(r))
        return -1;
    if (!buf)
        return 0;
    int sd = dir;
    if (tree) {
        if (renamed)
            land_told(r, dn);
        h_entry he;
        if (h_lookup_at(dir, dn, &he, 1) < 0 || (sd = h_subdir_at(dir, &he)) < 0) {
            fs_data(r, ERR_DIRMK, tsub);
            dir_buf_free(r, depth + 1);
            return -1;
        }
    }
    if (looped)
        fs_data(r, ERR_LOOP, sub);
    int k = copy_dir(r, buf, n, sub, tree ? tsub : target, sd, flags, depth + 1);
    if (tree)
        h_close(sd);
    dir_buf_free(r, depth + 1);
    return k;
}

/* What copy_dir makes of an entry. */
enum { CP_END, CP_SKIP, CP_FILE, CP_SUB };

/* Where entry E lands on the host, chosen or not: a file (CP_FILE), a directory
   with X (CP_SUB, with TREE), or nowhere (CP_SKIP). */
static int land_kind(const uint8_t *e, int tree)
{
    if (e[0] == DE_END || e[0] == DE_DELETED || (e[DE_ATTR] & DA_LABEL))
        return CP_SKIP;
    if (e[DE_ATTR] & DA_DIR)
        return tree && e[0] != '.' ? CP_SUB : CP_SKIP;
    return CP_FILE;
}

/* The name and extension of entry E as the host gets them, into BASE (9 bytes)
   and EXT (4): a directory drops its extension unless KEEP.  0, or -1 when
   the name is no safe host name (a control byte among its stored 11 bytes
   too: it claims no name). */
static int land_parts(const uint8_t *e, int kind, int keep, char *base, char *ext)
{
    char nm[11], whole[FILE_NAME_MAX];
    ent_name(e, nm);
    if (!stored_ok(nm, sizeof nm)) {
        base[0] = ext[0] = 0;
        return -1;
    }
    name_part(nm, 8, base);
    name_part(nm + 8, 3, ext);
    if (kind == CP_SUB && !keep)
        ext[0] = 0;
    std::snprintf(whole, sizeof whole, "%s%s%s", base, ext[0] ? "." : "", ext);
    return h_name_ok(whole) ? 0 : -1;
}

/* X: mark in U the directories among the COUNT entries ENTS that keep their
   extension on the host, those whose name without it is also another entry's. */
static void keep_exts(const uint8_t *ents, uint32_t count, uniq_set *u)
{
    char base[9], ext[4], whole[FILE_NAME_MAX];
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = ents + (size_t)i * DIR_ENTRY;
        int k = land_kind(e, 1);
        if (k != CP_SKIP && land_parts(e, k, 0, base, ext) == 0) {
            std::snprintf(whole, sizeof whole, "%s%s%s", base, ext[0] ? "." : "", ext);
            uniq_add(u, whole);
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = ents + (size_t)i * DIR_ENTRY;
        if (land_kind(e, 1) == CP_SUB && e[8] != ' ' && land_parts(e, CP_SUB, 0, base, ext) == 0 &&
            uniq_count(u, base) > 1 && land_parts(e, CP_SUB, 1, base, ext) == 0)
            uniq_mark(u)[i] = 1;
    }
    uniq_clear(u);
}

/* The name entry E, the Ith of its directory, lands under on the host, claimed
   in U in directory order, into OUT (LAND_MAX bytes): "" when it lands nowhere
   or its name is no safe host name.  1 when that name differs from the one the
   entry itself gives (a suffix, or a directory's extension kept), else 0. */
static int land_name(const uint8_t *e, int tree, uniq_set *u, uint32_t i, char *out)
{
    out[0] = 0;
    int k = land_kind(e, tree), keep = uniq_mark(u)[i];
    char base[9], ext[4];
    if (k == CP_SKIP || land_parts(e, k, keep, base, ext) < 0)
        return 0;
    int r = uniq_claim(u, base, ext, out, LAND_MAX);
    if (r < 0)
        out[0] = 0;
    return r == 1 || keep;
}

static int copy_kind(const uint8_t *e)
{
    if (e[0] == DE_END)
        return CP_END;
    if ((e[DE_ATTR] & DA_LABEL) || e[0] == DE_DELETED)
        return CP_SKIP;
    if (e[DE_ATTR] & DA_DIR)
        return e[0] != '.' ? CP_SUB : CP_SKIP;
    char nm[11];
    ent_name(e, nm);
    return pat_sel(nm, 11) ? CP_FILE : CP_SKIP;
}

/* Plan the tracks of the selected files that copy_dir reads from entry I of
   ENTS on, up to the first subdirectory (its own walk plans what lies below
   it).  Returns the entry to plan from next. */
static uint32_t copy_plan(ImgRd *r, const uint8_t *ents, uint32_t count, uint32_t i)
{
    for (uint32_t j = i; j < count; j++) {
        const uint8_t *e = ents + (size_t)j * DIR_ENTRY;
        int k = copy_kind(e);
        if (k == CP_END)
            break;
        if (k == CP_FILE && !ahead_chain(r, e))
            return j > i ? j : j + 1; /* the plan is full: from this one on later */
        if (k == CP_SUB)
            return j + 1;
    }
    return count;
}

/* Copy the selected files of the COUNT entries ENTS (the image directory IPATH)
   into DIR, shown as TARGET.  0, or -1 when the extraction must stop. */
static int copy_dir(ImgRd *r, const uint8_t *ents, uint32_t count, const char *ipath, const char *target, int dir,
                    int flags, int depth)
{
    uint32_t live = 0;
    while (live < count && ents[(size_t)live * DIR_ENTRY] != DE_END)
        live++;
    /* every entry claims its host name in directory order, chosen or not, so
       that the names do not depend on the masks of the run */
    uniq_set *u = uniq_renew(&r->lands[depth], live);
    if (!u) {
        fs_data(r, ERR_MEMRY, nullptr);
        return 0;
    }
    int tree = flags & 1;
    if (tree)
        keep_exts(ents, live, u);
    uint32_t planned = 0;
    for (uint32_t i = 0; i < live; i++) {
        const uint8_t *e = ents + (size_t)i * DIR_ENTRY;
        if (i == planned)
            planned = copy_plan(r, ents, count, i);
        char land[LAND_MAX];
        int renamed = land_name(e, tree, u, i, land);
        int k = copy_kind(e), res = 0;
        if (k == CP_SUB)
            res = copy_sub(r, e, land, renamed, ipath, target, dir, flags, depth);
        else if (k == CP_FILE)
            res = copy_file(r, e, land, renamed, ipath, target, dir, flags);
        if (res < 0)
            return res;
    }
    return 0;
}

int file_copy(FsOpts *o, const char *path, int drive, int dir, const char *dest, int flags)
{
    ImgHold rd;
    ImgRd *r = rd.r;
    if (!r)
        return img_end(r, o);
    img_open(r, o, path, drive, 1);
    if (img_ended(r))
        return img_end(r, o);
    int own = dir < 0;
    if (own) {
        VolEvent ev{VE_DEST, -1, nullptr, nullptr, dest, nullptr, 0};
        if ((dir = o->report(o->ctx, &ev)) < 0) {
            img_close(r);
            o->err.msg = ERR_DIRMK;
            std::snprintf(o->err.arg, sizeof o->err.arg, "%s", dest);
            return -1;
        }
    }
    copy_dir(r, r->root_buf, r->head.geometry.root_entries, "\\", dest, dir, flags, 0);
    if (own)
        h_close(dir);
    img_close(r);
    return img_ended(r) ? img_end(r, o) : 0;
}
