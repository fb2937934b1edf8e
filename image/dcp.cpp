/* dcp.cpp -- the DCP container (not yet read or written here) */
#include "image/imint.h"

const im_format IM_FMT_DCP = {IM_DCP, "dcp", ".dcp .dcu", nullptr, nullptr, nullptr, nullptr};
