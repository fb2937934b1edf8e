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
// costs next to nothing) and in a disk-backed directory, where hxi's syncs show
// (A: two per member; K: one per member and the directory once at the end).  Goal: no more than 1.5 x tar's time in the memory file system.
// The same with 1000 small members (8-inch blank disks), in the memory file
// system: K of all no slower than tar -xf.
// Every figure is the best of a few runs.
//
// Output into a pipe: T of the archive of 1000 small members (a line per track)
// with standard output a pipe that another process drains, beside the same into
// /dev/null, in turns.  Goal: no more than 1.1 x.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

namespace {

std::string hxi, mkimg;

const std::string null = "/dev/null";

// Best time in milliseconds of RUNS runs of ARGV in DIR; PREPARE runs before each.
template <class Prep>
double best_in(int runs, const std::vector<std::string> &argv, const std::string &dir, Prep prepare)
{
    return best(argv, null, null, prepare, runs, dir);
}

double best_in(int runs, const std::vector<std::string> &argv, const std::string &dir)
{
    return best(
        argv, null, null, [] {}, runs, dir);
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
    shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/src'");
    std::vector<std::string> a = {hxi, "a", "ARC", "-a0"};
    for (int k = 1; k <= n; k++) {
        std::string p = dir + "/src/" + name(k) + ".HXI";
        if (link(vol.c_str(), p.c_str()) != 0) {
            perror(p.c_str());
            exit(1);
        }
        a.push_back("src/" + name(k));
    }
    timed(a, null, null, dir);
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
        double b = best_in(runs, {hxi, "b", "ARC.HXA"}, dir);
        double t = best_in(runs, {hxi, "t", "ARC"}, dir);
        double k1 = best_in(runs, {hxi, "k", "ARC", name(n), "-oout"}, dir,
                            [&] { shell("rm -rf '" + out + "' && mkdir '" + out + "'"); });
        double ka = best_in(runs, {hxi, "k", "ARC", "-oout"}, dir,
                            [&] { shell("rm -rf '" + out + "' && mkdir '" + out + "'"); });
        std::vector<std::string> s = {hxi, "s", "ARC", "-oNEW"};
        for (int k = 1; k <= n; k++)
            s.push_back(name(k));
        double sa = best_in(runs, s, dir, [&] { unlink((dir + "/NEW.HXA").c_str()); });
        auto cell = [n](double ms) {
            static char b[8][32];
            static int i = 0;
            char *p = b[i++ % 8];
            snprintf(p, 32, "%8.1f %6.1f", ms, ms * 1000 / n);
            return p;
        };
        printf("  %7d %12ld  %16s %16s %16s %16s %16s\n", n, fsize(dir + "/ARC.HXA"), cell(b), cell(t), cell(k1),
               cell(ka), cell(sa));
        shell("rm -rf '" + dir + "'");
    }
}

// A of N volumes VOL vs tar -cf, K of all vs tar -xf, in directory BASE.
void beside_tar(const std::string &base, const std::string &vol, const char *where, int runs, int n = 100)
{
    std::string dir = base + "/tar";
    shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/src'");
    std::vector<std::string> a = {hxi, "a", "ARC", "-a0"}, tc = {"tar", "-cf", "ARC.tar"};
    for (int k = 1; k <= n; k++) {
        // copies, not links: tar stores a hard link as a reference
        shell("cp '" + vol + "' '" + dir + "/src/" + name(k) + ".HXI'");
        a.push_back("src/" + name(k));
        tc.push_back("src/" + name(k) + ".HXI");
    }
    double ha = best_in(runs, a, dir, [&] { unlink((dir + "/ARC.HXA").c_str()); });
    double ta = best_in(runs, tc, dir, [&] { unlink((dir + "/ARC.tar").c_str()); });
    std::string out = dir + "/out";
    double hk =
        best_in(runs, {hxi, "k", "ARC", "-oout"}, dir, [&] { shell("rm -rf '" + out + "' && mkdir '" + out + "'"); });
    double tk =
        best_in(runs, {"tar", "-xf", "../ARC.tar"}, out, [&] { shell("rm -rf '" + out + "' && mkdir '" + out + "'"); });
    printf("  %-10s A of %d volumes %8.1f ms   tar -cf %8.1f ms   ratio %5.2f%s\n", where, n, ha, ta, ha / ta,
           base.rfind("/dev/shm", 0) == 0 ? (ha <= 1.5 * ta ? "   goal met" : "   GOAL MISSED") : "");
    printf("  %-10s K of all        %8.1f ms   tar -xf %8.1f ms   ratio %5.2f%s\n", where, hk, tk, hk / tk,
           base.rfind("/dev/shm", 0) == 0 ? (hk <= (n >= 1000 ? 1.0 : 1.5) * tk ? "   goal met" : "   GOAL MISSED") : "");
    shell("rm -rf '" + dir + "'");
}

// T of an archive of N members of VOL into a pipe beside the same into /dev/null.
void t_into_pipe(const std::string &base, const std::string &vol, int n, int rounds)
{
    std::string dir = base + "/pipe";
    make_archive(dir, vol, n);
    int p[2];
    if (pipe(p) != 0) {
        perror("pipe");
        exit(1);
    }
    pid_t reader = fork();
    if (reader == 0) {
        close(p[1]);
        char b[65536];
        while (read(p[0], b, sizeof b) > 0) {
        }
        _exit(0);
    }
    close(p[0]);
    // each run opens the pipe anew through the descriptor it inherits
    const std::string into_pipe = "/proc/self/fd/" + std::to_string(p[1]);
    const std::vector<std::string> t = {hxi, "t", "ARC"};
    double to_pipe = 1e30, to_null = 1e30;
    for (int r = 0; r < rounds; r++) {
        double a = timed(t, null, into_pipe, dir), b = timed(t, null, null, dir);
        to_pipe = a < to_pipe ? a : to_pipe;
        to_null = b < to_null ? b : to_null;
    }
    close(p[1]);
    waitpid(reader, nullptr, 0);
    printf("\nstandard output into a pipe, %d members, best of %d in turns\n", n, rounds);
    row("t into a pipe", to_pipe, "/dev/null", to_null, true, 1.1);
    shell("rm -rf '" + dir + "'");
}

} // namespace

int main()
{
    if (!programs("bench_archive", hxi, mkimg))
        return 2;
    std::string shm = temp_dir("/dev/shm");
    std::string disk = temp_dir("/tmp");
    if (disk.empty()) {
        perror("mkdtemp");
        return 2;
    }
    std::string base = shm.empty() ? disk : shm;
    tmp = disk; // standard error of the runs goes there

    // the two volumes: an 8-inch blank disk, a full 1.44 MB disk of random data
    shell("cd '" + disk + "' && " + mkimg + " -m 6 -b small.img && " + mkimg + " -m 2 -s 9 -u 100 -r 100 full.img");
    for (const char *v : {"small", "full"})
        timed({hxi, "f", std::string("a:") + v + ".img", v}, null, null, disk);
    // the volumes beside the archives, so the members can be hard links to them
    if (base != disk)
        shell("cp '" + disk + "/small.HXI' '" + disk + "/full.HXI' '" + base + "/'");
    std::string small = base + "/small.HXI", full = base + "/full.HXI";

    printf("hxi archive commands (%s), in %s\n", hxi.c_str(), base.c_str());
    scale(base, small, "small members", {100, 300, 1000}, 5);
    scale(base, full, "full 1.44 MB members", {100, 300}, 3);
    t_into_pipe(base, small, 1000, 9);

    printf("\nbeside tar, best of 5: 100 full volumes\n");
    if (!shm.empty())
        beside_tar(shm, full, "tmpfs", 5);
    beside_tar(disk, full, "disk", 5);
    printf("1000 small volumes (goal for K: no slower than tar -xf)\n");
    if (!shm.empty())
        beside_tar(shm, small, "tmpfs", 5, 1000);

    shell("rm -rf '" + disk + "'" + (shm.empty() ? "" : " '" + shm + "'"));
    return 0;
}
