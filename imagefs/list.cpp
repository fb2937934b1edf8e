/* list.cpp -- commands L and P: the directory walk, entry lines, file contents; the entry-name helpers
 *
 * One walk serves both: L prints every selected file's line and every
 * directory's heading, P prints each selected file's heading line and then
 * the file's bytes, unconverted.  Names are printed as the entry stores them,
 * except that a first byte 0x05 stands for 0xE5 and control bytes show as '_'.
 */
#include <cstring>
#include "console/console.h"
#include "host/host.h"
#include "imagefs/fsint.h"
#include "imagefs/imagefs.h"
#include "volume/volume.h"

uint32_t ent_size(const uint8_t *e)
{
    return (uint32_t)e[DE_SIZE] | (uint32_t)e[DE_SIZE + 1] << 8 | (uint32_t)e[DE_SIZE + 2] << 16 |
           (uint32_t)e[DE_SIZE + 3] << 24;
}

void ent_name(const uint8_t *e, char *out)
{
    std::memcpy(out, e, 11);
    if ((uint8_t)out[0] == DE_E5)
        out[0] = (char)DE_DELETED;
}

int name_part(const char *p, int n, char *out)
{
    int k = 0;
    while (k < n && p[k] != ' ') {
        out[k] = p[k];
        k++;
    }
    out[k] = 0;
    return k;
}

int stored_ok(const char *p, int n)
{
    for (int i = 0; i < n; i++)
        if ((uint8_t)p[i] < 0x20 || p[i] == 0x7F)
            return 0;
    return 1;
}

void file_name(const uint8_t *e, char *out)
{
    char nm[11];
    ent_name(e, nm);
    name_of(nm, out);
}

void name_of(const char *nm, char *out)
{
    char ext[4];
    int k = name_part(nm, 8, out);
    if (name_part(nm + 8, 3, ext) > 0) {
        out[k] = '.';
        std::strcpy(out + k + 1, ext);
    }
}

void show_bytes(char *p, size_t n) { show_safe(p, n); }

int path_join(const char *path, const char *name, char *out, size_t cap)
{
    size_t pl = std::strlen(path), nl = std::strlen(name);
    int sep = pl == 0 || !h_ends_sep(path);
    if (pl + sep + nl + 1 > cap)
        return -1;
    std::memcpy(out, path, pl);
    if (sep)
        out[pl] = '\\';
    std::memcpy(out + pl + sep, name, nl + 1);
    return 0;
}

void path_long(ImgRd *r, const char *path, const char *name)
{
    char shown[IMG_PATH_MAX + FILE_NAME_MAX + 1];
    path_join(path, name, shown, sizeof shown);
    fs_data(r, ERR_PATHL, shown);
}

void put_entry(ImgRd *r, const uint8_t *e, int eol)
{
    char nm[11], when[16];
    ent_name(e, nm);
    show_bytes(nm, sizeof nm);
    uint8_t a = e[DE_ATTR];
    uint32_t size = ent_size(e);
    fs_text(r, " %-8.8s.%-3.3s %c%c%c%c%7lu %s%s", nm, nm + 8, a & DA_HIDDEN ? 'h' : '-', a & DA_SYSTEM ? 's' : '-',
            a & DA_RDONLY ? 'r' : '-', a & DA_ARCHIVE ? 'a' : '-', (unsigned long)size, eddate(e + DE_TIME, when),
            eol ? "\n" : "");
}

/* Command P: the bytes of file E in directory PATH on standard output. */
static void file_dump(ImgRd *r, const uint8_t *e, const char *path)
{
    if (file_data(r, e, 1, nullptr, nullptr) != 0 && !img_ended(r)) {
        char nm[FILE_NAME_MAX], shown[IMG_PATH_MAX + FILE_NAME_MAX + 1];
        file_name(e, nm);
        show_bytes(nm, std::strlen(nm));
        path_join(path, nm, shown, sizeof shown);
        fs_data(r, ERR_CHAIN, shown);
    }
}

/* 1 when entry E is a file that the mask list selects. */
static int listed(const uint8_t *e)
{
    if (e[0] == DE_DELETED || (e[DE_ATTR] & (DA_LABEL | DA_DIR)))
        return 0;
    char nm[11];
    ent_name(e, nm);
    return pat_sel(nm, 11);
}

/* Plan the files that P reads from entry I of ENTS on; returns the entry to
   plan from next (COUNT when all are planned). */
static uint32_t list_plan(ImgRd *r, const uint8_t *ents, uint32_t count, uint32_t i)
{
    for (uint32_t j = i; j < count && ents[(size_t)j * DIR_ENTRY] != DE_END; j++)
        if (listed(ents + (size_t)j * DIR_ENTRY) && !ahead_chain(r, ents + (size_t)j * DIR_ENTRY))
            return j > i ? j : j + 1; /* the plan is full: from this one on later */
    return count;
}

static void list_dir(ImgRd *r, const uint8_t *ents, const char *path, uint32_t count, int show, int depth)
{
    /* the directory's own files first */
    uint32_t planned = show ? 0 : count;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = ents + (size_t)i * DIR_ENTRY;
        if (i == planned)
            planned = list_plan(r, ents, count, i);
        if (e[0] == DE_END)
            break;
        if (!listed(e))
            continue;
        if (show)
            fs_text(r, "%s", msg_text(MSG_FILE));
        put_entry(r, e, 1);
        if (show)
            file_dump(r, e, path);
        if (img_ended(r))
            return;
    }
    /* then each subdirectory with its whole subtree */
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = ents + (size_t)i * DIR_ENTRY;
        if (e[0] == DE_END)
            break;
        if (e[0] == DE_DELETED || !(e[DE_ATTR] & DA_DIR) || e[0] == '.')
            continue;
        char nm[11], dn[9], sub[IMG_PATH_MAX];
        ent_name(e, nm);
        show_bytes(nm, 8);
        name_part(nm, 8, dn);
        if (depth >= DIR_DEPTH_MAX || path_join(path, dn, sub, sizeof sub) < 0) {
            path_long(r, path, dn);
            continue;
        }
        if (!show)
            fs_text(r, MSG_DIR, sub);
        int looped;
        uint32_t n;
        uint8_t *buf = dir_load(r, e, sub, depth + 1, &n, &looped);
        if (img_ended(r))
            return;
        if (!buf)
            continue;
        if (looped)
            fs_data(r, ERR_LOOP, sub);
        list_dir(r, buf, sub, n, show, depth + 1);
        dir_buf_free(r, depth + 1);
        if (img_ended(r))
            return;
    }
}

int file_list(FsOpts *o, const char *path, int drive, int show)
{
    ImgHold rd;
    ImgRd *r = rd.r;
    if (!r)
        return img_end(r, o);
    img_open(r, o, path, drive, show);
    if (img_ended(r))
        return img_end(r, o);
    if (!show) {
        fs_text(r, "%s", msg_text(MSG_VOLLB));
        if (r->head.vol_label[0] == ' ') {
            fs_text(r, "%s", msg_text(MSG_NOVLB));
        } else if (drive >= 0) {
            /* the label alone: an image keeps no time of its making */
            char label[sizeof r->head.vol_label + 1];
            shown(label, r->head.vol_label, sizeof r->head.vol_label);
            size_t n = std::strlen(label);
            while (n > 0 && label[n - 1] == ' ')
                label[--n] = 0;
            fs_text(r, " %s\n", label);
        } else {
            uint8_t dt[4];
            char when[16];
            std::memcpy(dt, &r->head.label_time, 2);
            std::memcpy(dt + 2, &r->head.label_date, 2);
            char label[sizeof r->head.vol_label + 1];
            fs_text(r, " %-12.12s  CREATE %s\n", shown(label, r->head.vol_label, sizeof r->head.vol_label),
                    eddate(dt, when));
        }
        fs_text(r, "%s", msg_text(MSG_ROOT));
    }
    list_dir(r, r->root_buf, "\\", r->head.geometry.root_entries, show, 0);
    img_close(r);
    return img_ended(r) ? img_end(r, o) : 0;
}
