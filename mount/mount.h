/* mount.h -- hxi-mount: a disk, a volume file or an archive as a read-only tree
 *
 * The tree is read as it is looked at: a directory's entries when it is first
 * listed or looked up in, a file's bytes when they are read.  One mt_tree is
 * one state of the source file; when the source changes (size or time, seen
 * at an open) a fresh tree replaces it and the old one lives on only for the
 * files still open on it.  Each disk of a tree reads through a small pool of
 * reader handles (one thread per handle at a time); the open handles of a
 * tree are bounded, and with them the tracks they hold unpacked.
 */
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/reader.h"

/* What a node is (mn_node::kind). */
enum {
    MN_DIR,  /* a directory of a disk (its root too) */
    MN_FILE, /* a file of a disk */
    MN_IMG,  /* NAME.img: a disk's sectors in logical order */
    MN_TOP,  /* the directory of an archive's members or a D88 set's disks */
};

/* One node: kept small, as an archive of a thousand disks holds tens of
   thousands of them once read. */
struct mn_node {
    std::string name; /* UTF-8, as shown */
    mn_node *parent = nullptr;
    std::vector<mn_node> kids;     /* directories, once read: in the order of the entries (never changed after) */
    std::vector<uint32_t> by_name; /* indexes of kids in the order of their names */
    long long mtime = 0;           /* seconds since the epoch */
    int disk = -1;                 /* index in mt_tree::disks; -1 for MN_TOP */
    uint32_t size = 0;             /* files: the entry's size */
    uint16_t cluster = 0;          /* the entry's first cluster */
    uint16_t time = 0, date = 0;   /* the entry's stamp */
    uint8_t dos_name[11] = {};     /* the stored 8.3 name */
    uint8_t attr = 0;
    uint8_t kind = MN_DIR;
    uint8_t root = 0;      /* MN_DIR: the root directory of its disk */
    uint8_t has_entry = 0; /* the fields above come from a directory entry */
    uint8_t loaded = 0;    /* directories: the entries are read */
    int logged = 0;        /* a read failure told once */
};

/* The directory entry of node N, for the reader's calls. */
dk_entry mn_entry(const mn_node *n);

/* One disk of the source, with its pool of reader handles. */
struct mt_disk {
    dk_open_opts opts{};
    char member[9] = {}; /* opts.member's bytes for a member of an archive */
    std::string label; /* its place in the tree, for log lines ("" the root) */
    int info_ok = 0;
    dk_info info{};
    std::vector<dk_disk *> idle; /* open handles not in use */
    int busy = 0;                /* handles in use */
    unsigned long long used = 0; /* when a handle last came back (for eviction) */
    mn_node *root = nullptr;
};

struct mt_tree {
    std::string src;
    uint64_t size = 0;
    long long mtime_ns = 0;
    std::vector<std::unique_ptr<mt_disk>> disks;
    std::unique_ptr<mn_node> top;
    std::mutex mu; /* the nodes: lookups and directory reads */
    std::mutex pool_mu;
    std::condition_variable pool_cv;
    int open = 0;   /* handles open (idle and busy) */
    int stale = 0;  /* replaced: handles are closed as they come back */
    unsigned long long clock = 0;
    ~mt_tree();
};

/* The mount's settings and state (main.cpp sets them up). */
struct mt_mount {
    std::string src;  /* the source, absolute */
    int log = 0;      /* -f: log lines on standard error */
    unsigned uid = 0, gid = 0;
    std::mutex mu;    /* cur */
    std::shared_ptr<mt_tree> cur;
};
extern mt_mount mt;

/* Handles open at once per tree, and per disk. */
constexpr int MT_HANDLES = 8;
constexpr int MT_PER_DISK = 4;

/* ---- escape.cpp ------------------------------------------------------------- */

/* NAME made safe as one path component: '/' and NUL as \x2F and \x00, a
   backslash as \x5C (RAW_BS 0: NAME came from dk_escape, its backslashes
   already escaped), and "." and ".." with their dots escaped. */
std::string esc_safe(const std::string &name, int raw_bs);

/* ---- tree.cpp --------------------------------------------------------------- */

/* A tree of the source at PATH (absolute) as it is now: the archive's members
   or the set's disks listed, a single disk opened once.  nullptr with *ERR
   when the source cannot be opened as any of them. */
std::shared_ptr<mt_tree> mt_build(const std::string &path, dk_err *err);
/* The current tree; with CHECK, the source's size and time looked at first
   and, when they changed, a fresh tree put in its place. */
std::shared_ptr<mt_tree> mt_get(int check);
/* The node at PATH ("/..."), directories read on the way; nullptr with
   *ERRNUM (ENOENT, ENOTDIR, EIO). */
mn_node *mt_find(mt_tree *t, const char *path, int *errnum);
/* Read directory N's entries when not read yet (T's mu held by the caller). */
void mt_load(mt_tree *t, mn_node *n);
/* A handle of disk D (waiting while the pool is at its bound): nullptr with
   *ERR when the disk cannot be opened.  Give it back with mt_give. */
dk_disk *mt_take(mt_tree *t, mt_disk *d, dk_err *err);
void mt_give(mt_tree *t, mt_disk *d, dk_disk *h);
/* Disk D's dk_info (opening a handle for it once); 0 or -1 with *ERR. */
int mt_info(mt_tree *t, mt_disk *d, dk_info *info, dk_err *err);
/* Bytes of NAME.img of disk D (0 when it cannot be opened). */
uint64_t mt_img_bytes(const dk_info &info);
/* The path of node N in the tree, for log lines. */
std::string mt_path(const mn_node *n);
/* One log line "hxi-mount: TEXT" when logging (-f). */
void mt_log(const std::string &text);
