/* show.cpp -- the commands' side of the volume operations: their sink and their ending
 *
 * The operations print nothing and end nothing; the command drivers hand them
 * vol_show, which shows every event with the texts and in the order the
 * commands always had, and say an error an operation returned through vol_end.
 * The label editor of command I is the sink's too: the operation only reads
 * and writes the header around it.
 */
#include <cstring>
#include "console/console.h"
#include "host/host.h"
#include "volume/volume.h"

constexpr int LABEL_TEXT = LABEL_LEN - 1; /* text bytes of a label line */

/* Command I's dialogue over the first LINES lines of LABELS: each shown, then
   edited in turn.  1 when they are to be written: some text entered and no ESC. */
static int label_edit(char *labels, int lines)
{
    hprintf("%s", msg_text(MSG_CURLB));
    for (int n = 1; n <= lines; n++) {
        char text[LABEL_LEN];
        hprintf(MSG_LBLIS, n, shown(text, labels + (n - 1) * LABEL_LEN, LABEL_TEXT));
    }
    /* the ruler stands over the input field: the prompt "%3d:ラベル：" is 12 columns wide */
    hprintf("%s", msg_text(MSG_RULER));

    int total = 0, k = 0;
    for (int n = 1; n <= lines; n++) {
        char *line = labels + (n - 1) * LABEL_LEN;
        char edit[LABEL_LEN];
        std::memcpy(edit, line, LABEL_TEXT);
        edit[LABEL_TEXT] = 0;
        int len = LABEL_TEXT;
        while (len > 0 && edit[len - 1] == ' ')
            len--;
        hprintf(MSG_LBL3, n);
        k = get_s(edit, LABEL_TEXT, len);
        if (k <= 0)
            break;
        /* the line's zero byte stays as it is */
        std::memset(line, ' ', LABEL_TEXT);
        std::memcpy(line, edit, (size_t)k);
        total += k;
    }
    return total != 0 && k >= 0;
}

int vol_show(void *, const VolEvent *ev)
{
    switch (ev->kind) {
    case VE_ASK:
        error(1, ev->msg, ev->arg);
        return ask_yes();
    case VE_LABELS:
        inp_label(ev->labels, ev->count, 4);
        break;
    case VE_EDIT:
        return label_edit(ev->labels, ev->count);
    case VE_STEP17:
        h_text(2, ev->text, std::strlen(ev->text));
        break;
    case VE_DATA:
        if (ev->msg)
            error_data(ev->msg, ev->arg);
        else
            data_err = 1;
        break;
    case VE_NOTE:
        error(1, ev->msg, ev->arg);
        break;
    case VE_STDERR:
        heprintf("%s", ev->text);
        break;
    case VE_RAW:
        out_raw(reinterpret_cast<const uint8_t *>(ev->text), (size_t)ev->count);
        break;
    case VE_DEST:
        return -1; /* the destination is the driver's to open */
    case VE_ROW:
        data_err = 1;
        [[fallthrough]];
    default:
        hprintf("%s", ev->text);
        break;
    }
    return 0;
}

void vol_end(const VolErr *e)
{
    if (e->msg == VOL_NOMEM || e->msg == VOL_BADTB) {
        h_text(2, e->msg, std::strlen(e->msg));
        h_exit(1);
    }
    fatal(e->msg, e->arg);
}

void vol_report(const VolErr *e, int level)
{
    if (e->msg == VOL_NOMEM || e->msg == VOL_BADTB || level >= LV_FATAL)
        vol_end(e);
    error(level, e->msg, e->arg);
}
