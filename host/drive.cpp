/* drive.cpp -- drive letters: the table of A: to Z:, directory drives, "~" in drive paths
 *
 * The table maps A: to Z:.  C: is the host file system.  A letter whose path
 * names a directory is a directory drive; any other path is a floppy: an
 * image file or a block device, opened through the descriptors of the drive
 * layer above (drive/), which registers what it does for this layer's calls
 * (h_drive_ops_set).
 *
 * The table is shared by the threads of the process: its entries are read
 * and changed only under one lock (table), so operations on different letters
 * may run at once; a letter's entry is changed (h_drive_set, h_drive_image)
 * only while no operation works on that letter.
 */
#include "host/hostint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

int hi_cur_drive = 'C';
const h_drive_ops *hi_drive_ops;

void h_drive_ops_set(const h_drive_ops *ops) { hi_drive_ops = ops; }

int hi_drive_same(int drive, const struct stat &st)
{
    h_fileid id{(uint64_t)st.st_dev, (uint64_t)st.st_ino};
    return hi_drive_ops && hi_drive_ops->same(drive, &id);
}

/* The number N of a path's end ":N" (N from 1, no leading zero, at most
   9999), its ':' at *COLON; 0 for none. */
static int disk_number(const char *p, size_t *colon)
{
    const char *c = strrchr(p, ':');
    if (!c || c == p || c[1] < '1' || c[1] > '9' || strlen(c + 1) > 4 || strchr(c, '/'))
        return 0;
    int n = 0;
    for (const char *d = c + 1; *d; d++) {
        if (*d < '0' || *d > '9')
            return 0;
        n = n * 10 + (*d - '0');
    }
    *colon = (size_t)(c - p);
    return n;
}

int h_disk_suffix(const char *p, char *file)
{
    size_t colon;
    int n = disk_number(p, &colon);
    struct stat st;
    if (n == 0 || lstat(p, &st) == 0 || errno != ENOENT)
        return 0; /* a file of this exact name is that file */
    memcpy(file, p, colon);
    file[colon] = 0;
    if (stat(file, &st) != 0)
        return 0;
    return n;
}

static int slot(int letter);
static void entry_get(int i, char *p);

void h_drive_file(int i, char *p, int *disk)
{
    int e = slot('A' + i);
    p[0] = 0;
    if (e >= 0)
        entry_get(e, p);
    hi_fold(p, 1);
    size_t colon;
    int n = disk_number(p, &colon);
    struct stat st;
    if (n > 0 && lstat(p, &st) != 0 && errno == ENOENT) {
        /* the file before ":N", with the case fallback of its own name */
        char file[H_PATH_MAX];
        memcpy(file, p, colon);
        file[colon] = 0;
        hi_fold(file, 1);
        if (stat(file, &st) == 0)
            strcpy(p, file);
        else
            n = 0;
    } else {
        n = 0;
    }
    if (disk)
        *disk = n;
}

static std::mutex table; /* guards drv_path and drv_read */
static char drv_path[26][H_PATH_MAX];
static char drv_read[26]; /* 1 once the letter's HXI_DRIVE_x or default is in */

static int slot(int letter)
{
    letter &= ~0x20;
    if (letter < 'A' || letter > 'Z')
        return -1;
    int i = letter - 'A';
    std::lock_guard<std::mutex> g(table);
    if (!drv_read[i]) {
        drv_read[i] = 1;
        char name[] = "HXI_DRIVE_x";
        name[10] = (char)letter;
        const char *v = getenv(name);
        if (v && strlen(v) < H_PATH_MAX)
            strcpy(drv_path[i], v);
        else if (letter == 'A')
            strcpy(drv_path[i], "/dev/fd0");
        else if (letter == 'B')
            strcpy(drv_path[i], "/dev/fd1");
    }
    return i;
}

const char *h_drive_path(int letter)
{
    int i = slot(letter);
    return i < 0 ? "" : drv_path[i];
}

/* Letter I's path into P (H_PATH_MAX bytes), I from slot. */
static void entry_get(int i, char *p)
{
    std::lock_guard<std::mutex> g(table);
    strcpy(p, drv_path[i]);
}

/* Letter I's path made P (anchored, at most H_PATH_MAX bytes). */
static void entry_put(int i, const char *p)
{
    std::lock_guard<std::mutex> g(table);
    strcpy(drv_path[i], p);
}

int h_drive_kind(int letter)
{
    int i = slot(letter);
    if (i < 0)
        return H_DRV_NONE;
    if (i == 'C' - 'A')
        return H_DRV_HOST;
    char p[H_PATH_MAX];
    entry_get(i, p);
    if (!p[0])
        return H_DRV_NONE;
    struct stat st;
    if (stat(p, &st) == 0 && S_ISDIR(st.st_mode))
        return H_DRV_DIR;
    return H_DRV_FLOPPY;
}

/* The home directory that a leading "~" or "~user" of PATH names, as a shell
   expands it, into HOME (CAP bytes); *SKIP is the length of that part.  0 when
   PATH has none, or the user is unknown (the word then stays as it is, as in
   the shell). */
static int tilde_home(const char *path, size_t *skip, char *home, size_t cap)
{
    if (path[0] != '~')
        return 0;
    size_t end = 1;
    while (path[end] && !h_is_sep(path, end))
        end++;
    const char *dir = nullptr;
    if (end == 1) {
        dir = getenv("HOME");
        if (!dir || !*dir) {
            struct passwd *pw = getpwuid(getuid());
            dir = pw ? pw->pw_dir : nullptr;
        }
    } else {
        char user[H_NAME_MAX];
        if (end - 1 >= sizeof user)
            return 0;
        memcpy(user, path + 1, end - 1);
        user[end - 1] = 0;
        struct passwd *pw = getpwnam(user);
        dir = pw ? pw->pw_dir : nullptr;
    }
    if (!dir || strlen(dir) >= cap)
        return 0;
    strcpy(home, dir);
    *skip = end;
    return 1;
}

/* PATH with its leading "~" made the home directory into OUT (CAP bytes): the
   home's bytes converted to CP932 text (CONVERT), or as they stand. */
static int home_join(const char *path, char *out, size_t cap, int convert)
{
    char home[H_PATH_MAX], text[H_PATH_MAX];
    size_t skip = 0;
    if (!tilde_home(path, &skip, home, sizeof home)) {
        if (strlen(path) + 1 > cap)
            return -1;
        strcpy(out, path);
        return 0;
    }
    if (!convert)
        strcpy(text, home);
    else if (h_in_text(home, text, sizeof text) < 0)
        return -1;
    if (strlen(text) + strlen(path + skip) + 1 > cap)
        return -1;
    strcpy(out, text);
    strcat(out, path + skip);
    return 1;
}

int h_home_path(const char *path, char *out, size_t cap) { return home_join(path, out, cap, 1); }

int h_home_typed(const char *path, char *out, size_t cap) { return home_join(path, out, cap, 0); }

int h_drive_set(int letter, const char *path)
{
    int i = slot(letter);
    if (i < 0)
        return -1;
    if (!path[0])
        return 0; /* "a:" alone keeps what the table holds */
    /* the shell does not see a '~' after "a:": expand it here */
    char home[H_PATH_MAX];
    size_t skip = 0;
    int tilde = tilde_home(path, &skip, home, sizeof home);
    path += skip;
    char tmp[H_PATH_MAX];
    /* the text after the ':' is a plain host path, never another drive word */
    char word[H_PATH_MAX + 2];
    size_t n = strlen(path);
    if (n + 3 > sizeof word)
        return -1;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        strcpy(word, ".\\");
        memcpy(word + 2, path, n + 1);
    } else {
        memcpy(word, path, n + 1);
    }
    if (hi_path_on_c(word, tmp, sizeof tmp) < 0)
        return -1;
    if (tilde) {
        /* what follows "~" is "" or begins with a separator: a rooted path now */
        if (!path[0])
            tmp[0] = 0;
        if (strlen(home) + strlen(tmp) >= sizeof home)
            return -1;
        strcat(home, tmp);
        strcpy(tmp, home);
    }
    /* anchored now: selecting a directory drive later changes the working directory */
    char at[H_PATH_MAX];
    if (hi_anchor(tmp, at, sizeof at) < 0)
        return -1;
    entry_put(i, at);
    if (hi_drive_ops)
        hi_drive_ops->close(i); /* another disk now: the next use probes it */
    return 0;
}

int h_drive_image(const char *path)
{
    /* one letter serves every image of the run: the highest the table leaves unset */
    static std::mutex choice;
    static int chosen;
    int letter;
    {
        std::lock_guard<std::mutex> g(choice);
        if (!chosen)
            for (int l = 'Z'; l > 'C' && !chosen; l--)
                if (h_drive_kind(l) == H_DRV_NONE)
                    chosen = l;
        letter = chosen;
    }
    if (!letter)
        return -1;
    char p[H_PATH_MAX], at[H_PATH_MAX];
    int i = slot(letter);
    if (hi_host(path, p, sizeof p, 1) < 0 || hi_anchor(p, at, sizeof at) < 0)
        return -1;
    entry_put(i, at);
    if (hi_drive_ops)
        hi_drive_ops->close(i);
    return i;
}

int h_setdrive(int letter)
{
    int kind = h_drive_kind(letter);
    letter &= ~0x20;
    if (kind == H_DRV_HOST) {
        if (hi_cur_drive != 'C') {
            if (chdir(hi_start_cwd[0] ? hi_start_cwd : ".") != 0)
                return -1;
        } else if (!hi_start_cwd[0] && getcwd(hi_start_cwd, sizeof hi_start_cwd) == nullptr) {
            hi_start_cwd[0] = 0;
        }
        hi_cur_drive = 'C';
        return 0;
    }
    if (kind == H_DRV_DIR) {
        if (!hi_start_cwd[0] && getcwd(hi_start_cwd, sizeof hi_start_cwd) == nullptr)
            return -1;
        if (chdir(h_drive_path(letter)) != 0)
            return -1;
        hi_cur_drive = letter;
        return 0;
    }
    return -1;
}

int h_getdrive(void) { return hi_cur_drive; }
