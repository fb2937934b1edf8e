/* escape.h -- CP932 bytes as UTF-8 text that gives every byte back
 *
 * Names from inside a disk (8.3 names, OEM bytes, labels) are CP932 of any
 * quality.  Their text form converts each character to UTF-8; a byte that is
 * part of no convertible character, and every backslash, becomes \xHH
 * (uppercase hex).  A character whose UTF-8 form would convert back to other
 * bytes (the duplicate codes of the IBM and NEC extensions) counts as not
 * convertible, so the original bytes always come back: undo each \xHH, then
 * convert the rest from UTF-8 to CP932.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

/* N bytes of CP932 at P in their escaped UTF-8 form. */
std::string cat_escape(const uint8_t *p, size_t n);

/* A host path as given or found: in a UTF-8 locale (h_conv) a path that is
   valid UTF-8 stands as it is, its backslashes as \x5C; else cat_escape of its
   bytes. */
std::string cat_escape_path(const std::string &path);
