/* why.cpp -- hxi-convert's words: the reasons of the reader library, the media,
 * counts of sectors (the container layer's reasons: dk_im_text) */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "convert/cvint.h"

std::string cv_sectors(long n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }
std::string cv_a_disk(int m) { return std::string(m == 6 ? "an " : "a ") + dk_medium_words(m) + " disk"; }

std::string cv_fmt(const char *f, ...)
{
    char b[1024];
    va_list a;
    va_start(a, f);
    vsnprintf(b, sizeof b, f, a);
    va_end(a);
    return b;
}

const char *cv_format_name(int kind)
{
    const im_format *f = im_format_of(kind);
    return f ? f->name : "image";
}

/* The reason of a dk_err, in words. */
std::string cv_dk_text(const dk_err &e)
{
    const long *n = e.n;
    switch (e.code) {
    case DK_E_OPEN:
        return cv_fmt("cannot be opened (%s)", strerror((int)n[0]));
    case DK_E_READ:
        return cv_fmt("cannot be read (%s)", strerror((int)n[0]));
    case DK_E_WRITE:
        return cv_fmt("cannot be written (%s)", strerror((int)n[0]));
    case DK_E_MEMORY:
        return "out of memory";
    case DK_E_CONTAINER:
        return dk_im_text(e.im);
    case DK_E_KIND:
        return "not a disk image, volume file or archive that hxi reads";
    case DK_E_VOLUME:
        switch (n[0]) {
        case DK_V_SHORT:
            return "a volume file cut short before its track table";
        case DK_V_MAGIC:
            return "not a volume file";
        case DK_V_MEDIA:
            return "a volume file of no known medium";
        case DK_V_GEOMETRY:
            return "a volume file whose geometry is not its medium's";
        default:
            return cv_fmt("a damaged volume file (track %ld)", n[1]);
        }
    case DK_E_ARCHIVE:
        switch (n[0]) {
        case DK_A_SHORT:
            return "an archive cut short before its header";
        case DK_A_MAGIC:
            return "not an archive";
        case DK_A_SUM:
            return cv_fmt("a damaged archive: member %ld has a wrong header sum", n[1]);
        default:
            return cv_fmt("a damaged archive: member %ld runs past the end", n[1]);
        }
    case DK_E_MEMBER:
        return "no member of that name";
    case DK_E_SET:
        return cv_fmt("a D88 set of %ld disks: name one as FILE:N", n[0]);
    case DK_E_NOGRID:
        return "not a disk of the seven media";
    case DK_E_CRC:
        return cv_fmt("track %ld fails its check", n[0]);
    case DK_E_PACKED:
        return cv_fmt("track %ld does not unpack", n[0]);
    default:
        return cv_fmt("cannot be read (reason %d)", e.code);
    }
}
