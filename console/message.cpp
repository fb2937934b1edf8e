/* message.cpp -- the message table, error() and fatal(), formatted output, e_malloc, hxi_write, Ctrl-C */
#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/options.h"
#include "host/host.h"

/* ---- message table ------------------------------------------------------------ */

const char MSG_TERM[] = "処理を終了します\n";
const char MSG_NOMEM[] = "Out of MEMORY";
const char ERR_VOLFL[] = "%s はボリュームファイルではありません\n";
const char ERR_HXMCH[] = "%s:一致するファイルがありません\n";
const char ERR_HXOVW[] = "FILE %s は存在します上書きしますか（Y/N）";
const char ERR_HXCMD[] = "コマンド %s エラー\n";
const char ERR_HXLHA[] = "データの解凍でエラーがありました\n";
const char ERR_HXMEM[] = "データ圧縮のためのメモリーが獲得出来ません\n";
const char ERR_DROUT[] = "ドライブ出力エラー発生\n";
const char ERR_DRINP[] = "ドライブ入力エラー発生\n";
const char ERR_FLINP[] = "ファイル %s 入力エラー\n";
const char ERR_FLOUT[] = "ファイル %s 出力エラー\n";
const char ERR_FLNAM[] = "ボリュームファイルを指定してください\n";
const char ERR_MEDIA[] = "メディアのタイプが違います\n";
const char ERR_MEMRY[] = "メモリーが不足です\n";
const char ERR_CTRLC[] = "強制終了しました\n";
const char ERR_OUTDK[] = "出力ディスクを %s に挿入してください\n";
const char ERR_INPDK[] = "入力ディスクを %s に挿入してください\n";
const char ERR_CHKDK[] = "チェックするディスクを %s に挿入してください\n";
const char ERR_WAIT[] = "準備が出来たら何かキーを押してください\n";
const char ERR_TERM[] = "処理を中止します\n";
const char ERR_HXOPN[] = "ファイル %s がオープンできません\n";
const char ERR_NOSPT[] = "サポートしていないディスクです\n";
const char ERR_DRIVE[] = "ドライブの指定が正しくありません\n";
const char ERR_DIRMK[] = "コピー先ディレクトリ %s が作れません\n";
const char ERR_DIREX[] = "ディレクトリ %s がありません作成しますか？ (Y/N) ";
const char ERR_MASK[] = "ファイルを指定してください\n";
const char ERR_DRVSP[] = "ドライブを指定してください\n";
const char ERR_HCMD[] = "コマンドが正しくありません\n";
const char ERR_EXTSP[] = "ファイル %s がありません\n";
const char ERR_EXTNT[] = "%s 拡張子エラー\n";
const char ERR_ISIMG[] = "%s はディスクイメージです：ボリュームファイルを指定してください（hxi f -f で作れます）\n";
const char ERR_DKFUL[] = "ディスクが一杯です\n";
const char ERR_TOLNG[] = "%s: 文字列が長すぎます\n";
const char ERR_VOLBD[] = "%s は壊れたボリュームファイルです\n";
const char ERR_DRVBD[] = "ドライブ %s が使えません\n";
const char MSG_NODSK[] = "通常のファイルでもブロックデバイスでもありません";
const char MSG_NOFIL[] = "ファイルがありません";
const char MSG_NOACC[] = "アクセスできません";
const char MSG_ISDIR[] = "ディレクトリです";
const char MSG_NOSIZ[] = "どのメディアの大きさでもありません";

int data_err = 0;
const char ERR_DRIMG[] = "ファイル %s は使用中のドライブイメージです\n";
const char ERR_INUSE[] = "ファイル %s は使用中です\n";
const char ERR_STOUT[] = "標準出力に書き込めません\n";
const char ERR_BADNM[] = "ファイル名 %s は使えません\n";
const char ERR_CHAIN[] = "ファイル %s のクラスタチェーンが壊れています\n";
const char ERR_LOOP[] = "ディレクトリ %s は循環しています\n";
const char ERR_PATHL[] = "パス %s が長すぎます\n";
const char ERR_FATKP[] = "FAT が信頼できないため全トラックを保存します (%s)\n";
const char ERR_FATPT[] = "FAT が信頼できないため使用クラスタだけのボリュームにはないトラックがあります (%s)\n";
const char ERR_HXFIX[] = "アーカイブ %s のメンバー数を訂正しました\n";
const char MSG_FATDF[] = "FAT の内容が一致しません";
const char MSG_NOBPB[] = "BPB がありません";
const char MSG_BPBMD[] = "BPB がメディアと合いません";
const char MSG_FATBK[] = "FAT が壊れています";
const char ERR_NOKEY[] = "キー入力がありません\n";
const char ERR_LOPT[] = "%s は不明なオプションです\n";
const char ERR_SRCLG[] = "%s が長すぎます\n";
const char MSG_STDIN[] = "標準入力";
const char ERR_RESPF[] = "%s は通常のファイルでもパイプでもありません\n";
const char ERR_RENAM[] = "ファイル名 %s を変えました\n";
const char ERR_MEMCT[] = "メンバー名を %s に切り詰めました\n";
const char ERR_MEMDP[] = "メンバー名 %s は既にあります\n";
const char ERR_FLERR[] = "ファイル %s にエラーがあります\n";
const char ERR_IMGNT[] = "イメージのヘッダが中身と合いません（%s）\n";
const char MSG_NTMED[] = "%s%s のメディアの種類 0x%02X は %s のディスクのものではありません";
const char MSG_NTMAP[] = "%s%s の面の表にない面もファイルに入っています";
const char MSG_NTSIZ[] = "%s%s の大きさの欄がファイルと合いません";
const char ERR_MARKS[] = "ボリュームファイルに残せないセクタがあります（%s）\n";
const char MSG_MKDEL[] = ": セクタ C=%d H=%d R=%d は削除マーク付きです";
const char MSG_MKSTS[] = ": セクタ C=%d H=%d R=%d のステータスは 0x%02X です";
const char ERR_WPROT[] = "ドライブ %s は書き込み禁止です\n";
const char MSG_NODEV[] = "デバイスがありません（イメージファイルは %c:PATH か HXI_DRIVE_%c で指定します）";
const char ERR_NOSPF[] = "サポートしていないディスクです（%s）\n";
const char MSG_BPBFD[] = "BPB の%s %ld はどのメディアにも合いません";
const char MSG_BPB_BPS[] = "セクタのバイト数";
const char MSG_BPB_SPC[] = "クラスタのセクタ数";
const char MSG_BPB_RES[] = "予約セクタ数";
const char MSG_BPB_FATS[] = "FAT の数";
const char MSG_BPB_ROOT[] = "ルートディレクトリのエントリ数";
const char MSG_BPB_TOTAL[] = "総セクタ数";
const char MSG_BPB_FATSZ[] = "FAT のセクタ数";
const char MSG_BPB_MAXC[] = "から求めた最大クラスタ番号";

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
    int n = vout(1, fmt, ap);
    va_end(ap);
    return n;
}

int heprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vout(2, fmt, ap);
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

void sig_init(void) { h_break_init(ERR_CTRLC); }
