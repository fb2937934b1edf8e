// bench_volume -- whole hxi commands on 1.44 MB disks, timed beside gzip of the same raw image
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg is).  For a full
// and a half-used 1.44 MB image it times `hxi f` (imaging), `hxi t -d` (test with
// unpacking) and `hxi r` onto a blank image (restoring), each as the best of a few
// runs, beside `gzip -6` and `gzip -d` of the same raw image in the same run.
// Goals: imaging a full disk no slower than gzip -6 of its raw image; t -d and r no
// slower than gzip -d of it.  Then r of the full volume into a new .d88, .fdi and
// raw image beside r onto an existing raw image, taking turns run by run so a load
// that changes meanwhile hits both alike; goal: a new .d88 within 1.2 times.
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

constexpr int RUNS = 7;

std::string tmp;

// <chrono> does not build with the CP932 execution charset: the monotonic clock directly
double now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Run ARGV with standard input IN and standard output OUT (no terminal: setsid),
// standard error into a file; returns the exit status.
int run(const std::vector<std::string> &argv, const std::string &in, const std::string &out)
{
    pid_t p = fork();
    if (p == 0) {
        setsid();
        int i = open(in.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open((tmp + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0)
            _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (chdir(tmp.c_str()) != 0)
            _exit(126);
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

// Best time in milliseconds of N runs; PREPARE runs before each (not timed).
template <class Prep>
double best(const std::vector<std::string> &argv, const std::string &in, const std::string &out, Prep prepare,
            int n = RUNS)
{
    double b = 1e30;
    for (int k = 0; k < n; k++) {
        prepare();
        double t0 = now_ms();
        int st = run(argv, in, out);
        double ms = now_ms() - t0;
        if (st != 0) {
            fprintf(stderr, "bench: '%s' ended with %d:\n", argv[0].c_str(), st);
            std::string cmd = "cat " + tmp + "/stderr.txt >&2";
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "(no message)\n");
            exit(1);
        }
        if (ms < b)
            b = ms;
    }
    return b;
}

long fsize(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

void copy(const std::string &from, const std::string &to)
{
    std::string cmd = "cp '" + from + "' '" + to + "'";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", cmd.c_str());
        exit(1);
    }
}

void row(const char *what, double hxi, const char *ref, double gz, bool goal, double limit = 1.0)
{
    printf("  %-34s %9.2f ms   %-8s %9.2f ms   ratio %5.2f%s\n", what, hxi, ref, gz, hxi / gz,
           goal ? (hxi <= limit * gz ? "   goal met" : "   GOAL MISSED") : "");
}

} // namespace

int main()
{
    const char *bin = getenv("HXI_BIN");
    const char *tools = getenv("HXI_TOOLDIR");
    if (!bin || !tools) {
        fprintf(stderr, "bench_volume: set HXI_BIN and HXI_TOOLDIR\n");
        return 2;
    }
    char pattern[] = "/tmp/hxi-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 2;
    }
    tmp = pattern;
    char abs[4096];
    std::string hxi = realpath(bin, abs) ? abs : bin;
    std::string mkimg = realpath(tools, abs) ? std::string(abs) + "/mkimg" : std::string(tools) + "/mkimg";
    const std::string null = "/dev/null";

    for (const char *a : {"-m 2 -s 1 -u 100 full.img", "-m 2 -s 1 -u 50 half.img", "-m 2 -b blank.img"}) {
        std::string cmd = mkimg + " " + a;
        cmd = "cd " + tmp + " && " + cmd;
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "bench: %s failed\n", cmd.c_str());
            return 1;
        }
    }
    if (run({"gzip", "--version"}, null, null) != 0) {
        fprintf(stderr, "bench_volume: gzip is needed for the reference times\n");
        return 1;
    }

    printf("hxi commands on 1.44 MB images, best of %d runs (%s)\n", RUNS, hxi.c_str());
    for (const char *disk : {"full", "half"}) {
        std::string img = tmp + "/" + disk + ".img";
        std::string vol = tmp + "/" + disk + ".HXI";
        std::string gz = tmp + "/" + disk + ".gz";
        std::string target = tmp + "/target.img";

        double g6 = best({"gzip", "-6", "-c", img}, null, gz, [] {});
        double gd = best({"gzip", "-d", "-c", gz}, null, null, [] {});
        double f = best({hxi, "f", "a:" + img, vol}, null, null, [&] { unlink(vol.c_str()); });
        double t = best({hxi, "t", vol, "-d"}, null, null, [] {});
        double r = best({hxi, "r", "a:" + target, vol}, null, null, [&] { copy(tmp + "/blank.img", target); });
        std::string check = mkimg + " --compare " + img + " " + target + " >/dev/null";
        if (system(check.c_str()) != 0) {
            fprintf(stderr, "bench: the restored %s disk differs from the original\n", disk);
            return 1;
        }

        printf("\n%s disk (%s): raw %ld bytes, volume %ld bytes, gzip -6 %ld bytes\n", disk,
               disk[0] == 'f' ? "every cluster used" : "half the clusters used", fsize(img), fsize(vol), fsize(gz));
        row("hxi f (image the disk)", f, "gzip -6", g6, disk[0] == 'f');
        row("hxi t -d (test, unpacking)", t, "gzip -d", gd, true);
        row("hxi r (restore onto a blank disk)", r, "gzip -d", gd, true);
    }
    // r into new images: each round runs every command once, in turn
    std::string vol = tmp + "/full.HXI", target = tmp + "/target.img";
    const char *forms[] = {"d88", "fdi", "img"};
    double in_place = 1e30, made[3] = {1e30, 1e30, 1e30};
    for (int k = 0; k < 3 * RUNS; k++) {
        double t = best({hxi, "r", "a:" + target, vol}, null, null, [&] { copy(tmp + "/blank.img", target); }, 1);
        in_place = t < in_place ? t : in_place;
        for (int f = 0; f < 3; f++) {
            std::string img = tmp + "/new." + forms[f];
            t = best({hxi, "r", "a:" + img, vol}, null, null, [&] { unlink(img.c_str()); }, 1);
            made[f] = t < made[f] ? t : made[f];
        }
    }
    for (int f = 0; f < 3; f++) {
        std::string check = mkimg + " --compare " + tmp + "/full.img " + tmp + "/new." + forms[f] + " >/dev/null";
        if (system(check.c_str()) != 0) {
            fprintf(stderr, "bench: the new .%s image differs from the original\n", forms[f]);
            return 1;
        }
    }
    printf("\nfull disk: r into a new image beside r onto an existing raw image, best of %d rounds (goal for .d88:"
           " ratio <= 1.2)\n", 3 * RUNS);
    row("hxi r into a new .d88", made[0], "in place", in_place, true, 1.2);
    row("hxi r into a new .fdi", made[1], "in place", in_place, false);
    row("hxi r into a new raw image", made[2], "in place", in_place, false);

    std::string rm = "rm -rf " + tmp;
    if (system(rm.c_str()) != 0)
        fprintf(stderr, "bench: could not remove %s\n", tmp.c_str());
    return 0;
}
