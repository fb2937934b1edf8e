// mkimg -- deterministic FAT12 floppy image maker for the seven media (tests, demo, restore targets)
//
// Usage:
//   mkimg -m KIND [-b] [-s SEED] [-u PERCENT] [-r PERCENT] [-L LABEL] [-B NBAD] [-n] [-t RECIPE] [-x|-X DIR]
//         [--force] OUT
//   mkimg --compare A B
//   mkimg --raw IN OUT | --list IN | --set OUT IN...
//   mkimg --version     prints the release of hxi it belongs to
//
// Installed as hxi-mkimg; its messages name it as it was run (mkimg in the build tree).
//
//   -m KIND    media kind 0..6:
//                0 2HD 1.25 MB (1024-byte sectors, 8/side, 77 cylinders)   media byte 0xFE
//                1 2HC 1.21 MB (15 sectors/side, 80 cylinders)             0xF9
//                2 2HC 1.44 MB (18 sectors/side)                           0xF0
//                3 2DD 720 KB  (9 sectors/side)                            0xF9
//                4 2DD 640 KB  (8 sectors/side)                            0xFB
//                5 2D  360 KB  (9 sectors/side, 40 cylinders)              0xFD
//                6 1S 8-inch   (26 x 128-byte sectors, single-sided)       0xFE
//   -b         blank formatted disk only: boot sector with BPB, two FATs, empty root,
//              the data area filled with the medium's fill byte (0xE5 for kinds 0, 4, 6,
//              0xF6 for 1, 2, 3, 5).  This is the target for a restore when there is no
//              real floppy: `mkimg -m 2 -b blank.img; hxi r a:blank.img DISK1`.
//   -s SEED    populate from this seed (default 1): text, Shift-JIS text, binary, zero-run
//              and random files, nested directories, a volume label, Shift-JIS names,
//              deleted entries, fixed dates and attributes
//   -u PERCENT how much of the data area the files use (default 50; 100 = a full disk)
//   -r PERCENT share of random (incompressible) file data (default 10)
//   -L LABEL   volume label (default "HXI-TEST"; -L "" for none)
//   -B NBAD    mark NBAD clusters bad (0xFF7) in both FATs (default 0)
//   -n         no BPB in the boot sector (a PC-98 disk without one: a drive then
//              recognises the medium by its size)
//   --force    replace OUT when it exists (without it an existing OUT is refused: it
//              may be the disk image someone wanted to keep)
//   -t RECIPE  the files and directories named in the text file RECIPE instead of -s's
//              random ones (fixtures for tests, damaged and hostile ones included; see
//              "recipe files" below)
//   -x DIR     also write every file put on the disk into the host directory DIR, with
//              its directories, date and read-only bit (names as CP932 bytes); -X DIR
//              the same with the names in UTF-8.  Files of -t's crafted entries are left out.
//   -c FORM    the container of OUT (tools/mkfmt.cpp): raw (the sectors in logical order,
//              nothing else), fdi (a 4096-byte header of 32-bit words, then the raw
//              sectors), d88 (a header with a track table, every sector behind a 16-byte
//              header of its own), nfd (revision 0: a table of 163 tracks x 26 sector
//              entries, then the sectors), fdd (a table of 160 x 26 entries with each
//              sector's offset), dim (1.25, 1.21 and 1.44 MB: a media byte and a map of
//              surfaces, then the surfaces), dcp or dcu (the same for the 1.25 MB to 640 KB
//              media, with an all-surfaces flag), dip (1.25 MB only: a 256-byte header);
//              by default the one OUT's extension names (.fdi; .d88, .d98, .88d, .d77;
//              .nfd; .fdd; .dim; .dcp, .dcu; .dip; anything else raw).  A medium the
//              container cannot hold is refused before anything is written.  The headers
//              hold what hxi writes for each medium; an 8-inch FDI, which hxi does not
//              write, gets disk type 0.
//   Layouts other tools write and fixtures (each changes only the container):
//   --order ORDER  D88: sectors inside each track: in (1, 2, 3, ...; the default),
//              reverse, interleave (odd sector numbers first, then even ones)
//   --index consecutive  D88: the track table holds the tracks at consecutive indexes
//              instead of cylinder x 2 + head
//   --old-header  D88: the older 0x2A0-byte header with 160 track offsets
//   --protect  D88, NFD, FDD: the write-protect byte set
//   --comment TEXT  the D88 disk name (cut to 16 bytes at a CP932 character boundary),
//              the NFD, FDD or DIP comment
//   --nfd-r1   NFD revision 1 (a map per track), with an extra record (a retried read of
//              the track's first sector, its two tries' data) on each of the first two tracks
//   --fdd-fill FDD: a sector whose bytes are all one value (other than 0xFF) is not
//              stored, its entry holding that value as the fill byte
//   --absent   DIM, DCP: surfaces holding nothing but the medium's fill byte are marked
//              absent and not stored (DCP: the all-surfaces flag 0)
//   --dim-media N  DIM: media byte N instead of the medium's (as some converters write)
//   --odd      D88, NFD, FDD: the last track non-standard: five sectors, each of bytes of
//              its own, the second with a deleted mark, the third read with a data CRC
//              error (FDD keeps no status: there it is a plain sector)
//   OUT        the image to write
//
// Recipe files: one item a line, '#' starts a comment.  PATH is a '/'-separated path of
// 8.3 names (NAME or NAME.EXT, split at the last '.'), in which %HH stands for the byte
// HH (%2F '/', %5C '\', %05, %E5 ...).  A name whose first byte is 0xE5 is stored as
// 0x05, as FAT stores it.  Clusters are given in the order of the lines, from cluster 2
// up, without gaps.
//   dir PATH [clusters=N] [attr=HH] [date=Y-M-D] [time=h:m:s]
//   file PATH SIZE [content=text|sjtext|binary|zeros|random] [attr=HH] [date=Y-M-D]
//        [time=h:m:s] [at=CLUSTER]        (at: its clusters from CLUSTER on)
//   deleted PATH              a deleted entry (first byte 0xE5) with PATH's name
//   alias PATH TARGET [attr=HH]  an entry (a directory unless attr says otherwise) whose
//                             first cluster is TARGET's; TARGET "/" is cluster 0
//   first PATH N              PATH's entry names cluster N as its first
//   size PATH N               PATH's entry gives the size N, its clusters staying as they are
//   fat PATH K V              the FAT entry of PATH's cluster K (0 = its first) becomes V,
//                             or PATH's first cluster when V is '@' (a circular chain)
// Dates and times are packed as given, out-of-range fields included (month 13, hour 25).
// Defaults: attr 0x20 for files, 0x10 for directories; 1996-03-14 09:00:00.
//
//   --compare A B  compares two images of one medium, each in any of the containers above
//              (FILE:N names disk N of a D88 set, when no file has that exact name): the
//              system area (boot sector, FATs, root directory, and all of track 0) and
//              every cluster that A's first FAT marks as used.  Exit 0 when they agree,
//              1 (and the first difference) otherwise, 2 on a usage or read error.
//   --raw IN OUT  the sectors of image IN (any container, FILE:N too) in logical order
//              into OUT (replaced when it exists); exit 2 when IN is not sound or not of
//              one of the seven media
//   --list IN  one line per sector of IN in the container's order: C H R N, its length,
//              "fm", "deleted" and "error" when so marked, a checksum of its bytes
//   --set OUT IN...  the D88 files IN (one disk each) one after another into a new file
//              OUT: a D88 set
//
// The same arguments always give the same bytes.  Free and bad clusters keep the format
// fill byte; the slack after a file's end in its last cluster is zero.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

#include "mkfmt.h"

namespace {

struct Medium {
    int tracks, sector_size, track_sectors, cluster_sectors, fat_sectors, root_entries;
    int heads, media_byte, fill, max_cluster;
    const char *name;
};

// The seven media; max_cluster is what a drive must report for the BPB written here.
const Medium MEDIA[7] = {
    {77, 1024, 16, 1, 2, 192, 2, 0xFE, 0xE5, 1222, "2HD(1.25M)"},
    {80, 512, 30, 1, 7, 224, 2, 0xF9, 0xF6, 2372, "2HC(1.21M)"},
    {80, 512, 36, 1, 9, 224, 2, 0xF0, 0xF6, 2848, "2HC(1.44M)"},
    {80, 512, 18, 2, 3, 112, 2, 0xF9, 0xF6, 714, "2DD(720K)"},
    {80, 512, 16, 2, 2, 112, 2, 0xFB, 0xE5, 635, "2DD(640K)"},
    {40, 512, 18, 2, 2, 112, 2, 0xFD, 0xF6, 355, "2D (360K)"},
    {77, 128, 26, 4, 6, 68, 1, 0xFE, 0xE5, 494, "1S (8inch)"},
};

struct Layout {
    const Medium *m;
    int total_sectors, root_sector, root_sectors, data_sector, clusters, cluster_bytes;
    size_t bytes;
};

Layout layout(int kind)
{
    Layout l{};
    l.m = &MEDIA[kind];
    const Medium &m = *l.m;
    l.total_sectors = m.tracks * m.track_sectors;
    l.root_sector = 1 + 2 * m.fat_sectors;
    l.root_sectors = (m.root_entries * 32 + m.sector_size - 1) / m.sector_size;
    l.data_sector = l.root_sector + l.root_sectors;
    l.cluster_bytes = m.cluster_sectors * m.sector_size;
    // the formula DOS uses for the drive parameter block's highest cluster
    int maxc = (l.total_sectors - 1 - 2 * m.fat_sectors - l.root_sectors) / m.cluster_sectors + 1;
    if (maxc != m.max_cluster) {
        fprintf(stderr, "%s: internal error: kind %d gives highest cluster %d, not %d\n", mkfmt::prog, kind, maxc,
                m.max_cluster);
        exit(2);
    }
    l.clusters = m.max_cluster - 1; // clusters 2 .. max_cluster
    l.bytes = (size_t)l.total_sectors * m.sector_size;
    return l;
}

// splitmix64: small, fast, and the same on every machine
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : (int)(next() % (uint64_t)n); }
};

struct Image {
    Layout l;
    std::vector<uint8_t> b;
    uint8_t *sector(int s) { return b.data() + (size_t)s * l.m->sector_size; }
    uint8_t *cluster(int c) { return sector(l.data_sector + (c - 2) * l.m->cluster_sectors); }
};

void put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

void fat_set(Image &im, int n, unsigned v)
{
    for (int f = 0; f < 2; f++) {
        uint8_t *fat = im.sector(1 + f * im.l.m->fat_sectors);
        size_t o = (size_t)n * 3 / 2;
        if (n & 1) {
            fat[o] = (uint8_t)((fat[o] & 0x0F) | (v << 4));
            fat[o + 1] = (uint8_t)(v >> 4);
        } else {
            fat[o] = (uint8_t)v;
            fat[o + 1] = (uint8_t)((fat[o + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
    }
}

unsigned fat_entry(const uint8_t *fat, int n)
{
    size_t o = (size_t)n * 3 / 2;
    unsigned w = fat[o] | fat[o + 1] << 8;
    return (n & 1) ? (w >> 4) : (w & 0xFFF);
}

void format(Image &im, bool bpb)
{
    const Medium &m = *im.l.m;
    im.b.assign(im.l.bytes, 0);
    // data area: the format's fill byte; boot sector, FATs and root stay zero
    memset(im.sector(im.l.data_sector), m.fill, im.l.bytes - (size_t)im.l.data_sector * m.sector_size);
    uint8_t *bs = im.sector(0);
    bs[0] = 0xEB;
    bs[1] = 0x3C;
    bs[2] = 0x90;
    memcpy(bs + 3, "HXIMKIMG", 8);
    if (bpb) {
        put16(bs + 0x0B, m.sector_size);
        bs[0x0D] = (uint8_t)m.cluster_sectors;
        put16(bs + 0x0E, 1);
        bs[0x10] = 2;
        put16(bs + 0x11, m.root_entries);
        put16(bs + 0x13, im.l.total_sectors);
        bs[0x15] = (uint8_t)m.media_byte;
        put16(bs + 0x16, m.fat_sectors);
        put16(bs + 0x18, m.track_sectors / m.heads);
        put16(bs + 0x1A, m.heads);
        put32(bs + 0x1C, 0);
        put32(bs + 0x20, 0);
    }
    if (m.sector_size >= 512) {
        bs[510] = 0x55;
        bs[511] = 0xAA;
    }
    fat_set(im, 0, 0xF00 | m.media_byte);
    fat_set(im, 1, 0xFFF);
}

// ---- the files of a populated disk -------------------------------------------------------

// Shift-JIS words (CP932 bytes) for text contents and names
const char *const SJ_WORDS[] = {
    "\x93\xfa\x96\x7b\x8c\xea",                 // 日本語
    "\x95\xb6\x8f\x91",                         // 文書
    "\x8a\xbf\x8e\x9a",                         // 漢字
    "\x82\xcc",                                 // の
    "\x83\x74\x83\x40\x83\x43\x83\x8b",         // ファイル
    "\x82\xc5\x82\xb7\x81\x42",                 // です。
    "\x82\xb1\x82\xea\x82\xcd",                 // これは
    "\x83\x65\x83\x58\x83\x67",                 // テスト
    "\x88\xb3\x8f\x6b",                         // 圧縮
    "\x83\x74\x83\x8d\x83\x62\x83\x73\x81\x5b", // フロッピー
    "\x89\xe6\x91\x9c",                         // 画像
    "\x95\x5c\x8e\xa6",                         // 表示 (trail byte 0x5C)
    "\x83\x5c\x83\x74\x83\x67",                 // ソフト
    "\x93\xc7\x82\xdd\x8d\x9e\x82\xdd",         // 読み込み
    "\x83\x66\x83\x42\x83\x58\x83\x4e",         // ディスク
    "\x81\x41",                                 // 、
};
const char *const EN_WORDS[] = {
    "the",  "disk",    "track", "sector", "cluster", "volume", "image", "file", "data", "floppy",
    "copy", "restore", "table", "of",     "and",     "a",      "is",    "in",   "to",   "label",
};

enum Content { TEXT, SJTEXT, BINARY, ZEROS, RANDOM };

struct File {
    std::string name; // 11 bytes, blank padded (8 + 3)
    int dir;          // index of its directory
    int content;
    uint32_t size;
    uint8_t attr;
    uint16_t time, date;
    int first = 0; // first cluster (0: empty file)
    bool is_dir = false;
    int sub = -1; // for a directory entry: the directory it opens
    // recipe files only
    int at = 0;           // allocate from this cluster on (0: where the last one ended)
    int alias = -2;       // >= -1: no clusters of its own, the first cluster of file ALIAS (-1: cluster 0)
    bool deleted = false; // a deleted entry
    bool crafted = false; // its entry or chain was changed after allocation: not exported
};

struct Dir {
    std::string name; // 11 bytes; empty for the root
    int parent;
    int clusters = 0; // 0 for the root
    int at_least = 0; // recipe files: clusters it gets at least
    int first = 0;
    std::vector<int> entries; // indexes into files
    int deleted = 0;          // deleted entries to write
};

std::string name83(const std::string &base, const std::string &ext)
{
    std::string n = base.substr(0, 8);
    n.resize(8, ' ');
    std::string e = ext.substr(0, 3);
    e.resize(3, ' ');
    return n + e;
}

void fill_content(Rng &r, int content, uint8_t *p, size_t n)
{
    size_t i = 0;
    switch (content) {
    case TEXT:
        while (i < n) {
            std::string line;
            int words = 4 + r.below(9);
            for (int w = 0; w < words; w++) {
                if (w)
                    line += ' ';
                line += EN_WORDS[r.below((int)(sizeof EN_WORDS / sizeof *EN_WORDS))];
            }
            line += "\r\n";
            for (char c : line)
                if (i < n)
                    p[i++] = (uint8_t)c;
        }
        break;
    case SJTEXT:
        while (i < n) {
            std::string line;
            int words = 3 + r.below(8);
            for (int w = 0; w < words; w++)
                line += SJ_WORDS[r.below((int)(sizeof SJ_WORDS / sizeof *SJ_WORDS))];
            line += "\r\n";
            // a double-byte character is never cut: a pair that does not fit becomes a blank
            for (size_t k = 0; k < line.size() && i < n; k++) {
                uint8_t c = (uint8_t)line[k];
                bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
                if (lead && i + 1 >= n) {
                    p[i++] = ' ';
                    break;
                }
                p[i++] = c;
                if (lead)
                    p[i++] = (uint8_t)line[++k];
            }
        }
        break;
    case BINARY: {
        // a program-like mix: a header, tables of rising words, short repeated op patterns
        uint16_t v = (uint16_t)r.next();
        while (i < n) {
            int kind = r.below(3), len = 16 + r.below(240);
            for (int k = 0; k < len && i < n; k++) {
                if (kind == 0)
                    p[i++] = (uint8_t)(k & 1 ? v >> 8 : v), v = (uint16_t)(k & 1 ? v + 3 : v);
                else if (kind == 1)
                    p[i++] =
                        (uint8_t) "\x55\x8b\xec\x83\xec\x08\x56\x57\xc4\x5e\x06\x26\x8b\x07\x5f\x5e\x8b\xe5\x5d\xcb"
                            [k % 20];
                else
                    p[i++] = (uint8_t)(r.below(4) == 0 ? r.next() : 0);
            }
        }
        break;
    }
    case ZEROS:
        while (i < n) {
            int len = 64 + r.below(2048);
            for (int k = 0; k < len && i < n; k++)
                p[i++] = 0;
            if (i < n)
                p[i++] = (uint8_t)(1 + r.below(255));
        }
        break;
    default:
        while (i < n) {
            uint64_t x = r.next();
            for (int k = 0; k < 8 && i < n; k++)
                p[i++] = (uint8_t)(x >> (8 * k));
        }
        break;
    }
}

uint16_t dos_time(int h, int m, int s) { return (uint16_t)(h << 11 | m << 5 | s / 2); }
uint16_t dos_date(int y, int m, int d) { return (uint16_t)((y - 1980) << 9 | m << 5 | d); }

void put_entry(uint8_t *e, const std::string &name, uint8_t attr, uint16_t time, uint16_t date, int first,
               uint32_t size)
{
    memcpy(e, name.data(), 11);
    e[11] = attr;
    put16(e + 22, time);
    put16(e + 24, date);
    put16(e + 26, (unsigned)first);
    put32(e + 28, size);
}

struct Opts {
    int kind = -1;
    bool blank = false, no_bpb = false, force = false;
    std::string form;  // the container's name; "" = by the extension of OUT
    mkfmt::Layout lay; // how the disk is laid into it
    uint64_t seed = 1;
    int use = 50, rnd = 10, nbad = 0;
    std::string label = "HXI-TEST";
    std::string out;
    std::string recipe, export_dir;
    bool export_utf8 = false;
};

// The disk's files as put on it: what -x writes out again.
struct Model {
    std::vector<Dir> dirs;
    std::vector<File> files;
};

// DATA (whole clusters) written along the chain that begins at cluster FIRST.
void put_chain(Image &im, int first, const std::vector<uint8_t> &data)
{
    const uint8_t *fat = im.sector(1);
    size_t cb = (size_t)im.l.cluster_bytes;
    int cl = first;
    for (size_t at = 0; at + cb <= data.size(); at += cb) {
        memcpy(im.cluster(cl), data.data() + at, cb);
        cl = (int)fat_entry(fat, cl);
    }
}

// One more entry at the end of ENT.
void add_entry(std::vector<uint8_t> &ent, const std::string &name, uint8_t attr, uint16_t t, uint16_t dt, int first,
               uint32_t size)
{
    ent.resize(ent.size() + 32, 0);
    put_entry(ent.data() + ent.size() - 32, name, attr, t, dt, first, size);
}

// The label entry of the root directory, when there is a label.
void add_label(std::vector<uint8_t> &ent, const std::string &label)
{
    if (label.empty())
        return;
    std::string lab = label.substr(0, 11);
    lab.resize(11, ' ');
    add_entry(ent, lab, 0x08, dos_time(12, 34, 56), dos_date(1995, 4, 1), 0, 0);
}

// The first entries of directory D of DIRS: the label in the root, "." and ".." elsewhere.
void dir_head(std::vector<uint8_t> &ent, const std::vector<Dir> &dirs, size_t d, const std::string &label)
{
    if (d == 0) {
        add_label(ent, label);
        return;
    }
    const Dir &dir = dirs[d];
    add_entry(ent, name83(".", ""), 0x10, dos_time(9, 0, 0), dos_date(1996, 3, 14), dir.first, 0);
    add_entry(ent, name83("..", ""), 0x10, dos_time(9, 0, 0), dos_date(1996, 3, 14),
              dir.parent == 0 ? 0 : dirs[dir.parent].first, 0);
}

// Write directory D's entries ENT: the root into its area, a subdirectory along its chain.
void write_dir(Image &im, const Dir &dir, bool root, std::vector<uint8_t> &ent)
{
    const Layout &l = im.l;
    if (root) {
        size_t room = (size_t)l.m->root_entries * 32;
        if (ent.size() > room) {
            fprintf(stderr, "%s: the root directory holds at most %d entries\n", mkfmt::prog, l.m->root_entries);
            exit(2);
        }
        if (!ent.empty())
            memcpy(im.sector(l.root_sector), ent.data(), ent.size());
        return;
    }
    ent.resize((size_t)dir.clusters * l.cluster_bytes, 0);
    put_chain(im, dir.first, ent);
}

// Cluster J of NBAD bad ones spread evenly over the CLUSTERS of the data area (2 ..).
int bad_at(int j, int nbad, int clusters) { return 2 + (int)((2L * j + 1) * clusters / (2L * nbad)); }

void populate(Image &im, const Opts &o, Model &model)
{
    const Layout &l = im.l;
    const Medium &m = *l.m;
    Rng r{o.seed * 0x100000001B3ull + (uint64_t)o.kind};
    std::vector<Dir> &dirs = model.dirs;
    std::vector<File> &files = model.files;

    // bad clusters first, spread evenly over the data area
    std::vector<bool> bad(l.clusters + 2, false);
    int nbad = o.nbad < l.clusters ? o.nbad : l.clusters;
    for (int j = 0; j < nbad; j++) {
        int c = bad_at(j, nbad, l.clusters);
        while (bad[c])
            c = c + 1 > m.max_cluster ? 2 : c + 1;
        bad[c] = true;
        fat_set(im, c, 0xFF7);
    }
    int usable = l.clusters - nbad;
    int budget = (int)((long)usable * o.use / 100); // clusters for files and directories

    dirs.push_back(Dir{"", -1, 0, 0, 0, {}, 0});
    // directory tree: DOCS, DOCS\SUB (nested), and a Shift-JIS named one: データ
    auto add_dir = [&](const std::string &name, int parent) {
        int d = (int)dirs.size();
        dirs.push_back(Dir{name, parent, 0, 0, 0, {}, 0});
        File f;
        f.name = name;
        f.dir = parent;
        f.content = 0;
        f.size = 0;
        f.attr = 0x10;
        f.time = dos_time(9, 0, 0);
        f.date = dos_date(1996, 3, 14);
        f.is_dir = true;
        f.sub = d;
        dirs[parent].entries.push_back((int)files.size());
        files.push_back(f);
        return d;
    };
    if (budget >= 8) {
        int docs = add_dir(name83("DOCS", ""), 0);
        add_dir(name83("SUB", ""), docs);
        add_dir(name83("\x83\x66\x81\x5b\x83\x5e", ""), 0); // データ
    }
    for (size_t d = 0; d < dirs.size(); d++)
        dirs[d].deleted = 1;

    // one directory cluster each to begin with; grown below when entries need more
    int dir_clusters = (int)dirs.size() - 1;
    int left = budget - dir_clusters;

    // files until the budget is used; random content only while its share is below -r
    int max_file_clusters = l.clusters / 12 + 1;
    uint64_t bytes_all = 0, bytes_rnd = 0;
    int n = 0;
    const char *exts[] = {"TXT", "DOC", "BIN", "DAT", "RND"};
    int root_room = m.root_entries - 2; // label and slack
    while (left > 0 || n == 0) {
        int content = n % 4;
        if (o.rnd >= 100 || (o.rnd > 0 && bytes_rnd * 100 < bytes_all * (uint64_t)o.rnd))
            content = RANDOM;
        int want = 1 + r.below(max_file_clusters);
        if (want > left)
            want = left;
        uint32_t size;
        if (n == 0 && left == 0)
            size = 0; // no room at all: one empty file
        else
            size = (uint32_t)(want - 1) * l.cluster_bytes + 1 + (uint32_t)r.below(l.cluster_bytes);
        if (n % 9 == 5 && left > 1)
            size = (uint32_t)want * l.cluster_bytes; // ends exactly on a cluster boundary
        File f;
        int d = dirs.size() > 1 ? n % (int)dirs.size() : 0;
        if (d == 0 && (int)dirs[0].entries.size() + dirs[0].deleted >= root_room)
            d = 1 % (int)dirs.size();
        char base[16];
        if (n % 7 == 3)
            snprintf(base, sizeof base, "\x93\xfa\x96\x7b%02d", n % 100); // 日本語NN -> 日本NN
        else if (n % 7 == 6)
            snprintf(base, sizeof base, "\x95\x5c\x8e\xa6%02d", n % 100); // 表示NN
        else
            snprintf(base, sizeof base, "F%03d%c", n, "TSBZR"[content]);
        f.name = name83(base, exts[content]);
        f.dir = d;
        f.content = content;
        f.size = size;
        static const uint8_t ATTRS[] = {0x20, 0x21, 0x22, 0x24, 0x00, 0x20, 0x27};
        f.attr = ATTRS[n % 7];
        f.time = dos_time(10 + n % 12, (n * 7) % 60, (n * 13) % 60);
        f.date = dos_date(1990 + n % 10, 1 + n % 12, 1 + n % 28);
        dirs[d].entries.push_back((int)files.size());
        files.push_back(f);
        left -= (int)((size + l.cluster_bytes - 1) / l.cluster_bytes);
        bytes_all += size;
        if (content == RANDOM)
            bytes_rnd += size;
        n++;
        if (left <= 0)
            break;
    }

    // subdirectories get as many clusters as their entries need (".", "..", entries, deleted)
    int extra = 0;
    for (size_t d = 1; d < dirs.size(); d++) {
        int entries = 2 + (int)dirs[d].entries.size() + dirs[d].deleted;
        dirs[d].clusters = (entries * 32 + l.cluster_bytes - 1) / l.cluster_bytes;
        extra += dirs[d].clusters - 1;
    }
    // take the extra directory clusters back from the last files
    for (int i = (int)files.size() - 1; i >= 0 && extra > 0; i--) {
        File &f = files[i];
        if (f.is_dir || f.size == 0)
            continue;
        int c = (int)((f.size + l.cluster_bytes - 1) / l.cluster_bytes);
        int take = c - 1 < extra ? c - 1 : extra;
        if (take <= 0 && c == 1) {
            f.size = 0;
            take = 1;
        } else if (take > 0) {
            f.size -= (uint32_t)take * l.cluster_bytes;
        }
        extra -= take;
    }

    // allocation: in order of directories then files, with free gaps spread between them
    int used_total = 0;
    for (size_t d = 1; d < dirs.size(); d++)
        used_total += dirs[d].clusters;
    for (const File &f : files)
        if (!f.is_dir)
            used_total += (int)((f.size + l.cluster_bytes - 1) / l.cluster_bytes);
    int free_total = usable - used_total;
    if (free_total < 0) {
        fprintf(stderr, "%s: internal error: %d clusters over\n", mkfmt::prog, -free_total);
        exit(2);
    }
    int items = (int)dirs.size() - 1 + (int)files.size();
    int cursor = 2;
    auto next_free = [&](void) {
        while (cursor <= m.max_cluster && bad[cursor])
            cursor++;
        return cursor;
    };
    auto gap = [&](void) {
        // at most twice the mean gap, so used clusters spread over the whole disk
        int g = free_total > 0 && items > 0 ? r.below(2 * free_total / items + 1) : 0;
        if (g > free_total)
            g = free_total;
        for (int k = 0; k < g; k++) {
            next_free();
            cursor++;
        }
        free_total -= g;
    };
    auto alloc = [&](int count) {
        int first = 0, prev = 0;
        for (int k = 0; k < count; k++) {
            int c = next_free();
            if (c > m.max_cluster) {
                fprintf(stderr, "%s: internal error: out of clusters\n", mkfmt::prog);
                exit(2);
            }
            cursor++;
            if (prev)
                fat_set(im, prev, (unsigned)c);
            else
                first = c;
            prev = c;
        }
        if (prev)
            fat_set(im, prev, 0xFFF);
        return first;
    };
    for (size_t d = 1; d < dirs.size(); d++) {
        gap();
        dirs[d].first = alloc(dirs[d].clusters);
    }
    for (File &f : files) {
        if (f.is_dir) {
            f.first = dirs[f.sub].first;
            continue;
        }
        gap();
        f.first = alloc((int)((f.size + l.cluster_bytes - 1) / l.cluster_bytes));
    }

    // contents, written along each file's chain
    std::vector<uint8_t> data;
    for (File &f : files) {
        if (f.is_dir || f.size == 0)
            continue;
        int c = (int)((f.size + l.cluster_bytes - 1) / l.cluster_bytes);
        data.assign((size_t)c * l.cluster_bytes, 0);
        fill_content(r, f.content, data.data(), f.size);
        put_chain(im, f.first, data);
    }

    // directories: the root in its own area, subdirectories along their chains
    for (size_t d = 0; d < dirs.size(); d++) {
        Dir &dir = dirs[d];
        std::vector<uint8_t> ent;
        auto add = [&](const std::string &name, uint8_t attr, uint16_t t, uint16_t dt, int first, uint32_t size) {
            add_entry(ent, name, attr, t, dt, first, size);
        };
        dir_head(ent, dirs, d, o.label);
        for (size_t i = 0; i < dir.entries.size(); i++) {
            const File &f = files[dir.entries[i]];
            add(f.name, f.attr, f.time, f.date, f.first, f.size);
            if (i == 0) {
                // a deleted file: first byte 0xE5, its clusters already free in the FAT
                std::string dn = name83("GONE", "TMP");
                dn[0] = (char)0xE5;
                add(dn, 0x20, dos_time(8, 8, 8), dos_date(1993, 3, 3), 0, 1234);
            }
        }
        if (dir.entries.empty()) {
            std::string dn = name83("GONE", "TMP");
            dn[0] = (char)0xE5;
            add(dn, 0x20, dos_time(8, 8, 8), dos_date(1993, 3, 3), 0, 1234);
        }
        write_dir(im, dir, d == 0, ent);
    }
}

// ---- recipe files: the files named one by one -------------------------------------------

[[noreturn]] void recipe_fail(int line, const std::string &what)
{
    fprintf(stderr, "%s: recipe line %d: %s\n", mkfmt::prog, line, what.c_str());
    exit(2);
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// TEXT with every %HH replaced by the byte HH.
std::string unescape(const std::string &text, int line)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() + 0 || hexval(text[i + 1]) < 0 || hexval(text[i + 2]) < 0)
            recipe_fail(line, "bad %HH escape in " + text);
        out += (char)(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
        i += 2;
    }
    return out;
}

// The 11-byte entry name of one path component NAME or NAME.EXT (split at the last '.').
std::string comp_name(const std::string &comp, int line)
{
    size_t dot = comp.rfind('.');
    std::string base = unescape(dot == std::string::npos ? comp : comp.substr(0, dot), line);
    std::string ext = dot == std::string::npos ? "" : unescape(comp.substr(dot + 1), line);
    if (base.size() > 8 || ext.size() > 3)
        recipe_fail(line, "not an 8.3 name: " + comp);
    return name83(base, ext);
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// The file of entry name NAME in directory D, or -1.
int find_in(const Model &md, int d, const std::string &name)
{
    for (int i : md.dirs[d].entries)
        if (md.files[i].name == name && !md.files[i].deleted)
            return i;
    return -1;
}

// The directory that holds PATH, its last component's entry name into LEAF.
int parent_of(const Model &md, const std::string &path, std::string &leaf, int line)
{
    std::vector<std::string> parts;
    for (const std::string &p : split(path, '/'))
        if (!p.empty())
            parts.push_back(p);
    if (parts.empty())
        recipe_fail(line, "no name in " + path);
    int d = 0;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int f = find_in(md, d, comp_name(parts[i], line));
        if (f < 0 || !md.files[f].is_dir || md.files[f].sub < 0)
            recipe_fail(line, "no directory " + parts[i] + " in " + path);
        d = md.files[f].sub;
    }
    leaf = comp_name(parts.back(), line);
    return d;
}

int file_of(const Model &md, const std::string &path, int line)
{
    std::string leaf;
    int d = parent_of(md, path, leaf, line);
    int f = find_in(md, d, leaf);
    if (f < 0)
        recipe_fail(line, "no entry " + path);
    return f;
}

long num(const std::string &v, int line)
{
    char *end;
    long n = strtol(v.c_str(), &end, 0);
    if (v.empty() || *end)
        recipe_fail(line, "not a number: " + v);
    return n;
}

// The key=value words of an item into F (and directory D when it is one).
void recipe_keys(const std::vector<std::string> &w, size_t from, File &f, Dir *d, int line)
{
    for (size_t i = from; i < w.size(); i++) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos)
            recipe_fail(line, "expected key=value: " + w[i]);
        std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
        if (k == "attr") {
            f.attr = (uint8_t)strtol(v.c_str(), nullptr, 16);
        } else if (k == "date") {
            std::vector<std::string> p = split(v, '-');
            if (p.size() != 3)
                recipe_fail(line, "date is Y-M-D: " + v);
            long y = num(p[0], line), mo = num(p[1], line), dd = num(p[2], line);
            f.date = (uint16_t)(((y - 1980) & 127) << 9 | (mo & 15) << 5 | (dd & 31));
        } else if (k == "time") {
            std::vector<std::string> p = split(v, ':');
            if (p.size() != 3)
                recipe_fail(line, "time is h:m:s: " + v);
            long h = num(p[0], line), mi = num(p[1], line), se = num(p[2], line);
            f.time = (uint16_t)((h & 31) << 11 | (mi & 63) << 5 | ((se / 2) & 31));
        } else if (k == "content") {
            static const char *const KINDS[] = {"text", "sjtext", "binary", "zeros", "random"};
            int c = -1;
            for (int j = 0; j < 5; j++)
                if (v == KINDS[j])
                    c = j;
            if (c < 0)
                recipe_fail(line, "unknown content " + v);
            f.content = c;
        } else if (k == "at") {
            f.at = (int)num(v, line);
        } else if (k == "clusters" && d) {
            d->at_least = (int)num(v, line);
        } else {
            recipe_fail(line, "unknown key " + k);
        }
    }
}

struct FatEdit {
    int file, k;
    long value; // -1: the file's first cluster
};

void from_recipe(Image &im, const Opts &o, Model &md)
{
    const Layout &l = im.l;
    const Medium &m = *l.m;
    FILE *in = fopen(o.recipe.c_str(), "r");
    if (!in) {
        fprintf(stderr, "%s: cannot read %s\n", mkfmt::prog, o.recipe.c_str());
        exit(2);
    }
    md.dirs.push_back(Dir{"", -1, 0, 0, 0, {}, 0});
    std::vector<int> order; // files in the order of their lines: the allocation order
    std::vector<FatEdit> edits;
    std::vector<std::pair<int, long>> firsts, sizes;
    char buf[4096];
    int line = 0;
    while (fgets(buf, sizeof buf, in)) {
        line++;
        std::string text = buf;
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        std::vector<std::string> w;
        for (const std::string &p : split(text, ' '))
            for (const std::string &q : split(p, '\t')) {
                std::string t = q;
                while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
                    t.pop_back();
                if (!t.empty())
                    w.push_back(t);
            }
        if (w.empty())
            continue;
        const std::string &kw = w[0];
        auto need = [&](size_t n) {
            if (w.size() < n)
                recipe_fail(line, "too few words for " + kw);
        };
        if (kw == "dir" || kw == "file" || kw == "deleted" || kw == "alias") {
            need(kw == "file" || kw == "alias" ? 3 : 2);
            std::string leaf;
            int d = parent_of(md, w[1], leaf, line);
            File f;
            f.name = leaf;
            f.dir = d;
            f.content = TEXT;
            f.size = 0;
            f.attr = kw == "file" || kw == "deleted" ? 0x20 : 0x10;
            f.time = dos_time(9, 0, 0);
            f.date = dos_date(1996, 3, 14);
            if (kw != "deleted" && find_in(md, d, leaf) >= 0)
                recipe_fail(line, "a second entry " + w[1]);
            Dir nd{leaf, d, 0, 0, 0, {}, 0};
            if (kw == "dir") {
                f.is_dir = true;
                f.sub = (int)md.dirs.size();
                recipe_keys(w, 2, f, &nd, line);
                md.dirs.push_back(nd);
            } else if (kw == "file") {
                f.size = (uint32_t)num(w[2], line);
                recipe_keys(w, 3, f, nullptr, line);
            } else if (kw == "deleted") {
                f.deleted = true;
                f.size = 1234;
                f.crafted = true;
            } else {
                f.is_dir = true;
                f.crafted = true;
                f.alias = w[2] == "/" ? -1 : file_of(md, w[2], line);
                recipe_keys(w, 3, f, nullptr, line);
                f.is_dir = (f.attr & 0x10) != 0;
            }
            md.dirs[d].entries.push_back((int)md.files.size());
            order.push_back((int)md.files.size());
            md.files.push_back(f);
        } else if (kw == "first") {
            need(3);
            int f = file_of(md, w[1], line);
            firsts.push_back({f, num(w[2], line)});
            md.files[f].crafted = true;
        } else if (kw == "size") {
            need(3);
            int f = file_of(md, w[1], line);
            sizes.push_back({f, num(w[2], line)});
            md.files[f].crafted = true;
        } else if (kw == "fat") {
            need(4);
            int f = file_of(md, w[1], line);
            edits.push_back({f, (int)num(w[2], line), w[3] == "@" ? -1 : num(w[3], line)});
            md.files[f].crafted = true;
        } else {
            recipe_fail(line, "unknown item " + kw);
        }
    }
    fclose(in);

    // directories: ".", "..", their entries; more clusters when asked
    for (size_t d = 1; d < md.dirs.size(); d++) {
        int entries = 2 + (int)md.dirs[d].entries.size();
        md.dirs[d].clusters = (entries * 32 + l.cluster_bytes - 1) / l.cluster_bytes;
        if (md.dirs[d].clusters < md.dirs[d].at_least)
            md.dirs[d].clusters = md.dirs[d].at_least;
    }
    std::vector<bool> used(l.clusters + 2, false);
    int cursor = 2;
    auto alloc = [&](int count, int at) {
        if (at)
            cursor = at;
        int first = 0, prev = 0;
        for (int k = 0; k < count; k++) {
            while (cursor <= m.max_cluster && used[cursor])
                cursor++;
            if (cursor > m.max_cluster) {
                fprintf(stderr, "%s: the files need more clusters than the disk has\n", mkfmt::prog);
                exit(2);
            }
            used[cursor] = true;
            if (prev)
                fat_set(im, prev, (unsigned)cursor);
            else
                first = cursor;
            prev = cursor++;
        }
        if (prev)
            fat_set(im, prev, 0xFFF);
        return first;
    };
    for (int i : order) {
        File &f = md.files[i];
        if (f.deleted || f.alias >= -1)
            continue;
        if (f.is_dir) {
            f.first = md.dirs[f.sub].first = alloc(md.dirs[f.sub].clusters, f.at);
        } else {
            f.first = alloc((int)((f.size + l.cluster_bytes - 1) / l.cluster_bytes), f.at);
        }
    }
    for (File &f : md.files)
        if (f.alias >= -1)
            f.first = f.alias < 0 ? 0 : md.files[f.alias].first;

    // contents along each chain, before any chain is changed
    std::vector<uint8_t> data;
    for (size_t i = 0; i < md.files.size(); i++) {
        File &f = md.files[i];
        if (f.is_dir || f.deleted || f.alias >= -1 || f.size == 0)
            continue;
        Rng r{o.seed * 0x100000001B3ull + i};
        int c = (int)((f.size + l.cluster_bytes - 1) / l.cluster_bytes);
        data.assign((size_t)c * l.cluster_bytes, 0);
        fill_content(r, f.content, data.data(), f.size);
        put_chain(im, f.first, data);
    }
    for (const FatEdit &e : edits) {
        const File &f = md.files[e.file];
        int cl = f.first;
        for (int k = 0; k < e.k && cl >= 2 && cl <= m.max_cluster; k++)
            cl = (int)fat_entry(im.sector(1), cl);
        if (cl < 2 || cl > m.max_cluster)
            fprintf(stderr, "%s: fat: %s has no cluster %d\n", mkfmt::prog, f.name.c_str(), e.k), exit(2);
        fat_set(im, cl, (unsigned)(e.value < 0 ? f.first : e.value) & 0xFFF);
    }
    for (auto &[fi, n] : firsts)
        md.files[fi].first = (int)n;
    for (auto &[fi, n] : sizes)
        md.files[fi].size = (uint32_t)n;

    for (size_t d = 0; d < md.dirs.size(); d++) {
        const Dir &dir = md.dirs[d];
        std::vector<uint8_t> ent;
        dir_head(ent, md.dirs, d, o.label);
        for (int i : dir.entries) {
            const File &f = md.files[i];
            std::string name = f.name;
            if (f.deleted)
                name[0] = (char)0xE5;
            else if ((uint8_t)name[0] == 0xE5)
                name[0] = 0x05; // 0xE5 would read as a deleted entry
            add_entry(ent, name, f.attr, f.time, f.date, f.first, f.is_dir ? 0 : f.size);
        }
        write_dir(im, dir, d == 0, ent);
    }
}

// ---- -x: the files again, as files of the host --------------------------------------------

std::string host_name(const std::string &cp932, bool utf8)
{
    if (!utf8)
        return cp932;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == (iconv_t)-1)
        return cp932;
    std::string out(cp932.size() * 4 + 4, 0);
    char *ip = const_cast<char *>(cp932.data()), *op = out.data();
    size_t il = cp932.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1)
        return cp932;
    out.resize(out.size() - ol);
    return out;
}

// "NAME.EXT" (or "NAME") of an 11-byte entry name; empty when it is no plain host name.
std::string plain_name(const std::string &n11)
{
    auto part = [](const std::string &s) {
        size_t e = s.find(' ');
        return e == std::string::npos ? s : s.substr(0, e);
    };
    std::string base = part(n11.substr(0, 8)), ext = part(n11.substr(8, 3));
    std::string n = ext.empty() ? base : base + "." + ext;
    if (n.empty() || n == "." || n == "..")
        return "";
    for (size_t i = 0; i < n.size(); i++) {
        uint8_t c = (uint8_t)n[i];
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            i++; // a trail byte 0x5C is no separator
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return "";
    }
    return n;
}

void export_files(const Image &im, const Model &md, const Opts &o)
{
    const Layout &l = im.l;
    const uint8_t *fat = im.b.data() + l.m->sector_size;
    mkdir(o.export_dir.c_str(), 0777);
    if (md.dirs.empty())
        return; // a blank disk (-b): no directory, no file
    std::vector<std::string> where(md.dirs.size());
    where[0] = o.export_dir;
    // directories come before their contents in the model
    for (const File &f : md.files) {
        if (!f.is_dir || f.sub < 0 || f.crafted || where[f.dir].empty())
            continue;
        std::string n = plain_name(f.name.substr(0, 8) + "   "); // a directory's extension is not used
        if (n.empty())
            continue;
        where[f.sub] = where[f.dir] + "/" + host_name(n, o.export_utf8);
        mkdir(where[f.sub].c_str(), 0777);
    }
    for (const File &f : md.files) {
        if (f.is_dir || f.crafted || where[f.dir].empty())
            continue;
        std::string n = plain_name(f.name);
        if (n.empty())
            continue;
        std::string p = where[f.dir] + "/" + host_name(n, o.export_utf8);
        FILE *out = fopen(p.c_str(), "wb");
        if (!out) {
            fprintf(stderr, "%s: cannot write %s\n", mkfmt::prog, p.c_str());
            exit(2);
        }
        uint32_t left = f.size;
        for (int cl = f.first; left > 0 && cl >= 2 && cl <= l.m->max_cluster; cl = (int)fat_entry(fat, cl)) {
            uint32_t n2 = left < (uint32_t)l.cluster_bytes ? left : (uint32_t)l.cluster_bytes;
            size_t at = ((size_t)l.data_sector + (size_t)(cl - 2) * l.m->cluster_sectors) * l.m->sector_size;
            fwrite(im.b.data() + at, 1, n2, out);
            left -= n2;
        }
        fclose(out);
        struct tm tm {};
        tm.tm_year = (f.date >> 9) + 80;
        tm.tm_mon = ((f.date >> 5) & 15) - 1;
        tm.tm_mday = f.date & 31;
        tm.tm_hour = f.time >> 11;
        tm.tm_min = (f.time >> 5) & 63;
        tm.tm_sec = (f.time & 31) * 2;
        tm.tm_isdst = -1;
        struct timeval tv[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
        utimes(p.c_str(), tv);
        if (f.attr & 0x01)
            chmod(p.c_str(), 0444);
    }
}

// ---- compare mode -----------------------------------------------------------------------

int compare(const char *a, const char *b)
{
    std::vector<uint8_t> ia, ib;
    if (!mkfmt::load(a, ia) || !mkfmt::load(b, ib))
        return 2;
    int kind = -1;
    for (int k = 0; k < 7; k++)
        if (layout(k).bytes == ia.size())
            kind = k;
    if (kind < 0 || ib.size() != ia.size()) {
        fprintf(stderr, "%s: %s and %s are not images of one of the seven media\n", mkfmt::prog, a, b);
        return ib.size() != ia.size() ? 1 : 2;
    }
    Layout l = layout(kind);
    const Medium &m = *l.m;
    size_t sys = (size_t)(l.data_sector > m.track_sectors ? l.data_sector : m.track_sectors) * m.sector_size;
    for (size_t i = 0; i < sys; i++)
        if (ia[i] != ib[i]) {
            printf("differ in the system area / track 0 at byte %zu\n", i);
            return 1;
        }
    const uint8_t *fat = ia.data() + m.sector_size;
    int used = 0;
    for (int c = 2; c <= m.max_cluster; c++) {
        unsigned v = fat_entry(fat, c);
        if (v == 0 || v == 0xFF7)
            continue;
        used++;
        size_t at = ((size_t)l.data_sector + (size_t)(c - 2) * m.cluster_sectors) * m.sector_size;
        if (memcmp(ia.data() + at, ib.data() + at, l.cluster_bytes) != 0) {
            printf("differ in cluster %d\n", c);
            return 1;
        }
    }
    printf("identical: system area, track 0 and %d used clusters (%s)\n", used, m.name);
    return 0;
}

[[noreturn]] void usage(int code)
{
    fprintf(code ? stderr : stdout,
            "usage: %s -m KIND [-b] [-s SEED] [-u PERCENT] [-r PERCENT] [-L LABEL] [-B NBAD] [-n] [-t RECIPE]\n"
            "           [-x|-X DIR] [--force] OUT\n"
            "       %s --compare A B | --raw IN OUT | --list IN | --set OUT IN...\n"
            "       %s --version | -h | --help\n"
            "  -m KIND    media kind: 0 2HD 1.25M, 1 2HC 1.21M, 2 2HC 1.44M, 3 2DD 720K,\n"
            "             4 2DD 640K, 5 2D 360K, 6 1S 8-inch\n"
            "  -b         blank formatted disk only (a target for a restore)\n"
            "  -s SEED    populate from this seed (default 1)\n"
            "  -u PERCENT share of the data area used by files (default 50)\n"
            "  -r PERCENT share of random file data (default 10)\n"
            "  -L LABEL   volume label (default HXI-TEST; \"\" for none)\n"
            "  -B NBAD    mark NBAD clusters bad in both FATs (default 0)\n"
            "  -n         no BPB in the boot sector (recognised by its size)\n"
            "  --force    replace OUT when it exists\n"
            "  -t RECIPE  the files named in the text file RECIPE (see the source for its items)\n"
            "  -x DIR     also write the disk's files into DIR (CP932 names; -X: UTF-8 names)\n"
            "  -c FORM    container: raw, fdi, d88, nfd, fdd, dim, dcp, dcu, dip (default: by\n"
            "             OUT's extension)\n"
            "  --order in|reverse|interleave, --index consecutive, --old-header\n"
            "             D88 layouts: sector order, track table, header form\n"
            "  --protect, --comment TEXT  write protection, disk name or comment\n"
            "  --nfd-r1, --fdd-fill, --absent, --dim-media N, --odd\n"
            "             fixtures: NFD revision 1 with extra records, FDD fill bytes, DIM/DCP\n"
            "             surfaces marked absent, a DIM media byte, a non-standard last track\n"
            "  --compare  compare track 0, the system area and A's used clusters of A and B\n"
            "  --raw IN OUT, --list IN, --set OUT IN...\n"
            "             an image's raw sectors, its sectors listed, a D88 set of D88 files\n",
            mkfmt::prog, mkfmt::prog, mkfmt::prog);
    exit(code);
}

int number(const char *s, int lo, int hi)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi) {
        fprintf(stderr, "%s: %s: not a number from %d to %d\n", mkfmt::prog, s, lo, hi);
        usage(2);
    }
    return (int)v;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0][0]) {
        const char *slash = strrchr(argv[0], '/');
        mkfmt::prog = slash ? slash + 1 : argv[0];
    }
    Opts o;
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("hxi-mkimg (hxi) %s\n", HXI_RELEASE);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "--compare") == 0)
        return compare(argv[2], argv[3]);
    if (int code = mkfmt::command(argc, argv); code >= 0)
        return code;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&](void) -> const char * {
            if (i + 1 >= argc)
                usage(2);
            return argv[++i];
        };
        if (a == "-h" || a == "--help")
            usage(0);
        else if (a == "-m")
            o.kind = number(val(), 0, 6);
        else if (a == "-b")
            o.blank = true;
        else if (a == "-n")
            o.no_bpb = true;
        else if (a == "--force")
            o.force = true;
        else if (a == "-s")
            o.seed = (uint64_t)strtoull(val(), nullptr, 10);
        else if (a == "-u")
            o.use = number(val(), 0, 100);
        else if (a == "-r")
            o.rnd = number(val(), 0, 100);
        else if (a == "-L")
            o.label = val();
        else if (a == "-B")
            o.nbad = number(val(), 0, 4096);
        else if (a == "-c")
            o.form = val();
        else if (int k = mkfmt::option(a, i + 1 < argc ? argv[i + 1] : nullptr, o.lay)) {
            if (k < 0)
                usage(2);
            i += k - 1;
        } else if (a == "-t")
            o.recipe = val();
        else if (a == "-x" || a == "-X") {
            o.export_dir = val();
            o.export_utf8 = a == "-X";
        } else if (a.size() > 1 && a[0] == '-')
            usage(2);
        else if (o.out.empty())
            o.out = a;
        else
            usage(2);
    }
    if (o.kind < 0 || o.out.empty())
        usage(2);
    mkfmt::Form form = mkfmt::form_of(o.out);
    if (!o.form.empty() && !mkfmt::form_named(o.form, form))
        usage(2);

    Image im;
    Model model;
    im.l = layout(o.kind);
    format(im, !o.no_bpb);
    if (!o.recipe.empty())
        from_recipe(im, o, model);
    else if (!o.blank)
        populate(im, o, model);
    else if (o.nbad > 0) {
        // a blank disk may still have clusters marked bad by its format
        for (int j = 0; j < o.nbad && j < im.l.clusters; j++)
            fat_set(im, bad_at(j, o.nbad, im.l.clusters), 0xFF7);
    }

    std::vector<uint8_t> file;
    std::string why;
    if (!mkfmt::wrap(o.kind, im.b, form, o.lay, file, why)) {
        fprintf(stderr, "%s: %s: %s\n", mkfmt::prog, o.out.c_str(), why.c_str());
        return 2;
    }
    // "x": created anew, never over an existing file
    FILE *f = fopen(o.out.c_str(), o.force ? "wb" : "wbx");
    if (!f && errno == EEXIST) {
        fprintf(stderr, "%s: %s exists (--force replaces it)\n", mkfmt::prog, o.out.c_str());
        return 2;
    }
    if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
        fprintf(stderr, "%s: cannot write %s\n", mkfmt::prog, o.out.c_str());
        return 2;
    }
    if (!o.export_dir.empty())
        export_files(im, model, o);
    return 0;
}
