/* find.cpp -- directory search in the form of DOS's find first / find next
 *
 * The whole directory is read at find first: the names whose CP932 form
 * matches the pattern and whose attributes pass the DOS search mask are kept,
 * sorted by their host names, so listings are the same on every run.  Each
 * find next then takes the following name and looks up its details.
 */
#include "host/hostint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

/* S as characters: a double-byte character is one unit, ASCII letters are
   upper case.  Returns the count of units, at most CAP. */
static int units(const char *s, size_t n, int *u, int cap)
{
    int k = 0;
    for (size_t i = 0; i < n && k < cap; i++) {
        unsigned c = (unsigned char)s[i];
        if (hi_lead(c) && i + 1 < n) {
            u[k++] = (int)(c << 8 | (unsigned char)s[++i]);
        } else {
            if (c >= 'a' && c <= 'z')
                c -= 0x20;
            u[k++] = (int)c;
        }
    }
    return k;
}

/* '?' one character, '*' any run (also empty). */
static int glob(const int *p, int pn, const int *s, int sn)
{
    int pi = 0, si = 0, star = -1, mark = 0;
    while (si < sn) {
        if (pi < pn && (p[pi] == '?' || p[pi] == s[si])) {
            pi++, si++;
        } else if (pi < pn && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star >= 0) {
            pi = star + 1;
            si = ++mark;
        } else {
            return 0;
        }
    }
    while (pi < pn && p[pi] == '*')
        pi++;
    return pi == pn;
}

/* 1 when NAME (CP932) matches the DOS mask PAT without regard to case.  As on
   DOS, "X.*" and "X." also match a name X that has no '.'. */
static int match(const char *pat, const char *name)
{
    int p[H_NAME_MAX], s[H_NAME_MAX];
    size_t pl = strlen(pat);
    if (pl >= H_NAME_MAX)
        return 0; /* longer than any name: nothing could match it whole */
    int pn = units(pat, pl, p, H_NAME_MAX);
    int sn = units(name, strlen(name), s, H_NAME_MAX);
    if (glob(p, pn, s, sn))
        return 1;
    if (strchr(name, '.'))
        return 0;
    if (pn >= 2 && p[pn - 2] == '.' && p[pn - 1] == '*')
        return glob(p, pn - 2, s, sn);
    if (pn >= 2 && p[pn - 1] == '.' && p[pn - 2] != '.')
        return glob(p, pn - 1, s, sn);
    return 0;
}

uint8_t hi_attr(const struct stat *st, const char *name)
{
    uint8_t a = 0;
    if (S_ISDIR(st->st_mode))
        a |= 0x10;
    else if (S_ISREG(st->st_mode))
        a |= 0x20;
    if (!(st->st_mode & S_IWUSR))
        a |= 0x01;
    if (name[0] == '.')
        a |= 0x02;
    return a;
}

/* DOS search mask: plain files always pass; directories and hidden entries
   only when their bit is asked for; the label bit alone asks for the label only. */
static int passes(uint8_t a, int mask)
{
    if (mask == 0x08)
        return 0;
    if ((a & 0x10) && !(mask & 0x10))
        return 0;
    if ((a & 0x02) && !(mask & 0x02))
        return 0;
    return 1;
}

/* Stat DIR/NAME, following a link, or the link itself when it leads nowhere. */
static int stat_in(const char *dir, const char *name, struct stat *st)
{
    char p[H_PATH_MAX];
    size_t dl = strlen(dir), nl = strlen(name);
    if (dl + nl + 2 > sizeof p)
        return -1;
    memcpy(p, dir, dl);
    p[dl] = '/';
    memcpy(p + dl + 1, name, nl + 1);
    if (stat(p, st) == 0)
        return 0;
    return lstat(p, st);
}

static void fill_from(h_find *f, const struct stat *st, const char *cpname, const char *hostname)
{
    strcpy(f->name, cpname);
    f->attr = hi_attr(st, hostname);
    hi_dos_time(st->st_mtime, &f->time, &f->date);
    f->size = S_ISDIR(st->st_mode) ? 0 : (uint64_t)st->st_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)st->st_size;
}

static void release(h_find *f)
{
    if (f->h_names) {
        for (int i = 0; i < f->h_count; i++)
            free(f->h_names[i]);
        free(f->h_names);
    }
    f->h_names = nullptr;
    f->h_count = f->h_index = 0;
}

static int by_name(const void *a, const void *b)
{
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int h_findnext(h_find *f)
{
    while (f->h_names && f->h_index < f->h_count) {
        const char *hn = f->h_names[f->h_index++];
        struct stat st;
        char cp[H_NAME_MAX];
        if (stat_in(f->h_dir, hn, &st) != 0 || h_in_text(hn, cp, sizeof cp) < 0)
            continue; /* gone since find first */
        fill_from(f, &st, cp, hn);
        /* the last entry: nothing is held, so a caller that stops here leaks nothing */
        if (f->h_index == f->h_count)
            release(f);
        return 0;
    }
    release(f);
    return -1;
}

void h_findclose(h_find *f) { release(f); }

/* The directory that PATTERN (ending in a separator) names, as one entry. */
static int find_dir_itself(const char *pattern, int attr, h_find *f)
{
    if (!(attr & 0x10))
        return -1;
    char p[H_PATH_MAX];
    if (hi_host(pattern, p, sizeof p, 1) < 0)
        return -1;
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/')
        p[--n] = 0;
    const char *base = strrchr(p, '/');
    base = base ? base + 1 : p;
    char cp[H_NAME_MAX];
    if (h_in_text(base, cp, sizeof cp) < 0)
        cp[0] = 0;
    fill_from(f, &st, cp, base);
    f->attr &= (uint8_t)~0x02; /* "./" or "../" is not a hidden entry */
    return 0;
}

/* The one entry PATTERN names, found as hi_host finds it (as written, else the
   first name equal to it without regard to case); 0, or -1 when there is none or
   its attributes do not pass ATTR. */
static int find_name(const char *pattern, int attr, h_find *f)
{
    char p[H_PATH_MAX];
    if (hi_host(pattern, p, sizeof p, 1) < 0)
        return -1;
    struct stat st;
    if (stat(p, &st) != 0 && lstat(p, &st) != 0)
        return -1;
    const char *base = strrchr(p, '/');
    base = base ? base + 1 : p;
    char cp[H_NAME_MAX];
    if (!passes(hi_attr(&st, base), attr) || h_in_text(base, cp, sizeof cp) < 0)
        return -1;
    fill_from(f, &st, cp, base);
    return 0;
}

int h_findfirst(const char *pattern, int attr, h_find *f)
{
    f->h_names = nullptr;
    f->h_count = f->h_index = 0;
    f->h_dir[0] = 0;
    f->h_attr = attr;
    f->name[0] = 0;
    f->attr = 0;
    f->time = f->date = 0;
    f->size = 0;

    int letter = 0;
    if (((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z')) && pattern[1] == ':')
        letter = pattern[0] & ~0x20;
    if (letter) {
        int kind = h_drive_kind(letter);
        if (kind == H_DRV_FLOPPY) {
            /* A floppy's root holds no files for us, only its label, and the label
               is found only by a pattern it matches: "A:DISK1.HXI" asked with
               every attribute (fexist) must not find a disk's label. */
            if (!(attr & 0x08) || !hi_drive_ops || hi_drive_ops->label(letter, f) != 0)
                return -1;
            const char *name = h_last_part(pattern);
            if (name == pattern)
                name = pattern + 2; /* "A:NAME" */
            if (!match(name, f->name)) {
                f->name[0] = 0;
                f->attr = 0;
                f->time = f->date = 0;
                return -1;
            }
            return 0;
        }
        if (kind == H_DRV_NONE)
            return -1;
    }
    if (h_ends_sep(pattern))
        return find_dir_itself(pattern, attr, f);

    const char *last = h_last_part(pattern);
    if (letter && last == pattern)
        last = pattern + 2; /* "C:NAME" */
    /* A name without wildcards is looked up, not searched for: the directory is
       read only when the name is missing as written, and compared cheaply then
       (a K of many members into one directory stays linear).  Only the DOS rule
       that "X." finds X needs the search. */
    if (*last && !strpbrk(last, "?*")) {
        int r = find_name(pattern, attr, f);
        if (r >= 0 || last[strlen(last) - 1] != '.')
            return r;
    }
    size_t dl = (size_t)(last - pattern);
    char dpart[H_PATH_MAX];
    if (dl + 2 > sizeof dpart)
        return -1;
    memcpy(dpart, pattern, dl);
    dpart[dl] = 0;
    if (dl == 0 || (dl == 2 && letter))
        dpart[dl] = '.', dpart[dl + 1] = 0; /* "NAME" or "C:NAME": the current directory */
    if (hi_host(dpart, f->h_dir, sizeof f->h_dir, 1) < 0)
        return -1;
    size_t hl = strlen(f->h_dir);
    while (hl > 1 && f->h_dir[hl - 1] == '/')
        f->h_dir[--hl] = 0;
    DIR *d = opendir(f->h_dir);
    if (!d)
        return -1;
    int cap = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        const char *hn = e->d_name;
        if (strcmp(hn, ".") == 0 || strcmp(hn, "..") == 0)
            continue;
        char cp[H_NAME_MAX];
        if (h_in_text(hn, cp, sizeof cp) < 0 || !match(last, cp))
            continue;
        struct stat st;
        if (stat_in(f->h_dir, hn, &st) != 0 || !passes(hi_attr(&st, hn), attr))
            continue;
        if (f->h_count == cap) {
            int nc = cap ? cap * 2 : 16;
            char **nn = static_cast<char **>(realloc(f->h_names, sizeof(char *) * (size_t)nc));
            if (!nn)
                break;
            f->h_names = nn;
            cap = nc;
        }
        char *copy = strdup(hn);
        if (!copy)
            break;
        f->h_names[f->h_count++] = copy;
    }
    closedir(d);
    if (f->h_count == 0) {
        release(f);
        return -1;
    }
    qsort(f->h_names, (size_t)f->h_count, sizeof(char *), by_name);
    return h_findnext(f);
}
