/* imagefs.cpp -- listing and extracting the files of an image (not built yet: says so and fails) */
#include "console/console.h"
#include "host/host.h"
#include "imagefs/imagefs.h"

void file_list(const char *, int show)
{
    heprintf("hxi: コマンド %c はまだ使えません\n", show ? 'P' : 'L');
    h_exit(1);
}

void file_copy(const char *, const char *, int flags)
{
    heprintf("hxi: コマンド %c はまだ使えません\n", (flags & 1) ? 'X' : 'E');
    h_exit(1);
}
