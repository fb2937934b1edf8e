/* d88.cpp -- the D88 container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_D88 = {IM_D88, "d88", ".d88 .d98 .88d .d77", nullptr, nullptr, nullptr, nullptr};
