/* tree.cpp -- the mounted tree: its nodes, read as they are looked at, and
 * the pools of reader handles behind them */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "host/host.h"
#include "mount/mount.h"

mt_mount mt;

void mt_log(const std::string &text)
{
    if (!mt.log)
        return;
    std::string line = "hxi-mount: " + text + "\n";
    h_log(line.data(), line.size());
}

std::string mt_path(const mn_node *n)
{
    std::string p;
    for (; n && n->parent; n = n->parent)
        p = "/" + n->name + p;
    return p.empty() ? "/" : p;
}

uint64_t mt_img_bytes(const dk_info &info)
{
    if (info.medium < 0)
        return 0;
    return (uint64_t)info.cylinders * info.heads * info.sectors * info.sector_size;
}

/* ---- the handle pools --------------------------------------------------------- */

mt_tree::~mt_tree()
{
    for (auto &d : disks)
        for (dk_disk *h : d->idle)
            dk_close(h);
}

/* Close the idle handle that came back longest ago (pool_mu held); 1 done. */
static int evict(mt_tree *t)
{
    mt_disk *old = nullptr;
    for (auto &d : t->disks)
        if (!d->idle.empty() && (!old || d->used < old->used))
            old = d.get();
    if (!old)
        return 0;
    dk_close(old->idle.front());
    old->idle.erase(old->idle.begin());
    t->open--;
    return 1;
}

dk_disk *mt_take(mt_tree *t, mt_disk *d, dk_err *err)
{
    std::unique_lock<std::mutex> lock(t->pool_mu);
    for (;;) {
        if (t->stale) { /* the source changed: its old disk is no longer there to read */
            if (err) {
                *err = {};
                err->code = DK_E_OPEN;
                err->n[0] = ESTALE;
            }
            return nullptr;
        }
        if (!d->idle.empty()) {
            dk_disk *h = d->idle.back();
            d->idle.pop_back();
            d->busy++;
            return h;
        }
        if (d->busy < MT_PER_DISK && (t->open < MT_HANDLES || evict(t)))
            break;
        t->pool_cv.wait(lock);
    }
    t->open++;
    d->busy++;
    lock.unlock();
    dk_disk *h = nullptr;
    dk_err e{};
    int r = dk_open(t->src.c_str(), &d->opts, &h, &e);
    lock.lock();
    if (r < 0) {
        t->open--;
        d->busy--;
        t->pool_cv.notify_all();
        if (err)
            *err = e;
        return nullptr;
    }
    if (!d->info_ok) {
        dk_info_get(h, &d->info);
        d->info_ok = 1;
    }
    return h;
}

void mt_give(mt_tree *t, mt_disk *d, dk_disk *h)
{
    std::lock_guard<std::mutex> lock(t->pool_mu);
    d->busy--;
    if (t->stale) {
        dk_close(h);
        t->open--;
    } else {
        d->idle.push_back(h);
        d->used = ++t->clock;
    }
    t->pool_cv.notify_all();
}

static void load_dir(mt_tree *t, mn_node *n, dk_disk *have);

int mt_info(mt_tree *t, mt_disk *d, dk_info *info, dk_err *err)
{
    {
        std::lock_guard<std::mutex> lock(t->pool_mu);
        if (d->info_ok) {
            *info = d->info;
            return 0;
        }
    }
    dk_disk *h = mt_take(t, d, err);
    if (!h)
        return -1;
    /* the disk's root directory read on the same open, when nobody holds the
       nodes (a member's handle may be closed before its directory is listed,
       and each open of a member costs a walk of the archive) */
    if (d->root && t->mu.try_lock()) {
        load_dir(t, d->root, h);
        t->mu.unlock();
    }
    mt_give(t, d, h);
    std::lock_guard<std::mutex> lock(t->pool_mu);
    *info = d->info;
    return 0;
}

/* ---- names ---------------------------------------------------------------------- */

dk_entry mn_entry(const mn_node *n)
{
    dk_entry e{};
    memcpy(e.name, n->dos_name, 11);
    e.attr = n->attr;
    e.time = n->time;
    e.date = n->date;
    e.cluster = n->cluster;
    e.size = n->size;
    return e;
}

/* NAME, or NAME's base~N.ext for the least N from 2 that USED does not hold
   when NAME is taken (BASE the part before the last dot that is not the
   first character); the name given joins USED. */
static std::string claim(std::unordered_set<std::string> &used, const std::string &name)
{
    std::string n = name;
    if (used.count(n)) {
        size_t dot = name.rfind('.');
        if (dot == 0 || dot == std::string::npos)
            dot = name.size();
        std::string base = name.substr(0, dot), ext = name.substr(dot);
        for (int k = 2;; k++) {
            n = base + "~" + std::to_string(k) + ext;
            if (!used.count(n))
                break;
        }
    }
    used.insert(n);
    return n;
}

/* Add node KID to directory DIR (its kids reserved beforehand, so the nodes
   never move) under the name USED gives NAME. */
static mn_node *add_kid(mn_node *dir, mn_node &&kid, std::unordered_set<std::string> &used, const std::string &name)
{
    kid.name = claim(used, name);
    kid.parent = dir;
    dir->kids.push_back(std::move(kid));
    return &dir->kids.back();
}

/* DIR's index of its kids by name, once they are all there. */
static void index_names(mn_node *dir)
{
    dir->by_name.resize(dir->kids.size());
    for (uint32_t i = 0; i < dir->by_name.size(); i++)
        dir->by_name[i] = i;
    std::sort(dir->by_name.begin(), dir->by_name.end(),
              [dir](uint32_t a, uint32_t b) { return dir->kids[a].name < dir->kids[b].name; });
}

/* The kid of DIR named NAME, nullptr none. */
static mn_node *find_kid(mn_node *dir, const std::string &name)
{
    auto it = std::lower_bound(dir->by_name.begin(), dir->by_name.end(), name,
                               [dir](uint32_t a, const std::string &n) { return dir->kids[a].name < n; });
    if (it == dir->by_name.end() || dir->kids[*it].name != name)
        return nullptr;
    return &dir->kids[*it];
}

/* The shown name of entry E: its long name when valid, else the 8.3 name. */
static std::string entry_name(const dk_entry &e)
{
    if (!e.lfn.empty()) {
        char u[1024];
        if (dk_lfn_utf8(e.lfn, u, sizeof u) > 0)
            return esc_safe(u, 1);
    }
    size_t b = 8, x = 3;
    while (b > 0 && e.name[b - 1] == ' ')
        b--;
    while (x > 0 && e.name[8 + x - 1] == ' ')
        x--;
    std::string s = dk_escape(e.name, b);
    if (x > 0) {
        s += '.';
        s += dk_escape(e.name + 8, x);
    }
    return esc_safe(s, 0);
}

/* Seconds of a DOS stamp, or FALLBACK for a stamp of zeros. */
static long long stamp(uint16_t time, uint16_t date, long long fallback)
{
    if (date == 0 && time == 0)
        return fallback;
    long long t = h_dos_unix(time, date);
    return t == -1 ? fallback : t;
}

/* ---- the tree ------------------------------------------------------------------- */

/* A disk of tree T opened with OPTS, its root directory node DIR. */
static mt_disk *add_disk(mt_tree *t, const dk_open_opts &opts, mn_node *dir, const std::string &label)
{
    auto d = std::make_unique<mt_disk>();
    d->opts = opts;
    if (opts.member) {
        snprintf(d->member, sizeof d->member, "%s", opts.member);
        d->opts.member = d->member;
    }
    d->label = label;
    d->root = dir;
    dir->kind = MN_DIR;
    dir->root = 1;
    dir->disk = (int)t->disks.size();
    t->disks.push_back(std::move(d));
    return t->disks.back().get();
}

/* The directory of an archive's members (or a set's disks): NAME/ and NAME.img
   for each (T's top reserved for all of them). */
static void add_pair(mt_tree *t, std::unordered_set<std::string> &used, const std::string &name,
                     const dk_open_opts &opts, long long when)
{
    mn_node *top = t->top.get();
    mn_node dir;
    dir.mtime = when;
    mn_node *dp = add_kid(top, std::move(dir), used, name);
    add_disk(t, opts, dp, dp->name);
    mn_node img;
    img.kind = MN_IMG;
    img.disk = dp->disk;
    img.mtime = when;
    add_kid(top, std::move(img), used, dp->name + ".img");
}

std::shared_ptr<mt_tree> mt_build(const std::string &path, dk_err *err)
{
    auto t = std::make_shared<mt_tree>();
    t->src = path;
    if (h_src_stat(path.c_str(), &t->size, &t->mtime_ns) < 0) {
        *err = {};
        err->code = DK_E_OPEN;
        err->n[0] = errno;
        return nullptr;
    }
    long long src_time = t->mtime_ns / 1000000000LL;
    t->top = std::make_unique<mn_node>();
    t->top->mtime = src_time;

    std::vector<dk_member> mem;
    dk_err ae{};
    int ar = dk_members(path.c_str(), &mem, &ae);
    int archive = ar == 0 || (ae.code == DK_E_ARCHIVE && ae.n[0] != DK_A_MAGIC && ae.n[0] != DK_A_SHORT);
    if (archive) {
        if (ar < 0)
            mt_log(path + ": " + dk_err_text(ae) + "; the members before it are shown");
        t->top->kind = MN_TOP;
        t->top->loaded = 1;
        t->top->kids.reserve(2 * mem.size());
        std::unordered_set<std::string> used;
        for (size_t i = 0; i < mem.size(); i++) {
            const dk_member &m = mem[i];
            std::string name = esc_safe(dk_escape((const uint8_t *)m.name, strlen(m.name)), 0);
            if (m.nth > 1) {
                name += '~';
                name += std::to_string(m.nth);
            }
            dk_open_opts o{};
            o.index = (int)i + 1;
            o.member = m.name;
            o.nth = m.nth;
            o.at = m.at;
            o.size = m.size;
            add_pair(t.get(), used, name, o, stamp(m.time, m.date, src_time));
        }
        index_names(t->top.get());
        return t;
    }
    if (ae.code == DK_E_OPEN) {
        *err = ae;
        return nullptr;
    }

    dk_disk *h = nullptr;
    dk_open_opts o{};
    if (dk_open(path.c_str(), &o, &h, err) < 0) {
        if (err->code != DK_E_SET)
            return nullptr;
        long disks = err->n[0];
        t->top->kind = MN_TOP;
        t->top->loaded = 1;
        t->top->kids.reserve(2 * (size_t)(disks > 0 ? disks : 0));
        std::unordered_set<std::string> used;
        for (long k = 1; k <= disks; k++) {
            dk_open_opts so{};
            so.disk = (int)k;
            add_pair(t.get(), used, std::to_string(k), so, src_time);
        }
        index_names(t->top.get());
        return t;
    }
    mt_disk *d = add_disk(t.get(), o, t->top.get(), "");
    dk_info_get(h, &d->info);
    d->info_ok = 1;
    d->idle.push_back(h);
    t->open = 1;
    t->top->mtime = d->info.source == DK_VOLUME ? stamp(d->info.time, d->info.date, src_time) : src_time;
    return t;
}

std::shared_ptr<mt_tree> mt_get(int check)
{
    std::shared_ptr<mt_tree> t;
    {
        std::lock_guard<std::mutex> lock(mt.mu);
        t = mt.cur;
    }
    if (!check)
        return t;
    uint64_t size = 0;
    long long mtime = 0;
    int r = h_src_stat(mt.src.c_str(), &size, &mtime);
    if (r == 0 && size == t->size && mtime == t->mtime_ns)
        return t;
    std::lock_guard<std::mutex> lock(mt.mu);
    if (mt.cur != t)
        return mt.cur; /* another thread put a fresh one in place */
    dk_err err{};
    std::shared_ptr<mt_tree> n = mt_build(mt.src, &err);
    if (!n) {
        /* the source went away or cannot be read now: an empty tree, looked
           at again on the next open */
        mt_log(mt.src + ": " + dk_err_text(err));
        n = std::make_shared<mt_tree>();
        n->src = mt.src;
        n->size = size;
        n->mtime_ns = mtime;
        n->top = std::make_unique<mn_node>();
        n->top->kind = MN_TOP;
        n->top->loaded = 1;
        n->top->mtime = mtime / 1000000000LL;
        if (r < 0)
            n->size = UINT64_MAX; /* no stat: try again next time */
    } else {
        mt_log(mt.src + ": changed; its tree is read afresh");
    }
    {
        std::lock_guard<std::mutex> pl(t->pool_mu);
        t->stale = 1;
        for (auto &d : t->disks) {
            for (dk_disk *h : d->idle)
                dk_close(h);
            t->open -= (int)d->idle.size();
            d->idle.clear();
        }
    }
    mt.cur = n;
    return n;
}

/* 1 when a directory at CLUSTER of disk DISK is N itself or above it (a
   directory that loops back). */
static int loops(const mn_node *n, int disk, uint16_t cluster)
{
    for (const mn_node *p = n; p && p->kind == MN_DIR && p->disk == disk; p = p->parent) {
        uint16_t c = p->root ? 0 : p->cluster;
        if (c == cluster)
            return 1;
        if (p->root)
            break;
    }
    return 0;
}

void mt_load(mt_tree *t, mn_node *n) { load_dir(t, n, nullptr); }

/* Read directory N's entries (T's mu held) through HAVE, a handle of its
   disk, or one taken for the read when nullptr. */
static void load_dir(mt_tree *t, mn_node *n, dk_disk *have)
{
    if (n->loaded || n->kind != MN_DIR)
        return;
    n->loaded = 1;
    uint16_t cluster = n->root ? 0 : n->cluster;
    mt_disk *d = t->disks[(size_t)n->disk].get();
    if (!n->root && loops(n->parent, n->disk, cluster)) {
        mt_log(mt_path(n) + ": the directory loops back; shown empty");
        return;
    }
    dk_err err{};
    dk_disk *h = have ? have : mt_take(t, d, &err);
    if (!h) {
        mt_log(mt_path(n) + ": " + dk_err_text(err));
        return;
    }
    std::vector<dk_entry> ents;
    if (dk_dir(h, cluster, 0, &ents, nullptr) < 0)
        mt_log(mt_path(n) + ": " + dk_err_text(*dk_error(h)));
    if (!have)
        mt_give(t, d, h);
    n->kids.reserve(ents.size());
    std::unordered_set<std::string> used;
    for (const dk_entry &e : ents) {
        mn_node k;
        k.kind = e.attr & 0x10 ? MN_DIR : MN_FILE;
        k.disk = n->disk;
        k.has_entry = 1;
        k.mtime = stamp(e.time, e.date, t->mtime_ns / 1000000000LL);
        memcpy(k.dos_name, e.name, 11);
        k.attr = e.attr;
        k.time = e.time;
        k.date = e.date;
        k.cluster = e.cluster;
        k.size = e.size;
        add_kid(n, std::move(k), used, entry_name(e));
    }
    index_names(n);
}

mn_node *mt_find(mt_tree *t, const char *path, int *errnum)
{
    std::lock_guard<std::mutex> lock(t->mu);
    mn_node *n = t->top.get();
    const char *p = path;
    while (*p) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        const char *q = strchr(p, '/');
        std::string comp = q ? std::string(p, (size_t)(q - p)) : std::string(p);
        if (n->kind != MN_DIR && n->kind != MN_TOP) {
            *errnum = ENOTDIR;
            return nullptr;
        }
        mt_load(t, n);
        mn_node *k = find_kid(n, comp);
        if (!k) {
            *errnum = ENOENT;
            return nullptr;
        }
        n = k;
        p = q ? q : p + comp.size();
    }
    return n;
}
