// fuzz_volume.cpp -- hx_open and the record walk of file_check over arbitrary volume bytes
//
// Each input is written to a temporary file and tested as command T -d would
// (unpack on, no floppy).  error() at level 2 and the codec's own fatal exits
// go through h_exit, whose hook throws here so the run goes on; a descriptor
// left open by such an exit is closed by looking for it in /proc/self/fd.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "codec/codec.h"
#include "host/host.h"
#include "console/options.h"
#include "volume/volume.h"

namespace {

struct Exit {
    int code;
};

[[noreturn]] void throw_exit(int code)
{
    throw Exit{code};
}

std::string vol_dir, vol_path;

void remove_files(void)
{
    unlink(vol_path.c_str());
    rmdir(vol_dir.c_str());
}
uint8_t buffer[WORK_BUF_SIZE];

void close_leftovers(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    int self = dirfd(d);
    while (dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (fd <= 2 || fd == self)
            continue;
        char link[4096];
        std::string p = "/proc/self/fd/" + std::string(e->d_name);
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n > 0) {
            link[n] = 0;
            if (vol_path == link)
                close(fd);
        }
    }
    closedir(d);
}

void setup(void)
{
    h_init();
    sq_init();
    h_exit_hook = throw_exit;
    work_buf = buffer;
    char dir[] = "/tmp/hxi-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    vol_dir = dir;
    vol_path = vol_dir + "/FUZZ.HXI";
    std::atexit(remove_files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setup();
        ready = true;
    }
    FILE *f = std::fopen(vol_path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::snprintf(vol_name, sizeof vol_name, "%s", vol_path.c_str());
    voffset = 0;
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    try {
        file_check(vol_name, &trk, work_buf, 1, 0, 0, 0);
    } catch (const Exit &) {
    }
    dup2(saved, 1);
    close(saved);
    close_leftovers();
    return 0;
}
