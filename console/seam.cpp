/* seam.cpp -- console routines run on request of a whole-program test (HXI_TEST)
 *
 * The request comes through the host layer's test seam (h_test_request), which
 * has none in a release build, so there this does nothing.
 */
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "host/host.h"
#include "host/seam.h"

void test_hook(void)
{
    char req[256];
    if (h_test_request(req, sizeof req) <= 0)
        return;
    if (!strncmp(req, "gets:", 5)) {
        char *p = req + 5;
        int max = (int)strtol(p, &p, 10);
        int init = *p == ',' ? (int)strtol(p + 1, &p, 10) : -1;
        int times = *p == ',' ? (int)strtol(p + 1, &p, 10) : 1;
        const char *text = *p == ',' ? p + 1 : "";
        char buf[200];
        if (max < 0 || max >= (int)sizeof buf || init > max)
            return;
        for (int t = 0; t < times; ++t) {
            memset(buf, 0, sizeof buf);
            strncpy(buf, text, (size_t)max);
            int r = get_s(buf, max, init);
            hprintf("get_s=%d [%s]\n", r, buf);
        }
    } else if (!strncmp(req, "keywait", 7)) {
        int times = req[7] == ':' ? atoi(req + 8) : 1;
        for (int t = 0; t < times; ++t)
            hprintf("key_wait=%d\n", key_wait());
    } else if (!strncmp(req, "label:", 6)) {
        char *p = req + 6;
        int count = (int)strtol(p, &p, 10);
        int n = *p == ',' ? (int)strtol(p + 1, &p, 10) : 4;
        char lines[4 * 41];
        if (n < 0 || n > 4 || count > n)
            return;
        memset(lines, 'x', sizeof lines);
        inp_label(lines, count, n);
        for (int k = 0; k < n; ++k)
            hprintf("[%s]\n", lines + 41 * k);
    } else if (!strcmp(req, "flood")) {
        for (long k = 0;; ++k)
            hprintf("%08ld ------------------------------------------------\n", k);
    }
}
