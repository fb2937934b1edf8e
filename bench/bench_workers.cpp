// bench_workers -- every command that may take workers, with its default workers beside one worker (HXI_THREADS=1)
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg is).  For
// each of the seven media, on a full disk, a half-full one and a full disk of
// random files, it times `hxi f` (imaging), `t -d` (test with unpacking), `r`
// onto a blank image, `v` (compare the volume with its disk), `l`, `p` and `e`
// of the largest file of the root directory, and `x` of every file, each with
// the workers it takes by default and with HXI_THREADS=1.  The two runs of a
// command take turns round after round, so a change in the machine's load falls
// on both alike; each figure is the best of its rounds.  In a tmpfs directory
// (/dev/shm when it is one), as bench_parallel.  Goal: no command slower with
// its default workers than with one by more than 5 % (ratio <= 1.05).
// `bench_workers QUICK` takes 3 rounds instead of 9.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/statfs.h>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

namespace {

constexpr long TMPFS_MAGIC = 0x01021994;

struct Fill {
    const char *name;
    const char *args; // mkimg's
};
constexpr Fill FILLS[] = {{"full", "-s 1 -u 100"}, {"half-full", "-s 1 -u 50"}, {"random", "-s 2 -u 100 -r 100"}};
constexpr const char *MEDIA[] = {"2HD 1.25M", "2HC 1.21M", "2HC 1.44M", "2DD 720K", "2DD 640K", "2D 360K", "8-inch"};

// The name of the largest plain file in the top of DIR whose name is ASCII ("" when none).
std::string largest_file(const std::string &dir)
{
    std::string out = tmp + "/largest.txt";
    shell("cd '" + dir + "' && (find . -maxdepth 1 -type f -printf '%s %f\\n' | LC_ALL=C grep -a ' [ -~]*$' | sort -n | tail -1 | cut -d' ' -f2) > '" + out + "'");
    char buf[256] = "";
    if (FILE *f = fopen(out.c_str(), "r")) {
        if (!fgets(buf, sizeof buf, f))
            buf[0] = 0;
        fclose(f);
    }
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

int main(int argc, char **)
{
    std::string hxi, mkimg;
    if (!programs("bench_workers", hxi, mkimg))
        return 2;
    const int rounds = argc > 1 ? 3 : 9;
    struct statfs sf;
    tmp = temp_dir(statfs("/dev/shm", &sf) == 0 && sf.f_type == TMPFS_MAGIC ? "/dev/shm" : "/tmp");
    if (tmp.empty()) {
        perror("mkdtemp");
        return 2;
    }
    unsetenv("HXI_THREADS");
    const char *cmds[] = {"f", "t -d", "r", "v", "l", "p", "e", "x"};
    constexpr int NC = sizeof cmds / sizeof *cmds;
    printf("default workers beside HXI_THREADS=1, time ratio, best of %d rounds in turn (%s)\n", rounds, hxi.c_str());
    printf("| medium | disk |");
    for (const char *c : cmds)
        printf(" `%s` |", c);
    printf("\n|---|---|");
    for (int i = 0; i < NC; i++)
        printf("---|");
    printf("\n");
    double worst = 0;
    std::string worst_at;
    for (int m = 0; m < 7; m++)
        for (const Fill &fl : FILLS) {
            std::string d = tmp + "/d", img = d + "/disk.img", blank = d + "/blank.img", target = d + "/target.img",
                        vol = d + "/DISK.HXI", files = d + "/files", o = d + "/o";
            shell("rm -rf '" + d + "' && mkdir '" + d + "' && cd '" + d + "' && " + mkimg + " -m " + std::to_string(m) +
                  " " + fl.args + " -X files disk.img >/dev/null && " + mkimg + " -m " + std::to_string(m) +
                  " -b blank.img >/dev/null && " + hxi + " f a:disk.img DISK </dev/null >/dev/null");
            std::string one = largest_file(files);
            if (one.empty())
                one = "*.*";
            auto fresh_vol = [d] { shell("rm -f '" + d + "/NEW.HXI'"); };
            auto fresh_target = [blank, target] { shell("cp '" + blank + "' '" + target + "'"); };
            auto fresh_out = [o] { shell("rm -rf '" + o + "' && mkdir '" + o + "'"); };
            std::vector<std::vector<std::string>> argv = {
                {hxi, "f", "a:" + img, d + "/NEW"}, {hxi, "t", vol, "-d"},        {hxi, "r", "a:" + target, vol},
                {hxi, "v", "a:" + img, vol},        {hxi, "l", vol},              {hxi, "p", vol, one},
                {hxi, "e", vol, "-o" + o, one},     {hxi, "x", vol, "-o" + o},
            };
            std::vector<std::function<void()>> prep = {fresh_vol, nullptr,   fresh_target, nullptr,
                                                       nullptr,   nullptr,   fresh_out,    fresh_out};
            std::vector<Turn> t;
            for (int c = 0; c < NC; c++) {
                t.push_back({argv[c], prep[c], {}});
                t.push_back({argv[c], prep[c], {"HXI_THREADS=1"}});
            }
            take_turns(t, rounds);
            printf("| %s | %s |", MEDIA[m], fl.name);
            for (int c = 0; c < NC; c++) {
                double r = t[2 * c].best / t[2 * c + 1].best;
                printf(" %.2f |", r);
                if (r > worst) {
                    worst = r;
                    worst_at = std::string(MEDIA[m]) + ", " + fl.name + ", " + cmds[c];
                }
            }
            printf("\n");
            fflush(stdout);
        }
    printf("highest ratio %.2f (%s)%s\n", worst, worst_at.c_str(), worst <= 1.05 ? "   goal met" : "   GOAL MISSED");
    shell("rm -rf " + tmp);
    return 0;
}
