/* path.cpp -- DOS paths to host paths: separators, drive prefixes, charset, case fallback
 *
 * A path inside the program is CP932 with '\' or '/' between components and
 * perhaps a drive prefix "X:".  The host form has '/' only, the drive prefix
 * replaced by the drive's root, and UTF-8 names when h_conv.  Because DOS found
 * names without regard to case, a component missing as written is looked up
 * in its directory without regard to ASCII case.
 */
#include "host/hostint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

char hi_start_cwd[H_PATH_MAX];

int h_is_sep(const char *p, size_t i)
{
    size_t j = 0;
    while (j < i) {
        if (hi_lead((unsigned char)p[j]) && p[j + 1] != 0)
            j += 2;
        else
            j += 1;
    }
    if (j != i)
        return 0; /* P[I] is the trail byte of a pair */
    return p[i] == '\\' || p[i] == '/';
}

const char *h_last_part(const char *path)
{
    const char *last = path;
    for (size_t j = 0; path[j];) {
        if (path[j] == '\\' || path[j] == '/') {
            last = path + j + 1;
            j++;
        } else if (hi_lead((unsigned char)path[j]) && path[j + 1] != 0) {
            j += 2;
        } else {
            j++;
        }
    }
    return last;
}

const char *h_ext(const char *path)
{
    const char *last = h_last_part(path);
    /* "." and ".." are directories, not names with an empty extension */
    if (strcmp(last, ".") == 0 || strcmp(last, "..") == 0)
        return nullptr;
    /* '.' is never a trail byte, so a plain search is safe */
    return strrchr(last, '.');
}

int h_name_ok(const char *name)
{
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (size_t i = 0; name[i]; i++) {
        unsigned c = (unsigned char)name[i], t = (unsigned char)name[i + 1];
        /* only a true trail byte is passed over: a lead byte before a '/' or a
           control byte hides neither */
        if (hi_lead(c) && t >= 0x40 && t != 0x7F && t <= 0xFC) {
            i++;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/')
            return 0;
    }
    return 1;
}

int h_ends_sep(const char *path)
{
    size_t n = strlen(path);
    return n > 0 && h_is_sep(path, n - 1);
}

static const char *start_cwd(void)
{
    if (!hi_start_cwd[0] && getcwd(hi_start_cwd, sizeof hi_start_cwd) == nullptr)
        strcpy(hi_start_cwd, ".");
    return hi_start_cwd;
}

/* Append text S to OUT (CAP bytes) at *LEN; 0 or -1 when it does not fit. */
static int put(char *out, size_t cap, size_t *len, const char *s, size_t n)
{
    if (*len + n + 1 > cap)
        return -1;
    memcpy(out + *len, s, n);
    *len += n;
    out[*len] = 0;
    return 0;
}

/* Append the N bytes of path text S, converted from CP932 into UTF-8 with
   CONVERT (bytes that do not convert go as they are); 0, or -1 when too long. */
static int put_host(char *out, size_t cap, size_t *len, const char *s, size_t n, int convert)
{
    if (convert) {
        char u[H_PATH_MAX];
        int r = hi_to_utf8(s, n, u, sizeof u);
        if (r >= 0)
            return put(out, cap, len, u, (size_t)r);
    }
    return put(out, cap, len, s, n);
}

/* The directory that h_typed_dir registered: its CP932 form and the bytes typed. */
static char typed_cp[H_PATH_MAX], typed_host[H_PATH_MAX];

void h_typed_dir(const char *cp, const char *typed)
{
    typed_cp[0] = typed_host[0] = 0;
    if (!cp[0] || strlen(cp) >= sizeof typed_cp || strlen(typed) >= sizeof typed_host)
        return;
    strcpy(typed_cp, cp);
    strcpy(typed_host, typed);
}

/* The length of the registered directory's CP932 form when P begins with it as
   a whole component (followed by a separator or the end), else 0. */
static size_t typed_prefix(const char *p)
{
    size_t k = strlen(typed_cp);
    if (k == 0 || strncmp(p, typed_cp, k) != 0)
        return 0;
    if (p[k] == 0 || h_ends_sep(typed_cp) || h_is_sep(p, k))
        return k;
    return 0;
}

static int host_path(const char *p, char *out, size_t cap, int typed, int cur);

/* OUT emptied and ENAMETOOLONG: a path longer than its buffer; -1. */
static int too_long(char *out)
{
    out[0] = 0;
    errno = ENAMETOOLONG;
    return -1;
}

/* P, which begins with the registered directory's CP932 form (K bytes): the
   directory as typed, then the rest converted as any path is. */
static int typed_path(const char *p, size_t k, char *out, size_t cap, int cur)
{
    if (host_path(typed_host, out, cap, 1, cur) < 0)
        return -1;
    const char *rest = p + k;
    while (*rest && h_is_sep(rest, 0))
        ++rest;
    if (!*rest)
        return 0;
    char tmp[H_PATH_MAX];
    size_t n = strlen(rest);
    if (n + 1 > sizeof tmp)
        return too_long(out);
    memcpy(tmp, rest, n + 1);
    for (size_t i = 0; i < n; i++)
        if (h_is_sep(tmp, i))
            tmp[i] = '/';
    size_t len = strlen(out);
    if ((len && out[len - 1] != '/' && put(out, cap, &len, "/", 1) < 0) || put_host(out, cap, &len, tmp, n, h_conv) < 0)
        return too_long(out);
    return 0;
}

/* hi_path, or with TYPED the path as the user typed it: in a UTF-8 locale
   its bytes are UTF-8 already, where no byte 0x5C belongs to a pair, and go out
   unconverted.  CUR is the current drive the path is taken on. */
static int host_path(const char *p, char *out, size_t cap, int typed, int cur)
{
    if (cap == 0)
        return -1;
    out[0] = 0;
    if (!typed) {
        size_t k = typed_prefix(p);
        if (k)
            return typed_path(p, k, out, cap, cur);
    }
    size_t len = 0;
    const char *prefix = "";
    const char *rest = p;
    int letter = 0;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        letter = p[0] & ~0x20;
        rest = p + 2;
    }
    int absolute = rest[0] == '\\' || rest[0] == '/';
    if (letter == 0) {
        /* a rooted path without a drive is on the current drive */
        if (absolute && cur != 'C')
            letter = cur;
    }
    if (letter) {
        int kind = h_drive_kind(letter);
        if (kind == H_DRV_HOST) {
            if (!absolute && cur != 'C')
                prefix = start_cwd();
        } else if (kind == H_DRV_DIR) {
            if (absolute || cur != letter)
                prefix = h_drive_path(letter);
        } else {
            errno = ENOENT;
            return -1; /* floppies and unset letters hold no files for us */
        }
    }
    char tmp[H_PATH_MAX];
    size_t n = strlen(rest);
    if (n + 1 > sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (size_t i = 0; i <= n; i++)
        tmp[i] = rest[i];
    for (size_t i = 0; i < n; i++)
        if (typed && h_conv ? tmp[i] == '\\' || tmp[i] == '/' : h_is_sep(tmp, i))
            tmp[i] = '/';
    if (prefix[0]) {
        size_t pl = strlen(prefix);
        if (put(out, cap, &len, prefix, pl) < 0)
            goto toolong;
        if (!absolute && pl && prefix[pl - 1] != '/' && put(out, cap, &len, "/", 1) < 0)
            goto toolong;
        if (absolute && pl && prefix[pl - 1] == '/' && n) {
            /* the root's own '/' already separates */
            memmove(tmp, tmp + 1, n);
            n--;
        }
    }
    if (put_host(out, cap, &len, tmp, n, h_conv && !typed) < 0)
        goto toolong;
    if (len == 0 && put(out, cap, &len, ".", 1) < 0)
        goto toolong;
    return 0;
toolong:
    return too_long(out);
}

int hi_path(const char *p, char *out, size_t cap) { return host_path(p, out, cap, 0, hi_cur_drive); }

int hi_path_on_c(const char *p, char *out, size_t cap) { return host_path(p, out, cap, 0, 'C'); }

int hi_path_typed(const char *p, char *out, size_t cap) { return host_path(p, out, cap, 1, hi_cur_drive); }

int hi_same_name(const char *a, const char *b)
{
    size_t i = 0;
    for (;; i++) {
        unsigned x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x == 0 || y == 0)
            return x == y;
        if (!h_conv && hi_lead(x)) {
            /* raw CP932: the trail byte may look like a letter, yet differs */
            if (x != y || a[i + 1] != b[i + 1])
                return 0;
            if (a[i + 1] == 0)
                return 1;
            i++;
            continue;
        }
        if (x >= 'a' && x <= 'z')
            x -= 0x20;
        if (y >= 'a' && y <= 'z')
            y -= 0x20;
        if (x != y)
            return 0;
    }
}

/* The names of the directory read last, kept between lookups, so that K or E
   of many files into one directory reads it once rather than once per file.
   They hold while the directory's identity and modification time are those
   they were read at; a file this program creates there is added at once
   (hi_dir_added).  They are shared by every thread, and used only under dc_mu. */
static pthread_mutex_t dc_mu = PTHREAD_MUTEX_INITIALIZER;
static struct {
    char dir[H_PATH_MAX];
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
    char **names;
    int n, cap;
} dc;

static bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static void dc_clear(void)
{
    for (int k = 0; k < dc.n; k++)
        free(dc.names[k]);
    dc.n = 0;
    dc.dir[0] = 0;
}

static bool dc_add(const char *name)
{
    if (dc.n == dc.cap) {
        int nc = dc.cap ? dc.cap * 2 : 64;
        char **nn = static_cast<char **>(realloc(dc.names, sizeof(char *) * (size_t)nc));
        if (!nn)
            return false;
        dc.names = nn;
        dc.cap = nc;
    }
    char *c = strdup(name);
    if (!c)
        return false;
    dc.names[dc.n++] = c;
    return true;
}

/* The names of directory DIR (host form) in dc; false when it cannot be read.
   dc_mu is held. */
static bool dir_names(const char *dir)
{
    struct stat st;
    if (stat(dir, &st) != 0)
        return false;
    if (dc.dir[0] && strcmp(dc.dir, dir) == 0 && dc.dev == st.st_dev && dc.ino == st.st_ino &&
        same_time(dc.mtime, st.st_mtim))
        return true;
    dc_clear();
    if (strlen(dir) >= sizeof dc.dir)
        return false;
    DIR *d = opendir(dir);
    if (!d)
        return false;
    bool ok = true;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && !dc_add(e->d_name))
            ok = false;
    closedir(d);
    if (!ok) {
        dc_clear();
        return false;
    }
    strcpy(dc.dir, dir);
    dc.dev = st.st_dev;
    dc.ino = st.st_ino;
    dc.mtime = st.st_mtim;
    return true;
}

void hi_dir_part(const char *p, char *dir)
{
    const char *s = strrchr(p, '/');
    if (!s)
        strcpy(dir, ".");
    else if (s == p)
        strcpy(dir, "/");
    else {
        memcpy(dir, p, (size_t)(s - p));
        dir[s - p] = 0;
    }
}

int hi_dir_time(const char *p, struct timespec *t)
{
    char dir[H_PATH_MAX];
    hi_dir_part(p, dir);
    struct stat st;
    if (stat(dir, &st) != 0)
        return -1;
    *t = st.st_mtim;
    return 0;
}

void hi_dir_added(const char *p, const struct timespec *before)
{
    char dir[H_PATH_MAX];
    hi_dir_part(p, dir);
    struct stat st;
    pthread_mutex_lock(&dc_mu);
    /* only names read while nothing else changed the directory stay good */
    if (!dc.dir[0] || strcmp(dc.dir, dir) != 0 || !same_time(dc.mtime, *before) || stat(dir, &st) != 0) {
        dc_clear();
    } else {
        const char *base = strrchr(p, '/');
        base = base ? base + 1 : p;
        int k = 0;
        while (k < dc.n && strcmp(dc.names[k], base) != 0)
            k++;
        if (k < dc.n || dc_add(base))
            dc.mtime = st.st_mtim;
        else
            dc_clear();
    }
    pthread_mutex_unlock(&dc_mu);
}

void hi_fold(char *buf, int last)
{
    size_t len = strlen(buf);
    size_t i = (buf[0] == '/') ? 1 : 0;
    while (i < len) {
        size_t j = i;
        while (j < len && buf[j] != '/')
            j++;
        size_t k = j;
        while (k < len && buf[k] == '/')
            k++;
        if (!last && k == len)
            return;
        size_t cl = j - i;
        int dots = (cl == 1 && buf[i] == '.') || (cl == 2 && buf[i] == '.' && buf[i + 1] == '.');
        if (cl && !dots) {
            char save = buf[j];
            buf[j] = 0;
            struct stat st;
            if (lstat(buf, &st) != 0) {
                if (errno != ENOENT) {
                    buf[j] = save;
                    return;
                }
                char dir[H_PATH_MAX];
                hi_dir_part(buf, dir); /* buf ends with this component now */
                char best[H_NAME_MAX];
                best[0] = 0;
                pthread_mutex_lock(&dc_mu);
                if (dir_names(dir)) {
                    for (int k = 0; k < dc.n; k++) {
                        const char *e = dc.names[k];
                        if (strlen(e) == cl && hi_same_name(e, buf + i) && (!best[0] || strcmp(e, best) < 0))
                            memcpy(best, e, cl + 1);
                    }
                }
                pthread_mutex_unlock(&dc_mu);
                if (!best[0]) {
                    buf[j] = save;
                    return; /* missing in every case: the caller's open fails */
                }
                memcpy(buf + i, best, cl);
            }
            buf[j] = save;
        }
        i = k;
    }
}

int hi_anchor(const char *p, char *out, size_t cap)
{
    if (p[0] == '/') {
        if (strlen(p) >= cap)
            return -1;
        strcpy(out, p);
        return 0;
    }
    char cwd[H_PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr || strlen(cwd) + 1 + strlen(p) >= cap)
        return -1;
    strcpy(out, cwd);
    strcat(out, "/");
    strcat(out, p);
    return 0;
}

int hi_host(const char *p, char *out, size_t cap, int last)
{
    if (hi_path(p, out, cap) < 0)
        return -1;
    hi_fold(out, last);
    return 0;
}

int hi_host_file(const char *p, char *out, size_t cap)
{
    if (hi_host(p, out, cap, 0) < 0)
        return -1;
    char q[H_PATH_MAX];
    if (strlen(out) >= sizeof q)
        return 0;
    strcpy(q, out);
    hi_fold(q, 1);
    struct stat st;
    if (strlen(q) < cap && lstat(q, &st) == 0 && S_ISREG(st.st_mode))
        strcpy(out, q);
    return 0;
}
