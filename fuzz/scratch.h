// scratch.h -- what the fuzz targets that work on files share: the program set up
// in-process, a scratch directory that never outlives the run, quiet output
//
// The scratch directory lies under $TMPDIR (a tmpfs for long runs).  The first
// process of a run (the libFuzzer parent under -fork, which calls
// LLVMFuzzerInitialize before it starts its children) makes a base directory,
// names it in HXI_FUZZ_SCRATCH and starts a reaper for it; every process, the
// -fork children included, works in a directory of its own inside it, named by
// its process id, and removes that at exit.  Once the first process has ended,
// however it ended (libFuzzer leaves an interrupted run with _Exit), the reaper
// removes the directories of processes that are gone, and the base, so neither
// a child killed for a crash or a timeout nor an interrupted run leaves
// anything behind.
//
// error() at level 2 and the codec's fatal exits go through h_exit, whose hook
// throws here so the run goes on; a descriptor such an exit left open on a
// scratch file is closed by looking for it in /proc/self/fd.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "codec/codec.h"
#include "host/host.h"
#include "host/seam.h"
#include "console/options.h"

namespace scratch {

struct Exit {
    int code;
};

[[noreturn]] inline void throw_exit(int code) { throw Exit{code}; }

inline std::string &base_dir()
{
    static std::string d;
    return d;
}
inline std::string &own_dir()
{
    static std::string d;
    return d;
}
inline void remove_own_dir(void)
{
    std::error_code ec;
    std::filesystem::remove_all(own_dir(), ec);
}

// The reaper of base directory BASE: a process of its own that waits for the
// end of the first process (its pipe's write end closes however that process
// ends, a kill included), then removes every directory of a process that has
// ended, and the base once it is empty.  Detached from the terminal, so the
// Ctrl-C that ends a run does not end it too.
[[noreturn]] inline void reap(const std::string &base, int gone)
{
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; fd++)
        dup2(null, fd);
    char c;
    while (read(gone, &c, 1) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    for (int wait = 0; wait < 36000; wait++) { /* at most an hour after the end */
        bool left = false;
        for (auto &e : std::filesystem::directory_iterator(base, ec)) {
            pid_t pid = pid_t(std::atol(e.path().filename().c_str()));
            if (pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH))
                left = true;
            else
                std::filesystem::remove_all(e.path(), ec);
        }
        if (!left)
            break;
        usleep(100000);
    }
    std::filesystem::remove_all(base, ec);
    _exit(0);
}

// Make the base directory of a run under $TMPDIR, name it in HXI_FUZZ_SCRATCH
// for the processes to come, and start its reaper.
inline void make_base(void)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/hxi-fuzz-XXXXXX";
    int gone[2];
    if (!mkdtemp(t.data()) || pipe2(gone, O_CLOEXEC) != 0)
        std::abort();
    pid_t r = fork();
    if (r < 0)
        std::abort();
    if (r == 0) {
        close(gone[1]);
        reap(t, gone[0]);
    }
    close(gone[0]); /* the write end stays open, in this process alone, until it ends */
    base_dir() = t;
    setenv("HXI_FUZZ_SCRATCH", t.c_str(), 1);
}

inline uint8_t *work_space(void)
{
    static uint8_t buffer[WORK_BUF_SIZE];
    return buffer;
}

// Set the program up once and make this process's scratch directory; its path.
inline const std::string &init(void)
{
    if (!own_dir().empty())
        return own_dir();
    h_init();
    if (sq_init() != 0)
        std::abort();
    h_exit_hook = throw_exit;
    work_buf = work_space();
    const char *b = std::getenv("HXI_FUZZ_SCRATCH");
    if (b && *b)
        base_dir() = b;
    else
        make_base();
    own_dir() = base_dir() + "/" + std::to_string(getpid());
    if (mkdir(own_dir().c_str(), 0700) != 0 && errno != EEXIST)
        std::abort();
    std::atexit(remove_own_dir);
    return own_dir();
}

// Write the N bytes at DATA to PATH (truncated first).
inline void put_file(const std::string &path, const uint8_t *data, size_t n)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (n)
        std::fwrite(data, 1, n, f);
    std::fclose(f);
}

// Close every descriptor open on a file inside this process's scratch directory.
inline void close_leftovers(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    int self = dirfd(d);
    const std::string prefix = own_dir() + "/";
    while (dirent *e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == self)
            continue;
        char link[4096];
        std::string p = "/proc/self/fd/" + std::string(e->d_name);
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n > 0) {
            link[n] = 0;
            if (std::strncmp(link, prefix.c_str(), prefix.size()) == 0)
                close(fd);
        }
    }
    closedir(d);
}

// Run F with standard output on /dev/null (standard error stays, for the
// sanitizers' reports), catching an ending error; then close what it left open.
template <class F>
void run_quiet(F f)
{
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    try {
        f();
    } catch (const Exit &) {
    }
    dup2(saved, 1);
    close(saved);
    close_leftovers();
}

// Run F, an operation that returns its errors, with standard output on
// /dev/null: nothing is caught (an ending is a crash of the target, the hook's
// exception uncaught) and it must leave no descriptor open (else an abort).
template <class F>
void run_returning(F f)
{
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    int lowest = dup(0);
    close(lowest);
    f();
    int after = dup(0);
    close(after);
    dup2(saved, 1);
    close(saved);
    if (after != lowest)
        std::abort(); // the operation left a descriptor open
}

} // namespace scratch
