// bench_util.h -- what the benchmark programs share: running a command, its best time, turns, file sizes
//
// Each benchmark times whole commands as separate processes (no terminal:
// setsid), best of RUNS runs or of rounds taken in turn, beside a reference tool
// in the same run.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

constexpr int RUNS = 7;

inline std::string tmp; // the benchmark's scratch directory: commands run there

// the monotonic clock, in milliseconds
inline double now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Run ARGV in directory DIR with standard input IN and standard output OUT (no
// terminal: setsid), standard error into tmp/stderr.txt, and the variables ENV
// ("NAME=value") set; returns the exit status.
inline int run(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
               const std::string &dir = tmp, const std::vector<std::string> &env = {})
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
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        for (const std::string &v : env)
            putenv(const_cast<char *>(v.c_str()));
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

// The time in milliseconds of one run of ARGV in DIR (as run); a run that fails
// ends the benchmark with its standard error.
inline double timed(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
                    const std::string &dir = tmp, const std::vector<std::string> &env = {})
{
    double t0 = now_ms();
    int st = run(argv, in, out, dir, env);
    double ms = now_ms() - t0;
    if (st != 0) {
        fprintf(stderr, "bench: '%s%s%s' ended with %d:\n", argv[0].c_str(), argv.size() > 1 ? " " : "",
                argv.size() > 1 ? argv[1].c_str() : "", st);
        std::string cmd = "cat " + tmp + "/stderr.txt >&2";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "(no message)\n");
        exit(1);
    }
    return ms;
}

// Best time in milliseconds of N runs in DIR; PREPARE runs before each (not timed).
template <class Prep>
double best(const std::vector<std::string> &argv, const std::string &in, const std::string &out, Prep prepare,
            int n = RUNS, const std::string &dir = tmp)
{
    double b = 1e30;
    for (int k = 0; k < n; k++) {
        prepare();
        double ms = timed(argv, in, out, dir);
        if (ms < b)
            b = ms;
    }
    return b;
}

// Commands timed in turn: each round runs every one once, so that a change in
// the machine's load falls on all of them alike; each keeps its best round.
struct Turn {
    std::vector<std::string> argv;
    std::function<void()> prepare; // before each run, not timed (may be empty)
    std::vector<std::string> env;  // variables of the run
    double best = 1e30;            // ms
};

inline void take_turns(std::vector<Turn> &cmds, int rounds, const std::string &in = "/dev/null",
                       const std::string &out = "/dev/null")
{
    for (int r = 0; r < rounds; r++)
        for (Turn &c : cmds) {
            if (c.prepare)
                c.prepare();
            double ms = timed(c.argv, in, out, tmp, c.env);
            if (ms < c.best)
                c.best = ms;
        }
}

inline long fsize(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Run the shell command CMD; a failure ends the benchmark.
inline void shell(const std::string &cmd)
{
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", cmd.c_str());
        exit(1);
    }
}

// A fresh directory under PARENT ("" when it cannot be made).
inline std::string temp_dir(const char *parent)
{
    std::string p = std::string(parent) + "/hxi-bench-XXXXXX";
    std::vector<char> b(p.begin(), p.end());
    b.push_back(0);
    return mkdtemp(b.data()) ? std::string(b.data()) : std::string();
}

// The programs a benchmark runs, from HXI_BIN (hxi) and HXI_TOOLDIR (the folder of
// mkimg), made absolute into HXI and MKIMG, so commands may run in any directory;
// false, after a message naming benchmark NAME, when either is unset.
inline bool programs(const char *name, std::string &hxi, std::string &mkimg)
{
    const char *bin = getenv("HXI_BIN");
    const char *tools = getenv("HXI_TOOLDIR");
    if (!bin || !tools) {
        fprintf(stderr, "%s: set HXI_BIN and HXI_TOOLDIR\n", name);
        return false;
    }
    char abs[4096];
    hxi = realpath(bin, abs) ? abs : bin;
    mkimg = realpath(tools, abs) ? std::string(abs) + "/mkimg" : std::string(tools) + "/mkimg";
    return true;
}

// One result line: hxi's time beside the reference's, their ratio, and whether the
// goal (a ratio of at most LIMIT) is met.
inline void row(const char *what, double hxi, const char *ref, double other, bool goal, double limit = 1.0)
{
    printf("  %-34s %9.2f ms   %-8s %9.2f ms   ratio %5.2f%s\n", what, hxi, ref, other, hxi / other,
           goal ? (hxi <= limit * other ? "   goal met" : "   GOAL MISSED") : "");
}

} // namespace bench
