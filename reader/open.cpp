/* open.cpp -- disk handles: opening by content, archive members, the disk's
 * description, errors
 */
#include <cerrno>
#include <cstring>
#include <new>
#include "archive/hxafmt.h"
#include "codec/codec.h"
#include "reader/dkint.h"
#include "volume/volume.h"

int dk_set(dk_err *err, int code, long a, long b, long c, long e)
{
    // The whole record is cleared first, so neither numbers nor container details of an earlier
    // error survive. With DK_OK this serves as a reset, and the caller ignores the -1.
    if (err) {
        *err = dk_err{};
        err->code = code;
        err->n[0] = a;
        err->n[1] = b;
        err->n[2] = c;
        err->n[3] = e;
    }
    return -1;
}

int dk_fail(dk_disk *d, int code, long a, long b, long c, long e) { return dk_set(&d->err, code, a, b, c, e); }

uint16_t dk_fat_entry(const uint8_t *fat, size_t bytes, long n)
{
    if (n < 0 || n > 0xFFFF)
        return 0;
    // Two entries share three bytes. Entry 2 starts at byte 3 and takes the low 12 bits of the
    // word there; entry 3 starts at byte 4 and takes the high 12 bits.
    size_t o = (size_t)n * 3 / 2;
    // Both bytes of the word must lie inside: a FAT of 3 bytes has entries 0 and 1, and entry 2
    // gives 0, which dk_chain reports as a broken chain.
    if (o + 1 >= bytes)
        return 0;
    unsigned w = fat[o] | fat[o + 1] << 8;
    return (uint16_t)((n & 1) ? w >> 4 : w & 0x0FFF);
}

/* ---- archives ---- */

/* 1 when NAME (blanks cut) and the member name M are the same (ASCII letters in any case). */
static int name_is(const char *name, const char *m)
{
    size_t i = 0;
    for (; name[i] && m[i]; i++) {
        unsigned a = (unsigned char)name[i], b = (unsigned char)m[i];
        if (a >= 'a' && a <= 'z')
            a -= 32;
        if (b >= 'a' && b <= 'z')
            b -= 32;
        if (a != b)
            return 0;
    }
    // Both names must end together, or one that merely begins like the other would match.
    return name[i] == 0 && m[i] == 0;
}

/* M's name, blanks cut, zero-terminated, into OUT (9 bytes). */
static void name_of(const MemberHeader *m, char *out)
{
    // The stored name has a fixed width and no terminator; one made of blanks alone comes out as
    // an empty string.
    int len = MEM_NAME;
    while (len > 0 && m->name[len - 1] == ' ')
        len--;
    memcpy(out, m->name, (size_t)len);
    out[len] = 0;
}

// The check value of a member header: its first MEM_SUMMED bytes added up, of which the low 8 bits
// count, so a total of 258 gives 2.
static int sum_of(const MemberHeader *m)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
    unsigned s = 0;
    for (int i = 0; i < MEM_SUMMED; i++)
        s += p[i];
    return (int)(s & 0xFF);
}

/* 1 unless the volume of SIZE bytes at AT in FD has a sound header and table
   whose records need more bytes than SIZE (a member too short for its own
   volume); WHOLE (a member past the count): 1 only for a sound volume that its
   size holds.  -1 when the file cannot be read. */
static int mem_holds(int fd, uint64_t at, int64_t size, int whole)
{
    uint8_t hb[sizeof(VolumeHeader) + sizeof(TrackTable)];
    long n = h_pread(fd, hb, sizeof hb, at);
    if (n < 0)
        return -1;
    // Something that is no volume has no track table to measure it by. A counted member passes
    // here and is judged when it is opened; past the count it ends the walk.
    if (n != (long)sizeof hb || memcmp(hb, "VOL_FILE", 8) != 0)
        return !whole;
    const VolumeHeader *h = reinterpret_cast<const VolumeHeader *>(hb);
    const TrackTable *t = reinterpret_cast<const TrackTable *>(hb + sizeof *h);
    int track;
    if (!vol_sound(h, t, &track))
        return !whole;
    // The space needed is the fixed data offset plus the stored length of each track. The header's
    // track count bounds the loop only after vol_sound has accepted header and table.
    int64_t need = VOL_DATA_OFFSET;
    for (int i = 0; i < h->geometry.tracks; i++)
        need += t->t[i].stored_len;
    return size >= need;
}

/* The member walk of the program's archive commands: the members the count
   covers, then the complete members an interrupted append left after them.
   0, or -1 with ERR (those before the fault are in OUT). */
static int arc_walk(int fd, uint64_t fsize, std::vector<dk_member> *out, dk_err *err)
{
    out->clear();
    ArchiveHeader ah;
    long n = h_pread(fd, &ah, sizeof ah, 0);
    if (n < 0)
        return dk_set(err, DK_E_READ, errno);
    // The magic is judged before the length: a file of 8 bytes or more with another magic is no
    // archive, while one with the right magic but an incomplete header is reported as short.
    if (n >= 8 && memcmp(ah.magic, "HXA_FILE", 8) != 0)
        return dk_set(err, DK_E_ARCHIVE, DK_A_MAGIC, 0);
    if (n != (long)sizeof ah)
        return dk_set(err, DK_E_ARCHIVE, n < 8 ? DK_A_MAGIC : DK_A_SHORT, 0);
    if (ah.count < 0)
        return dk_set(err, DK_E_ARCHIVE, DK_A_CUT, 0);
    // Members must end within both the file and the format's size limit, whichever is lower.
    int64_t end = fsize < (uint64_t)HXA_MAX ? (int64_t)fsize : HXA_MAX;
    int64_t pos = sizeof ah;
    // LEFT goes on below zero once the count is used up. With a count of 2, the members seen at 2
    // and 1 are counted ones, and from 0 on they are extras.
    for (int left = ah.count;; left--) {
        int no = (int)out->size() + 1;
        MemberHeader m;
        n = h_pread(fd, &m, sizeof m, (uint64_t)pos);
        if (n < 0)
            return dk_set(err, DK_E_READ, errno);
        // WHOLE marks a member past the count. Each fault below, other than a failed read, is an
        // error for a counted member but just the end of the archive for an extra one.
        int whole = left <= 0;
        if (n != (long)sizeof m || m.status == 0) {
            if (whole)
                return 0;
            return dk_set(err, DK_E_ARCHIVE, DK_A_CUT, no);
        }
        if (m.sum != sum_of(&m)) {
            if (whole)
                return 0;
            return dk_set(err, DK_E_ARCHIVE, DK_A_SUM, no);
        }
        int64_t image = pos + (int64_t)sizeof m;
        // The size is compared with the room left instead of being added to the position, so a
        // huge value in the header cannot overflow the sum. It is checked before the volume itself
        // is read.
        int holds = m.size < MEM_MIN || m.size > end - image ? 0 : mem_holds(fd, (uint64_t)image, m.size, whole);
        if (holds < 0)
            return dk_set(err, DK_E_READ, errno);
        if (!holds) {
            if (whole)
                return 0;
            return dk_set(err, DK_E_ARCHIVE, DK_A_CUT, no);
        }
        dk_member r{};
        name_of(&m, r.name);
        r.nth = 1;
        // Equal names are numbered in archive order: the third member of one name gets 3.
        // member_find relies on this to tell them apart.
        for (const dk_member &o : *out)
            r.nth += name_is(o.name, r.name);
        r.time = m.time;
        r.date = m.date;
        r.at = (uint64_t)image;
        r.size = (uint64_t)m.size;
        out->push_back(r);
        pos = image + m.size;
        // The list stops at HXA_MEMBERS, with success, even if the count promises more.
        if (out->size() >= (size_t)HXA_MEMBERS)
            return 0;
    }
}

int dk_members(const char *path, std::vector<dk_member> *out, dk_err *err)
{
    dk_set(err, DK_OK);
    out->clear();
    int fd = h_file_open(path, 0);
    if (fd < 0)
        return dk_set(err, DK_E_OPEN, errno);
    uint64_t size;
    int ro;
    int64_t mt;
    // Each errno is stored in ERR before h_close runs, which could change it. When the walk fails,
    // OUT keeps the members found before the fault.
    int r = h_file_stat(fd, &size, &ro, &mt) < 0 ? dk_set(err, DK_E_OPEN, errno) : arc_walk(fd, size, out, err);
    h_close(fd);
    return r;
}

/* ---- opening ---- */

static long io_pread(void *ctx, void *buf, size_t n, uint64_t at)
{
    // The context is the handle, not the descriptor, because dk_open may replace the descriptor by
    // a writable one after the image has been read.
    return h_pread(static_cast<dk_disk *>(ctx)->fd, buf, n, at);
}

static long io_pwrite(void *ctx, const void *buf, size_t n, uint64_t at)
{
    return h_pwrite(static_cast<dk_disk *>(ctx)->fd, buf, n, at);
}

/* The image in D's file: its container read, its description filled. */
static int image_take(dk_disk *d, const char *path, int disk, dk_err *err)
{
    im_why why{};
    if (im_open(&d->io, path, disk, &d->im, &why) < 0) {
        if (why.code == IM_E_READ)
            return dk_set(err, DK_E_READ, why.n[0]);
        if (why.code == IM_E_SET)
            return dk_set(err, DK_E_SET, why.n[0]);
        // A raw image is known by its size alone here, so a wrong size means that the file is of
        // no known kind, not that a container is damaged.
        if (why.kind == IM_RAW && why.code == IM_E_SIZE)
            return dk_set(err, DK_E_KIND);
        dk_set(err, DK_E_CONTAINER);
        if (err)
            err->im = why;
        return -1;
    }
    const im_image &im = d->im;
    dk_info &f = d->info;
    f.source = DK_IMAGE;
    f.container = im.kind;
    f.medium = im.medium;
    // Without a known medium the sector count and length come from the first track and its first
    // sector, so they need not hold for the rest of the disk.
    if (im.medium >= 0) {
        const h_medium &m = H_MEDIA[im.medium];
        f.cylinders = m.cylinders;
        f.heads = m.heads;
        f.sectors = m.side_sectors;
        f.sector_size = m.sector_size;
    } else {
        f.cylinders = im.cylinders;
        f.heads = im.heads;
        const im_track &t0 = im.trk[0];
        f.sectors = (int)t0.count;
        f.sector_size = t0.count ? im.sec[t0.first].len : 0;
    }
    // The flag may already be set from the file's own state; the image can add protection but not
    // lift it.
    f.protect = f.protect || im.protect;
    f.complete = 1;
    for (const im_sector &s : im.sec)
        if (s.hold == IM_ABSENT)
            f.complete = 0;
    f.disk = im.set_index;
    f.disks = im.set_count;
    memcpy(f.comment, im.comment, sizeof f.comment);
    f.notes = im.notes;
    f.file_at = im.base;
    // When the container gives no length, the whole file is taken as the image.
    f.file_bytes = im.bytes ? im.bytes : d->fsize;
    return 0;
}

/* The volume at D->base (D->bytes long): judged, its description filled. */
static int volume_take(dk_disk *d, dk_err *err)
{
    // This must come first: it fills D->vh, and the medium read from there is used as an index
    // into H_MEDIA.
    if (vol_take(d, err) < 0)
        return -1;
    const VolumeHeader &h = d->vh;
    dk_info &f = d->info;
    f.container = -1;
    f.medium = h.media;
    const h_medium &m = H_MEDIA[h.media];
    f.cylinders = m.cylinders;
    f.heads = m.heads;
    f.sectors = m.side_sectors;
    f.sector_size = m.sector_size;
    f.cluster_map = h.cluster_map;
    // A volume with a cluster map does not count as a complete disk.
    f.complete = !h.cluster_map;
    f.time = h.label_time;
    f.date = h.label_date;
    memcpy(f.vol_label, h.vol_label, sizeof h.vol_label);
    f.vol_label[sizeof h.vol_label] = 0;
    for (int i = 0; i < 4; i++) {
        // Each line fills LABEL_LEN bytes, the last of which is replaced by the terminator; lines
        // that start with a zero are not counted.
        memcpy(f.labels[i], h.labels + i * LABEL_LEN, LABEL_LEN - 1);
        f.labels[i][LABEL_LEN - 1] = 0;
        f.label_lines += f.labels[i][0] != 0;
    }
    f.file_at = d->base;
    f.file_bytes = d->bytes;
    return 0;
}

/* The member at O->at in the archive of D's file, judged by its own header
   alone: sound, of O->size bytes that the file holds, named O->member.  Into
   *M; 0, or -1 with ERR. */
static int member_at(dk_disk *d, const dk_open_opts *o, dk_member *m, dk_err *err)
{
    MemberHeader h;
    // The lowest offset a member's data can have, behind the archive header and one member header.
    // It also keeps the subtraction of the header size below from wrapping round.
    uint64_t first = sizeof(ArchiveHeader) + sizeof h;
    // O->at is compared with the file size first, so that the unsigned difference after it cannot
    // wrap.
    if (!o->member || o->at < first || o->size < (uint64_t)MEM_MIN || o->size > (uint64_t)HXA_MAX ||
        o->at > d->fsize || o->size > d->fsize - o->at)
        return dk_set(err, DK_E_MEMBER, 0);
    long n = h_pread(d->fd, &h, sizeof h, o->at - sizeof h);
    if (n < 0)
        return dk_set(err, DK_E_READ, errno);
    // A negative size is ruled out before the cast, which would turn it into a large positive one.
    if (n != (long)sizeof h || h.status == 0 || h.sum != sum_of(&h) || h.size < 0 || (uint64_t)h.size != o->size)
        return dk_set(err, DK_E_MEMBER, 0);
    *m = dk_member{};
    name_of(&h, m->name);
    if (!name_is(o->member, m->name))
        return dk_set(err, DK_E_MEMBER, 0);
    int holds = mem_holds(d->fd, o->at, (int64_t)o->size, 0);
    if (holds < 0)
        return dk_set(err, DK_E_READ, errno);
    if (!holds)
        return dk_set(err, DK_E_MEMBER, 0);
    // Other members are not looked at here, so the caller's occurrence number is taken over as
    // given.
    m->nth = o->nth > 0 ? o->nth : 1;
    m->time = h.time;
    m->date = h.date;
    m->at = o->at;
    m->size = o->size;
    return 0;
}

/* The member OPTS names by name or number, found by walking the archive of
   D's file: the walk into MS, the member's number (1..) into *NUMBER. */
static int member_find(dk_disk *d, const dk_open_opts *o, std::vector<dk_member> *ms, int *number, dk_err *err)
{
    // The walk's error is kept apart from ERR, since a damaged archive can still give a member
    // that lies before the damage.
    dk_err walk{};
    int r = arc_walk(d->fd, d->fsize, ms, &walk);
    if (r < 0 && walk.code != DK_E_ARCHIVE) {
        if (err)
            *err = walk;
        return -1;
    }
    int at = -1;
    // A number takes precedence over a name. Number 3 in a list of two finds nothing, and the name
    // is not tried instead.
    if (o->index > 0)
        at = o->index <= (int)ms->size() ? o->index - 1 : -1;
    else if (o->member)
        for (size_t i = 0; i < ms->size() && at < 0; i++)
            if (name_is(o->member, (*ms)[i].name) && (*ms)[i].nth == (o->nth > 0 ? o->nth : 1))
                at = (int)i;
    if (at < 0) {
        // In a damaged archive the member may lie beyond the fault, so the fault is reported
        // rather than a missing member.
        if (r < 0) {
            if (err)
                *err = walk;
            return -1;
        }
        return dk_set(err, DK_E_MEMBER, (long)ms->size());
    }
    *number = at + 1;
    return 0;
}

/* The member OPTS names in the archive of D's file, opened as a volume. */
static int member_take(dk_disk *d, const dk_open_opts *o, dk_err *err)
{
    std::vector<dk_member> ms;
    dk_member one;
    const dk_member *pick;
    int number, count;
    // A known offset skips the walk. The archive's member count is then unknown and given as 0, as
    // is the number unless the caller supplied one.
    if (o->at) {
        if (member_at(d, o, &one, err) < 0)
            return -1;
        pick = &one;
        number = o->index > 0 ? o->index : 0;
        count = 0;
    } else if (member_find(d, o, &ms, &number, err) < 0) {
        return -1;
    } else {
        pick = &ms[(size_t)number - 1];
        count = (int)ms.size();
    }
    const dk_member &m = *pick;
    d->base = m.at;
    d->bytes = m.size;
    if (volume_take(d, err) < 0)
        return -1;
    // These replace what volume_take filled in, so the date and time are those of the member
    // header, not of the volume's label.
    dk_info &f = d->info;
    f.source = DK_MEMBER;
    f.disk = number;
    f.disks = count;
    f.time = m.time;
    f.date = m.date;
    memcpy(f.member, m.name, sizeof f.member);
    return 0;
}

int dk_open(const char *path, const dk_open_opts *opts, dk_disk **out, dk_err *err)
{
    static const dk_open_opts none{};
    const dk_open_opts *o = opts ? opts : &none;
    *out = nullptr;
    dk_set(err, DK_OK);
    crc_ready();
    dk_disk *d = new (std::nothrow) dk_disk;
    if (!d)
        return dk_set(err, DK_E_MEMORY);
    int r = -1;
    uint8_t magic[8];
    int64_t mtime;
    long n;
    // Opened for reading even when writing is wanted; the writable descriptor is taken only after
    // the content has proved to be an image.
    d->fd = h_file_open(path, 0);
    if (d->fd < 0)
        dk_set(err, DK_E_OPEN, errno);
    else if (h_file_stat(d->fd, &d->fsize, &d->info.protect, &mtime) < 0)
        dk_set(err, DK_E_OPEN, errno);
    else if ((n = h_pread(d->fd, magic, sizeof magic, 0)) < 0)
        dk_set(err, DK_E_READ, errno);
    else {
        // Must be set before image_take, which reads through it. It has no write function until
        // the file is reopened for writing.
        d->io = im_io{d, io_pread, nullptr, d->fsize};
        // The request is held between DK_CACHE and VOL_TRACKS, so asking for 3 slots still gives
        // 6.
        d->cache.resize((size_t)(o->cache > DK_CACHE ? o->cache < VOL_TRACKS ? o->cache : VOL_TRACKS : DK_CACHE));
        if (n == 8 && memcmp(magic, "HXA_FILE", 8) == 0) {
            r = member_take(d, o, err);
        } else if (n == 8 && memcmp(magic, "VOL_FILE", 8) == 0) {
            // A bare volume begins at byte 0, the default of D->base, and takes up the whole file.
            d->bytes = d->fsize;
            r = volume_take(d, err);
            d->info.source = DK_VOLUME;
        } else {
            r = image_take(d, path, o->disk, err);
        }
    }
    if (r == 0 && o->write) {
        if (d->info.source != DK_IMAGE) {
            r = dk_set(err, DK_E_READONLY);
        } else {
            int w = h_file_open(path, 1);
            if (w < 0) {
                r = errno == EACCES || errno == EROFS || errno == EPERM ? dk_set(err, DK_E_PROTECT)
                                                                         : dk_set(err, DK_E_OPEN, errno);
            } else {
                // The old descriptor is closed only once the new one is open, so the handle has a
                // valid one at each point.
                h_close(d->fd);
                d->fd = w;
                d->write = 1;
                d->io.pwrite = io_pwrite;
            }
        }
    }
    // The one way out for failures: dk_close copes with a partly built handle, and *OUT stays
    // nullptr.
    if (r < 0) {
        dk_close(d);
        return -1;
    }
    *out = d;
    return 0;
}

void dk_close(dk_disk *d)
{
    if (!d)
        return;
    if (d->fd >= 0)
        h_close(d->fd);
    // Must run before the delete, because the decoder state is held by a plain pointer that the
    // destructor does not release.
    vol_drop(d);
    delete d;
}

// The pointer leads into the handle: later calls on D overwrite what it shows, and it ends with
// dk_close.
const dk_err *dk_error(const dk_disk *d) { return &d->err; }

int dk_info_get(const dk_disk *d, dk_info *info)
{
    *info = d->info;
    return 0;
}
