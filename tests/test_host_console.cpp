// test_host_console.cpp -- the keyboard and the interrupt handler, on a pseudo-terminal of the test's own
#include "host/host.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The keyboard of this process: a pty whose slave side is descriptor 0.
struct Kbd {
    int master = -1, slave = -1;
    Kbd()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        dup2(slave, 0);
    }
    bool raw() const
    {
        struct termios t;
        return tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON);
    }
    bool wait_raw() const
    {
        for (int i = 0; i < 400; i++) {
            if (raw())
                return true;
            usleep(5000);
        }
        return false;
    }
};

Kbd &kbd()
{
    static Kbd k;
    return k;
}

// Keys returned by N calls of h_key while BYTES are typed during the first.
std::vector<int> keys(const std::string &bytes, int n)
{
    Kbd &k = kbd();
    std::thread typist([&] {
        if (k.wait_raw())
            (void)!write(k.master, bytes.data(), bytes.size());
    });
    std::vector<int> got;
    for (int i = 0; i < n; i++)
        got.push_back(h_key());
    typist.join();
    return got;
}

struct Conv {
    int old;
    explicit Conv(int on) : old(h_conv) { h_conv = on; }
    ~Conv() { h_conv = old; }
};

} // namespace

TEST(HostKey, KeysMapToDosBytes)
{
    ASSERT_GE(kbd().master, 0);
    struct Case {
        const char *what;
        int conv;
        std::string typed;
        std::vector<int> want;
    };
    const std::vector<Case> cases = {
        {"Enter", 0, "\r", {13}},
        {"line feed", 0, "\n", {13}},
        {"DEL is backspace", 0, "\x7f", {8}},
        {"Ctrl-C", 0, "\x03", {3}},
        {"lone ESC", 0, "\x1b", {27}},
        {"ESC then a key",
         0,
         "\x1b"
         "a",
         {27, 'a'}},
        {"arrow key ignored",
         0,
         "\x1b[A"
         "x",
         {'x'}},
        {"modified arrow ignored",
         0,
         "\x1b[1;5C"
         "y",
         {'y'}},
        {"function key ignored",
         0,
         "\x1bOP"
         "z",
         {'z'}},
        {"UTF-8 character as CP932 bytes", 1, "\xe8\xa1\xa8", {0x95, 0x5c}},
        {"half-width katakana", 1, "\xef\xbd\xb1", {0xb1}},
        {"character CP932 lacks ignored",
         1,
         "\xf0\x9f\x98\x80"
         "q",
         {'q'}},
        {"bytes pass through", 0, "\xe8\xa1", {0xe8, 0xa1}},
    };
    for (const auto &k : cases) {
        Conv c(k.conv);
        EXPECT_EQ(keys(k.typed, (int)k.want.size()), k.want) << k.what;
        EXPECT_EQ(h_key_ready(), 0) << k.what << ": left over";
        EXPECT_FALSE(kbd().raw()) << k.what << ": terminal left raw";
    }
}

TEST(HostKey, ReadyReportsInputTypedBeforeTheWait)
{
    ASSERT_GE(kbd().master, 0);
    EXPECT_EQ(h_key_ready(), 0);
    ASSERT_EQ(write(kbd().master, "k", 1), 1); // typed while the terminal is canonical
    usleep(20000);
    EXPECT_EQ(h_key_ready(), 1);
    EXPECT_EQ(h_key(), 'k');
    EXPECT_EQ(h_key_ready(), 0);
    EXPECT_FALSE(kbd().raw());
}

// Ctrl-C, and the signals that end a program from outside (kill, timeout, a
// closed terminal), all end it the same way.
TEST(HostKey, InterruptRestoresTheTerminalAndEnds255)
{
    ASSERT_GE(kbd().master, 0);
    struct Case {
        int conv;
        std::string want;
        int sig;
    };
    const std::string utf8 =
        "\xe5\xbc\xb7\xe5\x88\xb6\xe7\xb5\x82\xe4\xba\x86\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\n";
    const std::vector<Case> cases = {
        {0, ht::cp932(u8"強制終了しました\n"), SIGINT}, // CP932 bytes: the literal is compiled to CP932
        {1, utf8, SIGINT},
        {0, ht::cp932(u8"強制終了しました\n"), SIGTERM},
        {0, ht::cp932(u8"強制終了しました\n"), SIGHUP},
        {1, utf8, SIGQUIT},
    };
    for (const auto &k : cases) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            h_conv = k.conv;
            static const std::string BREAK = ht::cp932(u8"強制終了しました\n");
            h_break_init(BREAK.c_str());
            h_key(); // waits in raw mode until the signal comes
            _exit(0);
        }
        close(out[1]);
        ASSERT_TRUE(kbd().wait_raw());
        kill(pid, k.sig);
        int st = 0;
        waitpid(pid, &st, 0);
        std::string got;
        char b[128];
        ssize_t r;
        while ((r = read(out[0], b, sizeof b)) > 0)
            got.append(b, (size_t)r);
        close(out[0]);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 255);
        EXPECT_EQ(got, k.want);
        EXPECT_FALSE(kbd().raw());
    }
}

// Keys typed during a run are discarded at its end when its output went to
// the terminal (they would reach the shell); with the output elsewhere they may
// be meant for the next program of a pipeline and stay.
TEST(HostKey, TypeaheadDiscardedAtTheEnd)
{
    ASSERT_GE(kbd().master, 0);
    for (bool out_tty : {true, false}) {
        SCOPED_TRACE(out_tty);
        h_key_flush();
        ASSERT_EQ(write(kbd().master, "ls\n", 3), 3);
        usleep(20000);
        pid_t pid = fork();
        if (pid == 0) {
            int nul = open("/dev/null", O_WRONLY);
            dup2(out_tty ? 0 : nul, 1);
            h_init();
            h_exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_EQ(h_key_ready(), out_tty ? 0 : 1);
        h_key_flush();
    }
}

TEST(HostKey, NoTerminalAtAllGivesNoInput)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid(); // no controlling terminal: /dev/tty cannot be opened
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        int s = h_sopen_stdin();
        int ok = s >= 0 && h_key() == -1 && h_key() == -1 && h_key_ready() == 0 && h_sgetc(s) == -1;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}
