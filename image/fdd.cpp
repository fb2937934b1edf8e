/* fdd.cpp -- the FDD container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_FDD = {IM_FDD, "fdd", ".fdd", nullptr, nullptr, nullptr, nullptr};
