// bench_convert -- hxi-convert of a collection beside cp, and of a volume file beside hxi r
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg and
// hxi-convert are).  In a tmpfs directory (/dev/shm when it is one) it makes 200
// distinct 1.44 MB raw images and times `hxi-convert -j N -t d88` and `-t nfd` of
// the directory beside `ls *.img | xargs -P N -I{} cp {} OUT/` (N the processors
// this process may run on, at most 8), each in turn, best of the rounds; then the
// conversion of one volume file (`f -f` of a full disk) into a new raw image and a
// new D88 beside `hxi r` of the same volume into a new image of each.
// Goals: each batch at no less than 0.9 x the throughput of the copies (a time of
// at most 1/0.9 x theirs); a volume into an image no slower than 1.1 x hxi r.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

namespace {

constexpr int ROUNDS = 7;
constexpr int DISKS = 200;
constexpr long TMPFS_MAGIC = 0x01021994;

int processors()
{
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return n < 1 ? 1 : n > 8 ? 8 : n;
}

} // namespace

int main()
{
    std::string hxi, mkimg;
    if (!programs("bench_convert", hxi, mkimg))
        return 1;
    std::string convert = mkimg.substr(0, mkimg.rfind('/')) + "/hxi-convert";
    struct statfs fs;
    const char *parent = statfs("/dev/shm", &fs) == 0 && (long)fs.f_type == TMPFS_MAGIC ? "/dev/shm" : "/tmp";
    tmp = temp_dir(parent);
    if (tmp.empty()) {
        fprintf(stderr, "bench_convert: no scratch directory\n");
        return 1;
    }
    int n = processors();
    std::string ns = std::to_string(n), src = tmp + "/src", out = tmp + "/out";
    shell("mkdir " + src);
    for (int k = 0; k < DISKS; k++)
        shell(mkimg + " -m 2 -u 80 -r 60 -s " + std::to_string(1000 + k) + " " + src + "/d" + std::to_string(k) +
              ".img >/dev/null");
    auto fresh = [&] { shell("rm -rf " + out + " && mkdir " + out); };

    std::vector<Turn> batch = {
        {{convert, "-j", ns, "-t", "d88", "-o", out, src}, fresh, {}},
        {{convert, "-j", ns, "-t", "nfd", "-o", out, src}, fresh, {}},
        {{"sh", "-c", "cd " + src + " && ls *.img | xargs -P " + ns + " -I{} cp {} " + out + "/"}, fresh, {}},
    };
    take_turns(batch, ROUNDS);
    printf("200 distinct 1.44 MB raw images, %d at once, in %s, best of %d rounds (goal: ratio <= %.2f)\n", n, parent,
           ROUNDS, 1 / 0.9);
    row("hxi-convert -t d88", batch[0].best, "xargs cp", batch[2].best, true, 1 / 0.9);
    row("hxi-convert -t nfd", batch[1].best, "xargs cp", batch[2].best, true, 1 / 0.9);

    // a volume file into a new image
    std::string img = tmp + "/full.img", vol = tmp + "/FULL.HXI";
    shell(mkimg + " -m 2 -u 95 -r 60 -s 7 " + img + " >/dev/null");
    shell("cd " + tmp + " && " + hxi + " f a:" + img + " FULL -f </dev/null >/dev/null");
    const char *forms[] = {"img", "d88"};
    std::vector<Turn> one;
    for (const char *f : forms) {
        std::string a = tmp + "/a." + f, b = tmp + "/b." + f;
        one.push_back({{convert, vol, a}, [a] { unlink(a.c_str()); }, {}});
        one.push_back({{hxi, "r", "a:" + b, vol}, [b] { unlink(b.c_str()); }, {}});
    }
    take_turns(one, ROUNDS * 3);
    for (const char *f : forms)
        if (system((mkimg + " --compare " + img + " " + tmp + "/a." + f + " >/dev/null").c_str()) != 0) {
            fprintf(stderr, "bench_convert: the converted .%s differs from the disk\n", f);
            return 1;
        }
    printf("\na full 1.44 MB volume file into a new image, best of %d rounds (goal: ratio <= 1.1)\n", ROUNDS * 3);
    row("hxi-convert FULL.HXI a.img", one[0].best, "hxi r", one[1].best, true, 1.1);
    row("hxi-convert FULL.HXI a.d88", one[2].best, "hxi r", one[3].best, true, 1.1);
    shell("rm -rf " + tmp);
    return 0;
}
