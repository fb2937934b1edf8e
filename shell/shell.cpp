/* shell.cpp -- start-up, the three word sources, options, the positional machine, dispatch
 *
 * hxi_main runs the start-up sequence, then takes words one at a time (from a
 * response file while one is open, else from the command line, else from the
 * redirected standard input), settles the command, drive, file name, masks and
 * option flags, applies the final checks and hands the command to one driver.
 */
#include "shell/shell.h"

#include <cstdlib>
#include <cstring>

#include "codec/codec.h"
#include "console/console.h"
#include "console/names.h"
#include "disk/disk.h"
#include "driver/hxacmd.h"
#include "driver/imgcmd.h"
#include "drive/drive.h"
#include "host/host.h"
#include "imagefs/imagefs.h"
#include "volume/volume.h"

/* ---- globals --------------------------------------------------------------------- */

static int prm_cnt = -3; /* positional-parameter state, from -3 */
static int inredir = -1; /* text stream of the redirected standard input, or -1 */
static int fl_resp = -1; /* text stream of the response file being read, or -1 */

static const char COMMANDS[] = "ABCEFIKLPRSTUVX";
static const char DRIVE_COMMANDS[] = "FRCVU";
/* C's work volume: the X's become a name no other file has (h_mktemp). */
static const char TMP_NAME[] = "hxi-XXXXXX.HXI";

/* The toggled options.  'o' toggles nothing but, like w and k, takes the rest
   of its word as a text. */
struct opt_flag {
    char letter;
    int *flag;
};
static const opt_flag opt_flags[] = {
    {'b', &flg_b},  {'c', &flg_c}, {'d', &flg_d}, {'f', &flg_f}, {'k', &flg_k}, {'m', &flg_m},
    {'o', nullptr}, {'p', &flg_p}, {'t', &flg_t}, {'v', &flg_v}, {'w', &flg_w}, {'x', &flg_x},
};

static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

static int upper_ascii(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

/* strchr that does not find the terminating zero. */
static bool one_of(const char *set, int c) { return c != 0 && strchr(set, c) != nullptr; }

void set_text(char *dst, size_t cap, const char *src)
{
    size_t n = strlen(src);
    if (n >= cap)
        err_toolong(src);
    memcpy(dst, src, n + 1);
}

/* ---- usage ------------------------------------------------------------------------ */

void usage(void)
{
    out_text(msg_text(MSG_USAGE), std::strlen(msg_text(MSG_USAGE)));
    end_exit(0);
}

/* What --help adds below the usage text: the forms this program takes on Linux,
   in the user's language. */

/* --help: the usage text, then the Linux forms; exit code 0. */
[[noreturn]] static void long_help(void)
{
    for (const char *text : {MSG_USAGE, MSG_LINUX})
        out_text(msg_text(text), std::strlen(msg_text(text)));
    end_exit(0);
}

/* --version: this port's version, the DOS program's it is compatible with, the
   licence; exit code 0. */
[[noreturn]] static void long_version(void)
{
    hprintf(MSG_VERSN, HXI_PORT, HXI_VERSION);
    end_exit(0);
}

/* --help or --version among the command-line words before "--": carried out
   before the banner, the first one found. */
static void long_first(int argc, char **argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (!strcmp(argv[i], "--help"))
            long_help();
        if (!strcmp(argv[i], "--version"))
            long_version();
    }
}

/* ---- options ---------------------------------------------------------------------- */

/* The word being handled, as converted (word_cp) and as it came in (word_in):
   option o keeps the bytes typed.  Every byte before an option's text is an
   ASCII letter, which the conversion keeps in place. */
static const char *word_cp, *word_in;

/* The directory of option w as typed, "~" expanded (temp_name hands it to the
   host layer beside its CP932 form work_path). */
static char work_host[H_PATH_MAX];

/* TEXT inside the word being handled, as it came in; TEXT itself outside one. */
static const char *typed_text(const char *text)
{
    if (!word_cp || text < word_cp || text > word_cp + strlen(word_cp))
        return text;
    return word_in + (text - word_cp);
}

int opt_parse(const char *text)
{
    for (;;) {
        int c = lower((unsigned char)*text);
        if (c == 0)
            return 0;
        ++text;
        const opt_flag *o = nullptr;
        for (const opt_flag &f : opt_flags)
            if (f.letter == c)
                o = &f;
        if (o) {
            if (o->flag)
                *o->flag = 1 - *o->flag;
            if (*text) {
                /* "~" is expanded here as after "a:": the shell does not see it;
                   options o and w keep the typed bytes as well (out_host,
                   work_host), "~" expanded */
                if (c == 'w' || c == 'o') {
                    char *dst = c == 'w' ? work_path : out_path;
                    char *typed = c == 'w' ? work_host : out_host;
                    if (h_home_path(text, dst, sizeof work_path) < 0)
                        err_toolong(text);
                    if (h_home_typed(typed_text(text), typed, sizeof out_host) < 0)
                        err_toolong(text);
                    return 0;
                }
                if (c == 'k') {
                    flg_k = 1;
                    size_t n = strlen(text);
                    memset(mem_name, ' ', MEM_NAME_LEN);
                    memcpy(mem_name, text, n < (size_t)MEM_NAME_LEN ? n : (size_t)MEM_NAME_LEN);
                    mem_name[MEM_NAME_LEN] = 0;
                    upper(mem_name, MEM_NAME_LEN);
                    return 0;
                }
            }
            continue;
        }
        switch (c) {
        case 'l':
            if (one_of("01234", *text))
                flg_l = *text++ - '0';
            else
                flg_l = 1;
            break;
        case 'a':
            if (one_of("012", *text))
                flg_a = *text++ - '0';
            else
                flg_a = 1;
            break;
        case '9':
            dosv_flag = 0;
            break;
        case 'z':
            dosv_flag = 1;
            break;
        case '?':
            usage();
        default:
            return 1;
        }
    }
}

/* ---- word sources ----------------------------------------------------------------- */

/* Raw bytes of one stream word before conversion (the work buffer's bound). */
static char raw_word[WORK_BUF_SIZE];

/* Bytes one word source (a response file, the redirected input) may give, the
   blanks and control bytes skipped between words included: the bound of the
   mask list's heap, which the words of a sound source never reach.  A source
   that would never end (</dev/zero) stops here instead of being read for ever. */
constexpr long SOURCE_MAX = 65535;

struct word_source {
    long taken;            /* bytes read from it */
    char name[H_PATH_MAX]; /* as shown in ERR_SRCLG */
};
static word_source resp_src, redir_src;

/* The next byte of stream S, counted against its source's bound. */
static int src_getc(int s)
{
    int c = h_sgetc(s);
    if (c < 0)
        return c;
    word_source &w = s == fl_resp ? resp_src : redir_src;
    if (++w.taken > SOURCE_MAX)
        fatal(ERR_SRCLG, w.name);
    return c;
}

const char *rd_word(int s)
{
    int c;
    do {
        c = src_getc(s);
    } while (c >= 0 && c <= 0x20);
    if (c < 0) {
        h_sclose(s);
        return nullptr;
    }
    size_t n = 0;
    while (c > 0x20) {
        if (n >= sizeof raw_word - 1) {
            raw_word[n] = 0;
            err_toolong(raw_word);
        }
        raw_word[n++] = (char)c;
        c = src_getc(s);
    }
    raw_word[n] = 0;
    /* UTF-8 to CP932 never grows a text, so a word that fitted still fits. */
    if (h_in_text(raw_word, (char *)work_buf, WORK_BUF_SIZE) < 0)
        err_toolong(raw_word);
    word_in = raw_word;
    return (const char *)work_buf;
}

/* A command-line word, converted into the work buffer. */
static const char *arg_word(const char *arg)
{
    if (h_in_text(arg, (char *)work_buf, WORK_BUF_SIZE) < 0)
        err_toolong(arg);
    word_in = arg;
    return (const char *)work_buf;
}

/* The next word from the first source that has one; nullptr when all are done. */
static const char *next_word(int &argi, int argc, char **argv)
{
    for (;;) {
        if (fl_resp >= 0) {
            const char *w = rd_word(fl_resp);
            if (w)
                return w;
            fl_resp = -1; /* rd_word closed it; look again from the top */
            continue;
        }
        if (argi < argc) {
            /* An empty argument ("") is a word like any other: a file name ""
               fails as a missing file rather than vanishing. */
            return arg_word(argv[argi++]);
        }
        if (inredir >= 0 && !batch_mode) {
            const char *w = rd_word(inredir);
            if (!w)
                inredir = -1;
            return w;
        }
        return nullptr;
    }
}

/* A word beginning with '/' is a path, not an option, when it holds a second
   '/' or names an existing file or directory (a word with wildcards is always
   an option: "/?" must stay the usage request). */
static bool slash_path(const char *w)
{
    if (strchr(w + 1, '/'))
        return true;
    if (strpbrk(w, "?*"))
        return false;
    char date[16];
    return fexist(w, date) != -1;
}

/* ---- the positional machine -------------------------------------------------------- */

static void drive_word(const char *w)
{
    size_t len = strlen(w);
    int letter = upper_ascii((unsigned char)w[0]);
    if (!(len == 2 || (len > 1 && w[1] == ':')) || letter < 'A' || letter > 'Z')
        fatal(ERR_DRIVE, nullptr);
    drv = letter - 'A';
    if (w[1] == ':') {
        /* "a:disk.img": drive A: holds that image for this run; "a:" and "a:\"
           alone keep the drive table's path. */
        const char *path = w + 2;
        if (!drive_root(w) && h_drive_set(letter, path) != 0)
            err_toolong(path);
    }
}

static void positional(const char *w)
{
    switch (prm_cnt) {
    case -3: /* the command word: only its first character counts */
        cmd = upper_ascii((unsigned char)w[0]);
        if (!one_of(COMMANDS, cmd))
            fatal(ERR_HXCMD, w);
        if (cmd == 'B')
            prm_cnt = 1; /* no drive, no file word: every later word is a mask */
        else if (one_of(DRIVE_COMMANDS, cmd))
            prm_cnt = -2;
        else
            prm_cnt = -1;
        return;
    case -2: /* the drive word */
        drive_word(w);
        prm_cnt = -1;
        return;
    case -1: { /* the volume or archive file */
        /* The drivers append ".HXI" or ".HXA" to a name without extension:
           refuse now a name that would not fit then. */
        size_t room = sizeof vol_name - 1 - (h_ext(w) ? 0 : 4);
        if (strlen(w) > room)
            err_toolong(w);
        set_text(vol_name, sizeof vol_name, w);
        prm_cnt = 0;
        return;
    }
    default: /* a file mask */
        pat_reg(w);
        ++prm_cnt;
        return;
    }
}

/* A long option W ("--" and a letter), wherever it stands among the words.
   --help and --version from a response file or the redirected input come after
   the banner (those of the command line came before it, long_first). */
static void long_opt(const char *w)
{
    if (!strcmp(w, "--batch")) {
        batch_mode = 1; /* the redirected input is left for the next program */
        return;
    }
    if (!strcmp(w, "--help"))
        long_help();
    if (!strcmp(w, "--version"))
        long_version();
    fatal(ERR_LOPT, w);
}

/* "--" seen: no later word is an option. */
static int opts_done;

static void handle_word(const char *w)
{
    if (!opts_done && w[0] == '-' && w[1] == '-') {
        if (w[2] == 0) {
            opts_done = 1;
            return;
        }
        if ((w[2] >= 'a' && w[2] <= 'z') || (w[2] >= 'A' && w[2] <= 'Z')) {
            long_opt(w);
            return;
        }
    }
    if (!opts_done && (w[0] == '-' || (w[0] == sw_char && !slash_path(w)))) {
        opt_parse(w + 1);
        return;
    }
    if (w[0] == '@' && fl_resp < 0) {
        fl_resp = h_sopen(w + 1);
        if (fl_resp == -2)
            fatal(ERR_RESPF, w + 1);
        if (fl_resp < 0)
            fatal(ERR_HXOPN, w + 1);
        resp_src.taken = 0;
        set_text(resp_src.name, sizeof resp_src.name, w + 1);
        return;
    }
    positional(w);
}

/* ---- final checks ------------------------------------------------------------------- */

/* Temporary volume file of command C: in the w directory, else TMP, else
   TMPDIR, else /tmp (an empty setting counts as none).  vol_name holds the
   template; the image command driver makes the file. */
static void temp_name(void)
{
    char dir[H_PATH_MAX];
    dir[0] = 0;
    if (flg_w && work_path[0]) {
        set_text(dir, sizeof dir, work_path);
        /* the work file reaches the system through the directory as typed */
        h_typed_dir(work_path, work_host);
    } else {
        int n = h_getenv("TMP", dir, sizeof dir);
        if (n == -2)
            err_toolong("TMP");
        if (n <= 0) {
            n = h_getenv("TMPDIR", dir, sizeof dir);
            if (n == -2)
                err_toolong("TMPDIR");
        }
        if (n <= 0)
            set_text(dir, sizeof dir, "/tmp");
    }
    size_t len = strlen(dir);
    /* Join with the separator the directory itself uses. */
    const char *sep = "/";
    for (size_t i = 0; i < len; ++i)
        if (dir[i] == '\\' && h_is_sep(dir, i))
            sep = "\\";
    if (len + 1 + sizeof TMP_NAME > sizeof vol_name)
        err_toolong(dir);
    memcpy(vol_name, dir, len + 1);
    if (!h_ends_sep(vol_name))
        strcat(vol_name, sep);
    strcat(vol_name, TMP_NAME);
    tmp_file = 1;
}

static void final_checks(void)
{
    if (prm_cnt == -3)
        usage();
    if (prm_cnt == -2)
        fatal(ERR_DRVSP, nullptr);
    if (prm_cnt == -1) {
        if (cmd == 'C')
            temp_name();
        else
            fatal(ERR_FLNAM, nullptr);
    } else if (cmd != 'B' && dir_name(vol_name)) {
        fatal(ERR_HXOPN, vol_name); /* "DIR/" would become the hidden file "DIR/.HXI" */
    }
    if (!PAT_Root) {
        if (cmd == 'P')
            fatal(ERR_MASK, nullptr);
        memset(pat_root.mask, '?', sizeof pat_root.mask);
    }
}

int file_kind(const char *name)
{
    const char *ext = h_ext(name);
    if (ext) {
        char e[5];
        size_t n = strlen(ext);
        if (n != 4)
            return -1;
        memcpy(e, ext, 5);
        upper(e, 4);
        if (!strcmp(e, ".HXA"))
            return 1;
        if (!strcmp(e, ".HXI"))
            return 2;
        return -1;
    }
    char date[16];
    size_t n = strlen(name);
    if (n + 5 > WORK_BUF_SIZE)
        err_toolong(name);
    char *probe = (char *)work_buf;
    memcpy(probe, name, n);
    memcpy(probe + n, ".HXA", 5);
    if (fexist(probe, date) != -1)
        return 1;
    memcpy(probe + n, ".HXI", 5);
    if (fexist(probe, date) != -1)
        return 2;
    return 0;
}

static void dispatch(void)
{
    if (flg_k)
        mem_cmd(cmd, drv, mem_name);
    if (one_of("ABKSU", cmd))
        hxa_command(cmd, drv);
    if (cmd == 'C' || cmd == 'F') {
        img_cmd(cmd, drv, vol_name, 0, -1);
        return;
    }
    int kind = file_kind(vol_name);
    if (kind <= 0) {
        /* a name the extensions leave open: the file's content decides; a
           name without extension is taken as an image only, the drivers
           completing any other with .HXI or .HXA */
        int drive = -1;
        int what = vol_content(vol_name, &drive);
        if (what == VK_IMAGE) {
            disk_cmd(cmd, drive, vol_name);
            pat_report(); /* L P E X: masks that chose no file of the disk */
            return;
        }
        if (kind < 0 && what == VK_ARCHIVE)
            kind = 1;
        else if (kind < 0 && what == VK_VOLUME)
            kind = 2;
    }
    switch (kind) {
    case 1:
        hxa_command(cmd, drv);
    case 2:
        img_cmd(cmd, drv, vol_name, 0, -1);
        if (one_of("LPEX", cmd))
            pat_report(); /* masks that chose no file of the volume */
        return;
    case 0:
        fatal(ERR_EXTSP, vol_name);
    default:
        fatal(ERR_EXTNT, vol_name);
    }
}

/* ---- the program ------------------------------------------------------------------------ */

int hxi_main(int argc, char **argv)
{
    h_init();
    long_first(argc, argv);
    hprintf(MSG_BANNR, HXI_VERSION);
    work_buf = (uint8_t *)h_malloc(WORK_BUF_SIZE);
    sig_init();
    pat_init();
    if ((int16_t)vzsel() > 2)
        dosv_flag = 1;
    if (!work_buf || sq_init() == -1)
        fatal(ERR_HXMEM, nullptr);
    /* Redirected standard input is a further source of words; the keyboard is
       then the terminal.  An unreadable one gives no words. */
    if (!h_stdin_isatty())
        inredir = h_sopen_stdin();
    set_text(redir_src.name, sizeof redir_src.name, msg_text(MSG_STDIN));
    flg_a = flg_t = flg_f = flg_p = 1;
    test_hook();

    int argi = 1;
    while (const char *w = next_word(argi, argc, argv)) {
        word_cp = w;
        handle_word(w);
        word_cp = nullptr;
    }
    final_checks();
    dispatch();
    end_run();
}
