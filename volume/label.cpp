/* label.cpp -- hx_label: editing the label lines of a volume (command I, not built yet) */
#include "console/console.h"
#include "host/host.h"
#include "volume/volume.h"

void hx_label(const char *, int, int)
{
    heprintf("hxi: コマンド I はまだ使えません\n");
    h_exit(1);
}
