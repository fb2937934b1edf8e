/* dip.cpp -- the DIP container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_DIP = {IM_DIP, "dip", ".dip", nullptr, nullptr, nullptr, nullptr};
