/* record.cpp -- one source path into the records of its disks
 *
 * A source is opened through the reader library: an archive gives one disk
 * per member, a D88 set one per disk, anything else one disk.  Each record
 * holds the keys in their fixed order, unknown values as null.  The bytes of
 * the container file are read here directly (the file's hashes); everything
 * inside goes through the disk handle.
 */
#include "catalog/catalog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "disk/disk.h"
#include "host/host.h"
#include "image/image.h"
#include "reader/reader.h"

namespace {

// Builds the catalogue records of one path. cat_source opens the file, tells an archive from other
// input by its first eight bytes, opens the disks one after another through the reader and
// collects a record for each, or a failed record where the reader refuses. disk_record hashes the
// stored bytes and then the sectors, and goes on to the label, boot sector, FAT and directory
// tree, adding to the errors and lint lists on the way. The disks of a source share one Work with
// a single hasher and buffer, so a hash has to be finished or given up before the next one begins.
// cat_failed serves a caller that already holds an errno, and opens nothing.
constexpr size_t CHUNK = 1 << 16;

/* Volumes: every track kept unpacked, so that reading the files after the
   sectors unpacks none again. */
void keep_tracks(dk_open_opts &o) { o.cache = IM_TRACKS; }

/* Everything one source's disks share: the open file, a hasher, a buffer. */
struct Work {
    const char *path;
    // Left null by cat_failed. Only disk_record and walk_dir read it, and neither runs on that
    // path.
    const cat_opts *o;
    int fd = -1;
    // Length of the source file, or -1 while it is unknown; the whole file can be hashed only once
    // this is known.
    long long size = -1;
    cat_hasher *h = nullptr;
    // CHUNK bytes once cat_source has sized it. hash_file and walk_dir both read into it, so
    // neither may ask for more than CHUNK at a time.
    std::vector<uint8_t> buf;
};

/* "1996-03-14T09:00:00" of a DOS time and date, null when it is no valid time. */
cat_json dos_time(uint16_t time, uint16_t date)
{
    // Date 0x206E is 16 << 9 | 3 << 5 | 14, which gives 1996-03-14, and time 0x4800 is 9 << 11,
    // which gives 09:00:00. Seconds are stored halved, so the result is always even.
    int y = 1980 + (date >> 9), mo = (date >> 5) & 15, d = date & 31;
    int h = time >> 11, mi = (time >> 5) & 63, s = (time & 31) * 2;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The bit fields can hold more than a clock or calendar allows: month 0 or 13 to 15, hour 24
    // to 31, minute 60 to 63, and a seconds field of 30 or 31, which doubles to 60 or 62. A date
    // of zero has month 0 and so comes out as null.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59)
        return nullptr;
    // The seven year bits reach 2107, so the century rule matters: 2100 is in range and is no leap
    // year.
    int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[mo - 1] + (mo == 2 && leap))
        return nullptr;
    char t[24];
    snprintf(t, sizeof t, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
    return std::string(t);
}

/* Bytes P (N of them) without the trailing blanks. */
size_t cut(const uint8_t *p, size_t n)
{
    // Only the blank 0x20 is cut, and only at the end, so blanks inside a name stay. A field of
    // nothing but blanks gives 0.
    while (n && p[n - 1] == ' ')
        n--;
    return n;
}

/* The stored 8.3 name of E: NAME or NAME.EXT, blanks cut. */
std::string name83(const dk_entry &e)
{
    std::string s((const char *)e.name, cut(e.name, 8));
    size_t x = cut(e.name + 8, 3);
    // The dot is written only when an extension is left: "README  " with "TXT" gives README.TXT,
    // with three blanks just README.
    if (x) {
        s += '.';
        s.append((const char *)e.name + 8, x);
    }
    return s;
}

std::string esc(const std::string &s) { return dk_escape((const uint8_t *)s.data(), s.size()); }


/* The kind and English text of reader error E. */
void dk_text(const dk_err &e, std::string *kind, std::string *text)
{
    char t[160];
    // Stays in force for DK_E_READ and for codes the switch does not know, so KIND is set on every
    // path.
    const char *k = "read";
    switch (e.code) {
    case DK_E_OPEN:
        k = "open";
        // For open and read errors the first number of the error is an errno.
        snprintf(t, sizeof t, "cannot open: %s", strerror((int)e.n[0]));
        break;
    case DK_E_READ:
        snprintf(t, sizeof t, "cannot read: %s", strerror((int)e.n[0]));
        break;
    case DK_E_MEMORY:
        k = "memory";
        snprintf(t, sizeof t, "out of memory");
        break;
    case DK_E_CONTAINER:
        k = "container";
        snprintf(t, sizeof t, "%s", dk_im_text(e.im).c_str());
        break;
    case DK_E_KIND:
        k = "kind";
        snprintf(t, sizeof t, "neither a disk image of the seven media, nor a volume file, nor an archive");
        break;
    case DK_E_VOLUME: {
        k = "volume";
        static const char *const why[] = {"",
                                          "shorter than a header and its track table",
                                          "no volume file",
                                          "a media number outside 0 to 6",
                                          "a geometry that is not the medium's",
                                          "a track table entry past the file or of an unknown kind"};
        // The reason code indexes the texts above, so their order must follow the DK_V_ values up
        // to DK_V_TABLE. Code 0 and codes outside the table fall back to "not sound"; only a track
        // table error also names its track.
        long r = e.n[0];
        if (r == DK_V_TABLE)
            snprintf(t, sizeof t, "volume file: track %ld: %s", e.n[1], why[r]);
        else
            snprintf(t, sizeof t, "volume file: %s", r >= 1 && r <= DK_V_TABLE ? why[r] : "not sound");
        break;
    }
    case DK_E_ARCHIVE:
        k = "archive";
        if (e.n[0] == DK_A_SUM)
            snprintf(t, sizeof t, "archive: member %ld: its header's sum is wrong", e.n[1]);
        else if (e.n[0] == DK_A_CUT)
            snprintf(t, sizeof t, "archive: member %ld runs past the end of the file", e.n[1]);
        else
            snprintf(t, sizeof t, "archive: %s", e.n[0] == DK_A_SHORT ? "shorter than its header" : "not sound");
        break;
    case DK_E_CRC:
        k = "crc";
        snprintf(t, sizeof t, "the record's check value is wrong");
        break;
    case DK_E_PACKED:
        k = "packed";
        snprintf(t, sizeof t, "the packed record does not unpack");
        break;
    case DK_E_STATUS:
        k = "status";
        snprintf(t, sizeof t, "sector %ld: the container marks it bad (status 0x%02lX)", e.n[0], e.n[1]);
        break;
    case DK_E_UNSTORED:
        k = "missing";
        snprintf(t, sizeof t, "sector %ld is not stored", e.n[0]);
        break;
    case DK_E_CHAIN:
        k = "chain";
        snprintf(t, sizeof t, "the chain of cluster %ld is broken", e.n[0]);
        break;
    default:
        snprintf(t, sizeof t, "reader error %d", e.code);
        break;
    }
    *kind = k;
    *text = t;
}

// TRACK counts through the cylinders head by head, from 0; it is null when the error belongs to
// the file or the root directory and not to a track.
cat_json error_entry(cat_json track, const std::string &kind, const std::string &text)
{
    cat_json j = cat_json::object();
    j["track"] = std::move(track);
    j["kind"] = kind;
    j["text"] = text;
    return j;
}

// Lint entries carry no track and are not counted in the disk's error total.
cat_json lint_entry(const char *code, const std::string &text)
{
    cat_json j = cat_json::object();
    j["code"] = code;
    j["text"] = text;
    return j;
}

/* A record with every key, the values null or empty. */
cat_json blank_record(const std::string &source, cat_json member)
{
    cat_json r = cat_json::object();
    r["source"] = source;
    r["member"] = std::move(member);
    // Creating all keys here fixes their order and lets disk_record hold references to the errors
    // and lint lists: its later assignments replace values under existing keys and insert none.
    for (const char *k : {"container", "medium", "complete", "sectors", "file", "label", "boot"})
        r[k] = nullptr;
    r["errors"] = cat_json::array();
    r["lint"] = cat_json::array();
    r["files"] = cat_json::array();
    return r;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". A path of "/" alone keeps its slash in
// the loop and gives an empty name.
std::string base_name(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

/* Hash N bytes of the source file from AT into *OUT; 0, or -1 (errno). */
int hash_file(Work &w, uint64_t at, uint64_t n, cat_hash *out)
{
    // The hasher is shared, so this starts afresh whatever an earlier hash that was given up left
    // in it.
    ch_begin(w.h);
    while (n) {
        size_t k = n < CHUNK ? (size_t)n : CHUNK;
        long got = h_pread(w.fd, w.buf.data(), k, at);
        if (got < 0)
            return -1;
        // A short read sets no errno of its own, so one is set here for the caller's strerror.
        if ((size_t)got < k) {
            errno = EIO; /* the file became shorter */
            return -1;
        }
        ch_add(w.h, w.buf.data(), k);
        at += k;
        n -= k;
    }
    // Reached only after all N bytes went in; on failure *OUT gets no result and the callers leave
    // the file hash null.
    ch_end(w.h, out);
    return 0;
}

/* The errors of an image's sectors as the container keeps them: one entry
   per track and kind, naming its first sector. */
void model_errors(const im_image *im, int heads, cat_json &errors)
{
    if (!im)
        return;
    // A head count of 0 is taken as 1, so that the track numbers below still advance with the
    // cylinder.
    int hd = heads > 0 ? heads : 1;
    for (size_t slot = 0; slot < im->trk.size(); slot++) {
        const im_track &t = im->trk[slot];
        // Reset for each track, so a track gives at most two entries, one for bad status and one
        // for missing data, however many sectors are affected.
        int bad = 0, absent = 0;
        // The second bound stops a track whose first and count reach past the sector list.
        for (uint32_t i = t.first; i < t.first + t.count && i < im->sec.size(); i++) {
            const im_sector &s = im->sec[i];
            /* the track where the container keeps it (its ID may say otherwise) */
            int head = (int)(slot % 2);
            // Slots come in pairs, one pair per cylinder. With two heads slot 5 is cylinder 2,
            // head 1, so track 5; with one head slot 4 is track 2, and slot 5 folds onto track 2
            // as well. This matches the track numbers disk_record counts when it reads sectors.
            int track = (int)(slot / 2) * hd + (head < hd ? head : 0);
            char text[128];
            if (s.status && !bad) {
                bad = 1;
                snprintf(text, sizeof text, "sector C %d H %d R %d: the container marks it bad (status 0x%02X)", s.c,
                         s.h, s.r, s.status);
                errors.push_back(error_entry(track, "status", text));
            }
            if (s.hold == IM_ABSENT && !absent) {
                absent = 1;
                snprintf(text, sizeof text, "sector C %d H %d R %d and others of the track are not stored", s.c, s.h,
                         s.r);
                errors.push_back(error_entry(track, "missing", text));
            }
        }
    }
}

/* The files below directory CLUSTER (path PREFIX, name bytes NPREFIX) into
   FILES; deleted entries counted in *DELETED.  SEEN holds the directories on
   the way down (an alias of one of them is not entered again).  Returns 1
   when the directory's own chain is broken. */
int walk_dir(dk_disk *d, Work &w, uint16_t cluster, const std::string &prefix, const std::string &nprefix, int depth,
             std::set<uint16_t> &seen, cat_json &files, int *deleted)
{
    std::vector<dk_entry> ents;
    // A broken chain does not end the walk: the entries delivered before the break are still
    // listed below, and the caller learns of the damage from the return value.
    int broken = dk_dir(d, cluster, DK_DIR_DELETED, &ents, nullptr) != 0;
    for (const dk_entry &e : ents) {
        if (e.deleted) {
            ++*deleted;
            continue;
        }
        if (e.attr & 0x08)
            continue; /* a label entry */
        std::string n = name83(e);
        std::string path = prefix + esc(n);
        // Hex of the stored name bytes, with plain slashes between the path's parts. It keeps the
        // exact bytes where the readable path shows them escaped.
        std::string nb = nprefix + cat_hex((const uint8_t *)n.data(), n.size());
        cat_json f = cat_json::object();
        f["path"] = path;
        f["name_bytes"] = nb;
        char lfn[1024];
        // A long name that is missing, or that the converter rejects with a negative result,
        // leaves null; the 8.3 path above is there in either case.
        if (!e.lfn.empty() && dk_lfn_utf8(e.lfn, lfn, sizeof lfn) >= 0)
            f["long_name"] = std::string(lfn);
        else
            f["long_name"] = nullptr;
        int dir = (e.attr & 0x10) != 0;
        // A directory is given size 0 whatever its entry says.
        f["size"] = dir ? 0u : e.size;
        f["mtime"] = dos_time(e.time, e.date);
        std::string a;
        if (e.attr & 0x02)
            a += 'h';
        if (e.attr & 0x04)
            a += 's';
        if (e.attr & 0x01)
            a += 'r';
        if (e.attr & 0x20)
            a += 'a';
        f["attributes"] = a;
        f["directory"] = dir != 0;
        int damaged = 0;
        cat_hash hv;
        int hashed = 0;
        // Without the files option the content is not read: the hashes stay null and damaged stays
        // false, which then means untested.
        if (!dir && w.o->files) {
            ch_begin(w.h);
            uint64_t at = 0;
            // The position advances by what was really read, so a short read only costs another
            // round. A file of size 0 skips the loop and gets the hashes of empty input.
            while (at < e.size) {
                size_t want = e.size - at < CHUNK ? (size_t)(e.size - at) : CHUNK;
                long got = dk_file_read(d, &e, at, want, w.buf.data());
                // Reading nothing before the stated size is reached counts as damage as much as an
                // error does. The hash is then dropped, since one of part of the file would pass
                // for that of the whole.
                if (got <= 0) {
                    damaged = 1;
                    break;
                }
                ch_add(w.h, w.buf.data(), (size_t)got);
                at += (uint64_t)got;
            }
            if (!damaged) {
                ch_end(w.h, &hv);
                hashed = 1;
            }
        }
        // Set to null first so that directories, damaged files and unread files have the same keys
        // as hashed ones.
        for (const char *k : {"crc32", "md5", "sha1", "sha256"})
            f[k] = nullptr;
        if (hashed) {
            f["crc32"] = cat_crc_hex(hv.crc32);
            f["md5"] = cat_hex(hv.md5, 16);
            f["sha1"] = cat_hex(hv.sha1, 20);
            f["sha256"] = cat_hex(hv.sha256, 32);
        }
        // An index and not a reference, because the recursion below appends to the same array and
        // may move its elements. The entry is pushed before its children, so a directory comes
        // ahead of its contents.
        size_t at = files.size();
        f["damaged"] = damaged != 0;
        files.push_back(std::move(f));
        if (dir) {
            // Clusters below 2 hold no data, so no subdirectory can start there. The depth limit
            // bounds the recursion: a directory found at depth 32 is listed but not entered.
            if (e.cluster < 2 || seen.count(e.cluster) || depth >= 32) {
                files[at]["damaged"] = true; /* an alias of a directory on the way, or of the root */
                continue;
            }
            seen.insert(e.cluster);
            if (walk_dir(d, w, e.cluster, path + "/", nb + "/", depth + 1, seen, files, deleted))
                files[at]["damaged"] = true;
            // Taken out again on the way up, so SEEN holds ancestors only. Two sibling directories
            // sharing a cluster are both walked, while a loop back to an ancestor is stopped.
            seen.erase(e.cluster);
        }
    }
    return broken;
}

/* The record of the disk open as D (MEMBER its member key's value). */
cat_disk disk_record(dk_disk *d, Work &w, cat_json member, const std::string &game, const std::string &rom)
{
    cat_disk out;
    out.game = game;
    out.rom = rom;
    cat_json r = blank_record(dk_escape_path(w.path), std::move(member));
    cat_json &errors = r["errors"];
    cat_json &lint = r["lint"];
    dk_info in{};
    dk_info_get(d, &in);
    // Container names are looked up for images only. An image whose container has no entry in the
    // format table is called raw; anything that is no image is an hxi volume.
    const im_format *f = in.source == DK_IMAGE ? im_format_of(in.container) : nullptr;
    r["container"] = in.source == DK_IMAGE ? cat_json(f ? f->name : "raw") : cat_json("hxi");

    cat_json m = cat_json::object();
    // The range is checked before FD_NAME is indexed; a medium outside it gets null for kind and
    // name but still has its geometry listed.
    if (in.medium >= 0 && in.medium < MEDIA_KINDS) {
        m["kind"] = in.medium;
        std::string name(FD_NAME[in.medium]);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        m["name"] = name;
    } else {
        m["kind"] = nullptr;
        m["name"] = nullptr;
    }
    m["cylinders"] = in.cylinders;
    m["heads"] = in.heads;
    m["sectors"] = in.sectors;
    m["sector_size"] = in.sector_size;
    r["medium"] = m;
    r["complete"] = in.complete != 0;

    /* the file as stored: an image that is no disk of a set is the whole file
       (file_at and file_bytes of an FDI name its sectors only); and a raw image
       of exactly the medium's size gives its sectors at once */
    uint64_t at = in.file_at, bytes = in.file_bytes;
    // Without a known file size the range reported by the reader stands. A disk out of a set or an
    // archive keeps that range too, so its file hash covers its own part and not the whole source.
    if (in.source == DK_IMAGE && in.disks == 0 && w.size >= 0)
        at = 0, bytes = (uint64_t)w.size;
    int raw_whole = in.source == DK_IMAGE && in.container == IM_RAW && in.medium >= 0 && at == 0 &&
                    bytes == (uint64_t)H_MEDIA[in.medium].size;
    if (hash_file(w, at, bytes, &out.file) == 0) {
        out.has_file = 1;
        r["file"] = cat_hash_json(out.file);
    } else {
        // A failed file hash is only noted, and the rest of the record is still filled in.
        errors.push_back(error_entry(nullptr, "read", std::string("cannot read the file: ") + strerror(errno)));
        // The sectors can no longer borrow the file's hash, so they are read through the disk
        // handle.
        raw_whole = 0;
    }

    if (in.source == DK_IMAGE)
        model_errors(dk_model(d), in.heads, errors);
    // With no known medium the sectors, the boot sector and the file list keep their blank values.
    if (in.medium >= 0) {
        if (raw_whole) {
            // File and sector bytes are the same here, so one pass gives both hashes.
            out.sectors = out.file;
        } else {
            size_t track = (size_t)in.sectors * (size_t)in.sector_size;
            std::vector<uint8_t> tb(track);
            ch_begin(w.h);
            int tracks = in.cylinders * in.heads;
            for (int t = 0; t < tracks; t++) {
                // One call reads a whole track: with 18 sectors to a track, track 3 begins at
                // sector 54. A failed call can therefore add only one entry for its track.
                if (dk_read(d, (uint32_t)(t * in.sectors), (uint32_t)in.sectors, tb.data()) != 0) {
                    const dk_err *e = dk_error(d);
                    /* the container's marks are told above; an unstored cluster of a
                       used-clusters volume is no error */
                    int told =
                        e->code == DK_E_STATUS || (e->code == DK_E_UNSTORED && (in.source == DK_IMAGE || !in.complete));
                    if (!told) {
                        std::string k, text;
                        dk_text(*e, &k, &text);
                        errors.push_back(error_entry(t, k, text));
                    }
                }
                // Added after a failed read too, so that the hash always spans the full length of
                // the medium and later tracks keep their place in it.
                ch_add(w.h, tb.data(), track);
            }
            ch_end(w.h, &out.sectors);
        }
        out.has_sectors = 1;
        r["sectors"] = cat_hash_json(out.sectors);
    }

    /* the label */
    cat_json lab = cat_json::object();
    // Eleven label characters and a terminating zero.
    char vl[12] = {};
    uint16_t lt = 0, ld = 0;
    // Only a result of 1 means a label was found; 0 and errors both end as a null volume name.
    int has_label = in.medium >= 0 ? dk_label(d, vl, &lt, &ld) : -1;
    lab["volume"] =
        has_label == 1 ? cat_json(dk_escape((const uint8_t *)vl, cut((const uint8_t *)vl, 11))) : cat_json(nullptr);
    cat_json lines = cat_json::array();
    if (in.source != DK_IMAGE)
        for (int i = 0; i < 4; i++) {
            const uint8_t *p = (const uint8_t *)in.labels[i];
            // strnlen bounds the line by its field, as a full one need not end in a zero. Lines
            // left empty once the blanks are cut are not listed.
            size_t n = cut(p, strnlen(in.labels[i], sizeof in.labels[i]));
            if (n)
                lines.push_back(dk_escape(p, n));
        }
    lab["lines"] = lines;
    // A volume file carries its own time. An image has none, so the time of its label entry stands
    // in, and without a label the value is null.
    lab["created"] = in.source != DK_IMAGE ? dos_time(in.time, in.date)
                     : has_label == 1      ? dos_time(lt, ld)
                                           : cat_json(nullptr);
    r["label"] = lab;

    /* the boot sector */
    dk_boot b{};
    if (in.medium >= 0 && dk_boot_get(d, &b) == 0) {
        cat_json bj = cat_json::object();
        bj["oem"] = dk_escape(b.oem, 8);
        if (b.serial_ok) {
            char s[16];
            snprintf(s, sizeof s, "%04X-%04X", (unsigned)(b.serial >> 16), (unsigned)(b.serial & 0xFFFF));
            bj["serial"] = std::string(s);
        } else {
            bj["serial"] = nullptr;
        }
        // Three states: a negative value means unknown and gives null, 1 gives true, anything else
        // false.
        bj["signature"] = b.signature < 0 ? cat_json(nullptr) : cat_json(b.signature == 1);
        r["boot"] = bj;
        // Only the last three of the eight OEM bytes are compared; the five before them may be
        // anything.
        if (memcmp(b.oem + 5, "IHC", 3) == 0)
            lint.push_back(lint_entry("oem-changed", "OEM name \"" + dk_escape(b.oem, 8) +
                                                         "\": the boot sector was rewritten by a later system"));
    }

    /* what is odd about it */
    int trust = FAT_SOUND;
    // Lint is added only when the check itself succeeded and found less than a sound FAT. The
    // value then indexes the texts below, whose order must follow the FAT_ values.
    if (in.medium >= 0 && dk_fat_trust(d, &trust) == 0 && trust != FAT_SOUND) {
        static const char *const why[] = {"", "no BPB in the boot sector: the medium was known by its size",
                                          "the BPB does not describe the medium's layout",
                                          "the two copies of the FAT differ",
                                          "the FAT is broken: a wrong media byte or a cluster past the end"};
        lint.push_back(lint_entry("fat-untrusted", trust >= 1 && trust <= 4 ? why[trust] : "the FAT is not sound"));
    }
    if (in.notes & IM_NOTE_SIZE)
        lint.push_back(lint_entry("container-size", "a size field of the container disagrees with the file"));
    if (in.notes & IM_NOTE_MEDIA)
        lint.push_back(lint_entry("dim-media", "the container's media byte disagrees with the disk"));

    /* the files */
    if (in.medium >= 0) {
        int deleted = 0;
        std::set<uint16_t> seen;
        cat_json files = cat_json::array();
        // The walk runs even without the files option, because the count of deleted entries and
        // the check of the root directory depend on it. Cluster 0 stands for the root.
        if (walk_dir(d, w, 0, "", "", 0, seen, files, &deleted)) {
            std::string k, text;
            dk_text(*dk_error(d), &k, &text);
            errors.push_back(error_entry(nullptr, k, "the root directory cannot be read whole: " + text));
        }
        // Without the option the record keeps the empty array it was made with, not null.
        if (w.o->files)
            r["files"] = std::move(files);
        if (deleted)
            lint.push_back(lint_entry("deleted-files", std::to_string(deleted) + " deleted entries"));
    }
    // Counted last, once the sectors and the root directory have added their entries. A disk with
    // two "crc" entries and one "missing" entry counts 2.
    out.errors = 0;
    for (const cat_json &e : errors)
        out.errors += e["kind"] != "missing"; /* surfaces a container leaves out are no damage */
    // Moved only now, since errors and lint refer into r up to this point.
    out.rec = std::move(r);
    return out;
}

/* The record of a source that gives no disk. */
cat_disk failed_record(Work &w, cat_json member, const std::string &game, const std::string &kind,
                       const std::string &text)
{
    cat_disk out;
    out.failed = 1;
    out.game = game;
    out.rom = base_name(w.path);
    out.rec = blank_record(dk_escape_path(w.path), std::move(member));
    // The hash is tried only with an open file of known size. The guard is also what lets
    // cat_failed, and cat_source before its file is open, call this with no hasher. The hash
    // covers the whole source, even when a single member or disk of it failed.
    if (w.fd >= 0 && w.size >= 0 && hash_file(w, 0, (uint64_t)w.size, &out.file) == 0) {
        out.has_file = 1;
        out.rec["file"] = cat_hash_json(out.file);
    }
    out.rec["errors"].push_back(error_entry(nullptr, kind, text));
    out.errors = 1;
    return out;
}

// Takes the error by reference and turns it into text at once, so the caller may reuse its dk_err
// for the next disk.
cat_disk failed_dk(Work &w, cat_json member, const std::string &game, const dk_err &e)
{
    std::string k, t;
    dk_text(e, &k, &t);
    return failed_record(w, std::move(member), game, k, t);
}

} // namespace

// ERR is an errno value the caller already has. The Work here has no open file, hasher or buffer,
// so the record holds the names and one "open" entry but no hashes.
cat_disk cat_failed(const char *path, int err)
{
    Work w;
    w.path = path;
    return failed_record(w, nullptr, dk_escape_path(base_name(path)), "open",
                         std::string("cannot read: ") + strerror(err));
}

std::vector<cat_disk> cat_source(const char *path, const cat_opts &o)
{
    std::vector<cat_disk> out;
    Work w;
    w.path = path;
    w.o = &o;
    w.buf.resize(CHUNK);
    w.h = ch_new();
    std::string base = dk_escape_path(base_name(path));
    if (!w.h) {
        out.push_back(failed_record(w, nullptr, base, "memory", "out of memory"));
        return out;
    }
    w.fd = h_file_open(path, 0);
    if (w.fd < 0) {
        // The text is taken before anything else is called that could change errno.
        std::string why = errno == EINVAL ? std::string("not a regular file") : strerror(errno);
        out.push_back(failed_record(w, nullptr, base, "open", "cannot open: " + why));
        ch_free(w.h);
        return out;
    }
    uint64_t size = 0;
    int ro = 0;
    int64_t mtime = 0;
    // A failed stat is not fatal: the size stays unknown, and hashes of the whole file are skipped
    // or fall back to the reader's range.
    w.size = h_file_stat(w.fd, &size, &ro, &mtime) == 0 ? (long long)size : -1;
    uint8_t magic[8] = {};
    long got = h_pread(w.fd, magic, sizeof magic, 0);
    // A file shorter than eight bytes fails the length test and goes to the other branch, where
    // the reader decides what it is.
    if (got == (long)sizeof magic && memcmp(magic, "HXA_FILE", 8) == 0) {
        std::vector<dk_member> mem;
        dk_err err{};
        int rc = dk_members(path, &mem, &err);
        // Runs before rc is looked at, so the members found ahead of an error in the archive still
        // get their records.
        for (size_t i = 0; i < mem.size(); i++) {
            std::string key = dk_escape((const uint8_t *)mem[i].name, strlen(mem[i].name));
            std::string rom = key;
            // Equal names are told apart by their count: the second A is keyed "A~2", the first
            // stays "A". rom keeps the plain name for both.
            if (mem[i].nth > 1)
                key += "~" + std::to_string(mem[i].nth);
            dk_open_opts op;
            keep_tracks(op);
            // The reader counts members from 1, the vector from 0.
            op.index = (int)i + 1;
            op.member = mem[i].name;
            op.nth = mem[i].nth;
            op.at = mem[i].at;
            op.size = mem[i].size;
            dk_disk *d = nullptr;
            dk_err e{};
            if (dk_open(path, &op, &d, &e) != 0) {
                out.push_back(failed_dk(w, key, base + "/" + key, e));
                continue;
            }
            out.push_back(disk_record(d, w, key, base + "/" + key, key));
            dk_close(d);
        }
        // The archive's own error becomes a last record with a null member, after those of its
        // members.
        if (rc != 0)
            out.push_back(failed_dk(w, nullptr, base, err));
    } else {
        dk_open_opts op;
        keep_tracks(op);
        dk_disk *d = nullptr;
        dk_err e{};
        if (dk_open(path, &op, &d, &e) == 0) {
            out.push_back(disk_record(d, w, nullptr, base, base));
            dk_close(d);
        } else if (e.code == DK_E_SET || (e.code == DK_E_CONTAINER && e.im.code == IM_E_SET)) {
            // Not a real failure: the file holds several disks and none was chosen, and the error
            // carries their number. It is saved before the loop because e is overwritten by each
            // open that fails.
            long disks = e.code == DK_E_SET ? e.n[0] : e.im.n[0];
            for (long i = 1; i <= disks; i++) {
                std::string key = std::to_string(i);
                // Disks count from 1. The second disk of x.d88 has member key "2", game "x.d88/2"
                // and rom "x.d88:2".
                op.disk = (int)i;
                d = nullptr;
                if (dk_open(path, &op, &d, &e) != 0) {
                    out.push_back(failed_dk(w, key, base + "/" + key, e));
                    continue;
                }
                out.push_back(disk_record(d, w, key, base + "/" + key, base + ":" + key));
                dk_close(d);
            }
        } else {
            out.push_back(failed_dk(w, nullptr, base, e));
        }
    }
    // Closed only here, since disk_record and failed_record read the stored bytes through this
    // descriptor for every disk, apart from the reader's own handle.
    h_close(w.fd);
    ch_free(w.h);
    return out;
}
