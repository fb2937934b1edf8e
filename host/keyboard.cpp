/* keyboard.cpp -- the keyboard: raw key reads from the terminal, one byte per call
 *
 * The keyboard is standard input when that is a terminal, else /dev/tty, else
 * there is none and every read reports no input (the callers refuse the
 * question, so nothing is overwritten unasked).  The terminal is raw only while a key is awaited, so
 * an interrupted or ended program leaves it as it found it.  A UTF-8
 * character typed comes out as its CP932 bytes, one per call.
 */
#include "host/hostint.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static int kbd = -2;         /* -2 not yet chosen, -1 none, else the descriptor */
static int force_tty;        /* standard input was taken over as a stream */
static struct termios saved; /* the state to put back */
static volatile sig_atomic_t in_raw;
static int out_tty; /* standard output is a terminal: the user watches this run */

constexpr int QUEUE_MAX = 4; /* trail bytes of a converted character */
static unsigned char queue[QUEUE_MAX];
static int q_head, q_len;
static int pushback = -1; /* a raw byte read after ESC that starts the next key */

static int keyboard(void)
{
    if (kbd != -2)
        return kbd;
    kbd = -1;
    if (!force_tty && isatty(0)) {
        kbd = 0;
        return kbd;
    }
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd)) {
        kbd = fd;
    } else if (fd >= 0) {
        close(fd);
    }
    return kbd;
}

void hi_tty_init(void)
{
    in_raw = 0;
    out_tty = isatty(1);
}

void hi_key_use_tty(void)
{
    force_tty = 1;
    if (kbd == 0)
        kbd = -2; /* choose again: descriptor 0 is the stream now */
}

static void raw_on(int fd)
{
    if (tcgetattr(fd, &saved) != 0)
        return;
    struct termios t = saved;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
    t.c_iflag &= ~(tcflag_t)(IXON | ICRNL);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) == 0)
        in_raw = 1;
}

void hi_tty_restore(void)
{
    if (in_raw && kbd >= 0) {
        tcsetattr(kbd, TCSANOW, &saved);
        in_raw = 0;
    }
}

/* Discard what was typed at terminal FD and not read yet.  Only a foreground
   program does so: tcflush from a background job would stop it (SIGTTOU).  A
   terminal that is not our controlling one has no foreground to ask about. */
static void flush_typed(int fd)
{
    pid_t fg = tcgetpgrp(fd);
    if (fg < 0 || fg == getpgrp())
        tcflush(fd, TCIFLUSH);
}

void h_key_flush(void)
{
    q_head = q_len = 0;
    pushback = -1;
    int fd = keyboard();
    if (fd >= 0)
        flush_typed(fd);
}

void hi_tty_end(void)
{
    hi_tty_restore();
    /* keys typed during the run would reach the shell as a command line;
       with the output going elsewhere they may be meant for the next program
       of a pipeline (a pager), so they are left alone then */
    if (out_tty) {
        int fd = keyboard();
        if (fd >= 0)
            flush_typed(fd);
    }
}

/* One byte from FD: the byte, -1 when none came within MS milliseconds
   (MS < 0 waits), -2 at end of file or on an error. */
static int get_byte(int fd, int ms)
{
    if (ms >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        int r;
        do
            r = poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return -1;
        if (r < 0)
            return -2;
    }
    unsigned char c;
    ssize_t r;
    do
        r = read(fd, &c, 1);
    while (r < 0 && errno == EINTR);
    return r == 1 ? c : -2;
}

static int key_loop(int fd)
{
    for (;;) {
        int c;
        if (pushback >= 0) {
            c = pushback;
            pushback = -1;
        } else {
            c = get_byte(fd, -1);
        }
        if (c < 0)
            return -1; /* the keyboard is gone: no input */
        if (c == 13 || c == 10)
            return 13;
        if (c == 0x7F)
            return 8;
        if (c == 27) {
            int d = get_byte(fd, 50);
            if (d < 0)
                return 27;
            if (d == '[') {
                /* a control sequence: parameters and intermediates up to a final byte */
                for (int i = 0; i < 32; i++) {
                    int e = get_byte(fd, 50);
                    if (e < 0 || (e >= 0x40 && e <= 0x7E))
                        break;
                }
                continue;
            }
            if (d == 'O') {
                (void)get_byte(fd, 50);
                continue;
            }
            pushback = d;
            return 27;
        }
        if (c >= 0x80 && h_conv) {
            int len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
            if (len == 0)
                continue;
            char u[4];
            u[0] = (char)c;
            int ok = 1;
            for (int i = 1; i < len; i++) {
                int e = get_byte(fd, 50);
                if (e < 0 || (e & 0xC0) != 0x80) {
                    if (e >= 0)
                        pushback = e;
                    ok = 0;
                    break;
                }
                u[i] = (char)e;
            }
            char out[2];
            int k = ok ? hi_char_to_cp932(u, (size_t)len, out) : 0;
            if (k == 0)
                continue; /* CP932 has no such character: like an unknown key */
            for (int i = 1; i < k && q_len < QUEUE_MAX; i++)
                queue[(q_head + q_len++) % QUEUE_MAX] = (unsigned char)out[i];
            return (unsigned char)out[0];
        }
        return c;
    }
}

int h_key(void)
{
    if (q_len) {
        int c = queue[q_head];
        q_head = (q_head + 1) % QUEUE_MAX;
        q_len--;
        return c;
    }
    int fd = keyboard();
    if (fd < 0)
        return -1;
    raw_on(fd);
    int c = key_loop(fd);
    hi_tty_restore();
    return c;
}

int h_key_ready(void)
{
    if (q_len || pushback >= 0)
        return 1;
    int fd = keyboard();
    if (fd < 0)
        return 0;
    /* a line typed in canonical mode becomes readable once the terminal is raw */
    raw_on(fd);
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    hi_tty_restore();
    return r > 0 && (p.revents & POLLIN) ? 1 : 0;
}
