/* archive.cpp -- archive command drivers (not built yet: each says so and fails) */
#include "archive/archive.h"
#include "console/console.h"
#include "host/host.h"

[[noreturn]] static void not_yet(int cmd)
{
    heprintf("hxi: コマンド %c の書庫（ＨＸＡ）処理はまだ使えません\n", cmd);
    h_exit(1);
}

void hxa_command(int cmd, int)
{
    not_yet(cmd);
}

void mem_cmd(int cmd, int, const char *)
{
    not_yet(cmd);
}
