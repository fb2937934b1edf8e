// harness.h -- runs the built hxi on a pseudo-terminal, as a person at a terminal would
//
// The program's standard output and its keyboard are the slave side of a pty
// (made with forkpty, so /dev/tty is that pty too); standard error is a pipe of
// its own, so messages and reports can be told apart.  Standard input is the
// pty, or a file when Opts::stdin_path is set (the keyboard is then still the
// pty), or nothing at all when Opts::no_tty is set (no controlling terminal).
// The pty is set up without echo and without output processing, so `out`
// holds exactly the bytes the program wrote.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ht {

struct Opts {
    std::vector<std::string> args; // words after the program name
    std::vector<std::string>
        env;                  // "NAME=VALUE" added or replaced (TZ is UTC unless replaced); "NAME" alone removes NAME
    std::string cwd;          // working directory (default: the test's temporary directory)
    std::string stdin_path;   // redirect standard input from this file
    std::string stdout_path;  // redirect standard output into this file (the keyboard stays the terminal)
    bool no_tty = false;      // no terminal at all: setsid, stdin /dev/null, stdout a pipe
    std::string locale = "C"; // LC_ALL of the run ("C": exact CP932 bytes, HXI_CHARSET=CP932 added; "C.UTF-8")
    std::string typeahead;    // keys typed at the terminal before the program starts
    int timeout_ms = 20000;   // the run is killed after this long (Result::timed_out)
    std::string bin;          // the program to run (default: the built hxi)
};

// One step of a dialogue: wait until `wait_for` has appeared in the output
// (standard output or standard error, counted from the end of the previous
// step's match), then until the program awaits a key (the terminal is in raw
// mode), then send `send`.  An empty `wait_for` only waits for the key wait.
// With `raw` false the bytes are sent as soon as the text appeared (to hit
// the program while it writes, for Ctrl-C during output).  `before`, when set,
// runs just before the bytes are sent (to change the disk at a prompt, to look
// at the files while the program waits); `signal`, when not 0, is sent to the
// program after `send`.
struct Step {
    std::string wait_for;
    std::string send;
    bool raw = true;
    std::function<void()> before = nullptr;
    int signal = 0;
};

struct Result {
    int status = -1; // exit code; 128 + signal number when killed by a signal
    std::string out; // everything written to the terminal (standard output, echo)
    std::string err; // standard error
    bool timed_out = false;
    bool step_failed = false; // a Step's wait_for never appeared (the run was then killed)
};

// Run hxi with OPTS, carrying out STEPS in order.
Result run(const Opts &opts, const std::vector<Step> &steps = {});

// run() in directory DIR, for whole-program tests: the banner line is taken off
// the output, and a timeout fails the test, as does a step whose text never came
// unless ALL_STEPS is false (a run that a fault may cut short).
Result run_in(const std::string &dir, Opts opts, const std::vector<Step> &steps = {}, bool all_steps = true);

// Paths: the built hxi, the built hxi-convert, a built tool (tools/NAME.cpp), the source tree.
std::string hxi_bin();
std::string convert_bin();
std::string tool(const std::string &name);
std::string src_dir();

// A fresh, empty temporary directory for the current test (removed at exit).
std::string tmpdir();

// Whole-file helpers for fixtures.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);
// The names in directory DIR, hidden ones too, sorted
std::vector<std::string> names(const std::string &dir);

// Everything that can still be read from descriptor FD (a pipe) up to its end;
// FD is closed.
std::string read_to_end(int fd);

// The words that put a command line for sh() in the C locale with the CP932
// bytes passed through, as run() does for its locale "C".
constexpr const char *C_CP932 = "LC_ALL=C HXI_CHARSET=CP932";

// In a child about to run hxi: LC_ALL=LOCALE, HXI_CHARSET as run() sets it.
void child_locale(const char *locale);

// Run a shell command line (for tools such as the image maker); returns its exit code.
int sh(const std::string &cmdline);

// Set the modification time of PATH to the UTC moment Y-MO-D H:MI:S (the test fails
// when it cannot).
void set_mtime(const std::string &path, int y, int mo, int d, int h, int mi, int s = 0);

// A fresh sub-directory of tmpdir() (for a test that makes several fixtures).
std::string fresh_dir();

// Make the floppy image PATH with the image maker's options ARGS ("-m 2 -s 5 ..."),
// replacing one that a case before made (--force);
// returns the maker's exit code (0 when made).
int mkimg(const std::string &args, const std::string &path);

// The image maker's raw sectors of image IN (any container, FILE:N too), through a
// file beside it, empty when it cannot read it; EXIT gets its exit code, ERR its messages.
std::string maker_raw(const std::string &in, int *exit = nullptr, std::string *err = nullptr);
// The image maker's listing of IN's sectors (--list), empty when it fails.
std::string maker_list(const std::string &in);
// floptool's raw sectors of IN read as FORMAT (Debian's mame-tools), empty when it fails.
std::string floptool_raw(const std::string &format, const std::string &in);

// 0 when disk image B equals A in track 0, the system area and every cluster A
// uses (the image maker's compare mode), else non-zero.
int same_disk(const std::string &a, const std::string &b);

// What a run did to drive LETTER, from the file that HXI_DSTAT named (the host
// layer's drive counters); all -1 when the run wrote no line for it.
struct DStat {
    long opens = -1;
    long long read = -1, written = -1;
};
DStat dstat(const std::string &file, char letter = 'A');

// Tests that call the system in-process: h_exit_hook = throw_exit turns the end
// of the program into an exception carrying the exit code.
struct Exited {
    int code;
};
[[noreturn]] void throw_exit(int code);

// While a Quiet lives, standard output and error go to the file OUT (made
// afresh; /dev/null unless given): the output of commands called in-process.
struct Quiet {
    int saved, saved_err;
    explicit Quiet(const char *out = "/dev/null");
    ~Quiet();
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;
};

// Close every descriptor of this process open on PATH: what an in-process command
// ended by an error left behind (its lock with it).
void close_open(const std::string &path);

// Ask the host layer for faults (HXI_FAULT=REQUEST, nullptr for none) and count
// every kind from 1 afresh.
void fault(const char *request);

// The bytes of a UTF-8 text in CP932 (iconv), for comparing with LC_ALL=C output.
std::string cp932(const std::string &utf8);
std::string cp932(const char8_t *utf8);
// The bytes of a CP932 text in UTF-8 (iconv), for comparing with converted output.
std::string utf8(const std::string &cp932);

// The bytes of a u8"..." literal as a std::string (C++20 makes them char8_t).
std::string u8(const char8_t *utf8);

// A fresh directory (fresh_dir()) for whole commands, one of several that a test
// may make: images made there, hxi run there at a terminal (run_in()).
struct Workdir {
    std::string dir = fresh_dir();
    std::string path(const std::string &name) const;
    // the image maker's ARGS into NAME; its path (the test fails when it is not made)
    std::string img(const std::string &name, const std::string &args) const;
    // hxi ARGS with STEPS and ENV added
    Result hxi(std::vector<std::string> args, std::vector<Step> steps = {}, std::vector<std::string> env = {},
               bool all_steps = true) const;
};

// A test of whole commands in a fresh directory of its own: images made there,
// hxi run there.
class CmdTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override;
    std::string path(const std::string &name) const;
    std::string bytes(const std::string &name) const; // the whole file NAME
    // the image maker's ARGS into NAME (the test fails when it cannot)
    void mkimg(const std::string &args, const std::string &name) const;
    // hxi ARGS with ENV added, standard output on the terminal (run())
    Result hxi(std::vector<std::string> args, std::vector<std::string> env = {}) const;
    // "f a:IMG VOL MORE...": VOL.HXI made afresh, with exit code 0 and no message
    void image(const std::string &img, const std::string &vol, std::vector<std::string> more = {}) const;
    // the names in the test's directory (a temporary left behind shows here)
    std::set<std::string> names() const;
};

} // namespace ht
