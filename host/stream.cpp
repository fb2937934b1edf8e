/* stream.cpp -- text streams: response files and the redirected standard input
 *
 * A stream is a buffered byte reader in DOS text mode: a Ctrl-Z byte ends it,
 * as it ended a text file on DOS.  A read error after opening ends it too.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr int STREAM_MAX = 8;    /* streams open at once (nested response files) */
constexpr int STREAM_BUF = 4096; /* bytes read ahead per stream */

struct stream {
    int fd;    /* -1: slot free */
    int ended; /* end of file, Ctrl-Z or a read error was met */
    int pos, len;
};
static stream streams[STREAM_MAX];
/* the buffers apart from the slots: finding a free slot touches one page, not
   one per stream */
static unsigned char stream_buf[STREAM_MAX][STREAM_BUF];
static int streams_ready;

static int take(int fd)
{
    if (!streams_ready) {
        streams_ready = 1;
        for (stream &s : streams)
            s.fd = -1;
    }
    for (int i = 0; i < STREAM_MAX; i++)
        if (streams[i].fd < 0) {
            streams[i].fd = fd;
            streams[i].ended = 0;
            streams[i].pos = streams[i].len = 0;
            return i;
        }
    close(fd);
    return -1;
}

int h_sopen(const char *path)
{
    if (h_fault_hit(HF_OPEN))
        return -1;
    char p[H_PATH_MAX];
    if (hi_host(path, p, sizeof p, 1) < 0)
        return -1;
    /* judged before the open: a device such as /dev/zero never ends, and a
       terminal would wait for a person who may not be there */
    struct stat st;
    if (stat(p, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISDIR(st.st_mode))
        return -2;
    int fd = hi_open_file(p, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    return take(fd);
}

int h_sopen_stdin(void)
{
    int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    hi_key_use_tty();
    return take(fd);
}

int h_sgetc(int s)
{
    if (s < 0 || s >= STREAM_MAX || !streams_ready || streams[s].fd < 0)
        return -1;
    stream &st = streams[s];
    if (st.ended)
        return -1;
    if (st.pos >= st.len) {
        ssize_t r;
        do
            r = read(st.fd, stream_buf[s], sizeof stream_buf[s]);
        while (r < 0 && errno == EINTR);
        if (r <= 0) {
            st.ended = 1;
            return -1;
        }
        st.pos = 0;
        st.len = (int)r;
    }
    int c = stream_buf[s][st.pos++];
    if (c == 0x1A) {
        st.ended = 1;
        return -1;
    }
    return c;
}

void h_sclose(int s)
{
    if (s < 0 || s >= STREAM_MAX || !streams_ready || streams[s].fd < 0)
        return;
    close(streams[s].fd);
    streams[s].fd = -1;
}

int h_stdin_isatty(void) { return isatty(0) ? 1 : 0; }
