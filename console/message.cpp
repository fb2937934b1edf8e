/* message.cpp -- the message table, error() and fatal(), formatted output, e_malloc, hxi_write, Ctrl-C */
#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/options.h"
#include "host/host.h"

/* ---- message table ------------------------------------------------------------ */

const char *msg_text(const char *m)
{
    /* an identifier lies in the pool, right after its index (two bytes) */
    uintptr_t p = reinterpret_cast<uintptr_t>(m), pool = reinterpret_cast<uintptr_t>(msg_pool);
    if (p < pool + 2 || p >= pool + msg_pool_size || !lang_en())
        return m;
    unsigned i = (unsigned)(uint8_t)m[-2] << 8 | (uint8_t)m[-1];
    return i < (unsigned)MSG_COUNT && msg_ja[i] == m && *msg_en[i] ? msg_en[i] : m;
}

int data_err = 0;

/* ---- output --------------------------------------------------------------------- */

/* Standard output failed once: the run is ending, nothing more goes there. */
static int out_dead;

/* The result RC of a write to standard output: a failure ends the program with
   exit code 1, after ERR_STOUT unless the reader has gone (a closed pipe, about
   which other tools say nothing either). */
static void out_check(int rc)
{
    if (rc == 0 || out_dead)
        return;
    out_dead = 1;
    if (rc != -2)
        error(1, ERR_STOUT, nullptr);
    h_exit(1);
}

/* ---- the output of --batch: no progress lines ---------------------------------------- */

/* With --batch a line that ends in '\r' alone (a progress line, which a terminal
   draws over the one before) is left out.  The bytes of a line are held until it
   ends: "\n" or "\r\n" writes them; a '\r' followed by anything else ends a
   progress line, which is kept as the open one: a "\n" right after it (the end
   of a track loop, a report that leaves the progress line standing) and
   line_end() write it as a line of its own, as a terminal would have shown it. */
constexpr size_t HELD_MAX = 512;
static char held[HELD_MAX], prog[HELD_MAX];
static size_t held_n, prog_n;
static int prog_open;

static void out1(const char *p, size_t n)
{
    if (!out_dead && n)
        out_check(h_text(1, p, n));
}

/* The held bytes, then END (N bytes). */
static void held_out(const char *end, size_t n)
{
    out1(held, held_n);
    out1(end, n);
    held_n = 0;
    prog_open = 0;
}

static void batch_put(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') {
            held_out("\r\n", 2);
            ++i;
        } else if (p[i] == '\r') {
            memcpy(prog, held, held_n);
            prog_n = held_n;
            held_n = 0;
            prog_open = 1;
        } else if (p[i] == '\n' && held_n == 0 && prog_open) {
            out1(prog, prog_n);
            held_out("\n", 1);
        } else if (p[i] == '\n') {
            held_out("\n", 1);
        } else {
            if (held_n == HELD_MAX)
                held_out("", 0);
            held[held_n++] = p[i];
        }
    }
}

/* Write N bytes of P to FD: standard output checked, standard error as it goes
   (a message that cannot be shown has nowhere else to go). */
static void put(int fd, const char *p, size_t n)
{
    if (fd == 1 && batch_mode)
        batch_put(p, n);
    else if (fd == 1)
        out1(p, n);
    else
        h_text(fd, p, n);
}

void out_text(const char *p, size_t n) { put(1, p, n); }

void out_raw(const uint8_t *p, size_t n)
{
    if (held_n)
        held_out("", 0);
    if (!out_dead)
        out_check(h_raw(1, std::span<const uint8_t>(p, n)));
}

void con_text(const char *p, size_t n)
{
    if (batch_mode)
        batch_put(p, n);
    else if (!out_dead)
        out_check(h_con(p, n));
}

void out_flush(void)
{
    if (!out_dead)
        out_check(h_out_flush());
}

void line_end(void)
{
    if (held_n) {
        held_out("", 0);
    } else if (prog_open) {
        out1(prog, prog_n);
        held_out("\n", 1);
    } else if (!out_dead && h_line_open()) {
        put(1, "\n", 1);
    }
}

int lang_en(void)
{
    static int lang = -1;
    if (lang < 0)
        lang = h_lang();
    return lang == H_LANG_EN;
}

/* Bytes formatted on the stack; longer texts get a block of their own. */
constexpr size_t FMT_BUF_SIZE = 2048;

static int vout(int fd, const char *fmt, va_list ap)
{
    char buf[FMT_BUF_SIZE];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return n;
    }
    if ((size_t)n < sizeof buf) {
        put(fd, buf, (size_t)n);
    } else {
        char *big = (char *)h_malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, fmt, ap2);
            put(fd, big, (size_t)n);
            h_free(big);
        } else {
            put(fd, buf, sizeof buf - 1); /* out of memory: show what fits */
        }
    }
    va_end(ap2);
    return n;
}

int hprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vout(1, msg_text(fmt), ap);
    va_end(ap);
    return n;
}

int heprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vout(2, msg_text(fmt), ap);
    va_end(ap);
    return n;
}

/* ---- error ------------------------------------------------------------------------ */

/* Messages take at most one %s.  They are formatted here rather than by printf
   so that a message text can never read an argument that was not passed: "%s"
   takes ARG (an empty text when there is none), "%%" is a '%', and every other
   byte, a lone '%' included, is written as it stands. */
void error(int level, const char *msg, const char *arg)
{
    if (level == 0)
        return;
    msg = msg_text(msg);
    arg = arg ? msg_text(arg) : nullptr;
    /* On a terminal both streams share the screen: a message after a progress
       line ended by '\r' would be drawn over that line. */
    line_end();
    out_flush(); /* what standard output holds comes first, and its failure with it */
    size_t start = 0, i = 0;
    for (; msg[i]; ++i) {
        if (msg[i] != '%')
            continue;
        if (msg[i + 1] == 's' || msg[i + 1] == '%') {
            h_text(2, msg + start, i - start);
            if (msg[i + 1] == 's') {
                if (arg)
                    h_text(2, arg, strlen(arg));
            } else {
                h_text(2, "%", 1);
            }
            ++i;
            start = i + 1;
        }
    }
    h_text(2, msg + start, i - start);
    if (level != 1)
        end_exit(1);
}

void fatal(const char *msg, const char *arg)
{
    error(2, msg, arg);
    h_exit(1); /* not reached: error() at level 2 ends the program */
}

int no_input = 0;

void end_exit(int code)
{
    line_end();
    if (no_input && code != 255) {
        no_input = 0;
        error(1, ERR_NOKEY, nullptr);
        code = 1;
    }
    out_flush();
    h_exit(code);
}

/* Bytes of an over-long text shown in ERR_TOLNG before "...". */
constexpr size_t TOLNG_SHOW = 40;

const char *toolong_text(const char *text, char *shown)
{
    static_assert(TOLNG_TEXT == TOLNG_SHOW + 4);
    size_t n = 0;
    while (text[n] && n < TOLNG_SHOW) {
        /* Keep a double-byte character whole: stop before a lead byte whose
           trail byte would fall outside the shown part. */
        if (iskanji((unsigned char)text[n])) {
            if (!text[n + 1] || n + 2 > TOLNG_SHOW)
                break;
            n += 2;
        } else {
            ++n;
        }
    }
    memcpy(shown, text, n);
    if (text[n]) {
        memcpy(shown + n, "...", 3);
        n += 3;
    }
    shown[n] = 0;
    return shown;
}

void err_toolong(const char *text)
{
    char shown[TOLNG_TEXT];
    fatal(ERR_TOLNG, toolong_text(text, shown));
}

/* ---- memory and the checked write ------------------------------------------------ */

void *e_malloc(size_t n)
{
    void *p = h_malloc(n);
    if (!p)
        fatal(MSG_NOMEM, nullptr);
    return p;
}

/* The checked write: a failure names NAME; a short write deletes NAME when DROP. */
static long write_checked(int fd, const void *buf, size_t len, const char *name, bool drop)
{
    long n = h_write(fd, buf, len);
    if (n < 0)
        fatal(ERR_FLOUT, name ? name : "");
    if ((size_t)n < len) {
        /* A full disk: a half-written file that the caller named is of no use. */
        h_close(fd);
        if (drop && name)
            h_unlink(name);
        fatal(ERR_DKFUL, nullptr);
    }
    return n;
}

long hxi_write(int fd, const void *buf, size_t len, const char *path)
{
    return write_checked(fd, buf, len, path, true);
}

long hxi_write_tmp(int fd, const void *buf, size_t len, const char *name)
{
    return write_checked(fd, buf, len, name, false);
}

/* ---- the end of a run ---------------------------------------------------------------- */

void end_run(void) { end_exit(data_err ? 2 : 0); }

void error_data(const char *msg, const char *arg)
{
    error(1, msg, arg);
    data_err = 1;
}

/* ---- interruption ------------------------------------------------------------------ */

void sig_init(void) { h_break_init(msg_text(ERR_CTRLC)); }
