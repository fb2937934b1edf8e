/* why.cpp -- hxi-convert's words: counts of sectors (the media, formats, the reader
 * library's errors and the container layer's reasons: reader/text.cpp) */
#include <string>
#include "convert/cvint.h"

std::string cv_sectors(long n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }

