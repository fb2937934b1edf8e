// bench_archive -- archive commands at scale, and A and K beside tar in the same run
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg is).
//
// Scale: archives of 100, 300 and 1000 small members (8-inch blank disks, 1.6 KB
// volumes) and of 100 and 300 full 1.44 MB volumes; for each, B, T, K of one
// member (the last, so the whole list is walked), K of all and S of all, with the
// time per member: these should stay flat as the archive grows.
//
// Beside tar: A of 100 full volume files vs `tar -cf` of them, K of all members vs
// `tar -xf`, in a memory file system (/dev/shm, where the fsync after every member
// costs next to nothing) and in a disk-backed directory, where hxi's two syncs per
// member show.  Goal: no more than 1.5 x tar's time in the memory file system.
// Every figure is the best of a few runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::string hxi, mkimg;
std::string errfile;

// <chrono> does not build with the CP932 execution charset: the monotonic clock directly
double now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Run ARGV in directory DIR with no terminal (setsid), standard input and output
// /dev/null, standard error into a file; returns the exit status.
int run(const std::vector<std::string> &argv, const std::string &dir)
{
    pid_t p = fork();
    if (p == 0) {
        setsid();
        int i = open("/dev/null", O_RDONLY);
        int o = open("/dev/null", O_WRONLY);
        int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void sh(const std::string &cmd)
{
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", cmd.c_str());
        exit(1);
    }
}

// Best time in milliseconds of RUNS runs of ARGV in DIR; PREPARE runs before each.
template <class Prep>
double best(int runs, const std::vector<std::string> &argv, const std::string &dir, Prep prepare)
{
    double b = 1e30;
    for (int k = 0; k < runs; k++) {
        prepare();
        double t0 = now_ms();
        int st = run(argv, dir);
        double ms = now_ms() - t0;
        if (st != 0) {
            fprintf(stderr, "bench: '%s %s' ended with %d:\n", argv[0].c_str(), argv.size() > 1 ? argv[1].c_str() : "",
                    st);
            sh("cat " + errfile + " >&2");
            exit(1);
        }
        if (ms < b)
            b = ms;
    }
    return b;
}

double best(int runs, const std::vector<std::string> &argv, const std::string &dir)
{
    return best(runs, argv, dir, [] {});
}

long fsize(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

std::string name(int k)
{
    char b[16];
    snprintf(b, sizeof b, "V%04d", k);
    return b;
}

// N hard links V0001.HXI ... to volume VOL in DIR/src, and the archive DIR/ARC.HXA of them.
void make_archive(const std::string &dir, const std::string &vol, int n)
{
    sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "/src'");
    std::vector<std::string> a = {hxi, "a", "ARC", "-a0"};
    for (int k = 1; k <= n; k++) {
        std::string p = dir + "/src/" + name(k) + ".HXI";
        if (link(vol.c_str(), p.c_str()) != 0) {
            perror(p.c_str());
            exit(1);
        }
        a.push_back("src/" + name(k));
    }
    if (run(a, dir) != 0) {
        fprintf(stderr, "bench: A of %d members failed\n", n);
        sh("cat " + errfile + " >&2");
        exit(1);
    }
}

// B, T, K of the last member, K of all, S of all on an archive of N members of VOL.
void scale(const std::string &base, const std::string &vol, const char *what, const std::vector<int> &sizes, int runs)
{
    printf("\n%s (volume %ld bytes), best of %d; ms for the archive and us per member\n", what, fsize(vol), runs);
    printf("  %7s %12s  %16s %16s %16s %16s %16s\n", "members", "archive", "b", "t", "k one", "k all", "s all");
    for (int n : sizes) {
        std::string dir = base + "/scale";
        make_archive(dir, vol, n);
        std::string out = dir + "/out";
        double b = best(runs, {hxi, "b", "ARC.HXA"}, dir);
        double t = best(runs, {hxi, "t", "ARC"}, dir);
        double k1 = best(runs, {hxi, "k", "ARC", name(n), "-oout"}, dir, [&] { sh("rm -rf '" + out + "' && mkdir '" + out + "'"); });
        double ka = best(runs, {hxi, "k", "ARC", "-oout"}, dir, [&] { sh("rm -rf '" + out + "' && mkdir '" + out + "'"); });
        std::vector<std::string> s = {hxi, "s", "ARC", "-oNEW"};
        for (int k = 1; k <= n; k++)
            s.push_back(name(k));
        double sa = best(runs, s, dir, [&] { unlink((dir + "/NEW.HXA").c_str()); });
        auto cell = [n](double ms) {
            static char b[8][32];
            static int i = 0;
            char *p = b[i++ % 8];
            snprintf(p, 32, "%8.1f %6.1f", ms, ms * 1000 / n);
            return p;
        };
        printf("  %7d %12ld  %16s %16s %16s %16s %16s\n", n, fsize(dir + "/ARC.HXA"), cell(b), cell(t), cell(k1), cell(ka),
               cell(sa));
        sh("rm -rf '" + dir + "'");
    }
}

// A of 100 volumes vs tar -cf, K of all vs tar -xf, in directory BASE.
void beside_tar(const std::string &base, const std::string &vol, const char *where, int runs)
{
    const int n = 100;
    std::string dir = base + "/tar";
    sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "/src'");
    std::vector<std::string> a = {hxi, "a", "ARC", "-a0"}, tc = {"tar", "-cf", "ARC.tar"};
    for (int k = 1; k <= n; k++) {
        // copies, not links: tar stores a hard link as a reference
        sh("cp '" + vol + "' '" + dir + "/src/" + name(k) + ".HXI'");
        a.push_back("src/" + name(k));
        tc.push_back("src/" + name(k) + ".HXI");
    }
    double ha = best(runs, a, dir, [&] { unlink((dir + "/ARC.HXA").c_str()); });
    double ta = best(runs, tc, dir, [&] { unlink((dir + "/ARC.tar").c_str()); });
    std::string out = dir + "/out";
    double hk = best(runs, {hxi, "k", "ARC", "-oout"}, dir, [&] { sh("rm -rf '" + out + "' && mkdir '" + out + "'"); });
    double tk = best(runs, {"tar", "-xf", "../ARC.tar"}, out, [&] { sh("rm -rf '" + out + "' && mkdir '" + out + "'"); });
    printf("  %-10s A of %d volumes %8.1f ms   tar -cf %8.1f ms   ratio %5.2f%s\n", where, n, ha, ta, ha / ta,
           base.rfind("/dev/shm", 0) == 0 ? (ha <= 1.5 * ta ? "   goal met" : "   GOAL MISSED") : "");
    printf("  %-10s K of all        %8.1f ms   tar -xf %8.1f ms   ratio %5.2f%s\n", where, hk, tk, hk / tk,
           base.rfind("/dev/shm", 0) == 0 ? (hk <= 1.5 * tk ? "   goal met" : "   GOAL MISSED") : "");
    sh("rm -rf '" + dir + "'");
}

std::string temp_dir(const char *parent)
{
    std::string p = std::string(parent) + "/hxi-bench-XXXXXX";
    std::vector<char> b(p.begin(), p.end());
    b.push_back(0);
    if (!mkdtemp(b.data()))
        return "";
    return b.data();
}

}  // namespace

int main()
{
    const char *bin = getenv("HXI_BIN");
    const char *tools = getenv("HXI_TOOLDIR");
    if (!bin || !tools) {
        fprintf(stderr, "bench_archive: set HXI_BIN and HXI_TOOLDIR\n");
        return 2;
    }
    char abs[4096];
    hxi = realpath(bin, abs) ? abs : bin;
    mkimg = realpath(tools, abs) ? std::string(abs) + "/mkimg" : std::string(tools) + "/mkimg";
    std::string shm = temp_dir("/dev/shm");
    std::string disk = temp_dir("/tmp");
    if (disk.empty()) {
        perror("mkdtemp");
        return 2;
    }
    std::string base = shm.empty() ? disk : shm;
    errfile = disk + "/stderr.txt";

    // the two volumes: an 8-inch blank disk, a full 1.44 MB disk of random data
    sh("cd '" + disk + "' && " + mkimg + " -m 6 -b small.img && " + mkimg + " -m 2 -s 9 -u 100 -r 100 full.img");
    for (const char *v : {"small", "full"})
        if (run({hxi, "f", std::string("a:") + v + ".img", v}, disk) != 0) {
            fprintf(stderr, "bench: imaging %s failed\n", v);
            return 1;
        }
    // the volumes beside the archives, so the members can be hard links to them
    if (base != disk)
        sh("cp '" + disk + "/small.HXI' '" + disk + "/full.HXI' '" + base + "/'");
    std::string small = base + "/small.HXI", full = base + "/full.HXI";

    printf("hxi archive commands (%s), in %s\n", hxi.c_str(), base.c_str());
    scale(base, small, "small members", {100, 300, 1000}, 5);
    scale(base, full, "full 1.44 MB members", {100, 300}, 3);

    printf("\nbeside tar, best of 5\n");
    if (!shm.empty())
        beside_tar(shm, full, "tmpfs", 5);
    beside_tar(disk, full, "disk", 5);

    sh("rm -rf '" + disk + "'" + (shm.empty() ? "" : " '" + shm + "'"));
    return 0;
}
