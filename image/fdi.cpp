/* fdi.cpp -- the FDI container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_FDI = {IM_FDI, "fdi", ".fdi", nullptr, nullptr, nullptr, nullptr};
