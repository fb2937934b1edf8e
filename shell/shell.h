/* shell.h -- start-up, the word reader and option parsing, dispatch
 *
 * hxi_main sets the command globals and option flags of console/options.h from
 * the words of the command line, response files and redirected input, then
 * hands the command to one driver.
 */
#pragma once
#include <cstddef>
#include "console/options.h"

constexpr const char *HXI_VERSION = "2.50";   /* the DOS program's version: the banner's */
constexpr const char *HXI_PORT = HXI_RELEASE; /* this port's release (CMake project VERSION) */

constexpr char sw_char = '/';

/* The whole program: start-up, words, final checks, dispatch.  When the driver
   returns the run ends through end_run (exit code 0, or 2 after a data error);
   fatal errors end it earlier (1).  Never returns. */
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
