/* seam.cpp -- the test seam: requests of whole-program tests (HXI_TEST)
 *
 * Like HXI_FAULT, the variables are looked at only in builds made for testing;
 * a release build has no request and writes no report.  HXI_TEST asks the
 * console layer for a request (test_hook); HXI_DSTAT names the file that gets
 * the drive counters at the program's end.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int h_test_request(char *out, size_t cap)
{
#ifdef HXI_FAULTS
    return h_getenv("HXI_TEST", out, cap);
#else
    (void)out;
    (void)cap;
    return -1;
#endif
}

void hi_dstat_report(void)
{
#ifdef HXI_FAULTS
    char path[H_PATH_MAX];
    const char *v = getenv("HXI_DSTAT");
    if (!v || !*v || strlen(v) >= sizeof path)
        return;
    strcpy(path, v);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    for (int i = 0; i < 26; i++) {
        h_dstat s;
        h_dstat_get(i, &s);
        if (s.opens == 0)
            continue;
        char line[128];
        int n =
            snprintf(line, sizeof line, "%c: opens %ld read %lld written %lld\n", 'A' + i, s.opens, s.read, s.written);
        (void)!write(fd, line, (size_t)n);
    }
    close(fd);
#endif
}
