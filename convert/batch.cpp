/* batch.cpp -- a batch: the sources listed into conversions and named, run
 * on several threads, their lines printed in the order of the sources
 *
 * The listing (directories walked, archives' members, the disks of D88 sets)
 * and every name are settled in this thread before the first conversion
 * starts, so the destinations and the lines do not depend on how many run
 * at once.  A progress bar is drawn on standard error when it is a terminal.
 */
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include "convert/convert.h"
#include "host/host.h"
#include "image/image.h"

namespace {

/* The last component of P without its extension. */
std::string stem(const std::string &p)
{
    std::string last = h_last_part(p.c_str());
    size_t dot = last.rfind('.');
    return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

/* "~N" for the NTH member of a name, nothing for the first. */
std::string nth_mark(int nth)
{
    char b[16] = "";
    if (nth > 1)
        snprintf(b, sizeof b, "~%d", nth);
    return b;
}

/* 1 when a directory's file P is one a batch converts: an image by its
   extension, a volume file or an archive. */
bool wanted(const std::string &p)
{
    if (im_kind_of_name(p.c_str()) >= 0)
        return true;
    const char *e = h_ext(p.c_str());
    if (!e || strlen(e) != 4)
        return false;
    std::string x;
    for (int i = 1; i < 4; i++)
        x += (char)(e[i] | 0x20);
    return x == "hxi" || x == "hxa";
}

struct Lister {
    const cv_opts &o;
    std::vector<cv_job> jobs;
    std::map<std::string, int> claimed; /* destinations given so far */
    std::string out;                    /* the -o directory, without a trailing '/' */

    void failed(const std::string &shown, const std::string &why)
    {
        cv_job j;
        j.shown = shown;
        j.fail = 1;
        j.line = shown + ": " + why;
        jobs.push_back(j);
    }

    /* J with the destination DIR/NAME plus the format's extension, given ~2,
       ~3 ... when another source has that name already. */
    void add(cv_job j, const std::string &dir, const std::string &name)
    {
        std::string ext = cv_kind_ext(o.kind);
        std::string base = dir.empty() ? out + "/" + name : out + "/" + dir + "/" + name;
        std::string dest = base + ext;
        if (claimed.count(dest)) {
            std::string first = dest;
            for (int n = 2; claimed.count(dest); n++)
                dest = base + "~" + std::to_string(n) + ext;
            j.note = "hxi-convert: " + j.shown + ": written as " + dest + " (" + first + " is another source's)\n";
        }
        claimed[dest] = 1;
        j.dest = dest;
        j.kind = o.kind;
        jobs.push_back(j);
    }

    /* The file of J (its path, and a disk or member when the word named one),
       its destinations below DIR. */
    void file(cv_job j, const std::string &dir)
    {
        int kind = cv_sniff(j.path.c_str());
        if (kind < 0)
            return failed(j.shown, std::string("cannot be read (") + strerror(errno) + ")");
        std::string name = stem(j.path);
        if (kind == 'a') {
            std::string sub = dir.empty() ? name : dir + "/" + name;
            if (!j.member.empty() || j.disk > 0) {
                if (j.member.empty())
                    j.member = std::to_string(j.disk), j.disk = 0;
                std::string n = cv_member_host(j.member) + nth_mark(j.nth);
                return add(j, sub, n);
            }
            std::vector<cv_member> ms;
            std::string why;
            int r = cv_members(j.path.c_str(), &ms, &why);
            for (const cv_member &m : ms) {
                cv_job k = j;
                k.member = m.name;
                k.nth = m.nth;
                k.at = m.at;
                k.size = m.size;
                std::string n = cv_member_host(m.name) + nth_mark(m.nth);
                k.shown = j.path + ":" + cv_member_host(m.name) + nth_mark(m.nth);
                add(k, sub, n);
            }
            if (r != 0)
                failed(j.shown, why);
            return;
        }
        if (kind == 'd' && j.disk == 0 && j.member.empty()) {
            int n = cv_set_count(j.path.c_str());
            for (int d = 1; d <= n; d++) {
                cv_job k = j;
                k.disk = d;
                k.shown = j.path + ":" + std::to_string(d);
                add(k, dir, name + "-" + std::to_string(d));
            }
            if (n > 0)
                return;
        }
        add(j, dir, j.disk > 0 ? name + "-" + std::to_string(j.disk) : name);
    }

    void word(const std::string &w)
    {
        cv_job j;
        std::string why;
        if (cv_split(w, &j, &why) != 0)
            return failed(w, why);
        int kind = hp_kind(j.path.c_str());
        if (kind == 1)
            return file(j, "");
        if (kind == 2 && j.path == w) {
            struct Walk {
                Lister *l;
                std::string root;
                std::vector<std::string> rel;
            } walk{this, j.path, {}};
            while (walk.root.size() > 1 && walk.root.back() == '/')
                walk.root.pop_back();
            int r = hp_walk(
                j.path.c_str(), out.c_str(),
                [](void *c, const char *rel) { static_cast<Walk *>(c)->rel.push_back(rel); }, &walk);
            int e = errno;
            for (const std::string &rel : walk.rel) {
                std::string full = walk.root == "." ? rel : walk.root + "/" + rel;
                if (!wanted(rel))
                    continue;
                cv_job k;
                k.path = full;
                k.shown = full;
                size_t s = rel.rfind('/');
                file(k, s == std::string::npos ? "" : rel.substr(0, s));
            }
            if (r != 0)
                failed(w, std::string("cannot be read whole (") + strerror(e) + ")");
            return;
        }
        if (kind == 0)
            return failed(w, "No such file or directory");
        if (kind < 0)
            return failed(w, std::string("cannot be looked at (") + strerror(errno) + ")");
        failed(w, "neither a file nor a directory");
    }
};

/* The progress bar: done/total, the file waited for, the speed. */
void draw(size_t done, size_t total, const std::string &name, double mb_s)
{
    constexpr int WIDTH = 20;
    char bar[WIDTH + 1];
    int fill = total ? (int)(done * WIDTH / total) : WIDTH;
    for (int i = 0; i < WIDTH; i++)
        bar[i] = i < fill ? '#' : '.';
    bar[WIDTH] = 0;
    char head[96];
    snprintf(head, sizeof head, "\r%zu/%zu [%s] %6.1f MB/s  ", done, total, bar, mb_s);
    std::string line = head;
    size_t room = 79 > line.size() ? 79 - (line.size() - 1) : 0;
    if (name.size() > room)
        line += "..." + name.substr(name.size() - (room > 3 ? room - 3 : 0));
    else
        line += name;
    line += "\x1b[K";
    cv_print(2, line);
}

} // namespace

int cv_batch(const std::vector<std::string> &sources, const cv_opts &o)
{
    Lister l{o, {}, {}, o.outdir};
    while (l.out.size() > 1 && l.out.back() == '/')
        l.out.pop_back();
    for (const std::string &w : sources)
        l.word(w);

    const size_t n = l.jobs.size();
    std::vector<cv_result> res(n);
    std::vector<char> done(n, 0);
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < n;) {
            cv_result r;
            cv_convert(l.jobs[i], o, &r);
            std::lock_guard<std::mutex> g(lock);
            res[i] = std::move(r);
            done[i] = 1;
            ready.notify_all();
        }
    };
    int threads = o.jobs < 1 ? 1 : o.jobs;
    if ((size_t)threads > n)
        threads = n ? (int)n : 1;
    /* the workers take no interruption: this thread does, and its handler
       deletes their temporaries */
    std::vector<std::thread> crew;
    hp_breaks_hold(1);
    for (int t = 0; t < threads; t++)
        crew.emplace_back(work);
    hp_breaks_hold(0);

    const bool bar = hp_isatty(2);
    const auto start = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    int count[4] = {}, warned = 0;
    for (size_t i = 0; i < n; i++) {
        {
            std::unique_lock<std::mutex> g(lock);
            while (!done[i]) {
                if (bar) {
                    g.unlock();
                    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    draw(i, n, l.jobs[i].shown, s > 0 ? bytes / 1e6 / s : 0);
                    g.lock();
                }
                ready.wait_for(g, std::chrono::milliseconds(200));
            }
        }
        cv_result &r = res[i];
        if (bar && !r.lines.empty())
            cv_print(2, "\r\x1b[K");
        cv_print(2, r.lines);
        count[r.outcome]++;
        warned |= r.warned;
        bytes += r.bytes;
        r = cv_result{};
    }
    for (std::thread &t : crew)
        t.join();
    if (bar)
        cv_print(2, "\r\x1b[K");
    char sum[128];
    snprintf(sum, sizeof sum, "%d converted, %d skipped, %d refused, %d failed\n", count[CV_DONE], count[CV_SKIPPED],
             count[CV_REFUSED], count[CV_FAILED]);
    cv_print(1, sum);
    if (count[CV_REFUSED] || count[CV_FAILED])
        return 1;
    return warned ? 2 : 0;
}
