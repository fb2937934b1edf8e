/* text.cpp -- the charset boundary: start-up, text out and in, the interrupt handler
 *
 * Inside the program every text is CP932.  When the user's charset is UTF-8
 * (h_conv, as hi_user_utf8 of lang.cpp judges it), text leaving through
 * descriptors 1 and 2 goes through a stateful converter (the tables of
 * cp932.cpp, made from the C library's own), and words entering the program
 * are converted back (iconv, opened on first need, whatever the locale, so the
 * conversion helpers work in any state).  Otherwise bytes pass through both ways.
 *
 * Standard output that is no terminal is held in one buffer after the
 * conversion and written when it fills, before anything goes to standard
 * error or unconverted, on h_out_flush, at every end and in the interrupt
 * handler: the order of everything written stays the order of the calls.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <pthread.h>
#include <initializer_list>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int h_conv = 0;
void (*h_exit_hook)(int) = nullptr;

static volatile sig_atomic_t out_cr; /* the last byte written to standard output was '\r' */

/* The held bytes of standard output.  A byte counts (olen) only once it is in
   the buffer, so the interrupt handler writes exactly what was written before
   it.  While out_push writes, the handler only marks the signal (brk_pending):
   the write returns, its count is taken, and out_push ends the program itself,
   so no byte is written twice or lost, and a write blocked on a full pipe
   still gives way to Ctrl-C. */
constexpr size_t OUT_HOLD = 16384;
static char obuf[OUT_HOLD];
static volatile sig_atomic_t olen;
static volatile sig_atomic_t in_push, brk_pending;
/* from hi_ends_hold to hi_ends_release the handler only marks the signal */
static volatile sig_atomic_t ends_held;
static int out_hold; /* standard output is no terminal: its bytes are held */
static int out_pipe; /* ... and a pipe or socket: line ends ask whether its reader is there */
static int out_err;  /* the errno of a held write that failed: every later one fails alike */
static void brk_end(size_t from);

/* UTF-8 -> CP932, opened at its first use: loading a converter costs about a
   tenth of a millisecond, which most runs never need (CP932 -> UTF-8 goes by
   the tables of cp932.cpp).  The descriptor is shared by every thread
   (operations on different disks convert names at once) and used only under
   cd_mu; the interrupt handler converts nothing (its message is converted when
   it is set). */
static pthread_mutex_t cd_mu = PTHREAD_MUTEX_INITIALIZER;
static iconv_t cd_in = (iconv_t)-1;
static int cd_tried = 0;

static int open_cds(void)
{
    pthread_mutex_lock(&cd_mu);
    if (!cd_tried) {
        cd_tried = 1;
        cd_in = iconv_open("CP932", "UTF-8");
    }
    int ok = cd_in != (iconv_t)-1;
    pthread_mutex_unlock(&cd_mu);
    return ok;
}

/* The UTF-8 form of code point C (below 0x10000) into OUT; its length. */
static size_t utf8_put(unsigned c, char *out)
{
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | c >> 6);
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | c >> 12);
    out[1] = (char)(0x80 | (c >> 6 & 0x3F));
    out[2] = (char)(0x80 | (c & 0x3F));
    return 3;
}

unsigned hi_cp932_code(const unsigned char *p, size_t len)
{
    unsigned b = p[0];
    if (len == 1)
        return b < 0x80 ? b : hi_cp932_single[b - 0x80];
    if (len != 2 || !hi_lead(b) || p[1] < 0x40 || p[1] > 0xFC)
        return 0;
    int l = b <= 0x9F ? (int)b - 0x81 : (int)b - 0xE0 + (0x9F - 0x81 + 1);
    return hi_cp932_pair[l][p[1] - 0x40];
}

/* One iconv run over a whole input; -1 on any failure (EILSEQ, EINVAL, E2BIG). */
static long conv_locked(iconv_t cd, const char *in, size_t n, char *out, size_t cap)
{
    if (cd == (iconv_t)-1)
        return -1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in);
    size_t il = n;
    char *op = out;
    size_t ol = cap;
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1)
        return -1;
    if (iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1)
        return -1;
    return (long)(cap - ol);
}

/* conv_locked under cd_mu. */
static long conv(iconv_t cd, const char *in, size_t n, char *out, size_t cap)
{
    pthread_mutex_lock(&cd_mu);
    long r = conv_locked(cd, in, n, out, cap);
    pthread_mutex_unlock(&cd_mu);
    return r;
}

int hi_to_utf8(const char *p, size_t n, char *out, size_t cap)
{
    if (cap == 0)
        return -1;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        size_t k = hi_lead(u[i]) ? 2 : 1;
        unsigned c = i + k <= n ? hi_cp932_code(u + i, k) : 0;
        if (c == 0 && !(k == 1 && u[i] == 0))
            return -1; /* no UTF-8 form, or a lead byte at the end */
        char one[3];
        size_t m = utf8_put(c, one);
        if (o + m >= cap)
            return -1;
        memcpy(out + o, one, m);
        o += m;
        i += k;
    }
    out[o] = 0;
    return (int)o;
}

int hi_char_to_cp932(const char *p, size_t len, char *out)
{
    if (!open_cds())
        return 0;
    char tmp[8];
    long r = conv(cd_in, p, len, tmp, sizeof tmp);
    if (r < 1 || r > 2)
        return 0;
    memcpy(out, tmp, (size_t)r);
    return (int)r;
}

static int sj_trail(unsigned c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

static const char REPL[] = "\xEF\xBF\xBD"; /* U+FFFD in UTF-8 */

/* Append the UTF-8 form of one CP932 character (1 or 2 bytes), or U+FFFD. */
static size_t put_char(const char *c, size_t len, char *out)
{
    if (unsigned u = hi_cp932_code(reinterpret_cast<const unsigned char *>(c), len))
        return utf8_put(u, out);
    memcpy(out, REPL, 3);
    return 3;
}

size_t hi_out_conv(int *state, const char *p, size_t n, char *out, size_t cap)
{
    size_t o = 0;
    unsigned lead = (unsigned)*state;
    for (size_t i = 0; i < n && o + 8 <= cap; i++) {
        unsigned c = (unsigned char)p[i];
        if (lead) {
            if (sj_trail(c)) {
                char pair[2] = {(char)lead, (char)c};
                o += put_char(pair, 2, out + o);
                lead = 0;
                continue;
            }
            /* a lead byte without a trail byte: it stands for nothing */
            memcpy(out + o, REPL, 3);
            o += 3;
            lead = 0;
        }
        if (c < 0x80) {
            out[o++] = (char)c;
        } else if (hi_lead(c)) {
            lead = c;
        } else {
            char b = (char)c;
            o += put_char(&b, 1, out + o);
        }
    }
    *state = (int)lead;
    return o;
}

size_t hi_write_all(int fd, const void *p, size_t n, int *err)
{
    const char *b = static_cast<const char *>(p);
    size_t done = 0;
    if (err)
        *err = 0;
    while (done < n) {
        ssize_t w = write(fd, b + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (err)
                *err = errno;
            break;
        }
        if (w == 0) {
            if (err)
                *err = EIO;
            break;
        }
        done += (size_t)w;
    }
    return done;
}

/* ---- start-up and end ---- */

/* Every packing of a track obtains about 180 KB of working arrays and frees
   them before it returns.  With malloc's defaults the largest of them is mapped
   on its own and the freed top of the heap is given back each time, so every
   track paid for fresh zeroed pages.  Served from the heap and kept there, the
   same pages are reused from track to track. */
static void malloc_setup(void)
{
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void h_init(void)
{
    static int registered = 0;
    malloc_setup();
    /* With TZ unset the C library looks at /etc/localtime again at every
       mktime (a stat per extracted file); named as its own default, the zone
       is read once and then known to be unchanged. */
    if (!getenv("TZ"))
        setenv("TZ", ":/etc/localtime", 0);
    h_conv = hi_user_utf8() ? 1 : 0;
    hi_fault_parse();
    if (getcwd(hi_start_cwd, sizeof hi_start_cwd) == nullptr)
        hi_start_cwd[0] = 0;
    hi_tty_init();
    struct stat st;
    out_hold = !isatty(1);
    out_pipe = out_hold && fstat(1, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    out_err = 0;
    /* A file-size limit is a full disk: the write fails with EFBIG and takes the
       full-disk path instead of the signal ending the program silently. */
    signal(SIGXFSZ, SIG_IGN);
    /* a reader that went away is an error of the write (EPIPE), not a kill */
    signal(SIGPIPE, SIG_IGN);
    if (!registered) {
        registered = 1;
        atexit(hi_end);
    }
}

void h_exit(int code)
{
    hi_pool_stop();
    h_out_flush();
    if (h_exit_hook) {
        /* the temporary files go as at every end, also for a test's run in process */
        hi_temp_clean();
        h_exit_hook(code);
    }
    exit(code); /* hi_end runs at exit */
}

void hi_end(void)
{
    hi_pool_stop();
    h_out_flush();
    hi_temp_clean();
    hi_tty_end();
    if (hi_drive_ops)
        hi_drive_ops->close_all();
    hi_dstat_report();
}

constexpr size_t BRK_MAX = 512; /* the converted interrupt message */
static char brk_msg[BRK_MAX];
static size_t brk_len;

/* Ctrl-C while no key is awaited, or the program ended from outside (kill,
   timeout, a closed terminal): the message after an open progress line, the
   program's own temporary files deleted, the terminal put back, exit code 255.
   Only async-signal-safe calls. */
static void on_break(int)
{
    if (in_push || ends_held) {
        brk_pending = 1; /* out_push or hi_ends_release ends the program */
        return;
    }
    brk_end(0);
}

/* The signals of on_break are taken only by this thread (the workers block
   every signal), so a flag that the handler reads holds them off as blocking
   them would, without two system calls. */
void hi_ends_hold(void)
{
    ends_held = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void hi_ends_release(void)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ends_held = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (brk_pending && !in_push)
        brk_end(0);
}

/* The end of an interruption: the held bytes from FROM, then the message. */
static void brk_end(size_t from)
{
    for (size_t i = from; i < (size_t)olen;) {
        ssize_t w = write(1, obuf + i, (size_t)olen - i);
        if (w <= 0 && errno != EINTR)
            break;
        if (w > 0)
            i += (size_t)w;
    }
    if (brk_len) {
        if (out_cr)
            (void)!write(1, "\n", 1);
        (void)!write(1, brk_msg, brk_len);
    }
    hi_temp_clean();
    hi_tty_end();
    _exit(255);
}

void h_utf8_always(void) { h_conv = 1; }

void h_break_init(const char *msg)
{
    size_t n = strnlen(msg, BRK_MAX / 4 - 4);
    if (h_conv) {
        int st = 0;
        brk_len = hi_out_conv(&st, msg, n, brk_msg, sizeof brk_msg);
    } else {
        memcpy(brk_msg, msg, n);
        brk_len = n;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_break;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&sa.sa_mask, sig); /* one handler at a time */
    sigaction(SIGINT, &sa, nullptr);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        /* a signal ignored by whoever started us stays ignored (nohup) */
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

/* ---- text out ---- */

static int out_state[3]; /* pending lead byte of descriptors 1 and 2 */

/* The result of a text write that ended with error ERR (0: none). */
static int text_rc(int err)
{
    if (!err)
        return 0;
    return err == EPIPE ? -2 : -1;
}

/* Write the held bytes of standard output.  Returns as h_text; after a failure
   the bytes are dropped and every later call fails alike. */
static int out_push(void)
{
    size_t done = 0, n = (size_t)olen;
    in_push = 1;
    while (done < n && !out_err && !brk_pending) {
        ssize_t w = write(1, obuf + done, n - done);
        if (w > 0)
            done += (size_t)w;
        else if (w == 0)
            out_err = EIO;
        else if (errno != EINTR)
            out_err = errno;
    }
    if (brk_pending) {
        in_push = 0;
        brk_end(done);
    }
    olen = 0;
    in_push = 0;
    if (brk_pending)
        brk_end(0);
    return text_rc(out_err);
}

int h_out_flush(void)
{
    if (olen || out_err)
        return out_push();
    return 0;
}

/* Hold N converted bytes for standard output, writing the buffer first when
   they do not fit: a piece that fits is held whole (an interruption writes
   what the handler finds held, so it ends where a piece ended). */
static int out_add(const char *p, size_t n)
{
    while (n && !out_err) {
        if ((size_t)olen + n > OUT_HOLD && olen)
            out_push();
        size_t k = OUT_HOLD - (size_t)olen;
        if (k > n)
            k = n;
        memcpy(obuf + olen, p, k);
        std::atomic_signal_fence(std::memory_order_seq_cst); /* the bytes, then their count */
        olen = olen + (sig_atomic_t)k;
        p += k;
        n -= k;
    }
    return text_rc(out_err);
}

/* A line (or progress line) held for a pipe: 1 when the reader has gone
   (poll's POLLERR on the writing end).  The pipe is asked at a line end once
   OUT_ASK_NS have passed since it was last asked: a line whose work (a track,
   a file) takes longer is followed by its own question, so a closed pipe ends
   the run within one such line of work, and lighter lines share a question
   per OUT_ASK_NS of work, without a system call each. */
constexpr long long OUT_ASK_NS = 100000;
static long long out_asked = -OUT_ASK_NS;

static int out_reader_gone(const char *p, size_t n)
{
    if (!out_pipe || (!memchr(p, '\n', n) && !memchr(p, '\r', n)))
        return 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long now = (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
    if (now - out_asked < OUT_ASK_NS)
        return 0;
    out_asked = now;
    struct pollfd q = {1, 0, 0};
    if (poll(&q, 1, 0) == 1 && (q.revents & (POLLERR | POLLHUP))) {
        out_err = EPIPE;
        olen = 0;
        return 1;
    }
    return 0;
}

/* N bytes for descriptor FD: standard output held when it is no terminal. */
static void text_put(int fd, const char *p, size_t n, int *err)
{
    if (fd == 1 && out_hold) {
        if (out_add(p, n) == 0 && out_reader_gone(p, n))
            *err = EPIPE;
        else if (out_err)
            *err = out_err;
    } else {
        hi_write_all(fd, p, n, err);
    }
}

int h_text(int fd, const char *p, size_t n)
{
    int err = 0;
    if (fd == 1 && n)
        out_cr = p[n - 1] == '\r';
    if (fd != 1)
        h_out_flush(); /* a failure stays for the next write to standard output */
    if (!h_conv) {
        text_put(fd, p, n, &err);
        return text_rc(err);
    }
    int scratch = 0;
    int *st = (fd == 1 || fd == 2) ? &out_state[fd] : &scratch;
    constexpr size_t CHUNK = 256;
    char buf[CHUNK * 4 + 16];
    for (size_t i = 0; i < n && !err; i += CHUNK) {
        size_t k = n - i < CHUNK ? n - i : CHUNK;
        size_t o = hi_out_conv(st, p + i, k, buf, sizeof buf);
        if (o)
            text_put(fd, buf, o, &err);
    }
    return text_rc(err);
}

int h_line_open(void) { return out_cr ? 1 : 0; }

int h_raw(int fd, std::span<const uint8_t> bytes)
{
    int err = 0;
    int rc = h_out_flush();
    if (rc)
        return rc;
    hi_write_all(fd, bytes.data(), bytes.size(), &err);
    return text_rc(err);
}

int h_con(const char *p, size_t n)
{
    int rc = h_text(1, p, n);
    return rc ? rc : h_out_flush();
}

/* ---- text in ---- */

/* 1 when S (N bytes) is well-formed UTF-8: no over-long forms, no surrogates,
   nothing above U+10FFFF. */
static int utf8_ok(const unsigned char *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        unsigned c = s[i];
        size_t k;
        unsigned min, cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            k = 1, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            k = 2, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            k = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return 0;
        }
        if (n - i - 1 < k)
            return 0;
        for (size_t j = 1; j <= k; j++) {
            if ((s[i + j] & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        i += k + 1;
    }
    return 1;
}

int h_in_text(const char *in, char *out, size_t cap)
{
    if (cap == 0)
        return -1;
    size_t n = strlen(in);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(in);
    int ascii = 1;
    for (size_t i = 0; i < n; i++)
        if (u[i] >= 0x80) {
            ascii = 0;
            break;
        }
    if (!ascii && h_conv && open_cds() && utf8_ok(u, n)) {
        /* CP932 is never longer than UTF-8, so a failure is a character CP932
           lacks unless the output room itself is short */
        long r = conv(cd_in, in, n, out, cap - 1);
        if (r >= 0) {
            out[r] = 0;
            return (int)r;
        }
        if (errno == E2BIG) {
            out[0] = 0;
            return -1;
        }
    }
    if (n + 1 > cap) {
        out[0] = 0;
        return -1;
    }
    memcpy(out, in, n + 1);
    return (int)n;
}

int h_getenv(const char *name, char *out, size_t cap)
{
    const char *v = getenv(name);
    if (!v) {
        if (cap)
            out[0] = 0;
        return -1;
    }
    int r = h_in_text(v, out, cap);
    return r < 0 ? -2 : r;
}
