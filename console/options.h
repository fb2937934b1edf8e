/* options.h -- the command globals and option flags, and the shared work buffer
 *
 * Every layer from console/ up reads these; only shell/ sets them, while the
 * words of the command line are read (start-up, hxi_main), and they are only
 * read afterwards.  The exception: flg_q is set by img_cmd once a disk has been
 * used.  Defaults are those of a program that has read no word yet;
 * shell/ gives flg_a, flg_f, flg_p and flg_t their start-up value 1.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "host/host.h"

constexpr int WORK_BUF_SIZE = 19456; /* 0x4C00: bytes of work_buf */
constexpr int VOL_NAME_SIZE = H_PATH_MAX;
constexpr int MEM_NAME_LEN = 8; /* bytes of a member name, blank-padded */

extern int cmd;                      /* command letter, upper case (0 until the command word) */
extern int drv;                      /* floppy drive number, 0 = A: */
extern char vol_name[VOL_NAME_SIZE]; /* volume or archive file name, or the temporary file of C */
extern char work_path[H_PATH_MAX];   /* directory of option w ("" when not given) */
extern char out_path[H_PATH_MAX];    /* output path of option o ("" when not given) */
/* out_path as the user typed it, before its conversion into CP932: the bytes
   the destination of E, X and K is opened by (h_udir_open) */
extern char out_host[H_PATH_MAX];
extern char mem_name[MEM_NAME_LEN + 1]; /* member name of option k: 8 bytes blank-padded, upper case, zero */
extern uint8_t *work_buf;               /* WORK_BUF_SIZE bytes, obtained at start-up */
extern int tmp_file;                    /* 1 when vol_name is the temporary volume file of command C */
extern int dosv_flag; /* 1 = DOS/V sector units for the 1024-byte-sector medium, 0 = PC-98 (default) */
extern int flg_q;     /* 1 once img_cmd has handled a disk: prompt before the next */
/* 1 for --batch: no words from redirected standard input, every question and
   disk prompt refused as one that found no input (exit code 1 at the end), no
   progress lines ended by '\r' */
extern int batch_mode;

/* Option flags: 0 or 1 (0 by default), except flg_l (label lines 0..4) and flg_a
   (archive label lines 0..2).
     flg_a archive label lines      flg_b read over bad clusters   flg_c repeat command C
     flg_d unpack while testing     flg_f only used clusters (1)   flg_k option k given
     flg_l volume label lines       flg_m restore several disks    flg_p pack tracks (1)
     flg_t keep the time stamp (1)  flg_v verify after the disk    flg_w option w given
     flg_x extract without comparing time stamps */
extern int flg_a, flg_b, flg_c, flg_d, flg_f, flg_k, flg_l, flg_m, flg_p, flg_t, flg_v, flg_w, flg_x;
