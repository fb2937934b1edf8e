/* main.cpp -- hxi-convert: the command line
 *
 *   hxi-convert [-j N] [--lossy] [--force] SOURCE DEST
 *   hxi-convert [-j N] [--lossy] [--force] -t FORMAT -o DIR SOURCE...
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "convert/convert.h"
#include "host/host.h"
#include "image/image.h"

namespace {

// Turns the command line into either one conversion or a batch, and the outcome into the exit
// code. main first gathers options and operands in any order, then settles the number of jobs, and
// only then picks the form: with neither a format nor an output directory it fills a cv_job and
// calls cv_convert itself, otherwise it hands the operands to cv_batch. Mistakes in the command
// line end in usage_fail. Messages go to descriptor 2; of what is printed here, only the help and
// version texts go to 1.
const char USAGE[] = "Usage: hxi-convert [OPTION]... SOURCE DEST\n"
                     "  or:  hxi-convert [OPTION]... -t FORMAT -o DIR SOURCE...\n"
                     "Convert floppy disk images between formats, sector by sector.\n"
                     "\n"
                     "SOURCE is an image of any format hxi reads, a volume file (.hxi), an archive\n"
                     "(ARC.HXA: every member; ARC.HXA:NAME or ARC.HXA:NAME~2: one member), a disk of\n"
                     "a D88 set (FILE.d88:N), or, in the second form, a directory (its image files,\n"
                     "recursively).  DEST's format comes from its extension.\n"
                     "\n"
                     "  -t, --to=FORMAT   write FORMAT: img fdi d88 nfd fdd dim dcp hxi\n"
                     "  -o, --output=DIR  write the converted disks below DIR\n"
                     "  -j, --jobs=N      run N conversions at once (1 to 8; default: the\n"
                     "                    number of processors, at most 8)\n"
                     "      --lossy       convert also what the destination cannot hold whole,\n"
                     "                    with a warning\n"
                     "      --force       replace destinations that exist\n"
                     "      --help        display this help and exit\n"
                     "      --version     output version information and exit\n"
                     "\n"
                     "Exit status: 0 when every disk was converted whole (or skipped), 1 when a\n"
                     "source was refused or failed, 2 when data errors or accepted losses were met.\n";

constexpr int JOBS_MOST = 8; /* the temporary files alive at once */

// Callers rely on this never returning: main goes straight on to use values that a failed check
// would have left unset, such as the argument of a short option.
[[noreturn]] void usage_fail(const std::string &msg)
{
    cv_print(2, "hxi-convert: " + msg + "\nTry 'hxi-convert --help' for more information.\n");
    h_exit(1);
}

/* The value of option NAME: after '=' in the word, else the next word. */
const char *value(int argc, char **argv, int *i, const char *name, const char *eq)
{
    // An empty value after '=' still counts as given, so "--jobs=" gets through here and is
    // refused later as an invalid number.
    if (eq)
        return eq + 1;
    if (*i + 1 >= argc)
        usage_fail(std::string("option '") + name + "' requires an argument");
    // Moving the caller's index keeps the main loop from taking this word as an operand. The word
    // is taken whatever it starts with, even '-'.
    return argv[++*i];
}

} // namespace

int main(int argc, char **argv)
{
    h_init();
    h_utf8_always();
    h_break_init("\nhxi-convert: interrupted\n");
    cv_opts o;
    o.jobs = 0;
    // Null means the option was not given. The pointers lead into argv, and a repeated option
    // replaces the earlier value.
    const char *to = nullptr, *outdir = nullptr, *jobs = nullptr;
    std::vector<std::string> words;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // A lone "-" is an operand, and so is every word after "--", which lets a file name start
        // with '-'.
        if (!options || a[0] != '-' || a[1] == 0) {
            words.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            if (a[2] == 0) {
                options = false;
                continue;
            }
            const char *eq = strchr(a, '=');
            std::string name = eq ? std::string(a, eq - a) : std::string(a);
            // The size test keeps a bare "--" with a value, as in "--=x", from matching every
            // option: it matches none and is reported as unrecognized.
            auto is = [&](const char *full) {
                /* a long option may be shortened while it stays unambiguous */
                return name.size() > 2 && std::string(full).compare(0, name.size(), name) == 0;
            };
            // Counts the options that the typed prefix fits; exactly one must. "--j" fits only
            // --jobs, while "--jobsx" fits none because the whole typed name has to match.
            int hits = is("--to") + is("--output") + is("--jobs") + is("--lossy") + is("--force") + is("--help") +
                       is("--version");
            if (hits != 1)
                usage_fail(std::string(hits ? "option '" : "unrecognized option '") + name +
                           (hits ? "' is ambiguous" : "'"));
            if (is("--help")) {
                cv_print(1, USAGE);
                h_exit(0);
            }
            if (is("--version")) {
                cv_print(1, "hxi-convert (hxi) " HXI_RELEASE "\n");
                h_exit(0);
            }
            if (is("--lossy") || is("--force")) {
                if (eq)
                    usage_fail("option '" + name + "' doesn't allow an argument");
                (is("--lossy") ? o.lossy : o.force) = 1;
            } else if (is("--to")) {
                to = value(argc, argv, &i, "--to", eq);
            } else if (is("--output")) {
                outdir = value(argc, argv, &i, "--output", eq);
            } else {
                jobs = value(argc, argv, &i, "--jobs", eq);
            }
            continue;
        }
        // All three short options take a value, so the first letter uses up the whole word: "-j4"
        // is 4, "-j 4" takes the next word, and "-tj4" asks for format "j4" rather than for two
        // options.
        for (const char *p = a + 1; *p; p++) {
            if (*p != 't' && *p != 'o' && *p != 'j')
                usage_fail(std::string("invalid option -- '") + *p + "'");
            const char *v;
            if (p[1])
                v = p + 1;
            else if (i + 1 < argc)
                v = argv[++i];
            else
                usage_fail(std::string("option requires an argument -- '") + *p + "'");
            (*p == 't' ? to : *p == 'o' ? outdir : jobs) = v;
            break;
        }
    }

    if (jobs) {
        char *end;
        long n = strtol(jobs, &end, 10);
        // Refuses an empty value, trailing characters as in "4x", and anything outside 1 to 8. A
        // number too big for long needs no check of its own, as strtol clamps it to a limit that
        // the range test rejects.
        if (*jobs == 0 || *end || n < 1 || n > JOBS_MOST)
            usage_fail(std::string("invalid number of jobs: '") + jobs + "' (1 to 8)");
        o.jobs = (int)n;
    } else {
        int n = hp_cpus();
        o.jobs = n < JOBS_MOST ? n : JOBS_MOST;
    }

    // Giving just one of -t and -o does not select this form; it falls through to the batch
    // checks, which name the missing one.
    if (!to && !outdir) {
        if (words.size() != 2)
            usage_fail(words.size() < 2 ? "missing operand" : "too many operands (a batch takes -t and -o)");
        cv_job j;
        std::string why;
        if (cv_split(words[0], &j, &why) != 0) {
            cv_print(2, "hxi-convert: " + words[0] + ": " + why + "\n");
            h_exit(1);
        }
        j.dest = words[1];
        j.kind = cv_kind_of_path(j.dest.c_str());
        if (j.kind < 0) {
            cv_print(2, "hxi-convert: " + j.dest +
                            ": no format of that extension (.img .fdi .d88 .nfd .fdd .dim .dcp .hxi)\n");
            h_exit(1);
        }
        if (!cv_writable(j.kind) || im_name_readonly(j.dest.c_str())) {
            /* a DCU is read as a DCP but never made: name the form the extension asks for */
            std::string kind = im_name_readonly(j.dest.c_str()) ? h_ext(j.dest.c_str()) + 1 : cv_kind_name(j.kind);
            // Setting bit 0x20 lowers ASCII letters and leaves digits alone, since they already
            // have it: "D88" becomes "d88".
            for (char &c : kind)
                c = (char)(c | 0x20);
            cv_print(2, "hxi-convert: " + j.dest + ": " + kind + " images are not written here\n");
            h_exit(1);
        }
        // Tests the path that cv_split separated out, while the messages show the source as typed,
        // with its disk or member.
        int k = hp_kind(j.path.c_str());
        if (k != 1) {
            cv_print(2, "hxi-convert: " + words[0] +
                            (k == 0   ? ": No such file or directory\n"
                             : k == 2 ? ": a directory (a batch converts it: -t FORMAT -o DIR)\n"
                                      : ": not a regular file\n"));
            h_exit(1);
        }
        // An archive named alone is accepted when it lists exactly one member. With a disk number
        // this is passed over, because cv_src_open takes the number as a member name.
        if (j.member.empty() && j.disk == 0 && cv_sniff(j.path.c_str()) == 'a') {
            std::vector<cv_member> ms;
            cv_members(j.path.c_str(), &ms, &why);
            if (ms.size() != 1) {
                cv_print(2, "hxi-convert: " + words[0] +
                                (ms.empty() ? ": " + (why.empty() ? std::string("an archive without members") : why)
                                            : ": an archive of " + std::to_string(ms.size()) +
                                                  " members: name one as ARCHIVE:NAME") +
                                "\n");
                h_exit(1);
            }
            j.member = ms[0].name;
        }
        cv_result r;
        // With a single conversion to run, the whole allowance goes to threads reading one volume;
        // vol_load uses at most 6 of them. The batch form leaves inner at 1.
        o.inner = o.jobs;
        cv_convert(j, o, &r);
        cv_print(2, r.lines);
        // The outcome comes before the warnings: a conversion that was not done exits with 1 even
        // if it also warned, and 2 means done, but with data errors or accepted losses.
        h_exit(r.outcome != CV_DONE ? 1 : r.warned ? 2 : 0);
    }
    if (!to || !outdir)
        usage_fail(to ? "a batch needs -o DIR" : "a batch needs -t FORMAT");
    if (words.empty())
        usage_fail("missing operand: no SOURCE");
    o.kind = cv_kind_of_word(to);
    if (o.kind < 0)
        usage_fail(std::string("invalid format '") + to + "' (img fdi d88 nfd fdd dim dcp hxi)");
    // The word "dcu" is tested by itself, since a kind number that passes cv_writable would not
    // reveal it.
    if (!cv_writable(o.kind) || strcmp(to, "dcu") == 0) {
        cv_print(2, std::string("hxi-convert: ") + (strcmp(to, "dcu") == 0 ? "dcu" : cv_kind_name(o.kind)) +
                        " images are not written here\n");
        h_exit(1);
    }
    o.outdir = outdir;
    h_exit(cv_batch(words, o));
}
