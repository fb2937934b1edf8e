// bench_catalog.cpp -- hxi-catalog over 200 distinct 1.44 MB images in tmpfs
// beside rhash hashing each file once, and over the same disks as volume files
//
// The catalogue hashes every file twice over (the file and the sectors, one
// pass for a raw image) and every file inside it; rhash (xargs -P N -n 16,
// CRC32, MD5, SHA-1, SHA-256) hashes each image once.  Goals: throughput at
// least 0.5 x rhash's on the images, and at least 0.5 x its own on the images
// when the sources are volume files.  N = the cores, at most 8.
#include "bench/bench_util.h"

int main()
{
    std::string hxi, mkimg;
    if (!bench::programs("bench_catalog", hxi, mkimg))
        return 1;
    std::string catalog = mkimg.substr(0, mkimg.rfind('/')) + "/hxi-catalog";
    if (bench::fsize(catalog) < 0) {
        fprintf(stderr, "bench_catalog: no %s\n", catalog.c_str());
        return 1;
    }
    if (system("command -v rhash >/dev/null 2>&1") != 0) {
        fprintf(stderr, "bench_catalog: rhash is missing (sh tools/deps.sh rhash)\n");
        return 0;
    }
    bench::tmp = bench::temp_dir("/dev/shm");
    if (bench::tmp.empty())
        bench::tmp = bench::temp_dir("/tmp");
    const std::string &t = bench::tmp;
    int n = (int)sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1)
        n = 1;
    if (n > 8)
        n = 8;
    const int DISKS = 200;
    bench::shell("mkdir -p " + t + "/img " + t + "/vol");
    for (int i = 0; i < DISKS; i++) {
        char name[32];
        snprintf(name, sizeof name, "d%03d", i);
        bench::shell(mkimg + " -m 2 -s " + std::to_string(i + 1) + " -u 60 " + t + "/img/" + name + ".img");
        bench::shell("cd " + t + "/vol && " + hxi + " f a:" + t + "/img/" + name + ".img " + name +
                     " --batch >/dev/null");
    }
    std::string jobs = std::to_string(n);
    std::vector<bench::Turn> cmds = {
        {{catalog, "-j", jobs, t + "/img"}, nullptr, {}},
        {{"sh", "-c", "cd " + t + "/img && ls *.img | xargs -P " + jobs + " -n 16 rhash --crc32 --md5 --sha1 --sha256"},
         nullptr,
         {}},
        {{catalog, "-j", jobs, t + "/vol"}, nullptr, {}},
    };
    bench::take_turns(cmds, 5);
    double mb = DISKS * 1.47456;
    printf("hxi-catalog -j %d over %d images of 1.44 MB (%.0f MB, %s)\n", n, DISKS, mb, t.c_str());
    printf("  images:  %8.1f ms  %7.1f MB/s\n", cmds[0].best, mb / cmds[0].best * 1e3);
    printf("  rhash:   %8.1f ms  %7.1f MB/s\n", cmds[1].best, mb / cmds[1].best * 1e3);
    printf("  volumes: %8.1f ms  %7.1f MB/s of disks\n", cmds[2].best, mb / cmds[2].best * 1e3);
    double r1 = cmds[1].best / cmds[0].best, r2 = cmds[0].best / cmds[2].best;
    printf("  throughput beside rhash        %5.2f x%s\n", r1, r1 >= 0.5 ? "   goal met" : "   GOAL MISSED");
    printf("  volumes beside its own images  %5.2f x%s\n", r2, r2 >= 0.5 ? "   goal met" : "   GOAL MISSED");
    bench::shell("rm -rf " + t);
    return 0;
}
