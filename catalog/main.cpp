/* main.cpp -- hxi-catalog: the options, the sources in order, the workers,
 * the output and the summary
 *
 * The sources are listed first (directories walked in name order), then
 * catalogued by N workers, each taking the next source; this thread writes
 * their records in the order of the sources, so the output is the same for
 * every N.  Matching against the DAT files happens here too, in that order.
 */
#include "catalog/catalog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace {

// Turns the command line into a list of sources, has a pool of threads catalogue them, and writes
// the records as JSON lines. Workers draw indexes from a shared counter and leave each result in
// the slot of its source; main waits for the slots in order, matches the disks, and collects their
// lines in a buffer. Options and DAT files are checked before a thread starts, so a usage error
// ends the program before any source is catalogued. What the DAT needs is kept aside and written
// after the threads have ended.
const char *const PROG = "hxi-catalog";

const char USAGE[] = "Usage: hxi-catalog [OPTION]... SOURCE...\n"
                     "Write one JSON record per disk of each SOURCE to standard output (JSON Lines,\n"
                     "UTF-8): hashes of the file and of the sectors, the files inside, what is wrong\n"
                     "with the disk.  A SOURCE is a disk image of any container, a volume file, an\n"
                     "archive (every member), a D88 set (every disk) or a directory (walked).\n"
                     "\n"
                     "  -j, --jobs=N         catalogue N sources at once (default: the cores, at most 8)\n"
                     "      --no-files       leave the list of files inside each disk empty\n"
                     "      --dat=OUT        also write a Logiqx XML DAT of the disks to OUT\n"
                     "      --check=DAT      match each disk against the roms of DAT (Logiqx XML or a\n"
                     "                       software list); may be given more than once\n"
                     "  -h, --help           show this help and exit\n"
                     "  -V, --version        show the version and exit\n"
                     "\n"
                     "Exit status: 0 when every source was catalogued without damage, 2 when a\n"
                     "source could not be read or a disk has data errors, 1 when the arguments are\n"
                     "wrong or nothing could be read.\n";

void err_text(const std::string &s)
{
    std::string t = std::string(PROG) + ": " + s + "\n";
    h_raw(2, std::span<const uint8_t>((const uint8_t *)t.data(), t.size()));
}

// Does not return, so the option code calls it and goes on without a check of its own.
[[noreturn]] void usage_fail(const std::string &s)
{
    err_text(s);
    err_text("try 'hxi-catalog --help' for more information");
    h_exit(1);
}

struct Source {
    std::string path;
    // An errno value; when it is not 0, the worker makes a failed record from it and does not open
    // the path.
    int err = 0; /* the walk could not read it */
};

/* A file the walk of directory Walk::dir found. */
struct Walk {
    // Must end in '/', because walk_add joins it to the relative name with nothing between.
    std::string dir;
    std::vector<Source> *src;
};
void walk_add(void *ctx, const char *rel)
{
    auto *w = (Walk *)ctx;
    w->src->push_back(Source{w->dir + rel, 0});
}

/* The shared state of the workers. */
struct Jobs {
    // Points at main's list, which must not change while workers run, since they read it without
    // the lock.
    const std::vector<Source> *src;
    const cat_opts *o;
    // One slot per source, sized before the threads start. A slot belongs to its worker until done
    // is set under mu, then to main.
    std::vector<std::vector<cat_disk>> res;
    std::vector<char> done;
    // The next index to hand out. It may run past the number of sources, which is how workers
    // learn to stop.
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
};

void worker(Jobs *j)
{
    for (;;) {
        // The atomic step gives each index to one worker only, so no source is catalogued twice.
        size_t i = j->next.fetch_add(1);
        if (i >= j->src->size())
            return;
        const Source &s = (*j->src)[i];
        std::vector<cat_disk> r =
            s.err ? std::vector<cat_disk>{cat_failed(s.path.c_str(), s.err)} : cat_source(s.path.c_str(), *j->o);
        // The lock is taken only after the slow cataloguing, to store the result and its mark
        // together; main therefore cannot see the mark without the records.
        std::lock_guard<std::mutex> g(j->mu);
        j->res[i] = std::move(r);
        j->done[i] = 1;
        j->cv.notify_all();
    }
}

void progress(size_t done, size_t total, int clear)
{
    std::string s = "\r";
    if (clear) {
        s += std::string(60, ' ') + "\r";
    } else {
        const int W = 30;
        // Rounds down: 3 of 4 sources give 3 * 30 / 4 = 22 marks. A total of 0 draws a full bar
        // rather than dividing by it.
        int fill = total ? (int)(done * W / total) : W;
        s += "[" + std::string((size_t)fill, '#') + std::string((size_t)(W - fill), ' ') + "] " + std::to_string(done) +
             "/" + std::to_string(total);
    }
    h_raw(2, std::span<const uint8_t>((const uint8_t *)s.data(), s.size()));
}

struct Out {
    std::string buf;
    // Keeps the first nonzero result of h_raw. From then on flush drops the text unwritten, and
    // main stops its loop.
    int failed = 0;
    int bar = 0; /* a progress bar on the terminal that standard output shares: cleared first */
    void flush()
    {
        if (!buf.empty() && !failed) {
            if (bar)
                progress(0, 0, 1);
            int rc = h_raw(1, std::span<const uint8_t>((const uint8_t *)buf.data(), buf.size()));
            if (rc)
                failed = rc;
        }
        buf.clear();
    }
};

/* Make PATH hold TEXT: written under a temporary name beside it, then renamed
   over it.  0, or -1 (errno set, nothing left behind). */
int put_file(const char *path, const std::string &text)
{
    char tmp[H_PATH_MAX];
    int fd = hp_tmp_new(path, tmp, sizeof tmp);
    if (fd < 0)
        return -1;
    // Cleared so that a short write that sets no errno can be told apart; it is then reported as
    // ENOSPC.
    errno = 0;
    int err = h_write(fd, text.data(), text.size()) == (long)text.size() ? 0 : errno ? errno : ENOSPC;
    // The descriptor is closed even after a failed write, but the earlier error is the one kept.
    if (h_close(fd) != 0 && !err)
        err = errno;
    if (!err && hp_tmp_keep(tmp, path, 1) != 0)
        err = errno ? errno : EIO;
    if (err) {
        hp_tmp_drop(tmp);
        // Set again last, because dropping the temporary file may have changed it and the caller
        // prints it.
        errno = err;
        return -1;
    }
    return 0;
}

/* The value of option NAME: after '=', the rest of the word, or the next word. */
const char *value(int argc, char **argv, int *i, const char *rest, const char *name)
{
    // An empty rest counts as no value, which suits "-j 8". Taking the next word moves the
    // caller's index, so the option loop does not read that word again.
    if (rest && *rest)
        return rest;
    if (*i + 1 >= argc)
        usage_fail(std::string("option '") + name + "' needs a value");
    return argv[++*i];
}

int jobs_of(const char *v)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    // Refuses an empty word (end == v), trailing text as in "8x", and numbers too large for a long
    // (errno).
    if (errno || end == v || *end || n < 1 || n > 64)
        usage_fail(std::string("invalid number of jobs '") + v + "' (1 to 64)");
    return (int)n;
}

} // namespace

int main(int argc, char **argv)
{
    h_init();
    h_utf8_always();
    cat_opts o;
    int jobs = 0;
    std::string dat_out;
    std::vector<std::string> checks;
    std::vector<std::string> args;
    int opts_end = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // A lone "-" is taken as a source name, as is every word after "--".
        if (opts_end || a[0] != '-' || !a[1]) {
            args.push_back(a);
            continue;
        }
        if (!strcmp(a, "--")) {
            opts_end = 1;
            continue;
        }
        if (a[1] == '-') {
            const char *eq = strchr(a, '=');
            std::string name = eq ? std::string(a, (size_t)(eq - a)) : std::string(a);
            const char *rest = eq ? eq + 1 : nullptr;
            /* a long option may be cut to any prefix that names one alone */
            static const char *const longs[] = {"--jobs", "--no-files", "--dat", "--check", "--help", "--version"};
            std::string full;
            for (const char *l : longs)
                if (!strncmp(l, name.c_str(), name.size())) {
                    // An exact name wins at once. Otherwise the scan goes on, so a second match
                    // can be noticed: "--d" finds only --dat, while "--=x" leaves the bare "--",
                    // which fits them all and is refused.
                    if (!strcmp(l, name.c_str())) {
                        full = l;
                        break;
                    }
                    if (!full.empty())
                        usage_fail("option '" + name + "' is ambiguous");
                    full = l;
                }
            if (full.empty())
                usage_fail("unrecognized option '" + name + "'");
            if ((full == "--no-files" || full == "--help" || full == "--version") && eq)
                usage_fail("option '" + full + "' takes no value");
            if (full == "--jobs") {
                // Refused here because value() would treat the empty text after '=' as missing and
                // take the next word.
                if (eq && !*rest)
                    usage_fail("option '--jobs' needs a value");
                jobs = jobs_of(value(argc, argv, &i, rest, "--jobs"));
            } else if (full == "--no-files") {
                o.files = 0;
            } else if (full == "--dat") {
                if (eq && !*rest)
                    usage_fail("option '--dat' needs a value");
                dat_out = value(argc, argv, &i, rest, "--dat");
            } else if (full == "--check") {
                if (eq && !*rest)
                    usage_fail("option '--check' needs a value");
                checks.push_back(value(argc, argv, &i, rest, "--check"));
            } else if (full == "--help") {
                // The size less one leaves out the terminating NUL.
                h_raw(1, std::span<const uint8_t>((const uint8_t *)USAGE, sizeof USAGE - 1));
                return 0;
            } else {
                std::string v = std::string(PROG) + " (hxi) " HXI_RELEASE "\n";
                h_raw(1, std::span<const uint8_t>((const uint8_t *)v.data(), v.size()));
                return 0;
            }
            continue;
        }
        /* short options, grouped: -j8, -j 8, -hV */
        for (const char *p = a + 1; *p; p++) {
            if (*p == 'j') {
                jobs = jobs_of(value(argc, argv, &i, p + 1, "-j"));
                // The rest of the word was the number; going on would read the 8 of "-j8" as an
                // option.
                break;
            } else if (*p == 'h') {
                h_raw(1, std::span<const uint8_t>((const uint8_t *)USAGE, sizeof USAGE - 1));
                return 0;
            } else if (*p == 'V') {
                std::string v = std::string(PROG) + " (hxi) " HXI_RELEASE "\n";
                h_raw(1, std::span<const uint8_t>((const uint8_t *)v.data(), v.size()));
                return 0;
            } else {
                usage_fail(std::string("invalid option -- '") + *p + "'");
            }
        }
    }
    if (args.empty())
        usage_fail("no source given");

    std::vector<cat_dat> dats;
    for (const std::string &c : checks) {
        cat_dat d;
        std::string why;
        if (dat_load(c.c_str(), &d, &why) != 0)
            usage_fail(c + ": " + why);
        dats.push_back(std::move(d));
    }

    std::vector<Source> src;
    for (const std::string &a : args) {
        if (hp_kind(a.c_str()) == 2) {
            Walk w{a.back() == '/' ? a : a + "/", &src};
            // Files found before the walk failed stay in the list, and the extra entry carries the
            // error into a record of its own.
            if (hp_walk(a.c_str(), nullptr, walk_add, &w) != 0)
                src.push_back(Source{a, errno}); /* a directory below it could not be read */
        } else
            src.push_back(Source{a, 0});
    }
    if (src.empty()) {
        err_text("no files found in the sources given");
        return 1;
    }

    // 0 can only mean that -j was not given, since jobs_of accepts nothing below 1.
    if (jobs == 0)
        jobs = std::min(hp_cpus(), 8);
    // More threads than sources would find nothing to do.
    jobs = (int)std::min<size_t>((size_t)jobs, src.size());
    Jobs j;
    j.src = &src;
    j.o = &o;
    // Both vectors get their full size before a thread exists, so storing a result never moves
    // another slot.
    j.res.resize(src.size());
    j.done.assign(src.size(), 0);
    std::vector<std::thread> pool;
    for (int k = 0; k < jobs; k++)
        pool.emplace_back(worker, &j);

    int bar = hp_isatty(2);
    Out out;
    out.bar = bar && hp_isatty(1);
    std::vector<cat_disk> kept; /* what the DAT and the summary need, records dropped */
    int any_error = 0, any_read = 0;
    long matched = 0, unmatched = 0;
    for (size_t i = 0; i < src.size(); i++) {
        std::vector<cat_disk> r;
        {
            std::unique_lock<std::mutex> g(j.mu);
            if (!j.done[i]) {
                // Before waiting, the lines ready so far go out, so a slow source does not hold
                // them back. The lock is released for the write so that workers can go on storing
                // results; if this one arrives meanwhile, the wait below returns at once.
                g.unlock();
                out.flush();
                g.lock();
                j.cv.wait(g, [&] { return j.done[i] != 0; });
            }
            // Moved out, so records do not pile up in the slots after they are written.
            r = std::move(j.res[i]);
        }
        for (cat_disk &d : r) {
            if (!d.failed)
                any_read = 1;
            if (d.errors)
                any_error = 1;
            if (!checks.empty()) {
                // Also marks the roms found, without a lock, as only this thread touches the DATs.
                // The counters count disks: one with three matches adds 1 to matched.
                cat_json m = dat_match(d, dats);
                (m.empty() ? unmatched : matched)++;
                d.rec["matches"] = std::move(m);
            }
            // Indent -1 keeps a record on one line, as JSON Lines needs. The strict handler throws
            // on invalid UTF-8, so all text in a record must be valid by now.
            out.buf += d.rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
            out.buf += '\n';
            d.rec = nullptr;
            if (!dat_out.empty())
                kept.push_back(std::move(d));
        }
        // Writes in blocks of at least 256 KiB while results keep coming; a wait or the end of the
        // loop flushes smaller ones.
        if (out.buf.size() >= (1u << 18))
            out.flush();
        if (out.failed) { /* the reader went away, or the disk is full: no more work */
            // Workers draw an index past the end and return; sources already begun are still
            // finished before the join.
            j.next.store(src.size());
            break;
        }
        if (bar)
            progress(i + 1, src.size(), 0);
    }
    // Needed on the early stop too: the threads use j, src and o, and destroying a thread that is
    // still joinable ends the program.
    for (std::thread &t : pool)
        t.join();
    out.flush();
    if (bar)
        progress(0, 0, 1);
    int rc = any_error ? 2 : 0;
    if (out.failed) {
        // A result of -2 sets the exit status without a message.
        if (out.failed != -2)
            err_text(std::string("standard output: ") + strerror(errno));
        rc = 2;
    }

    if (!dat_out.empty()) {
        std::vector<const cat_disk *> v;
        // Pointers into kept, which must not grow from here on.
        for (const cat_disk &d : kept)
            v.push_back(&d);
        std::string x = dat_text(v);
        if (put_file(dat_out.c_str(), x) != 0) {
            err_text(dat_out + ": " + strerror(errno));
            rc = 2;
        }
    }
    if (!checks.empty()) {
        err_text(std::to_string(matched) + (matched == 1 ? " disk" : " disks") + " matched, " +
                 std::to_string(unmatched) + " unmatched");
        for (const cat_dat &d : dats) {
            long n = 0;
            for (const cat_rom &r : d.roms)
                n += !r.found;
            // Counted over all sources, so this has to follow the loop that matches every disk.
            err_text(d.path + ": " + std::to_string(n) + (n == 1 ? " rom" : " roms") + " found in no source");
            for (const cat_rom &r : d.roms)
                if (!r.found)
                    err_text(d.path + ": not found: " + r.game + ": " + r.name);
        }
    }
    // Comes last because it overrides the 2 set above: when no disk at all was read, the status is
    // 1.
    if (!any_read)
        rc = 1;
    return rc;
}
