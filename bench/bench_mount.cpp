// bench_mount -- hxi-mount beside hxi's own commands, and the mount's memory
//
// Environment: HXI_BIN (the hxi to run; hxi-mount is taken from its folder) and
// HXI_TOOLDIR (where mkimg is).  It needs /dev/fuse and the right to mount.
//
// - A full 1.44 MB volume file (every track kept): on a fresh mount, every
//   file read whole as `cat` reads it (by this program, so that the start of
//   find's and cat's processes, which on a busy machine alone take longer than
//   hxi x, is not counted) beside `hxi x` of the volume into a directory of
//   /dev/shm.  Goal: no more than 2 x.
// - An archive member (the same volume): `cp NAME.img` out of a fresh mount
//   into /dev/shm beside `hxi r` of the member into a new raw image there (the
//   whole disk written from the member, as a conversion of it writes one).
//   Goal: no more than 2 x.
// - The mount process's peak memory (VmHWM) after every file of an archive of
//   1000 members (8-inch disks with files) was read.  Goal: under 16 MB.
// Each time is the best of a few runs taken in turns.
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

namespace {

std::string hxi, mkimg, mount_bin;
const std::string null = "/dev/null";

bool mounted(const std::string &mp)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + mp + " ") != std::string::npos)
            return true;
    return false;
}

// hxi-mount -f SRC MP in the background: its process id once mounted, or -1.
pid_t mount_up(const std::string &src, const std::string &mp)
{
    pid_t p = fork();
    if (p == 0) {
        int n = open("/dev/null", O_RDWR);
        dup2(n, 0);
        dup2(n, 1);
        dup2(n, 2);
        execl(mount_bin.c_str(), mount_bin.c_str(), "-f", src.c_str(), mp.c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 1000; i++) {
        if (mounted(mp))
            return p;
        if (waitpid(p, nullptr, WNOHANG) == p)
            return -1;
        usleep(5000);
    }
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    return -1;
}

void mount_down(pid_t p, const std::string &mp)
{
    shell("fusermount3 -u '" + mp + "'");
    waitpid(p, nullptr, 0);
}

// The peak resident memory of process P in kB (VmHWM), -1 unknown.
long vm_hwm(pid_t p)
{
    std::ifstream in("/proc/" + std::to_string(p) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

// Every file below DIR read whole in pieces of 128 KB (names ending in SKIP
// left out, "" none); the bytes read.
long long read_tree(const std::string &dir, const char *skip = "")
{
    static std::vector<char> buf(128 * 1024);
    long long total = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name, p = dir + "/" + n;
        if (n == "." || n == "..")
            continue;
        if (e->d_type == DT_DIR) {
            total += read_tree(p, skip);
            continue;
        }
        if (*skip && n.size() >= strlen(skip) && n.compare(n.size() - strlen(skip), std::string::npos, skip) == 0)
            continue;
        int fd = open(p.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        ssize_t k;
        while ((k = read(fd, buf.data(), buf.size())) > 0)
            total += k;
        close(fd);
    }
    closedir(d);
    return total;
}

// The best time of ROUNDS runs of WORK on a fresh mount of SRC at MP each (the
// mount not timed); PREPARE before each.
template <class Prep, class Work>
double on_fresh_mount(const std::string &src, const std::string &mp, int rounds, Prep prepare, Work work)
{
    double b = 1e30;
    for (int r = 0; r < rounds; r++) {
        prepare();
        pid_t p = mount_up(src, mp);
        if (p < 0) {
            fprintf(stderr, "bench_mount: %s could not be mounted\n", src.c_str());
            exit(1);
        }
        double t0 = now_ms();
        work();
        double ms = now_ms() - t0;
        mount_down(p, mp);
        if (ms < b)
            b = ms;
    }
    return b;
}

} // namespace

int main()
{
    if (!programs("bench_mount", hxi, mkimg))
        return 1;
    mount_bin = hxi.substr(0, hxi.rfind('/') + 1) + "hxi-mount";
    if (access(mount_bin.c_str(), X_OK) != 0 || access("/dev/fuse", F_OK) != 0) {
        printf("bench_mount: no %s or no /dev/fuse: nothing measured\n", mount_bin.c_str());
        return 0;
    }
    tmp = temp_dir("/dev/shm");
    if (tmp.empty()) {
        fprintf(stderr, "bench_mount: no directory in /dev/shm\n");
        return 1;
    }
    const int rounds = 7;
    std::string mp = tmp + "/mnt";
    shell("mkdir -p '" + mp + "'");

    // a full 1.44 MB disk as a volume file of every track, and as an archive member
    shell("'" + mkimg + "' -m 2 -s 5 -u 100 -r 20 '" + tmp + "/full.img' >/dev/null");
    timed({hxi, "f", "a:full.img", "FULL", "-f"}, null, null);
    timed({hxi, "a", "ARC", "-a0", "FULL"}, null, null);
    printf("\nbench_mount: a full 1.44 MB volume (%ld bytes), best of %d\n", fsize(tmp + "/FULL.HXI"), rounds);

    std::string out = tmp + "/out";
    auto fresh_out = [&] { shell("rm -rf '" + out + "' && mkdir '" + out + "'"); };
    double x = best({hxi, "x", "FULL", "-oout"}, null, null, fresh_out, rounds);
    double cat = on_fresh_mount(tmp + "/FULL.HXI", mp, rounds, [] {}, [&] { read_tree(mp); });
    row("every file read vs hxi x", cat, "hxi x", x, true, 2.0);

    std::string img = tmp + "/copy.img";
    double r = best({hxi, "r", "a:copy.img", "ARC", "-kFULL"}, null, null, [&] { unlink(img.c_str()); }, rounds);
    double cp = on_fresh_mount(tmp + "/ARC.HXA", mp, rounds, [&] { unlink(img.c_str()); },
                               [&] { timed({"cp", mp + "/FULL.img", img}, null, null); });
    row("cp of NAME.img vs hxi r of it", cp, "hxi r", r, true, 2.0);

    // memory: every file of 1000 members read
    shell("'" + mkimg + "' -m 6 -s 9 -u 60 '" + tmp + "/small.img' >/dev/null");
    timed({hxi, "f", "a:small.img", "SMALL"}, null, null);
    shell("mkdir -p '" + tmp + "/src'");
    std::vector<std::string> a = {hxi, "a", "BIG", "-a0"};
    for (int k = 1; k <= 1000; k++) {
        char n[16];
        snprintf(n, sizeof n, "V%04d", k);
        shell("ln '" + tmp + "/SMALL.HXI' '" + tmp + "/src/" + n + ".HXI'");
        a.push_back(std::string("src/") + n);
    }
    timed(a, null, null);
    pid_t p = mount_up(tmp + "/BIG.HXA", mp);
    if (p < 0) {
        fprintf(stderr, "bench_mount: BIG.HXA could not be mounted\n");
        return 1;
    }
    double t0 = now_ms();
    read_tree(mp, ".img");
    double all = now_ms() - t0;
    long kb = vm_hwm(p);
    mount_down(p, mp);
    printf("  %-34s %9.1f ms   VmHWM %6ld kB%s\n", "every file of 1000 members", all, kb,
           kb >= 0 && kb < 16 * 1024 ? "   goal met" : "   GOAL MISSED");
    shell("rm -rf '" + tmp + "'");
    return 0;
}
