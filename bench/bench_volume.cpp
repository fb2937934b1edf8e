// bench_volume -- whole hxi commands on 1.44 MB disks, timed beside gzip of the same raw image
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg is).  For a full
// and a half-used 1.44 MB image it times `hxi f` (imaging), `hxi t -d` (test with
// unpacking) and `hxi r` onto a blank image (restoring), each as the best of a few
// runs, beside `gzip -6` and `gzip -d` of the same raw image in the same run.  hxi
// runs as a user runs it, with its default workers (HXI_THREADS unset: up to 6, as
// the machine has processors), which pack and unpack the tracks; one worker beside
// N, and pigz beside them, is bench_parallel.cpp's.  Goals: imaging a full disk no
// slower than gzip -6 of its raw image; t -d and r no slower than gzip -d of it.
// Then r of the full volume into a new .d88, .fdi and raw image beside r onto an
// existing raw image, taking turns run by run so a load that changes meanwhile
// hits both alike; goal: a new .d88 within 1.2 times.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

namespace {

void copy(const std::string &from, const std::string &to) { shell("cp '" + from + "' '" + to + "'"); }

} // namespace

int main()
{
    std::string hxi, mkimg;
    if (!programs("bench_volume", hxi, mkimg))
        return 2;
    tmp = temp_dir("/tmp");
    if (tmp.empty()) {
        perror("mkdtemp");
        return 2;
    }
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

    unsetenv("HXI_THREADS");
    printf("hxi commands on 1.44 MB images with the default workers, best of %d runs (%s)\n", RUNS, hxi.c_str());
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
        double t = best(
            {hxi, "r", "a:" + target, vol}, null, null, [&] { copy(tmp + "/blank.img", target); }, 1);
        in_place = t < in_place ? t : in_place;
        for (int f = 0; f < 3; f++) {
            std::string img = tmp + "/new." + forms[f];
            t = best(
                {hxi, "r", "a:" + img, vol}, null, null, [&] { unlink(img.c_str()); }, 1);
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
           " ratio <= 1.2)\n",
           3 * RUNS);
    row("hxi r into a new .d88", made[0], "in place", in_place, true, 1.2);
    row("hxi r into a new .fdi", made[1], "in place", in_place, false);
    row("hxi r into a new raw image", made[2], "in place", in_place, false);

    std::string rm = "rm -rf " + tmp;
    if (system(rm.c_str()) != 0)
        fprintf(stderr, "bench: could not remove %s\n", tmp.c_str());
    return 0;
}
