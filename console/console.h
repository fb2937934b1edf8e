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

/* ---- message table (each a text, used as a print format with at most one %s) ---- */

/* The texts are in console/message.cpp; the argument of a %s is named after the
   colon.  Most end the run through fatal(); the others are reports. */
extern const char MSG_TERM[];  /* "処理を終了します": U ends at an empty disk name */
extern const char MSG_NOMEM[]; /* "Out of MEMORY", without a line feed (e_malloc, the mask list) */
extern const char ERR_VOLFL[]; /* "%s はボリュームファイルではありません": path; no volume file or archive (magic) */
extern const char
    ERR_HXMCH[]; /* "%s:一致するファイルがありません": a name that matched nothing (a member, A's volume) */
extern const char ERR_HXOVW[]; /* "FILE %s は存在します上書きしますか（Y/N）": path; the overwrite question */
extern const char ERR_HXCMD[]; /* "コマンド %s エラー": the word; no command of that letter */
extern const char ERR_HXLHA[]; /* "データの解凍でエラーがありました": a packed record that does not unpack */
extern const char
    ERR_HXMEM[]; /* "データ圧縮のためのメモリーが獲得出来ません": no memory for the work buffer or codec at start-up */
extern const char ERR_DROUT[]; /* "ドライブ出力エラー発生": a sector write to the drive failed */
extern const char ERR_DRINP[]; /* "ドライブ入力エラー発生": a sector read from the drive failed */
extern const char ERR_FLINP[]; /* "ファイル %s 入力エラー": path; a file read failed or came short */
extern const char ERR_FLOUT[]; /* "ファイル %s 出力エラー": path; a file write or sync failed */
extern const char ERR_FLNAM[]; /* "ボリュームファイルを指定してください": the command needs a file word */
extern const char ERR_MEDIA[]; /* "メディアのタイプが違います": the disk's medium is not the volume's */
extern const char ERR_MEMRY[]; /* "メモリーが不足です": memory ran out (S's member list, a directory's entries) */
extern const char ERR_CTRLC[]; /* "強制終了しました": interrupted (Ctrl-C, SIGTERM, ...; exit code 255) */
extern const char ERR_OUTDK[]; /* "出力ディスクを %s に挿入してください": drive; prompt for a target disk */
extern const char ERR_INPDK[]; /* "入力ディスクを %s に挿入してください": drive; prompt for a source disk */
extern const char ERR_CHKDK[]; /* "チェックするディスクを %s に挿入してください": drive; prompt for a disk to compare */
extern const char ERR_WAIT[]; /* "準備が出来たら何かキーを押してください": the second line of every disk prompt */
extern const char ERR_TERM[]; /* "処理を中止します": the user stopped at a disk prompt, or imaging failed */
extern const char ERR_HXOPN[]; /* "ファイル %s がオープンできません": path; a file that cannot be opened or made */
extern const char ERR_NOSPT[]; /* "サポートしていないディスクです": a disk of none of the seven media */
extern const char ERR_DRIVE[]; /* "ドライブの指定が正しくありません": a drive word that names no letter */
extern const char ERR_DIRMK[]; /* "コピー先ディレクトリ %s が作れません": path; the destination cannot be made */
extern const char ERR_DIREX[]; /* "ディレクトリ %s がありません作成しますか？ (Y/N) ": path; create the destination? */
extern const char ERR_MASK[];  /* "ファイルを指定してください": command P without a file mask */
extern const char ERR_DRVSP[]; /* "ドライブを指定してください": a disk command without its drive word */
extern const char ERR_HCMD[]; /* "コマンドが正しくありません": a command that option k cannot run on members */
extern const char ERR_EXTSP[]; /* "ファイル %s がありません": path; neither NAME.HXA nor NAME.HXI exists */
/* "%s 拡張子エラー": path; an extension other than .HXI or .HXA, and the content is
   no volume file, archive or disk image either */
extern const char ERR_EXTNT[];
/* "%s はディスクイメージです：ボリュームファイルを指定してください（hxi f -f で作れます）": path; a
   disk image given to a command that takes a volume file (T V R I) */
extern const char ERR_ISIMG[];
extern const char ERR_DKFUL[]; /* "ディスクが一杯です": a short write (a full disk, a file-size limit) */
/* "%s: 文字列が長すぎます\n": a word or path longer than its buffer (refused, never cut). */
extern const char ERR_TOLNG[];
/* "%s は壊れたボリュームファイルです\n": a volume whose header, track table or
   records contradict each other or the media table; the argument is the path, or
   "PATH (TRK nn)" when one track's entry or record is at fault. */
extern const char ERR_VOLBD[];
/* "ドライブ %s が使えません\n": a drive that cannot serve as a disk; the argument is
   "PATH: REASON". */
extern const char ERR_DRVBD[];
/* Reasons of ERR_DRVBD: the path is neither an image file nor a block device
   (MSG_NODSK), does not exist (MSG_NOFIL), may not be opened (MSG_NOACC), is a
   directory (MSG_ISDIR), is an image of no medium's size (MSG_NOSIZ). */
extern const char MSG_NODSK[], MSG_NOFIL[], MSG_NOACC[], MSG_ISDIR[], MSG_NOSIZ[];
/* "ファイル %s は使用中のドライブイメージです\n": the file to be written is the image of
   a drive in use (h_in_use 1).  "ファイル %s は使用中です\n": it is the file being
   read (h_in_use 2).  A command that writes one file refuses (exit code 1); one
   that writes many reports and skips that file (a data error). */
extern const char ERR_DRIMG[], ERR_INUSE[];
/* "標準出力に書き込めません\n": standard output failed (a full disk, an I/O error). */
extern const char ERR_STOUT[];

/* "ファイル名 %s は使えません\n": a name taken from inside a file (a member name, a
   directory entry) that is no safe host name. */
extern const char ERR_BADNM[];

/* Reports of the files inside an image, each at level 1 with one argument:
   ERR_CHAIN "ファイル %s のクラスタチェーンが壊れています\n" (a file's chain ends before
   its size), ERR_LOOP "ディレクトリ %s は循環しています\n" (a directory met again in
   one walk), ERR_PATHL "パス %s が長すぎます\n" (a path longer than its buffer). */
extern const char ERR_CHAIN[], ERR_LOOP[], ERR_PATHL[];

/* A disk whose FAT cannot tell the used clusters (fat_trust of disk/disk.h):
   ERR_FATKP "FAT が信頼できないため全トラックを保存します (%s)\n" when imaging keeps
   every track for that reason (standard output), ERR_FATPT "FAT が信頼できないため
   使用クラスタだけのボリュームにはないトラックがあります (%s)\n" when a volume that holds
   the used clusters only was made from such a disk (a data error); the argument
   is one of the reasons MSG_FATDF "FAT の内容が一致しません", MSG_NOBPB "BPB がありま
   せん", MSG_BPBMD "BPB がメディアと合いません", MSG_FATBK "FAT が壊れています". */
extern const char ERR_FATKP[], ERR_FATPT[], MSG_FATDF[], MSG_NOBPB[], MSG_BPBMD[], MSG_FATBK[];

/* "アーカイブ %s のメンバー数を訂正しました\n": an append found complete members past
   the archive's count (an append cut short before the count was raised) and
   counts them now. */
extern const char ERR_HXFIX[];
/* "キー入力がありません\n": a question or disk prompt found no input (no terminal,
   or --batch); the run then ends with exit code 1 (end_exit). */
extern const char ERR_NOKEY[];
/* "%s は不明なオプションです\n": a long option ("--word") the program does not know. */
extern const char ERR_LOPT[];
/* "%s が長すぎます\n": a word source (a response file, MSG_STDIN) longer than
   its bound.  MSG_STDIN "標準入力" names the redirected standard input. */
extern const char ERR_SRCLG[], MSG_STDIN[];
/* "%s は通常のファイルでもパイプでもありません\n": a response file that could
   never end (a device such as /dev/zero). */
extern const char ERR_RESPF[];
/* "ファイル名 %s を変えました\n": a name that would have become the same host
   name as an earlier one of its directory (or archive) got a suffix ~2, ~3 ... */
extern const char ERR_RENAM[];
/* Command A: "メンバー名を %s に切り詰めました\n" (a volume's name cut to 8 bytes),
   "メンバー名 %s は既にあります\n" (the archive holds a member of that name). */
extern const char ERR_MEMCT[], ERR_MEMDP[];
/* "ファイル %s にエラーがあります\n": a file extracted with data errors (its time
   is then set before 1980, so a later extraction of a sound copy replaces it). */
extern const char ERR_FLERR[];
/* "ドライブ %s は書き込み禁止です\n": a write refused by a write-protected disk. */
extern const char ERR_WPROT[];
/* "イメージのヘッダが中身と合いません（%s）\n": a container whose header disagrees
   with what it holds, read all the same (said once per probe; the run goes on);
   the argument "PATH: NOTE", the notes joined by "、": MSG_NTMED (separator,
   format, media byte, the medium read) a media byte of another medium, MSG_NTMAP
   (separator, format) a surface map that leaves out surfaces the file holds,
   MSG_NTSIZ (separator, format) a size field that disagrees with the file. */
extern const char ERR_IMGNT[], MSG_NTMED[], MSG_NTMAP[], MSG_NTSIZ[];
/* "ボリュームファイルに残せないセクタがあります（%s）\n": a disk imaged into a
   volume holds a sector whose deleted mark or status the volume cannot keep (a
   data error); the argument "PATH" then MSG_MKDEL (C, H, R: a deleted mark) or
   MSG_MKSTS (C, H, R, status). */
extern const char ERR_MARKS[], MSG_MKDEL[], MSG_MKSTS[];
/* Reason of ERR_DRVBD for a floppy device path that does not exist: how to name
   an image instead (formatted with the drive letter, lower case, then upper). */
extern const char MSG_NODEV[];
/* "サポートしていないディスクです（%s）\n": a disk of none of the seven media, with
   "PATH" or "PATH: REASON", the reason MSG_BPBFD "BPB の%s %ld はどのメディアにも合いません"
   with the name of the field (MSG_BPB_BPS ... MSG_BPB_MAXC) and its value. */
extern const char ERR_NOSPF[], MSG_BPBFD[];
extern const char MSG_BPB_BPS[], MSG_BPB_SPC[], MSG_BPB_RES[], MSG_BPB_FATS[], MSG_BPB_ROOT[], MSG_BPB_TOTAL[],
    MSG_BPB_FATSZ[], MSG_BPB_MAXC[];

/* Refuse TEXT as longer than its buffer: ERR_TOLNG with at most its first 40
   bytes (a double-byte character kept whole) and "..." when cut for the
   message; ends the program with exit code 1. */
[[noreturn]] void err_toolong(const char *text);

/* The levels of error(), by name (the callers pass the numbers). */
constexpr int LV_QUIET = 0;  /* say nothing: a caller's silent mode (hx_open at level 0) */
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
