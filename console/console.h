/* console.h -- messages, fatal errors, the checked write, console input, masks
 *
 * Every text here is CP932.  Messages go to standard error through error();
 * everything else the program prints goes to standard output through hprintf().
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "drive/drive.h"
#include "host/host.h"

/* ---- message table ---------------------------------------------------------------- */

/* Every text the program shows is an entry of console/messages.txt, made into
   console/messages.h and messages.cpp at build time: its identifier (ERR_HXOPN,
   MSG_TERM ...) is the address of its Japanese text, used as a print format
   with its arguments; msg_text gives the text in the user's language. */
#include "console/messages.h"

/* The text of identifier M in the user's language (lang_en): its English text
   when the user reads English, else M itself; any other text (not of the
   table) is given back as it is.  A range check and an index. */
const char *msg_text(const char *m);

/* Refuse TEXT as longer than its buffer: ERR_TOLNG with at most its first 40
   bytes (a double-byte character kept whole) and "..." when cut for the
   message; ends the program with exit code 1. */
[[noreturn]] void err_toolong(const char *text);
/* The form of TEXT that err_toolong shows, into OUT (TOLNG_TEXT bytes), for a
   caller that returns the error (ERR_TOLNG with OUT) instead; returns OUT. */
constexpr size_t TOLNG_TEXT = 44;
const char *toolong_text(const char *text, char *out);

/* The levels of error(), by name (the callers pass the numbers). */
constexpr int LV_QUIET = 0;  /* say nothing: a caller's silent mode (vol_report at level 0) */
constexpr int LV_REPORT = 1; /* print the message and return: the run goes on */
constexpr int LV_FATAL = 2;  /* print it and end the program with exit code 1 (fatal) */

/* Report MSG on standard error, with ARG formatted into its %s when ARG is not
   nullptr.  LEVEL LV_QUIET: nothing; LV_REPORT: print and return; LV_FATAL (or
   any other): as fatal. */
void error(int level, const char *msg, const char *arg);
/* error at level 2: report MSG with ARG and end the program with exit code 1. */
[[noreturn]] void fatal(const char *msg, const char *arg);

/* printf to standard output, in CP932, through the output converter.  Every
   write to standard output (hprintf, out_text, out_raw, con_text) is checked: when it
   fails the program ends with exit code 1, after ERR_STOUT on standard error
   unless the reader has gone (a closed pipe: no message). */
int hprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* N bytes of P to standard output, checked as hprintf. */
void out_text(const char *p, size_t n);
/* N bytes of P to standard output unconverted (the file contents of command P), checked as hprintf. */
void out_raw(const uint8_t *p, size_t n);
/* Direct console output (the echo of line input, h_con), checked as hprintf. */
void con_text(const char *p, size_t n);
/* End an open progress line (one that ended in '\r') with '\n', so that what
   follows on the terminal does not overwrite it; error() does so before every
   message.  Nothing when no line is open.  With --batch (batch_mode), where
   standard output holds each line until it ends and leaves out the lines that
   end in '\r' alone, it writes the held part of a line, or the last progress
   line left out when nothing came after it. */
void line_end(void);
/* Write what standard output holds (checked as hprintf): before a key is awaited. */
void out_flush(void);
/* 1 when the user reads English, 0 Japanese: h_lang, asked once. */
int lang_en(void);
/* printf to standard error likewise (the codec's own messages). */
int heprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* A block of N bytes; on failure "Out of MEMORY" through error() at level 2. */
void *e_malloc(size_t n);

/* Write LEN bytes of BUF to FD.  A failed write: ERR_FLOUT with PATH (or "")
   at level 2.  A short write (full disk): close FD, delete PATH when given,
   ERR_DKFUL at level 2.  Returns LEN (it returns only when all was written). */
long hxi_write(int fd, const void *buf, size_t len, const char *path);
/* hxi_write to a file under a temporary name (h_out) or to an archive, shown as
   NAME (or ""): a short write deletes nothing itself (a temporary file goes at
   the end of the program). */
long hxi_write_tmp(int fd, const void *buf, size_t len, const char *name);

/* Install the interrupt handling: on Ctrl-C (the interrupt signal, also SIGTERM,
   SIGHUP and SIGQUIT) the host layer's handler prints ERR_CTRLC on standard
   output, deletes the temporary files and ends the program with exit code 255. */
void sig_init(void);

/* ---- data errors: exit code 2 ------------------------------------------------------ */

/* 0 until a command reports a data error and goes on to its end: a CRC error, a
   comparison difference, a verify error, a track that could not be restored, a
   file that could not be extracted or was skipped.  The report that prints such
   an error sets it to 1 (every command whose report counts errors, the later
   ones too); end_run then ends the run with exit code 2 instead of 0 (fatal
   errors and interruptions keep 1 and 255). */
extern int data_err;

/* The normal end of a run: end_exit with exit code 0, or 2 when data_err is
   set.  The shell ends through it when the driver returns; a driver that ends
   the program itself ends through it too. */
[[noreturn]] void end_run(void);

/* 1 once a question or disk prompt found no input: no terminal to read, the
   terminal gone, or --batch.  The prompt went on as after ESC; the run ends
   with ERR_NOKEY and exit code 1, so that a script never takes a skipped disk
   for a done one. */
extern int no_input;

/* Every end of a run from the console layer up (end_run, a fatal error, a
   refused question): line_end(), then, after a prompt that found no input,
   ERR_NOKEY and exit code 1 in place of CODE (255 stays); then h_exit. */
[[noreturn]] void end_exit(int code);

/* error(1, MSG, ARG) for a data error: it sets data_err. */
void error_data(const char *msg, const char *arg);

/* ---- console input ---------------------------------------------------------------- */

/* Read a line from the keyboard into BUF (MAX + 1 bytes).  INIT >= 0: edit mode,
   the first INIT bytes of BUF are shown and edited; INIT < 0: answer mode (ends by
   itself at MAX bytes).  Returns the count entered (text zero-terminated), -1 on
   ESC; on Ctrl-C prints "^C\n強制終了しました\n" and ends with exit code 255. */
int get_s(char *buf, int max, int init);

/* Read a yes/no answer of up to two keys (answer mode).  Returns 1 when it begins
   with 'y' or 'Y', else 0 (also for ESC or an empty answer); Ctrl-C as get_s. */
int ask_yes(void);

/* The key wait of a disk prompt: the host layer closes every drive first (the
   disk may be changed now), then waiting keys are dropped, one is awaited and the
   rest dropped.  1 for ESC or Ctrl-C, else 0. */
int key_wait(void);
/* A disk prompt: MSG with the drive text DT (drv_text), ERR_WAIT, key_wait.
   1 when the user pressed ESC or Ctrl-C, else 0. */
int disk_prompt(const char *msg, const char *dt);
/* Drive text "A:" of drive D (0 = A:) into OUT (3 bytes). */
void drv_text(int d, char *out);

/* Clear N label lines of 41 bytes at LINES, then ask for up to COUNT of them
   ("%2d:ラベル：" prompts, edit mode, max 40); an empty line or ESC stops. */
void inp_label(char *lines, int count, int n);

/* Text "YY-MM-DD hh:mm" of the DOS time and date at DT (time word, then date
   word, little-endian) into OUT (at least 15 bytes); returns OUT. */
char *eddate(const uint8_t *dt, char *out);
/* The 4-byte DOS time stamp of TIME and DATE into DT, as eddate reads it. */
void dos_stamp(uint16_t time, uint16_t date, uint8_t dt[4]);

/* Make the N bytes at P safe to show on a terminal, in place: a control byte
   (below 0x20, 0x7F) and a byte 0x80..0x9F that begins no double-byte
   character (a C1 control on an 8-bit terminal) become '_'; double-byte
   characters stay whole.  Every text that comes from a disk or a file (names,
   labels, label lines) is shown through it. */
void show_safe(char *p, size_t n);
/* The text at P, at most N bytes (it may end earlier at a zero byte), made safe
   by show_safe into OUT (N + 1 bytes); returns OUT. */
char *shown(char *out, const char *p, size_t n);

int iskanji(int c);           /* C when it is a Shift-JIS lead byte (0x80..0x9F, 0xE0..0xFC), else 0 */
int iskan2(int c);            /* 1 when C >= 0x40 and C != 0x7F */
void upper(char *buf, int n); /* upper-case N bytes in place; Shift-JIS pairs untouched */

/* Look NAME up with find-first, every attribute.  -1 when not found (BUF
   untouched); else writes eddate of its time into BUF (15 bytes) and returns its
   attribute byte. */
int fexist(const char *name, char *buf);
/* 1 when NAME names a directory rather than a file: it ends in a separator, its
   last component is "." or "..", or it is an existing directory; else 0 (also
   for ""). */
int dir_name(const char *name);

/* ---- test seam -------------------------------------------------------------------- */

/* Tests only: carry out the request of HXI_TEST (h_test_request) before any
   command uses the console routines, printing each result on standard output:
     gets:MAX,INIT[,TIMES[,TEXT]]  get_s TIMES times (TEXT fills the buffer first)
     keywait[:TIMES]               key_wait
     label:COUNT,N                 inp_label, then the N lines
     flood                         endless output (Ctrl-C while printing)
   Then the run goes on as usual.  Nothing in a release build. */
void test_hook(void);

/* ---- file masks ---------------------------------------------------------------------- */

/* Bytes of a mask word, its zero included: masks of A, B and S name files. */
constexpr int PAT_TEXT_MAX = H_PATH_MAX;

struct pat_entry {
    pat_entry *link;         /* next entry, nullptr for the last */
    char mask[11];           /* 8 + 3 positions, blank-filled, upper-cased, '?' matches any byte */
    char end;                /* zero */
    char text[PAT_TEXT_MAX]; /* the mask word as given, zero-terminated */
    int hit;                 /* 1 once it matched a name (pat_sel) or its command found what it names */
};

extern pat_entry pat_root;   /* the root entry: matches nothing, or everything when filled with '?' */
extern pat_entry *&PAT_Root; /* link field of the root: the first registered mask, or nullptr */

void pat_init(void); /* empty the list: PAT_Root none */
/* Append one entry for WORD (e_malloc); a word of PAT_TEXT_MAX bytes or more is
   refused with ERR_TOLNG (exit code 1).  The entries count 16 + length + 1 bytes
   each, as on DOS, and at most 65,535 bytes in all: beyond that "Out of MEMORY"
   and exit code 1, as e_malloc reports. */
void pat_reg(const char *word);
void exp_mask(const char *text, char *out); /* expand TEXT into the 11-byte form at OUT */
/* 0 when the COUNT bytes of NAME match MASK ('?' matches any byte), else the first
   differing mask byte minus the name byte (unsigned bytes). */
int wcmpbuf(const char *mask, const char *name, int count);
/* 1 when an entry of the list, the root entry first, matches the COUNT bytes of
   NAME (every name when no mask was given), else 0.  Every entry that matches
   is marked as hit, not only the first (atomically: walks in several threads
   share the list, which is not changed while they run). */
int pat_sel(const char *name, int count);
/* After a command's own output: ERR_HXMCH with the word, a data error (exit code
   2), for every mask the user gave that was never hit.  The root entry (no mask
   given) is no word of the user's and is never reported. */
void pat_report(void);
