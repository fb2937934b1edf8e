/* shell.h -- command globals, option flags, the word reader and the drivers' entry
 *
 * The globals are set while the words are read (start-up, hxi_main) and only read
 * afterwards; the exceptions are flg_d (set by the archive driver for V),
 * flg_a (cleared by the archive reorganisation) and flg_q (set by img_cmd).
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "host/host.h"

constexpr const char *HXI_VERSION = "2.50";
constexpr int WORK_BUF_SIZE = 19456; /* 0x4C00: the shared work buffer */
constexpr int VOL_NAME_SIZE = H_PATH_MAX;

extern int cmd;        /* command letter, upper case (0 until the command word) */
extern int drv;        /* floppy drive number, 0 = A: */
extern int prm_cnt;    /* positional-parameter state, from -3 */
extern char vol_name[VOL_NAME_SIZE];  /* volume or archive file name, or the temporary file of C */
extern char work_path[H_PATH_MAX];    /* directory of option w */
extern char out_path[H_PATH_MAX];     /* output path of option o */
extern char mem_name[9];              /* member name of option k: 8 bytes blank-padded, upper case, zero */
extern uint8_t *work_buf;             /* WORK_BUF_SIZE bytes, obtained at start-up */
extern int tmp_file;   /* 1 when vol_name is the temporary volume file of command C */
extern int inredir;    /* text stream of the redirected standard input, or -1 */
extern int fl_resp;    /* text stream of the response file being read, or -1 */
extern int dosv_flag;  /* 1 = DOS/V sector units for the 1024-byte-sector medium, 0 = PC-98 */
extern int flg_q;      /* 1 once img_cmd has handled a disk: prompt before the next */
constexpr char sw_char = '/';

/* option flags: 0 or 1, except flg_l (0..4) and flg_a (0..2) */
extern int flg_a, flg_b, flg_c, flg_d, flg_f, flg_k, flg_l, flg_m, flg_p, flg_t, flg_v, flg_w, flg_x;

/* The whole program: start-up, words, final checks, dispatch.  Returns the exit
   code when the driver returns (0); fatal errors end the program earlier. */
int hxi_main(int argc, char **argv);

/* Parse one option word without its prefix.  0 when the text was used up or a
   path or name took the rest, 1 when a character that is no option ended it. */
int opt_parse(const char *text);

/* Next word of text stream S at the start of work_buf, zero-terminated (converted
   to CP932); nullptr at the end of the file, the stream then closed.  A word
   longer than the work buffer is refused with ERR_TOLNG (exit code 1). */
const char *rd_word(int s);

/* 1 archive, 2 volume file, 0 neither file exists, -1 another extension. */
int file_kind(const char *name);

/* Print the usage text and end with exit code 0. */
[[noreturn]] void usage(void);

/* Copy SRC into DST of CAP bytes; a text that does not fit is refused with
   ERR_TOLNG and exit code 1 (never cut). */
void set_text(char *dst, size_t cap, const char *src);

/* ---- image command driver ---------------------------------------------------------- */

/* Drive text "A:" of drive D into OUT (3 bytes). */
void drv_text(int d, char *out);
/* 1 when P is "X:" or "X:" and one separator ('\' or '/'): the root of a
   drive, which always exists; else 0. */
int drive_root(const char *p);
/* Carry out command CMD (C F R T V I L P E X) on vol_name, drive DRIVE. */
void img_cmd(int cmd, int drive);
