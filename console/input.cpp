/* input.cpp -- console input: lines, yes/no answers, the key wait and disk prompt, label lines, date and drive texts, Shift-JIS tests, fexist */
#include "console/console.h"

#include <cstdio>
#include <cstring>

#include "console/options.h"
#include "host/host.h"

static int pend_lead = 0; /* lead byte held back by an answer-mode get_s between calls (0 = none) */

int iskanji(int c) { return ((c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? c : 0; }

int iskan2(int c) { return (c >= 0x40 && c != 0x7F) ? 1 : 0; }

void upper(char *buf, int n)
{
    int trail = 0; /* the byte before was a lead byte: this one is its trail */
    for (int i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)buf[i];
        if (trail) {
            trail = 0;
            continue;
        }
        trail = iskanji(c);
        if (!trail && c >= 'a' && c <= 'z')
            buf[i] = (char)(c - 'a' + 'A');
    }
}

/* A lead byte and a trail byte of a CP932 double-byte character. */
static bool sj_lead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
static bool sj_trail(unsigned c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

void show_safe(char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned c = (unsigned char)p[i];
        if (sj_lead(c) && i + 1 < n && sj_trail((unsigned char)p[i + 1])) {
            ++i; /* a double-byte character, shown as it is */
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            p[i] = '_';
    }
}

char *shown(char *out, const char *p, size_t n)
{
    size_t k = strnlen(p, n);
    memcpy(out, p, k);
    out[k] = 0;
    show_safe(out, k);
    return out;
}

char *eddate(const uint8_t *dt, char *out)
{
    unsigned tm = (unsigned)dt[0] | ((unsigned)dt[1] << 8);
    unsigned dd = (unsigned)dt[2] | ((unsigned)dt[3] << 8);
    /* Every field is below 100, so the text is always 14 characters. */
    snprintf(out, 15, "%02u-%02u-%02u %02u:%02u", ((dd >> 9) + 80) % 100, (dd >> 5) & 0x0F, dd & 0x1F, tm >> 11,
             (tm >> 5) & 0x3F);
    return out;
}

void dos_stamp(uint16_t time, uint16_t date, uint8_t dt[4])
{
    dt[0] = (uint8_t)(time & 0xFF);
    dt[1] = (uint8_t)(time >> 8);
    dt[2] = (uint8_t)(date & 0xFF);
    dt[3] = (uint8_t)(date >> 8);
}

int fexist(const char *name, char *buf)
{
    h_find f;
    if (h_findfirst(name, 0xFF, &f) != 0)
        return -1;
    uint8_t dt[4];
    dos_stamp(f.time, f.date, dt);
    eddate(dt, buf);
    int attr = f.attr;
    h_findclose(&f);
    return attr;
}

int dir_name(const char *name)
{
    if (!name[0])
        return 0;
    const char *last = h_last_part(name);
    if (!last[0] || !strcmp(last, ".") || !strcmp(last, ".."))
        return 1;
    char when[16];
    int attr = fexist(name, when);
    return attr >= 0 && (attr & 0x10);
}

static void con_byte(int c)
{
    char b = (char)c;
    con_text(&b, 1);
}

/* Keys typed before a question or a disk prompt answer nothing: they were
   typed before the user saw it.  --batch reads no keyboard at all. */
static void drain_keys(void)
{
    if (!batch_mode)
        h_key_flush();
}

/* One key.  No input (no terminal, the terminal gone, --batch) answers as ESC
   does, and is remembered: the run ends with exit code 1 (end_exit). */
static int key(void)
{
    out_flush(); /* the question is on the screen before its key is awaited */
    int c = batch_mode ? -1 : h_key();
    if (c >= 0)
        return c;
    no_input = 1;
    return 27;
}

/* The line input reads keys itself (no echo, no break detection), echoes what
   it stores, and keeps the two bytes of a double-byte character together.  In
   answer mode a lead byte that would be the last byte is held in pend_lead for
   the next answer-mode call, whose first byte it becomes. */
int get_s(char *buf, int max, int init)
{
    const bool edit = init >= 0;
    int lim, i;
    /* The next key is the trail byte of the held lead byte stored at position
       0: it completes that character and must not be held back itself (trail
       bytes such as the FA of 93 FA lie in the lead-byte range). */
    int held = 0;
    if (edit) {
        /* the text to edit may come from a file: shown safe, kept as it is */
        char safe[256];
        for (int k = 0; k < init; k += (int)sizeof safe - 1) {
            size_t n = (size_t)(init - k) < sizeof safe - 1 ? (size_t)(init - k) : sizeof safe - 1;
            memcpy(safe, buf + k, n);
            show_safe(safe, n);
            con_text(safe, n);
        }
        pend_lead = 0;
        lim = max + 1;
        drain_keys();
        i = init;
    } else {
        lim = max;
        i = 0;
        /* A held lead byte's trail byte is still waiting at the keyboard. */
        if (!pend_lead)
            drain_keys();
        if (pend_lead && max > 0) {
            buf[0] = (char)pend_lead;
            con_byte(pend_lead);
            pend_lead = 0;
            held = 1;
            i = 1;
        }
    }
    while (i < lim) {
        int c = key();
        if (c == 13)
            break;
        if (edit) {
            if (i == max - 1 && !pend_lead && iskanji(c)) {
                /* A double-byte character no longer fits: drop it whole. */
                if (h_key_ready())
                    key();
                continue;
            }
            if (i == max && c >= 0x20)
                continue;
        }
        if (c == 3) {
            out_text(msg_text(MSG_CTRLC), strlen(msg_text(MSG_CTRLC)));
            out_flush();
            h_exit(255);
        }
        if (c == 8) {
            if (i == 0)
                continue;
            held = 0;
            if (i > 1 && iskanji((unsigned char)buf[i - 2]) && iskan2((unsigned char)buf[i - 1])) {
                con_text("\b\b  \b\b", 6);
                buf[--i] = ' ';
                buf[--i] = ' ';
            } else {
                con_text("\b \b", 3);
                buf[--i] = ' ';
            }
            continue;
        }
        if (c == 27) {
            con_text("\r\n", 2);
            return -1;
        }
        if (i == lim - 1 && !pend_lead && !held) {
            pend_lead = iskanji(c);
            if (pend_lead)
                break; /* its trail byte stays waiting at the keyboard */
        }
        if (c >= 0x20 && c <= 0xFE) {
            buf[i++] = (char)c;
            con_byte(c);
        }
        if (pend_lead || held) {
            pend_lead = 0;
            held = 0;
        } else {
            pend_lead = iskanji(c);
        }
    }
    con_text("\r\n", 2);
    buf[i] = 0;
    return i;
}

int ask_yes(void)
{
    char ans[3];
    int n = get_s(ans, 2, -1);
    return n >= 1 && (ans[0] == 'y' || ans[0] == 'Y');
}

int key_wait(void)
{
    h_dclose_all(); /* every disk prompt waits here: the disk may change now */
    drain_keys();
    int c = key();
    drain_keys();
    return (c == 27 || c == 3) ? 1 : 0;
}

int disk_prompt(const char *msg, const char *dt)
{
    error(1, msg, dt);
    error(1, ERR_WAIT, nullptr);
    return key_wait();
}

void drv_text(int d, char *out)
{
    out[0] = static_cast<char>('A' + d);
    out[1] = ':';
    out[2] = 0;
}

constexpr int LABEL_TEXT = 40; /* text bytes of a label line; 41 with its zero */

void inp_label(char *lines, int count, int n)
{
    for (int k = 0; k < n; ++k) {
        memset(lines + (LABEL_TEXT + 1) * k, ' ', LABEL_TEXT);
        lines[(LABEL_TEXT + 1) * k + LABEL_TEXT] = 0;
    }
    for (int k = 1; k <= count; ++k) {
        char line[LABEL_TEXT + 1];
        hprintf(MSG_LBL2, k);
        int r = get_s(line, LABEL_TEXT, 0);
        if (r <= 0)
            break;
        memcpy(lines + (LABEL_TEXT + 1) * (k - 1), line, (size_t)(r < LABEL_TEXT ? r : LABEL_TEXT));
    }
}
