// bench_parallel -- hxi f, t -d and r with one worker and with N, beside gzip, pigz -p N and zstd of the same raw image
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg is).  For a
// full, a half-used and a full disk of random files it times `hxi f` (imaging),
// `hxi t -d` (test with unpacking) and `hxi r` onto a blank image (restoring),
// each with one worker (HXI_THREADS=1) and with N, beside `gzip -6`, `pigz -6 -p N`,
// `zstd -3` (a reference without a goal) and `gzip -d` of the same raw image.  N is the workers hxi takes by default
// here: the processors this process may run on, at most 6.  Every command runs
// once per round and the rounds are interleaved, so a change in the machine's
// load falls on all of them alike; each figure is the best of the rounds.  The
// files are in a tmpfs directory (/dev/shm when it is one) so that the volume
// file's fsync costs what it costs on a fast disk, not what the disk under /tmp
// makes of it.  Peak resident memory is the child's ru_maxrss, the least of the
// rounds.
// Goals: f with N workers at most 0.5 x gzip -6 and no slower than pigz -6 -p N;
// t -d and r no slower than gzip -d; f with N workers no more than 2 MB above
// one worker in peak resident memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

namespace {

constexpr int ROUNDS = 9;
constexpr long TMPFS_MAGIC = 0x01021994;

struct Cmd {
    std::string name;
    std::vector<std::string> argv;
    std::string threads; // HXI_THREADS of the run ("" for none)
    std::string out;     // standard output
    std::function<void()> prepare = nullptr;
    double best = 1e30; // ms
    long rss = -1;      // KB, least peak of the rounds
};

// Run C once (no terminal: setsid; standard error into a file); exits on failure.
void run(Cmd &c)
{
    if (c.prepare)
        c.prepare();
    double t0 = now_ms();
    pid_t p = fork();
    if (p == 0) {
        setsid();
        int i = open("/dev/null", O_RDONLY);
        int o = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open((tmp + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || chdir(tmp.c_str()) != 0)
            _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (!c.threads.empty())
            setenv("HXI_THREADS", c.threads.c_str(), 1);
        std::vector<char *> a;
        for (const std::string &s : c.argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(p, &st, 0, &ru);
    double ms = now_ms() - t0;
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (code != 0) {
        fprintf(stderr, "bench: %s ended with %d:\n", c.name.c_str(), code);
        std::string cmd = "cat " + tmp + "/stderr.txt >&2";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "(no message)\n");
        exit(1);
    }
    if (ms < c.best)
        c.best = ms;
    if (c.rss < 0 || ru.ru_maxrss < c.rss)
        c.rss = ru.ru_maxrss;
}

bool tmpfs(const char *dir)
{
    struct statfs s;
    return statfs(dir, &s) == 0 && (long)s.f_type == TMPFS_MAGIC;
}

std::string loadavg()
{
    char b[64] = "?";
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (!fgets(b, sizeof b, f))
            b[0] = 0;
        fclose(f);
    }
    std::string s = b;
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// GOAL < 0: no goal; else the ratio must not pass it.
void pair(const Cmd &a, const Cmd &b, double goal)
{
    row(a.name.c_str(), a.best, b.name.c_str(), b.best, goal >= 0, goal);
}

} // namespace

int main()
{
    std::string hxi, mkimg;
    if (!programs("bench_parallel", hxi, mkimg))
        return 2;
    tmp = temp_dir(tmpfs("/dev/shm") ? "/dev/shm" : "/tmp");
    if (tmp.empty()) {
        perror("mkdtemp");
        return 2;
    }
    for (const char *a : {"-m 2 -s 1 -u 100 full.img", "-m 2 -s 1 -u 50 half.img", "-m 2 -s 2 -u 100 -r 100 random.img",
                          "-m 2 -b blank.img"})
        shell("cd " + tmp + " && " + mkimg + " " + a + " >/dev/null");
    for (const char *tool : {"gzip", "pigz", "zstd"})
        if (system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) != 0) {
            fprintf(stderr, "bench_parallel: %s is needed for the reference times (make deps)\n", tool);
            return 1;
        }

    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    int n = cpus < 6 ? cpus : 6;
    std::string ns = std::to_string(n);
    std::string load0 = loadavg();
    printf("hxi commands on 1.44 MB images, best of %d interleaved rounds, N = %d workers (%s)\n", ROUNDS, n,
           hxi.c_str());
    printf("files in %s (%s); load average before: %s\n", tmp.c_str(),
           tmpfs(tmp.c_str()) ? "tmpfs" : "not tmpfs: the volume's fsync reaches a disk", load0.c_str());

    for (const char *disk : {"full", "half", "random"}) {
        std::string img = tmp + "/" + disk + ".img";
        std::string vol = tmp + "/" + disk + ".HXI";
        std::string gz = tmp + "/" + disk + ".gz";
        std::string target = tmp + "/target.img";
        const std::string null = "/dev/null";
        auto fresh_vol = [vol] { unlink(vol.c_str()); };
        auto fresh_target = [tmp_ = tmp, target] { shell("cp " + tmp_ + "/blank.img " + target); };
        std::vector<Cmd> c = {
            {"gzip -6", {"gzip", "-6", "-c", img}, "", gz},
            {"pigz -6 -p " + ns, {"pigz", "-6", "-p", ns, "-c", img}, "", null},
            {"zstd -3", {"zstd", "-3", "-q", "-c", img}, "", null},
            {"gzip -d", {"gzip", "-d", "-c", gz}, "", null},
            {"hxi f, 1 worker", {hxi, "f", "a:" + img, vol}, "1", null, fresh_vol},
            {"hxi f, " + ns + " workers", {hxi, "f", "a:" + img, vol}, ns, null, fresh_vol},
            {"hxi t -d, 1 worker", {hxi, "t", vol, "-d"}, "1", null},
            {"hxi t -d, " + ns + " workers", {hxi, "t", vol, "-d"}, ns, null},
            {"hxi r, 1 worker", {hxi, "r", "a:" + target, vol}, "1", null, fresh_target},
            {"hxi r, " + ns + " workers", {hxi, "r", "a:" + target, vol}, ns, null, fresh_target},
        };
        enum { GZ, PIGZ, ZSTD, GUNZIP, F1, FN, T1, TN, R1, RN };
        run(c[GZ]); // the .gz and the volume the later commands read
        run(c[F1]);
        for (int k = 0; k < ROUNDS; k++)
            for (Cmd &x : c)
                run(x);
        shell(mkimg + " --compare " + img + " " + target + " >/dev/null");

        printf("\n%s disk: raw %ld bytes, volume %ld bytes, gzip -6 %ld bytes\n", disk, fsize(img), fsize(vol),
               fsize(gz));
        pair(c[FN], c[GZ], 0.5);
        pair(c[FN], c[PIGZ], 1.0);
        pair(c[F1], c[GZ], -1);
        pair(c[FN], c[ZSTD], -1);
        pair(c[TN], c[GUNZIP], 1.0);
        pair(c[T1], c[GUNZIP], -1);
        pair(c[RN], c[GUNZIP], 1.0);
        pair(c[R1], c[GUNZIP], -1);
        long more = c[FN].rss - c[F1].rss;
        printf("  peak resident memory of f: %ld KB with 1 worker, %ld KB with %d: %+ld KB%s\n", c[F1].rss, c[FN].rss,
               n, more, more <= 2048 ? "   goal met" : "   GOAL MISSED");
    }
    printf("\nload average after: %s\n", loadavg().c_str());
    shell("rm -rf " + tmp);
    return 0;
}
