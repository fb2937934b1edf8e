// bench_drive -- what f, v and r cost the drive on each medium: opens, bytes read, bytes written
//
// Environment: HXI_TOOLDIR (where mkimg is).  For a full disk of each of the seven
// media it runs the operations of f (file_creat), v (file_check comparing with the
// disk) and r (file_write of every track) in this process and reads the host
// layer's drive counters.  Each runs on an image file, and on a loop device over
// the same image when the machine allows one (root and losetup): there the
// kernel's count of sectors read from the device (/sys/block/loopN/stat), after
// its buffers were flushed, shows what the hardware would be asked for (the
// 8-inch medium, 256,256 bytes, fits no whole number of a loop device's
// 512-byte sectors and is left out there).
// Goals: f and v open the drive once, r at most twice; f and v read no more than
// 1.05 times the disk's bytes; r writes each track once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "codec/codec.h"
#include "console/options.h"
#include "disk/disk.h"
#include "drive/drive.h"
#include "host/host.h"
#include "host/seam.h"
#include "volume/volume.h"

namespace {

std::string tmp;

int sh(const std::string &cmd) { return std::system(cmd.c_str()); }

std::string out_of(const std::string &cmd)
{
    std::string s;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char b[256];
        while (fgets(b, sizeof b, p))
            s += b;
        pclose(p);
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Sectors (512 bytes) the kernel has read from block device DEV ("/dev/loop3").
long long dev_sectors(const std::string &dev)
{
    std::string f = "/sys/block/" + dev.substr(dev.rfind('/') + 1) + "/stat";
    long long v[3] = {0, 0, 0};
    if (FILE *p = fopen(f.c_str(), "r")) {
        if (fscanf(p, "%lld %lld %lld", &v[0], &v[1], &v[2]) != 3)
            v[2] = -1;
        fclose(p);
    }
    return v[2];
}

struct Cost {
    h_dstat s;
    long long kernel; // bytes the kernel read from the device, -1 for an image file
};

// Run operation OP ('f', 'v', 'r') with drive A: = PATH.
Cost run(char op, const std::string &path, const std::string &vol, bool dev)
{
    if (dev)
        sh("blockdev --flushbufs " + path + " 2>/dev/null");
    long long k0 = dev ? dev_sectors(path) : 0;
    h_drive_set('A', path.c_str());
    h_dstat_reset();
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    static VolumeHeader head; // the volume's header and table, as the driver holds them
    static TrackTable trk;
    if (op == 'f') {
        unlink(vol.c_str());
        std::memset(&head, 0, sizeof head);
        VolOpts o = vol_opts(0, -1, vol_show, nullptr);
        o.pack = o.use_map = 1;
        file_creat(&o, &head, 0, vol.c_str(), &trk, work_buf);
    } else if (op == 'v') {
        VolOpts o = vol_opts(0, -1, vol_show, nullptr);
        file_check(&o, vol.c_str(), &trk, work_buf, 1, 0, 1, 0);
    } else {
        VolOpts o = vol_opts(0, -1, vol_show, nullptr);
        file_write(&o, 0, vol.c_str(), &trk, work_buf, 0);
    }
    h_dclose_all(); // the end of the command
    dup2(saved, 1);
    close(saved);
    Cost c;
    h_dstat_get(0, &c.s);
    c.kernel = dev ? (dev_sectors(path) - k0) * 512 : -1;
    return c;
}

void line(const char *medium, const char *where, char op, const Cost &c, long long size)
{
    std::printf("%-10s  %-6s  %c  %5ld  %9lld  %5.3f x  %9lld", medium, where, op, c.s.opens, c.s.read,
                double(c.s.read) / double(size), c.s.written);
    if (c.kernel >= 0)
        std::printf("  %9lld  %5.3f x", c.kernel, double(c.kernel) / double(size));
    std::printf("\n");
}

} // namespace

int main()
{
    const char *tools = getenv("HXI_TOOLDIR");
    std::string mkimg = std::string(tools ? tools : "build") + "/mkimg";
    char templ[] = "/tmp/hxibench.XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    tmp = templ;
    h_init();
    static uint8_t buffer[WORK_BUF_SIZE];
    work_buf = buffer;
    if (sq_init() != 0)
        return 1;
    flg_b = 0;
    dosv_flag = 0;

    bool loop = getuid() == 0 && sh("command -v losetup >/dev/null 2>&1") == 0;
    std::printf("medium      drive   op opens  read       read/disk  written    kernel read  /disk\n");
    for (int k = 0; k < MEDIA_KINDS; k++) {
        std::string full = tmp + "/full.img", blank = tmp + "/blank.img", vol = tmp + "/V.HXI";
        if (sh(mkimg + " -m " + std::to_string(k) + " -s 31 -u 100 --force " + full) != 0 ||
            sh(mkimg + " -m " + std::to_string(k) + " -b --force " + blank) != 0)
            return 1;
        long long size = (long long)FD_GEOM[k].tracks * FD_GEOM[k].track_bytes;
        for (char op : {'f', 'v', 'r'})
            line(FD_NAME[k], "file", op, run(op, op == 'r' ? blank : full, vol, false), size);
        // a loop device has 512-byte sectors: the 8-inch disk's 256,256 bytes end
        // inside one, and its last track would read short
        if (!loop || size % 512 != 0) {
            if (loop)
                std::printf("%-10s  loop    (its size is no whole number of 512-byte sectors)\n", FD_NAME[k]);
            continue;
        }
        std::string dfull = out_of("losetup -f --show " + full + " 2>/dev/null");
        std::string dblank = out_of("losetup -f --show " + blank + " 2>/dev/null");
        if (dfull.rfind("/dev/", 0) != 0 || dblank.rfind("/dev/", 0) != 0) {
            loop = false;
        } else {
            for (char op : {'f', 'v', 'r'})
                line(FD_NAME[k], "loop", op, run(op, op == 'r' ? dblank : dfull, vol, true), size);
        }
        if (dfull.rfind("/dev/", 0) == 0)
            sh("losetup -d " + dfull);
        if (dblank.rfind("/dev/", 0) == 0)
            sh("losetup -d " + dblank);
    }
    if (!loop)
        std::printf("(no loop device on this machine: image files only)\n");
    sh("rm -rf " + tmp);
    return 0;
}
