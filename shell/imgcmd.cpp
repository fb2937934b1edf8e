/* imgcmd.cpp -- the image command driver (not built yet: says so and fails) */
#include "console/console.h"
#include "shell/shell.h"

void img_cmd(int cmd, int)
{
    heprintf("hxi: コマンド %c はまだ使えません\n", cmd);
    h_exit(1);
}

void drv_text(int d, char *out)
{
    out[0] = (char)('A' + d);
    out[1] = ':';
    out[2] = 0;
}
