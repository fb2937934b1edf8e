/* convert.h -- hxi-convert: one disk, or a collection, from any format hxi
 * reads into any format it writes
 *
 * A conversion moves the sectors of the source's model (image/image.h), each
 * by its own C, H, R, into the destination's container; nothing goes through
 * the disk's file system.  What the destination cannot keep is refused, or
 * converted with a warning under --lossy.  Every destination is written
 * under a temporary name beside it and renamed into place when complete.
 *
 * cv_convert is safe from any thread: a batch runs several at once and
 * prints their lines in the order of its sources.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

/* A volume file as a destination (beside IM_RAW ... IM_DIP). */
constexpr int CV_HXI = 100;

/* What the command line asked. */
struct cv_opts {
    int lossy = 0; /* convert what loses data anyway, with a warning */
    int force = 0; /* replace existing destinations */
    int jobs = 1;  /* conversions at once in a batch */
    int inner = 1; /* threads that read one volume file (the single form: -j) */
    int kind = -1; /* batch: the destination format (-t) */
    std::string outdir;
};

/* How one conversion ended (cv_result::outcome). */
enum { CV_DONE, CV_SKIPPED, CV_REFUSED, CV_FAILED };

/* One conversion: a source and its destination. */
struct cv_job {
    std::string path;   /* the source file */
    int disk = 0;       /* a disk of a D88 set (1..), 0 for a file of one disk */
    std::string member; /* an archive's member (its stored name), empty for none */
    int nth = 1;        /* the NTH member of that name */
    uint64_t at = 0;    /* the member's offset and size as the archive's list gave them (0: found by */
    uint64_t size = 0;  /*   name): opened there without walking the members before it */
    std::string shown;  /* the source as messages name it */
    std::string dest;   /* the destination path */
    int kind = -1;      /* its format: IM_RAW ... or CV_HXI */
    std::string note;   /* a line to print first (a destination renamed with ~2) */
    int fail = 0;       /* the source failed while the batch was listed: LINE says why */
    std::string line;
};

struct cv_result {
    int outcome = CV_DONE;
    int warned = 0;     /* data errors or accepted losses (exit code 2) */
    std::string lines;  /* what to print about it, each line ending in '\n' */
    uint64_t bytes = 0; /* bytes of the source read */
};

/* Convert J as O asks into R.  Never prints; any thread. */
void cv_convert(const cv_job &j, const cv_opts &o, cv_result *r);

/* The destination format that PATH's extension names (".hxi" a volume
   file), -1 none. */
int cv_kind_of_path(const char *path);
/* The format of a -t word (img fdi d88 nfd fdd dim dcp hxi; "raw" too), -1 none. */
int cv_kind_of_word(const char *word);
/* The name of format KIND in messages, and the extension a batch gives it. */
const char *cv_kind_name(int kind);
const char *cv_kind_ext(int kind);
/* 1 when format KIND is written here. */
int cv_writable(int kind);

/* A source word as typed, split: PATH and, after its last ':', a disk number
   or a member (NAME or NAME~N), when PATH is no file of that whole name.
   0, or -1 with the reason in WHY. */
int cv_split(const std::string &word, cv_job *j, std::string *why);

/* The kind of the file at PATH by its first bytes: 'a' an archive, 'v' a
   volume file, 'd' a D88 (by content or name: perhaps a set), 'i' anything
   else (an image, or nothing hxi reads); -1 when it cannot be read (errno set). */
int cv_sniff(const char *path);

/* The disks of the D88 set at PATH: their count, 0 when PATH is no set. */
int cv_set_count(const char *path);

/* The members of archive PATH: each name and its number among those of its
   name.  0, or -1 with WHY (those before a damaged member are given). */
struct cv_member {
    std::string name;
    int nth;
    uint64_t at, size; /* its volume's offset and length (dk_member) */
};
int cv_members(const char *path, std::vector<cv_member> *out, std::string *why);

/* Host form of an archive member's stored NAME (CP932 bytes). */
std::string cv_member_host(const std::string &name);

/* Run the batch SOURCES as O asks: its lines and the summary printed; the
   exit code. */
int cv_batch(const std::vector<std::string> &sources, const cv_opts &o);

/* Write TEXT to descriptor FD (1 or 2) as it stands. */
void cv_print(int fd, const std::string &text);
