/* nfd.cpp -- the NFD0 container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_NFD0 = {IM_NFD0, "nfd", ".nfd", nullptr, nullptr, nullptr, nullptr};
const im_format IM_FMT_NFD1 = {IM_NFD1, "nfd", "", nullptr, nullptr, nullptr, nullptr};
