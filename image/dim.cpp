/* dim.cpp -- the DIM container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_DIM = {IM_DIM, "dim", ".dim", nullptr, nullptr, nullptr, nullptr};
