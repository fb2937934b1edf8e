/* fs.cpp -- the FAT file system of a disk: the boot sector, the judgement of
 * the FAT, chains, directories with their long names, file data
 *
 * A chain may name any 12-bit value, so the highest cluster one may use is the
 * lowest of the medium's, what the data area holds and what the FAT holds,
 * and every walk keeps a set of the clusters it has met: no walk takes more
 * steps than the disk has clusters.
 */
#include <cstring>
#include "reader/dkint.h"

constexpr int DIR_ENTRY = 32;
constexpr uint16_t FAT_BAD = 0xFF7, FAT_END = 0xFF8;
constexpr int LFN_SLOTS_MAX = 20; /* 255 characters, 13 a slot */

static const DiskGeometry &geom(const dk_disk *d) { return FD_GEOM[d->info.medium]; }

/* The first FAT read into D->fat (once); 0, or -1 with the error of its read. */
static int fs_take(dk_disk *d)
{
    if (d->fs > 0)
        return 0;
    if (d->fs < 0) {
        d->err = d->fs_err;
        return -1;
    }
    if (d->info.medium < 0)
        return dk_fail(d, DK_E_NOGRID);
    const DiskGeometry &g = geom(d);
    d->fat.assign((size_t)g.fat_sectors * g.sector_size, 0);
    if (dk_read(d, g.reserved_sectors, g.fat_sectors, d->fat.data()) < 0) {
        d->fs = -1;
        d->fs_err = d->err;
        return -1;
    }
    uint32_t hi = g.max_cluster;
    uint32_t fat_hi = d->fat.size() >= 3 ? (uint32_t)d->fat.size() * 2 / 3 - 1 : 1;
    uint32_t total = (uint32_t)g.tracks * g.track_sectors;
    uint32_t area_hi = (total - g.data_sector) / g.cluster_sectors + 1;
    hi = fat_hi < hi ? fat_hi : hi;
    hi = area_hi < hi ? area_hi : hi;
    d->clu_max = (uint16_t)hi;
    d->fs = 1;
    return 0;
}

static uint32_t clu_sector(const DiskGeometry &g, uint16_t c)
{
    return (uint32_t)(c - 2) * g.cluster_sectors + g.data_sector;
}

int dk_chain(dk_disk *d, uint16_t first, uint32_t size, std::vector<uint16_t> *out)
{
    out->clear();
    d->err = dk_err{};
    if (fs_take(d) < 0)
        return -1;
    const DiskGeometry &g = geom(d);
    uint64_t need = size ? ((uint64_t)size + g.cluster_bytes - 1) / g.cluster_bytes : 0;
    if (first == 0)
        return size ? dk_fail(d, DK_E_CHAIN, 0) : 0;
    std::vector<uint8_t> seen((size_t)d->clu_max / 8 + 1, 0);
    uint16_t c = first;
    for (;;) {
        if (c < 2 || c > d->clu_max)
            return dk_fail(d, DK_E_CHAIN, out->empty() ? c : out->back());
        uint8_t bit = (uint8_t)(1u << (c & 7));
        if (seen[c >> 3] & bit)
            return dk_fail(d, DK_E_CHAIN, out->back());
        seen[c >> 3] |= bit;
        out->push_back(c);
        if (size && out->size() == need)
            return 0;
        uint16_t v = dk_fat_entry(d->fat.data(), d->fat.size(), c);
        if (v >= FAT_END) {
            if (size == 0)
                return 0;
            return dk_fail(d, DK_E_CHAIN, c);
        }
        if (v == FAT_BAD || v < 2 || v > d->clu_max)
            return dk_fail(d, DK_E_CHAIN, c);
        c = v;
    }
}

/* ---- directories ---- */

/* The VFAT checksum of an entry's 11 stored name bytes. */
static uint8_t lfn_sum(const uint8_t *name)
{
    uint8_t s = 0;
    for (int i = 0; i < 11; i++)
        s = (uint8_t)(((s & 1) << 7) + (s >> 1) + name[i]);
    return s;
}

/* A run of long-name slots being gathered. */
struct lfn_run {
    int expect = 0; /* the sequence number the next slot must have; 0: no run */
    int slots = 0;  /* slots of the run */
    uint8_t sum = 0;
    uint16_t ch[LFN_SLOTS_MAX * 13];
    int stray = 0; /* slots that belong to no run since the last entry */
};

static void run_drop(lfn_run *r, int *orphans)
{
    if (r->expect || r->stray)
        (*orphans)++;
    r->expect = 0;
    r->stray = 0;
}

/* One long-name slot P into run R. */
static void run_slot(lfn_run *r, const uint8_t *p, int *orphans)
{
    int seq = p[0] & 0x3F;
    if (p[0] & 0x40) {
        run_drop(r, orphans);
        if (seq < 1 || seq > LFN_SLOTS_MAX) {
            r->stray = 1;
            return;
        }
        r->slots = seq;
        r->sum = p[13];
    } else if (!r->expect || seq != r->expect || p[13] != r->sum) {
        if (r->expect) {
            run_drop(r, orphans);
        }
        r->stray = 1;
        return;
    }
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; i++)
        r->ch[(seq - 1) * 13 + i] = (uint16_t)(p[at[i]] | p[at[i] + 1] << 8);
    r->expect = seq - 1;
    if (r->expect == 0)
        r->expect = -1; /* complete: the entry must follow */
}

/* The long name run R gives the entry of stored name NAME, into LFN; the run
   is used up either way (a run that does not fit the entry is an orphan). */
static void run_end(lfn_run *r, const uint8_t *name, std::vector<uint16_t> *lfn, int *orphans)
{
    lfn->clear();
    if (r->expect == -1 && !r->stray && r->sum == lfn_sum(name)) {
        int n = 0, cap = r->slots * 13;
        while (n < cap && r->ch[n] != 0)
            n++;
        if (n > 0 && n <= 255)
            lfn->assign(r->ch, r->ch + n);
        r->expect = 0;
        if (!lfn->empty())
            return;
        (*orphans)++;
        return;
    }
    run_drop(r, orphans);
}

/* The fields of the 32-byte directory slot P (slot number SLOT) into E, its
   name as stored. */
static void entry_fields(dk_entry *e, const uint8_t *p, int slot)
{
    memcpy(e->name, p, 11);
    e->attr = p[11];
    e->time = (uint16_t)(p[22] | p[23] << 8);
    e->date = (uint16_t)(p[24] | p[25] << 8);
    e->cluster = (uint16_t)(p[26] | p[27] << 8);
    e->size = (uint32_t)(p[28] | p[29] << 8 | p[30] << 16 | (uint32_t)p[31] << 24);
    e->slot = slot;
}

/* The entries of the N slots at P into OUT. */
static void dir_parse(const uint8_t *p, size_t n, int flags, std::vector<dk_entry> *out, int *orphans)
{
    lfn_run run;
    for (size_t i = 0; i < n; i++, p += DIR_ENTRY) {
        if (p[0] == 0)
            break;
        uint8_t attr = p[11];
        if (p[0] == 0xE5) {
            /* a deleted slot ends a run */
            if ((attr & 0x3F) != 0x0F) {
                run_drop(&run, orphans);
                if (flags & DK_DIR_DELETED) {
                    dk_entry e;
                    entry_fields(&e, p, (int)i);
                    e.deleted = 1;
                    out->push_back(std::move(e));
                }
            }
            continue;
        }
        if ((attr & 0x3F) == 0x0F) {
            run_slot(&run, p, orphans);
            continue;
        }
        bool dots = p[0] == '.' &&
                    (memcmp(p + 1, "          ", 10) == 0 || (p[1] == '.' && memcmp(p + 2, "         ", 9) == 0));
        bool label = (attr & 0x08) != 0;
        dk_entry e;
        if (dots || label)
            run_drop(&run, orphans);
        else
            run_end(&run, p, &e.lfn, orphans);
        if (dots || (label && !(flags & DK_DIR_LABEL)))
            continue;
        entry_fields(&e, p, (int)i);
        if (e.name[0] == 0x05)
            e.name[0] = 0xE5;
        e.deleted = 0;
        out->push_back(std::move(e));
    }
    run_drop(&run, orphans);
}

int dk_dir(dk_disk *d, uint16_t cluster, int flags, std::vector<dk_entry> *out, int *orphans)
{
    out->clear();
    int lost = 0;
    d->err = dk_err{};
    if (d->info.medium < 0)
        return dk_fail(d, DK_E_NOGRID);
    const DiskGeometry &g = geom(d);
    std::vector<uint8_t> b;
    int r = 0;
    dk_err bad{};
    if (cluster == 0) {
        b.assign((size_t)g.root_sectors * g.sector_size, 0);
        if (dk_read(d, g.root_sector, g.root_sectors, b.data()) < 0) {
            r = -1;
            bad = d->err;
        }
        b.resize((size_t)g.root_entries * DIR_ENTRY < b.size() ? (size_t)g.root_entries * DIR_ENTRY : b.size());
    } else {
        std::vector<uint16_t> cs;
        if (dk_chain(d, cluster, 0, &cs) < 0) {
            r = -1;
            bad = d->err;
        }
        b.resize(cs.size() * g.cluster_bytes);
        for (size_t i = 0; i < cs.size(); i++)
            if (dk_read(d, clu_sector(g, cs[i]), g.cluster_sectors, b.data() + i * g.cluster_bytes) < 0) {
                if (r == 0)
                    bad = d->err;
                r = -1;
                b.resize(i * g.cluster_bytes); /* the entries before the damage */
                break;
            }
    }
    dir_parse(b.data(), b.size() / DIR_ENTRY, flags, out, &lost);
    if (orphans)
        *orphans = lost;
    d->err = bad;
    return r;
}

int dk_label(dk_disk *d, char label[12], uint16_t *time, uint16_t *date)
{
    std::vector<dk_entry> es;
    int r = dk_dir(d, 0, DK_DIR_LABEL, &es, nullptr);
    for (const dk_entry &e : es)
        if (e.attr & 0x08) {
            memcpy(label, e.name, 11);
            label[11] = 0;
            *time = e.time;
            *date = e.date;
            return 1;
        }
    return r < 0 ? -1 : 0;
}

/* ---- file data ---- */

long dk_file_read(dk_disk *d, const dk_entry *e, uint64_t at, size_t n, uint8_t *buf)
{
    d->err = dk_err{};
    if (at >= e->size)
        return fs_take(d) < 0 ? -1 : 0;
    if (n > e->size - at)
        n = (size_t)(e->size - at);
    std::vector<uint16_t> cs;
    int r = dk_chain(d, e->cluster, e->size, &cs);
    const DiskGeometry &g = geom(d);
    uint32_t cb = g.cluster_bytes;
    if (r < 0 && (d->err.code != DK_E_CHAIN || at + n > (uint64_t)cs.size() * cb))
        return -1;
    std::vector<uint8_t> run;
    size_t done = 0;
    for (size_t i = (size_t)(at / cb); done < n;) {
        /* the clusters that follow each other on the disk, read at once */
        size_t k = i + 1;
        while (k < cs.size() && cs[k] == cs[k - 1] + 1 && (k - i) < 64 &&
               (uint64_t)(k - i) * cb < (at + n) - (uint64_t)i * cb)
            k++;
        run.resize((k - i) * cb);
        if (dk_read(d, clu_sector(g, cs[i]), (uint32_t)((k - i) * g.cluster_sectors), run.data()) < 0)
            return -1;
        uint64_t from = (uint64_t)i * cb;
        size_t skip = (size_t)(at + done - from), take = run.size() - skip;
        if (take > n - done)
            take = n - done;
        memcpy(buf + done, run.data() + skip, take);
        done += take;
        i = k;
    }
    d->err = dk_err{};
    return (long)done;
}

/* ---- the boot sector and the FAT's judgement ---- */

int dk_boot_get(dk_disk *d, dk_boot *b)
{
    *b = dk_boot{};
    if (d->info.medium < 0)
        return dk_fail(d, DK_E_NOGRID);
    const DiskGeometry &g = geom(d);
    std::vector<uint8_t> s(g.sector_size);
    int r = dk_read(d, 0, 1, s.data());
    memcpy(b->oem, s.data() + 3, 8);
    b->bpb = h_bpb_read(s.data(), (long)s.size(), &b->b);
    if (b->bpb && s.size() >= 0x2B && s[0x26] == 0x29) {
        b->serial_ok = 1;
        b->serial = (uint32_t)(s[0x27] | s[0x28] << 8 | s[0x29] << 16 | (uint32_t)s[0x2A] << 24);
    }
    b->signature = s.size() < 512 ? -1 : s[510] == 0x55 && s[511] == 0xAA;
    return r;
}

int dk_fat_trust(dk_disk *d, int *trust)
{
    if (d->info.medium < 0)
        return dk_fail(d, DK_E_NOGRID);
    const DiskGeometry &g = geom(d);
    std::vector<uint8_t> t0(g.track_bytes);
    if (dk_read(d, 0, g.track_sectors, t0.data()) < 0)
        return -1;
    Disk disk{d->info.medium, g, 0, 0, 0, nullptr};
    *trust = fat_trust(&disk, t0.data());
    return 0;
}
