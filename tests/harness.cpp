// harness.cpp -- runs the built hxi on a pseudo-terminal and records what it does
#include "tests/harness.h"
#include "host/host.h"
#include "host/seam.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <time.h>

extern char **environ;

namespace ht {

namespace {

// Milliseconds of the monotonic clock.
long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// What a test calls in-process speaks the program's own texts (Japanese), whatever
// the language of the environment the tests run in; a run of hxi takes the
// language of its own locale (child_env drops this).
[[maybe_unused]] const bool in_process_japanese = (setenv("HXI_LANG", "ja", 1), true);

// The charset of a run whose locale is C: the CP932 bytes of the program passed
// through, so the tests compare exact CP932 bytes as they always have (the
// program itself speaks UTF-8 there).  A test that sets HXI_CHARSET, or removes
// it, decides for itself.
void c_charset(std::map<std::string, std::string> &env, const Opts &o)
{
    for (const auto &a : o.env)
        if (a.substr(0, a.find('=')) == "HXI_CHARSET")
            return;
    std::string ctype = "C";
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        auto v = env.find(var);
        if (v != env.end() && !v->second.empty()) {
            ctype = v->second;
            break;
        }
    }
    if (ctype == "C" || ctype == "POSIX")
        env["HXI_CHARSET"] = "CP932";
}

// The environment of the child: ours, LC_ALL of the run, TZ=UTC, then the additions
// and removals of the test, and the charset of a C locale (c_charset).  LANG and
// LC_* other than LC_ALL are dropped so the locale of the run is the only one in
// effect, and HXI_LANG and HXI_CHARSET of our own environment likewise.
std::vector<std::string> child_env(const Opts &o)
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        auto eq = s.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = s.substr(0, eq);
        if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 || name == "HXI_LANG" ||
            name == "HXI_CHARSET")
            continue;
        env[name] = s.substr(eq + 1);
    }
    env["LC_ALL"] = o.locale;
    env["TZ"] = "UTC"; // DOS time stamps are local times: one zone for every run
    for (const auto &a : o.env) {
        auto eq = a.find('=');
        if (eq == std::string::npos)
            env.erase(a);
        else
            env[a.substr(0, eq)] = a.substr(eq + 1);
    }
    c_charset(env, o);
    std::vector<std::string> out;
    for (auto &[k, v] : env)
        out.push_back(k + "=" + v);
    return out;
}

[[noreturn]] void child_fail(const char *what)
{
    // Standard error is already the test's pipe: the message shows in Result::err.
    dprintf(2, "harness: %s: %s\n", what, strerror(errno));
    _exit(127);
}

// Common child set-up after the terminal and pipes are in place.
[[noreturn]] void child_exec(const Opts &o, const std::string &cwd, char *const argv[], char *const envp[])
{
    if (!o.stdin_path.empty()) {
        int fd = open(o.stdin_path.c_str(), O_RDONLY);
        if (fd < 0)
            child_fail("stdin");
        dup2(fd, 0);
        close(fd);
    }
    if (!o.stdout_path.empty()) {
        int fd = open(o.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            child_fail("stdout");
        dup2(fd, 1);
        close(fd);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        child_fail("chdir");
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv, envp);
    child_fail("exec");
}

bool read_into(int fd, std::string &dst, std::string &all)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        dst.append(buf, size_t(n));
        all.append(buf, size_t(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    return false; // end of file, or EIO once the slave side is closed
}

bool is_raw(int master)
{
    termios t{};
    if (tcgetattr(master, &t) != 0)
        return false;
    return (t.c_lflag & ICANON) == 0;
}

void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                usleep(5000);
                continue;
            }
            return;
        }
        done += size_t(n);
    }
}

} // namespace

Result run(const Opts &o, const std::vector<Step> &steps)
{
    Result r;
    std::string cwd = o.cwd.empty() ? tmpdir() : o.cwd;

    std::string bin = o.bin.empty() ? hxi_bin() : o.bin;
    std::vector<std::string> args;
    args.push_back(bin);
    for (auto &a : o.args)
        args.push_back(a);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = child_env(o);
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int errp[2];
    if (pipe2(errp, O_CLOEXEC) != 0)
        return r;
    int outp[2] = {-1, -1};
    int master = -1;
    pid_t pid;

    if (o.no_tty) {
        if (pipe2(outp, O_CLOEXEC) != 0)
            return r;
        pid = fork();
        if (pid == 0) {
            setsid();
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            dup2(outp[1], 1);
            dup2(errp[1], 2);
            if (nul > 2)
                close(nul);
            child_exec(o, cwd, argv.data(), envp.data());
        }
        close(outp[1]);
    } else {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        // Typeahead: the child reports its terminal set up (no echo), waits
        // until the keys are typed, and only then starts the program.
        int ready[2] = {-1, -1}, go[2] = {-1, -1};
        bool ahead = !o.typeahead.empty();
        if (ahead && (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0))
            return r;
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            // Exact bytes out, no echo; canonical mode and signals stay, so a
            // Ctrl-C typed while no key is awaited raises SIGINT.
            termios t{};
            tcgetattr(0, &t);
            t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
            t.c_lflag |= ICANON | ISIG;
            t.c_oflag &= ~tcflag_t(OPOST);
            tcsetattr(0, TCSANOW, &t);
            if (ahead) {
                char c = 0;
                close(ready[0]);
                close(go[1]); // else the read below never sees the end
                (void)!write(ready[1], &c, 1);
                (void)!read(go[0], &c, 1);
            }
            dup2(errp[1], 2);
            child_exec(o, cwd, argv.data(), envp.data());
        }
        if (ahead) {
            close(ready[1]);
            close(go[0]);
            char c;
            if (pid > 0 && read(ready[0], &c, 1) == 1) {
                write_all(master, o.typeahead);
                usleep(20000); // the pty hands the bytes to the line discipline a moment later
            }
            close(ready[0]);
            close(go[1]);
        }
    }
    close(errp[1]);
    if (pid < 0) {
        close(errp[0]);
        if (master >= 0)
            close(master);
        if (outp[0] >= 0)
            close(outp[0]);
        return r;
    }

    int outfd = o.no_tty ? outp[0] : master;
    int errfd = errp[0];
    fcntl(outfd, F_SETFL, fcntl(outfd, F_GETFL) | O_NONBLOCK);
    fcntl(errfd, F_SETFL, fcntl(errfd, F_GETFL) | O_NONBLOCK);

    std::string all; // both streams in arrival order: steps search here
    size_t pos = 0;  // end of the previous step's match in `all`
    size_t step = 0;
    bool text_seen = false;
    long long raw_since = -1;
    bool out_open = true, err_open = true, reaped = false;
    int wstatus = 0;
    long long deadline = now_ms() + o.timeout_ms;

    while (out_open || err_open || !reaped) {
        if (!reaped) {
            pid_t w = waitpid(pid, &wstatus, WNOHANG);
            if (w == pid)
                reaped = true;
        }
        if (now_ms() >= deadline) {
            r.timed_out = true;
            if (step < steps.size())
                r.step_failed = true;
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                reaped = true;
            }
            // Take what is still buffered, then stop.
            while (out_open && read_into(outfd, r.out, all)) {
                pollfd p{outfd, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0)
                    break;
            }
            while (err_open && read_into(errfd, r.err, all)) {
                pollfd p{errfd, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0)
                    break;
            }
            break;
        }

        pollfd fds[2];
        int nf = 0;
        int oi = -1, ei = -1;
        if (out_open) {
            fds[nf] = {outfd, POLLIN, 0};
            oi = nf++;
        }
        if (err_open) {
            fds[nf] = {errfd, POLLIN, 0};
            ei = nf++;
        }
        int rc = nf ? poll(fds, nfds_t(nf), 10) : (usleep(10000), 0);
        if (rc > 0) {
            if (oi >= 0 && (fds[oi].revents & (POLLIN | POLLHUP | POLLERR)))
                out_open = read_into(outfd, r.out, all);
            if (ei >= 0 && (fds[ei].revents & (POLLIN | POLLHUP | POLLERR)))
                err_open = read_into(errfd, r.err, all);
        }

        // Carry out the dialogue.
        while (step < steps.size()) {
            const Step &s = steps[step];
            if (!text_seen) {
                if (s.wait_for.empty()) {
                    text_seen = true;
                } else {
                    size_t at = all.find(s.wait_for, pos);
                    if (at == std::string::npos)
                        break;
                    pos = at + s.wait_for.size();
                    text_seen = true;
                }
                raw_since = -1;
            }
            if (s.raw && !o.no_tty) {
                if (!is_raw(master)) {
                    raw_since = -1;
                    break;
                }
                // The program drains waiting keys right after entering raw
                // mode: a key sent before that would be lost.
                if (raw_since < 0)
                    raw_since = now_ms();
                if (now_ms() - raw_since < 100)
                    break;
            }
            if (s.before)
                s.before();
            if (!o.no_tty && !s.send.empty())
                write_all(master, s.send);
            if (s.signal)
                kill(pid, s.signal);
            ++step;
            text_seen = false;
            raw_since = -1;
        }

        // The program ended and all its output is in: steps left never come.
        if (reaped && !out_open && !err_open && step < steps.size())
            r.step_failed = true;
        // The pty master reports EIO only once every slave is closed; if the
        // child is gone, stop waiting on a stream that only stays open because
        // of something outside our control.
        if (reaped && out_open) {
            pollfd p{outfd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                out_open = false;
        }
    }
    if (master >= 0)
        close(master);
    if (outp[0] >= 0)
        close(outp[0]);
    close(errfd);

    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.status = 128 + WTERMSIG(wstatus);
    return r;
}

Result run_in(const std::string &dir, Opts o, const std::vector<Step> &steps, bool all_steps)
{
    o.cwd = dir;
    Result r = run(o, steps);
    // the banner line comes first on every run
    if (r.out.rfind(" <<< ", 0) == 0)
        r.out.erase(0, r.out.find('\n') + 1);
    EXPECT_FALSE(r.timed_out);
    if (all_steps) {
        EXPECT_FALSE(r.step_failed) << r.out << r.err;
    }
    return r;
}

std::string hxi_bin() { return HXI_BIN; }
std::string convert_bin() { return HXI_CONVERT_BIN; }
std::string tool(const std::string &name) { return std::string(HXI_TOOLDIR) + "/" + name; }
std::string src_dir() { return HXI_SRC; }

namespace {
std::mutex tmp_mu;
std::map<std::string, std::string> tmp_dirs; // test name -> its directory
pid_t tmp_owner = 0;                         // the process that made them (a forked child must not remove them)

void remove_tmp_dirs()
{
    std::lock_guard<std::mutex> lk(tmp_mu);
    if (getpid() != tmp_owner)
        return;
    for (auto &[k, d] : tmp_dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
    tmp_dirs.clear();
}
} // namespace

std::string tmpdir()
{
    std::string key = "(none)";
    if (auto *ti = ::testing::UnitTest::GetInstance()->current_test_info())
        key = std::string(ti->test_suite_name()) + "." + ti->name();
    std::lock_guard<std::mutex> lk(tmp_mu);
    auto it = tmp_dirs.find(key);
    if (it != tmp_dirs.end())
        return it->second;
    static bool registered = false;
    if (!registered) {
        tmp_owner = getpid();
        std::atexit(remove_tmp_dirs);
        registered = true;
    }
    char templ[] = "/tmp/hxitest.XXXXXX";
    const char *d = mkdtemp(templ);
    std::string dir = d ? d : "/tmp";
    tmp_dirs[key] = dir;
    return dir;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<std::string> names(const std::string &dir)
{
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void child_locale(const char *locale)
{
    setenv("LC_ALL", locale, 1);
    if (!strcmp(locale, "C") || !strcmp(locale, "POSIX"))
        setenv("HXI_CHARSET", "CP932", 1);
    else
        unsetenv("HXI_CHARSET");
}

int sh(const std::string &cmdline)
{
    int st = std::system(cmdline.c_str());
    if (st == -1)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return st;
}

namespace {

// TEXT from charset FROM to charset TO; a byte that does not convert is kept.
std::string recode(const char *to, const char *from, const std::string &text)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return text;
    std::string out;
    out.resize(text.size() * 2 + 16);
    char *in = const_cast<char *>(text.data());
    size_t inleft = text.size();
    char *op = out.data();
    size_t outleft = out.size();
    while (inleft > 0) {
        if (iconv(cd, &in, &inleft, &op, &outleft) == (size_t)-1) {
            if (errno == E2BIG)
                break;
            // Keep a byte that does not convert as it is.
            if (outleft == 0)
                break;
            *op++ = *in++;
            --inleft;
            --outleft;
        }
    }
    out.resize(out.size() - outleft);
    iconv_close(cd);
    return out;
}

} // namespace

std::string cp932(const std::string &utf8) { return recode("CP932", "UTF-8", utf8); }

std::string utf8(const std::string &cp932) { return recode("UTF-8", "CP932", cp932); }

std::string read_to_end(int fd)
{
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0)
        s.append(b, size_t(n));
    close(fd);
    return s;
}

void set_mtime(const std::string &path, int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    timeval tv[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

std::string fresh_dir()
{
    static int n = 0;
    std::string d = tmpdir() + "/" + std::to_string(++n);
    std::filesystem::create_directories(d);
    return d;
}

int mkimg(const std::string &args, const std::string &path)
{
    return sh(tool("mkimg") + " --force " + args + " '" + path + "'");
}

int same_disk(const std::string &a, const std::string &b)
{
    return sh(tool("mkimg") + " --compare '" + a + "' '" + b + "' >/dev/null");
}

DStat dstat(const std::string &file, char letter)
{
    DStat d;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 2 && line[0] == letter && line[1] == ':')
            std::sscanf(line.c_str() + 2, " opens %ld read %lld written %lld", &d.opens, &d.read, &d.written);
    return d;
}

void throw_exit(int code) { throw Exited{code}; }

Quiet::Quiet(const char *out)
{
    std::fflush(stdout);
    h_out_flush(); // standard output held by the host layer lands where it was meant to

    saved = dup(1);
    saved_err = dup(2);
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
}

Quiet::~Quiet()
{
    h_out_flush();
    dup2(saved, 1);
    dup2(saved_err, 2);
    close(saved);
    close(saved_err);
}

void close_open(const std::string &path)
{
    DIR *d = opendir("/proc/self/fd");
    ASSERT_TRUE(d);
    while (dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (fd <= 2 || fd == dirfd(d))
            continue;
        char link[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), link, sizeof link - 1);
        if (n > 0 && path == std::string(link, size_t(n)))
            close(fd);
    }
    closedir(d);
}

void fault(const char *request)
{
    if (request)
        setenv("HXI_FAULT", request, 1);
    else
        unsetenv("HXI_FAULT");
    h_fault_reset();
}

std::string u8(const char8_t *utf8)
{
    std::string s;
    for (const char8_t *p = utf8; *p; ++p)
        s += char(*p);
    return s;
}
std::string cp932(const char8_t *utf8) { return cp932(u8(utf8)); }

std::string Workdir::path(const std::string &name) const { return dir + "/" + name; }

std::string Workdir::img(const std::string &name, const std::string &args) const
{
    std::string p = path(name);
    EXPECT_EQ(ht::mkimg(args, p), 0) << args;
    return p;
}

Result Workdir::hxi(std::vector<std::string> args, std::vector<Step> steps, std::vector<std::string> env,
                    bool all_steps) const
{
    Opts o;
    o.args = std::move(args);
    o.env = std::move(env);
    return run_in(dir, o, steps, all_steps);
}

void CmdTest::SetUp() { dir = tmpdir(); }

std::string CmdTest::path(const std::string &name) const { return dir + "/" + name; }

std::string CmdTest::bytes(const std::string &name) const { return read_file(path(name)); }

void CmdTest::mkimg(const std::string &args, const std::string &name) const
{
    ASSERT_EQ(ht::mkimg(args, path(name)), 0) << args << " " << name;
}

Result CmdTest::hxi(std::vector<std::string> args, std::vector<std::string> env) const
{
    Opts o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.cwd = dir;
    return run(o);
}

void CmdTest::image(const std::string &img, const std::string &vol, std::vector<std::string> more) const
{
    std::vector<std::string> a = {"f", "a:" + img, vol};
    a.insert(a.end(), more.begin(), more.end());
    unlink(path(vol + ".HXI").c_str());
    Result r = hxi(a);
    ASSERT_EQ(r.status, 0) << img << ": " << r.err << r.out;
    ASSERT_EQ(r.err, "") << img;
}

static std::string shell_word(const std::string &s) { return "'" + s + "'"; }

std::string maker_raw(const std::string &in, int *exit, std::string *err)
{
    std::string dir = fresh_dir(), out = dir + "/raw.img", e = dir + "/err";
    int st = sh(tool("mkimg") + " --raw " + shell_word(in) + " " + shell_word(out) + " 2>" + shell_word(e));
    if (exit)
        *exit = st;
    if (err)
        *err = read_file(e);
    return st == 0 ? read_file(out) : "";
}

std::string maker_list(const std::string &in)
{
    std::string out = fresh_dir() + "/list";
    return sh(tool("mkimg") + " --list " + shell_word(in) + " >" + shell_word(out)) == 0 ? read_file(out) : "";
}

std::string floptool_raw(const std::string &format, const std::string &in)
{
    std::string out = fresh_dir() + "/ft.hdm";
    int st = sh("floptool flopconvert " + format + " pc98 " + shell_word(in) + " " + shell_word(out) + " >/dev/null 2>&1");
    return st == 0 && exists(out) ? read_file(out) : "";
}

std::set<std::string> CmdTest::names() const
{
    std::set<std::string> s;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                s.insert(e->d_name);
        closedir(d);
    }
    return s;
}

} // namespace ht
