// bench_files -- listing and extracting the files inside a volume, timed beside mtools on the raw image
//
// Environment: HXI_BIN (the hxi to run) and HXI_TOOLDIR (where mkimg is).  On a
// full 1.44 MB disk it times `hxi l VOL` beside `mdir -/ -a` of the raw image, and
// `hxi x VOL -oDIR` (with its default workers, and with one) beside `mcopy -s -m`
// of the raw image into a directory, and `hxi e` and `hxi p` of one file of the
// root (F008T.TXT, 98,967 bytes) beside `mcopy` and `mtype` of it; the commands take turns, round after round,
// so a change in the machine's load falls on all of them alike, and each figure is
// its best round.  Goals: L no slower than mdir, X and E no slower than mcopy, P
// no slower than mtype, although hxi also unpacks and checks every track it reads.  mtools (Debian package) is
// the reference only: `sh tools/deps.sh mtools`.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

using namespace bench;

constexpr int ROUNDS = 21;
constexpr const char *ONE = "F008T.TXT"; // a file of the root of the full disk

int main()
{
    std::string hxi, mkimg;
    if (!programs("bench_files", hxi, mkimg))
        return 2;
    const std::string null = "/dev/null";
    setenv("MTOOLS_SKIP_CHECK", "1", 1); // a raw image has no partition table to check
    tmp = temp_dir("/tmp");
    if (tmp.empty()) {
        perror("mkdtemp");
        return 2;
    }
    if (run({"mdir", "-V"}, null, null) != 0 || run({"mcopy", "-V"}, null, null) != 0) {
        fprintf(stderr, "bench_files: mtools is needed for the reference times (sh tools/deps.sh mtools)\n");
        shell("rm -rf " + tmp);
        return 1;
    }
    std::string img = tmp + "/full.img", vol = tmp + "/FULL.HXI";
    shell("cd " + tmp + " && " + mkimg + " -m 2 -s 1 -u 100 full.img && " + hxi +
          " f a:full.img FULL </dev/null >/dev/null");

    std::string hx = tmp + "/hx", hx1 = tmp + "/hx1", mc = tmp + "/mc", he = tmp + "/he", me = tmp + "/me";
    auto fresh = [&](const std::string &d) { return [d] { shell("rm -rf '" + d + "' && mkdir '" + d + "'"); }; };
    unsetenv("HXI_THREADS");
    std::vector<Turn> t = {
        {{hxi, "l", vol}, nullptr, {}},
        {{"mdir", "-i", img, "-/", "-a", "::"}, nullptr, {}},
        {{hxi, "x", vol, "-o" + hx}, fresh(hx), {}},
        {{hxi, "x", vol, "-o" + hx1}, fresh(hx1), {"HXI_THREADS=1"}},
        {{"mcopy", "-i", img, "-s", "-m", "::/", mc + "/"}, fresh(mc), {}},
        {{hxi, "e", vol, "-o" + he, ONE}, fresh(he), {}},
        {{"mcopy", "-i", img, "-m", std::string("::/") + ONE, me + "/"}, fresh(me), {}},
        {{hxi, "p", vol, ONE}, nullptr, {}},
        {{"mtype", "-i", img, std::string("::/") + ONE}, nullptr, {}},
    };
    take_turns(t, ROUNDS);
    double l = t[0].best, md = t[1].best, x = t[2].best, x1 = t[3].best, mcp = t[4].best;
    double e = t[5].best, mc1 = t[6].best, p = t[7].best, mty = t[8].best;
    // both must have written the same files (mcopy's names are in another charset: compare the contents)
    auto sums = [](const std::string &d) {
        return "(cd '" + d + "' && find . -type f -exec cksum {} + | cut -d' ' -f1,2 | sort)";
    };
    shell("test \"$" + sums(hx) + "\" = \"$" + sums(mc) + "\"");
    shell("test \"$" + sums(hx1) + "\" = \"$" + sums(mc) + "\"");
    shell("test \"$" + sums(he) + "\" = \"$" + sums(me) + "\"");

    printf("files inside a full 1.44 MB disk, best of %d rounds taken in turn (%s)\n", ROUNDS, hxi.c_str());
    printf("volume %ld bytes (packed), raw image %ld bytes\n", fsize(vol), fsize(img));
    row("hxi l (list every file)", l, "mdir", md, true);
    row("hxi x (extract with directories)", x, "mcopy", mcp, true);
    row("hxi x, one worker", x1, "mcopy", mcp, false);
    row("hxi e (one file)", e, "mcopy", mc1, true);
    row("hxi p (one file)", p, "mtype", mty, true);
    shell("rm -rf " + tmp);
    return 0;
}
