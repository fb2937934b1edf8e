/* main.cpp -- hxi-mount: the command line and the file system's operations
 *
 * libfuse's high-level interface with its multi-threaded loop: every
 * operation finds its node by path (mt_find) in the current tree, reads
 * through a handle of the node's disk and gives the handle back.  Nothing is
 * ever written: every operation that would change something is EROFS.
 */
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "host/host.h"
#include "mount/mount.h"

#ifndef HXI_RELEASE
// Used when the build defines no HXI_RELEASE; --version prints it.
#define HXI_RELEASE "0"
#endif

namespace {

/* What an open file keeps: its tree (alive while the file is open) and node. */
struct mt_file {
    // node below is a bare pointer into this tree's nodes, so the reference must be held as long
    // as node is used: mt_get may replace mt.cur at a later open, and this may then be the last
    // owner.
    std::shared_ptr<mt_tree> tree;
    mn_node *node;
};

/* Every open file and directory: a release the kernel queued as the file
   system was unmounted may never be served, and the end frees what is left. */
std::mutex files_mu;
std::unordered_set<mt_file *> files;

// The record's address is the handle itself, so it is not 0, and op_getattr can tell an open file
// from none by fi->fh.
uint64_t file_new(const std::shared_ptr<mt_tree> &t, mn_node *n)
{
    mt_file *f = new mt_file{t, n};
    std::lock_guard<std::mutex> g(files_mu);
    files.insert(f);
    return (uint64_t)f;
}

void file_free(uint64_t fh)
{
    mt_file *f = (mt_file *)fh;
    {
        // Taken out of the set before the delete, so files_free_all cannot meet a freed record.
        // The delete itself runs unlocked: it may drop the last reference to a replaced tree and
        // free all of its nodes.
        std::lock_guard<std::mutex> g(files_mu);
        files.erase(f);
    }
    delete f;
}

/* The files whose release never came, at the end. */
void files_free_all(void)
{
    // main calls this once serve has returned, when no operation uses a record any more.
    std::lock_guard<std::mutex> g(files_mu);
    for (mt_file *f : files)
        delete f;
    files.clear();
}

// The attributes of node N. T's disks are looked at for MN_IMG alone, whose size comes from
// mt_info. That call tries to lock T's mu, which a thread already holding it must not do, so a
// caller with mu locked must leave out MN_IMG nodes, as op_readdir does.
void fill_stat(const mn_node *n, struct stat *st, mt_tree *t)
{
    memset(st, 0, sizeof *st);
    st->st_uid = mt.uid;
    st->st_gid = mt.gid;
    st->st_mtime = st->st_atime = st->st_ctime = (time_t)n->mtime;
    switch (n->kind) {
    case MN_DIR:
    case MN_TOP:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        break;
    case MN_FILE:
        // The DOS read-only bit takes away the owner's write permission: attr 0x21 gives 0444,
        // attr 0x20 gives 0644. The mode is for show, since a write is refused either way.
        st->st_mode = S_IFREG | (n->attr & 0x01 ? 0444 : 0644);
        st->st_nlink = 1;
        st->st_size = n->size;
        break;
    case MN_IMG: {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        dk_info info{};
        dk_err err{};
        // On a failure the size stays 0 from the memset; op_getattr asks mt_info itself beforehand
        // where it has to report the error.
        if (mt_info(t, t->disks[(size_t)n->disk].get(), &info, &err) == 0)
            st->st_size = (off_t)mt_img_bytes(info);
        break;
    }
    }
    st->st_blksize = 4096;
    // Counted in units of 512 bytes whatever st_blksize says, rounded up: 1000 bytes give (1000 +
    // 511) / 512 = 2.
    st->st_blocks = (st->st_size + 511) / 512;
}

/* A failed read of node N: told once, EIO. */
int read_failed(mn_node *n, const dk_err *err)
{
    // Threads can fail on the same node at once and hold no lock here. The exchange gives the old
    // 0 to just one of them, which logs; relaxed order is enough, as no other data depends on the
    // flag.
    if (!__atomic_exchange_n(&n->logged, 1, __ATOMIC_RELAXED))
        mt_log(mt_path(n) + ": " + dk_err_text(*err));
    return -EIO;
}

int op_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    // An open file is answered from its own tree, even when a newer one is current; the path is
    // not looked at and may be null (nullpath_ok).
    if (fi && fi->fh) {
        mt_file *f = (mt_file *)fi->fh;
        fill_stat(f->node, st, f->tree.get());
        return 0;
    }
    // No look at the source here: a change is noticed at open and opendir. The local reference
    // keeps n valid until the return.
    auto t = mt_get(0);
    int e = 0;
    mn_node *n = mt_find(t.get(), path, &e);
    if (!n)
        return -e;
    // fill_stat would show a failure as an empty file, so it is caught here as EIO. On success the
    // info is kept in the disk, and the second mt_info in fill_stat just copies it.
    if (n->kind == MN_IMG) {
        dk_info info{};
        dk_err err{};
        if (mt_info(t.get(), t->disks[(size_t)n->disk].get(), &info, &err) < 0)
            return read_failed(n, &err); /* the member cannot be opened */
    }
    fill_stat(n, st, t.get());
    return 0;
}

int op_opendir(const char *path, struct fuse_file_info *fi)
{
    // With the check, so listing a directory anew picks up a changed source; fh then ties the
    // listing to the tree found here.
    auto t = mt_get(1);
    int e = 0;
    mn_node *n = mt_find(t.get(), path, &e);
    if (!n)
        return -e;
    if (n->kind != MN_DIR && n->kind != MN_TOP)
        return -ENOTDIR;
    fi->fh = file_new(t, n);
    return 0;
}

int op_readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *fi,
               enum fuse_readdir_flags flags)
{
    mt_file *f = (mt_file *)fi->fh;
    mt_tree *t = f->tree.get();
    /* with each entry its attributes (readdirplus), which spares the kernel a
       lookup per entry; not for NAME.img, whose size needs its member opened */
    struct entry {
        std::string name;
        struct stat st;
        int plus;
    };
    // Names and attributes are copied while mu is held, as mt_load demands, and handed to FUSE
    // after it is released, so lookups by other threads need not wait for the fill calls.
    std::vector<entry> list;
    {
        std::lock_guard<std::mutex> lock(t->mu);
        mt_load(t, f->node);
        list.reserve(f->node->kids.size());
        for (const mn_node &k : f->node->kids) {
            // plus ends up 0 or 1. Keeping it 0 for MN_IMG also keeps fill_stat from calling
            // mt_info under the lock held here.
            entry x{k.name, {}, (flags & FUSE_READDIR_PLUS) && k.kind != MN_IMG};
            if (x.plus)
                fill_stat(&k, &x.st, t);
            else
                x.st.st_mode = k.kind == MN_DIR || k.kind == MN_TOP ? S_IFDIR : S_IFREG;
            list.push_back(std::move(x));
        }
    }
    // Offset 0 in each fill call tells libfuse that the whole directory comes in one go, which is
    // why the offset argument of this operation is unused.
    fill(buf, ".", nullptr, 0, (fuse_fill_dir_flags)0);
    fill(buf, "..", nullptr, 0, (fuse_fill_dir_flags)0);
    for (auto &x : list)
        if (fill(buf, x.name.c_str(), &x.st, 0, x.plus ? FUSE_FILL_DIR_PLUS : (fuse_fill_dir_flags)0))
            break;
    return 0;
}

int op_releasedir(const char *, struct fuse_file_info *fi)
{
    file_free(fi->fh);
    return 0;
}

int op_open(const char *path, struct fuse_file_info *fi)
{
    // Refused before the path is looked up. O_TRUNC is tested on its own because it can come with
    // O_RDONLY and would still empty the file.
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC))
        return -EROFS;
    // If the source changes after this open, the file keeps its old tree, but mt_take gives no
    // more handles for a replaced one: later reads that need a handle end in EIO.
    auto t = mt_get(1);
    int e = 0;
    mn_node *n = mt_find(t.get(), path, &e);
    if (!n)
        return -e;
    if (n->kind == MN_DIR || n->kind == MN_TOP)
        return -EISDIR;
    fi->fh = file_new(t, n);
    return 0;
}

int op_release(const char *, struct fuse_file_info *fi)
{
    file_free(fi->fh);
    return 0;
}

/* SIZE bytes of NAME.img from OFF: the sectors they touch (the unused
   clusters of a used-clusters volume read as the medium's fill byte, as does
   a surface the container marks absent); a damaged one is EIO. */
int read_img(mt_tree *t, mn_node *n, char *buf, size_t size, off_t off)
{
    mt_disk *d = t->disks[(size_t)n->disk].get();
    dk_info info{};
    dk_err err{};
    if (mt_info(t, d, &info, &err) < 0)
        return read_failed(n, &err);
    uint64_t bytes = mt_img_bytes(info);
    // At or past the end is 0 bytes, the end of the file. This also keeps the subtraction below
    // from wrapping, and past it bytes is above 0, so neither the sector size nor the sectors per
    // track can be 0 as a divisor or buffer size.
    if ((uint64_t)off >= bytes)
        return 0;
    if (size > bytes - (uint64_t)off)
        size = (size_t)(bytes - (uint64_t)off);
    // From here to mt_give the handle counts as busy, so the loop leaves by break and not by
    // return; a handle not given back would shrink the pool for good.
    dk_disk *h = mt_take(t, d, &err);
    if (!h)
        return read_failed(n, &err);
    /* the sectors the range touches, at most a track's worth per call */
    size_t ss = (size_t)info.sector_size, spt = (size_t)info.sectors;
    std::vector<uint8_t> sec(ss * spt);
    size_t got = 0;
    int rc = 0;
    while (got < size) {
        uint64_t at = (uint64_t)off + got;
        uint32_t first = (uint32_t)(at / ss);
        size_t in = (size_t)(at % ss);
        // Sectors from first to the end of the range, rounded up. With 512-byte sectors, 9 to a
        // track, off 700 and size 1000: first is 1, in is 188, count is (188 + 1000 + 511) / 512 =
        // 3, and k below is min(1536 - 188, 1000) = 1000.
        uint32_t count = (uint32_t)std::min<uint64_t>(spt, (in + (size - got) + ss - 1) / ss);
        // DK_E_UNSTORED does not end the loop: what sec then holds is passed on like other data.
        if (dk_read(h, first, count, sec.data()) < 0 && dk_error(h)->code != DK_E_UNSTORED) {
            // Copied while the handle is still ours; after mt_give another thread may use or close
            // it.
            err = *dk_error(h);
            rc = -1;
            break;
        }
        // in is nonzero in the first round at most: when more remains, the round ended on a sector
        // boundary.
        size_t k = std::min(count * ss - in, size - got);
        memcpy(buf + got, sec.data() + in, k);
        got += k;
    }
    mt_give(t, d, h);
    // One bad sector fails the whole request, even when earlier rounds had filled part of buf.
    if (rc < 0)
        return read_failed(n, &err);
    return (int)got;
}

int op_read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    mt_file *f = (mt_file *)fi->fh;
    mt_tree *t = f->tree.get();
    mn_node *n = f->node;
    if (n->kind == MN_IMG)
        return read_img(t, n, buf, size, off);
    // Past this test the subtraction below cannot wrap.
    if ((uint64_t)off >= n->size)
        return 0;
    mt_disk *d = t->disks[(size_t)n->disk].get();
    dk_err err{};
    dk_disk *h = mt_take(t, d, &err);
    if (!h)
        return read_failed(n, &err);
    dk_entry e = mn_entry(n);
    // Cut to what the entry's size leaves, so that a short result from the reader can be told from
    // the plain end: 4096 bytes asked at 4096 of a 5000-byte file become 904, and fewer than 904
    // read is an error.
    size = (size_t)std::min<uint64_t>(size, n->size - (uint64_t)off);
    long r = dk_file_read(h, &e, (uint64_t)off, size, (uint8_t *)buf);
    if (r < 0) {
        err = *dk_error(h);
    } else if ((size_t)r != size) { /* short of the entry's size: never a short read, which the kernel fills with zeros */
        err = {};
        err.code = DK_E_CHAIN;
        r = -1;
    }
    mt_give(t, d, h);
    if (r < 0)
        return read_failed(n, &err);
    return (int)r;
}

/* The extended attributes: the DOS attributes as the letters hsra that are
   set, and the stored 8.3 name. */
std::string attr_letters(uint8_t a)
{
    // The order of the tests is the order of the letters: 0x21 gives "ra", 0x27 gives "hsra". No
    // bit set gives an empty value, and the directory bit 0x10 has no letter.
    std::string s;
    if (a & 0x02)
        s += 'h';
    if (a & 0x04)
        s += 's';
    if (a & 0x01)
        s += 'r';
    if (a & 0x20)
        s += 'a';
    return s;
}

// Arrays and not pointers: sizeof then counts the closing NUL, which op_listxattr needs after each
// name.
const char XA_ATTRIB[] = "user.dos.attrib";
const char XA_NAME[] = "user.dos.name";

int op_getxattr(const char *path, const char *name, char *value, size_t size)
{
    auto t = mt_get(0);
    int e = 0;
    mn_node *n = mt_find(t.get(), path, &e);
    if (!n)
        return -e;
    // The root of a disk, the directories of members or set disks and NAME.img have no directory
    // entry behind them, hence no attributes.
    if (!n->has_entry)
        return -ENODATA;
    std::string v;
    if (strcmp(name, XA_ATTRIB) == 0)
        v = attr_letters(n->attr);
    else if (strcmp(name, XA_NAME) == 0)
        v.assign((const char *)n->dos_name, 11);
    else
        return -ENODATA;
    // A size of 0 asks for the length alone, and value must not be written; a buffer too small is
    // ERANGE, not a cut value. The name is the 11 stored bytes, padding included and with no dot.
    if (size == 0)
        return (int)v.size();
    if (size < v.size())
        return -ERANGE;
    memcpy(value, v.data(), v.size());
    return (int)v.size();
}

int op_listxattr(const char *path, char *list, size_t size)
{
    auto t = mt_get(0);
    int e = 0;
    mn_node *n = mt_find(t.get(), path, &e);
    if (!n)
        return -e;
    if (!n->has_entry)
        return 0;
    // Both names with their NULs, 16 + 14 = 30 bytes, the layout listxattr returns.
    size_t need = sizeof XA_ATTRIB + sizeof XA_NAME;
    if (size == 0)
        return (int)need;
    if (size < need)
        return -ERANGE;
    memcpy(list, XA_ATTRIB, sizeof XA_ATTRIB);
    memcpy(list + sizeof XA_ATTRIB, XA_NAME, sizeof XA_NAME);
    return (int)need;
}

int op_statfs(const char *, struct statvfs *sv)
{
    memset(sv, 0, sizeof *sv);
    // Block and file counts stay 0 from the memset, so tools show no capacity and no free space.
    sv->f_bsize = sv->f_frsize = 512;
    sv->f_namemax = 255;
    sv->f_flag = ST_RDONLY;
    return 0;
}

void *op_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    // The kernel may answer names, attributes and failed lookups from its cache for a second, so a
    // changed source can show that much later.
    cfg->entry_timeout = 1.0;
    cfg->attr_timeout = 1.0;
    cfg->negative_timeout = 1.0;
    // Paths may now be null in operations on open files. Handlers given a file must therefore go
    // by fi->fh, as read, readdir, the releases and getattr do.
    cfg->nullpath_ok = 1;
    return nullptr;
}

/* Everything that would change the tree. */
int ro_path(const char *) { return -EROFS; }
int ro_mode(const char *, mode_t) { return -EROFS; }
// Shared by symlink, link and removexattr, whose arguments have the same types; ro_path likewise
// serves unlink and rmdir.
int ro_two(const char *, const char *) { return -EROFS; }
int ro_mknod(const char *, mode_t, dev_t) { return -EROFS; }
int ro_rename(const char *, const char *, unsigned int) { return -EROFS; }
int ro_chmod(const char *, mode_t, struct fuse_file_info *) { return -EROFS; }
int ro_chown(const char *, uid_t, gid_t, struct fuse_file_info *) { return -EROFS; }
int ro_truncate(const char *, off_t, struct fuse_file_info *) { return -EROFS; }
int ro_write(const char *, const char *, size_t, off_t, struct fuse_file_info *) { return -EROFS; }
int ro_setxattr(const char *, const char *, const char *, size_t, int) { return -EROFS; }
int ro_create(const char *, mode_t, struct fuse_file_info *) { return -EROFS; }
int ro_utimens(const char *, const struct timespec[2], struct fuse_file_info *) { return -EROFS; }
int ro_fallocate(const char *, int, off_t, off_t, struct fuse_file_info *) { return -EROFS; }

struct fuse_operations make_ops()
{
    struct fuse_operations o;
    // Operations not set below stay null, which libfuse takes as not implemented.
    memset(&o, 0, sizeof o);
    o.getattr = op_getattr;
    o.opendir = op_opendir;
    o.readdir = op_readdir;
    o.releasedir = op_releasedir;
    o.open = op_open;
    o.read = op_read;
    o.release = op_release;
    o.getxattr = op_getxattr;
    o.listxattr = op_listxattr;
    o.statfs = op_statfs;
    o.init = op_init;
    o.mknod = ro_mknod;
    o.mkdir = ro_mode;
    o.unlink = ro_path;
    o.rmdir = ro_path;
    o.symlink = ro_two;
    o.rename = ro_rename;
    o.link = ro_two;
    o.chmod = ro_chmod;
    o.chown = ro_chown;
    o.truncate = ro_truncate;
    o.write = ro_write;
    o.setxattr = ro_setxattr;
    o.removexattr = ro_two;
    o.create = ro_create;
    o.utimens = ro_utimens;
    o.fallocate = ro_fallocate;
    return o;
}

const char USAGE[] =
    "Usage: hxi-mount [OPTION]... SOURCE MOUNTPOINT\n"
    "Show the files of a floppy image, a volume file or an archive of hxi as a\n"
    "read-only file system at MOUNTPOINT.\n"
    "\n"
    "  -f, --foreground     stay in the foreground and log to standard error\n"
    "  -d, --debug          FUSE's debug output of every request (implies -f)\n"
    "  -o OPTIONS           mount options, passed to FUSE (ro is always set)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "SOURCE is a disk image of any container hxi reads, a volume file (.HXI) or\n"
    "an archive (.HXA): an archive shows NAME/ and NAME.img for each member, a D88\n"
    "set 1/, 1.img, 2/, ... for its disks.  Unmount with: fusermount3 -u MOUNTPOINT\n";

// With ARG null the quotes vanish too; "unrecognized option" and "-x" print as: unrecognized
// option '-x'. The 1 returned becomes main's exit code.
int usage_error(const char *text, const char *arg)
{
    fprintf(stderr, "hxi-mount: %s%s%s%s\nTry 'hxi-mount --help' for more information.\n", text,
            arg ? " '" : "", arg ? arg : "", arg ? "'" : "");
    return 1;
}

/* TEXT with the commas and backslashes of a FUSE option value escaped. */
std::string opt_escape(const std::string &s)
{
    // A bare comma would end the value and turn the rest of a path into further options: a,b
    // becomes a\,b.
    std::string o;
    for (char c : s) {
        if (c == ',' || c == '\\')
            o += '\\';
        o += c;
    }
    return o;
}

/* Mount with the FUSE arguments ARGV and serve until unmounted or ended by
   a signal (an end as clean as an unmount: exit code 0). */
int serve(int argc, char **argv)
{
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    struct fuse_cmdline_opts co;
    memset(&co, 0, sizeof co);
    if (fuse_parse_cmdline(&args, &co) != 0 || !co.mountpoint) {
        fuse_opt_free_args(&args);
        return 1;
    }
    struct fuse_operations ops = make_ops();
    int r = 1;
    struct fuse *f = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (f) {
        /* the signal handlers before the mount: a SIGTERM as soon as the tree
           is visible still unmounts cleanly */
        struct fuse_session *se = fuse_get_session(f);
        // The mount is tried only once the handlers are in place. When either step fails, r stays
        // 1 and control goes on to the clean-up below, without the unmount.
        if (fuse_set_signal_handlers(se) == 0 && fuse_mount(f, co.mountpoint) == 0) {
            // In the background this forks, and threads do not survive a fork, so no thread may be
            // started before it; the workers come with fuse_loop_mt.
            if (fuse_daemonize(co.foreground) == 0) {
                int res;
                if (co.singlethread) {
                    res = fuse_loop(f);
                } else {
                    struct fuse_loop_config *lc = fuse_loop_cfg_create();
                    fuse_loop_cfg_set_clone_fd(lc, (unsigned)co.clone_fd);
                    fuse_loop_cfg_set_idle_threads(lc, co.max_idle_threads);
                    fuse_loop_cfg_set_max_threads(lc, co.max_threads);
                    res = fuse_loop_mt(f, lc);
                    fuse_loop_cfg_destroy(lc);
                }
                // Both loops return the signal's number when a signal ended them, 0 after an
                // unmount and a negative value on an error.
                r = res == 0 || res == SIGTERM || res == SIGINT || res == SIGHUP ? 0 : 1;
            }
            fuse_unmount(f);
        }
        // The handlers refer to the session, so they go before fuse_destroy frees it.
        fuse_remove_signal_handlers(se);
        fuse_destroy(f);
    }
    // Allocated by fuse_parse_cmdline and left to the caller to free.
    free(co.mountpoint);
    fuse_opt_free_args(&args);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    h_utf8_always();
    int fg = 0, debug = 0;
    std::vector<std::string> opts, words;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Everything after it is an operand, so a SOURCE may begin with a dash.
        if (a == "--") {
            for (i++; i < argc; i++)
                words.push_back(argv[i]);
            break;
        }
        if (a == "-h" || a == "--help") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (a == "-V" || a == "--version") {
            printf("hxi-mount (hxi) %s\n", HXI_RELEASE);
            return 0;
        }
        // Short options are matched whole: -fd is not split into -f and -d but refused as
        // unrecognized.
        if (a == "-f" || a == "--foreground")
            fg = 1;
        else if (a == "-d" || a == "--debug")
            debug = fg = 1;
        else if (a == "-o") {
            if (++i >= argc)
                return usage_error("option requires an argument --", "o");
            // The attached forms below lose their first 2 or 10 characters, so -oallow_other and
            // --options=allow_other both store allow_other.
            opts.push_back(argv[i]);
        } else if (a.rfind("-o", 0) == 0)
            opts.push_back(a.substr(2));
        else if (a.rfind("--options=", 0) == 0)
            opts.push_back(a.substr(10));
        else if (a.size() > 1 && a[0] == '-')
            return usage_error("unrecognized option", argv[i]);
        else
            words.push_back(a);
    }
    if (words.size() < 2)
        return usage_error(words.empty() ? "missing SOURCE and MOUNTPOINT" : "missing MOUNTPOINT", nullptr);
    if (words.size() > 2)
        return usage_error("extra operand", words[2].c_str());

    // Disks are reopened and the source is checked by path long after the start, and going to the
    // background changes the working directory, so a relative path would no longer lead to it.
    char abs[H_PATH_MAX];
    if (h_src_abs(words[0].c_str(), abs, sizeof abs) < 0) {
        fprintf(stderr, "hxi-mount: %s: %s\n", words[0].c_str(), strerror(errno));
        return 1;
    }
    // The settings are written without a lock, which holds only because no other thread runs yet;
    // mt_build may already log.
    mt.src = abs;
    mt.log = fg;
    h_mem_one_arena();
    dk_escape((const uint8_t *)"\x81\x40", 2); /* the table of CP932 built now, not at the first listing */
    h_owner(&mt.uid, &mt.gid);
    dk_err err{};
    // Built before the mount, while standard error still reaches the user: a bad SOURCE ends with
    // 1 and nothing is mounted.
    mt.cur = mt_build(mt.src, &err);
    if (!mt.cur) {
        fprintf(stderr, "hxi-mount: %s: %s\n", words[0].c_str(), dk_err_text(err).c_str());
        return 1;
    }

    // The source is escaped but the user's options are not, so one -o can carry several. ro comes
    // last, after any rw among them: fsname=/a.d88,subtype=hxi,rw,ro.
    std::string o = "fsname=" + opt_escape(mt.src) + ",subtype=hxi";
    for (auto &x : opts)
        o += "," + x;
    o += ",ro";
    std::vector<std::string> fa = {"hxi-mount", "-o", o};
    if (fg)
        fa.push_back("-f");
    if (debug)
        fa.push_back("-d");
    fa.push_back(words[1]);
    // The pointers lead into the strings of fa, so they are taken after its last push_back;
    // growing the vector could move the strings. The closing null is not part of the count passed
    // to serve.
    std::vector<char *> av;
    for (auto &s : fa)
        av.push_back(s.data());
    av.push_back(nullptr);
    int r = serve((int)fa.size(), av.data());
    // With the open files gone and the current tree dropped after them, the trees are destroyed
    // here, which closes their idle handles before main returns.
    files_free_all();
    mt.cur.reset();
    return r;
}
