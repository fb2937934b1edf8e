/* text.cpp -- English words for the programs beside hxi: the reader library's
 * errors, the container layer's reasons and the media (hxi-convert,
 * hxi-catalog, hxi-mount) */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "reader/reader.h"

// Turns error codes and their numbers into English phrases. dk_err_text words the reader's own
// errors and passes a container refusal on to dk_im_text, which names the format through
// dk_format_name; both build their text with dk_fmt wherever numbers go in. The meaning of each
// n[] slot depends on the code, so a case here must take the numbers in the order in which the
// error was filled. No path is included: phrases such as "cannot be opened (...)" are left for the
// caller to put after a name.
std::string dk_fmt(const char *f, ...)
{
    char b[1024];
    va_list a;
    va_start(a, f);
    // Cuts longer text to 1023 characters and a terminator, so an overlong name shortens the
    // message instead of overrunning b.
    vsnprintf(b, sizeof b, f, a);
    va_end(a);
    return b;
}

const char *dk_format_name(int kind)
{
    const im_format *f = im_format_of(kind);
    // An unknown kind still gives a word, so the messages never pass a null pointer to %s.
    return f ? f->name : "image";
}

// Only medium 6 begins with a vowel sound: 6 gives "an 8-inch disk", 3 gives "a 720 KB disk". A
// number outside 0..6 would give "a unknown disk", so callers check the range first.
std::string dk_a_disk(int m) { return std::string(m == 6 ? "an " : "a ") + dk_medium_words(m) + " disk"; }

const char *dk_medium_words(int m)
{
    // Indexed by medium number, so the order must stay that of H_MEDIA. The strings are static and
    // the caller may keep the pointer.
    static const char *const NAME[H_MEDIA_KINDS] = {"1.25 MB", "1.21 MB", "1.44 MB", "720 KB",
                                                    "640 KB",  "360 KB",  "8-inch"};
    return m >= 0 && m < H_MEDIA_KINDS ? NAME[m] : "unknown";
}

// W must carry the kind as well as the code, since most phrases name the format from it. The cases
// for FDI and D88 alone mostly spell the name out and then use only the numbers.
std::string dk_im_text(const im_why &w)
{
    const char *f = dk_format_name(w.kind);
    const long *n = w.n;
    switch (w.code) {
    case IM_E_READ:
        return dk_fmt("cannot be read (%s)", strerror((int)n[0]));
    case IM_E_WRITE:
        return dk_fmt("cannot be written (%s)", strerror((int)n[0]));
    case IM_E_SHORT:
        return dk_fmt("too short for a %s image", f);
    case IM_E_HEADER:
        return dk_fmt("%s header size %ld does not fit the file of %ld bytes", f, n[0], n[1]);
    case IM_E_SIZE:
        // A raw image has no header to state an expected size, so only the file's own size, n[1],
        // is shown; other formats show both, expected first.
        if (w.kind == IM_RAW)
            return dk_fmt("not an image hxi reads: %ld bytes is the size of none of the seven media", n[1]);
        return dk_fmt("%s sizes do not add up: %ld bytes expected, the file has %ld", f, n[0], n[1]);
    case IM_E_TRACK:
        return dk_fmt("%s track %ld lies at %ld, inside the header or past the end", f, n[0], n[1]);
    case IM_E_SECTOR:
        return dk_fmt("%s track %ld: sector %ld lies past the end of the file", f, n[0], n[1]);
    case IM_E_N:
        return dk_fmt("%s track %ld: sector size code %ld is above 3", f, n[0], n[1]);
    case IM_E_LENGTH:
        // The numbers are track, length and size code: 5, 512 and 3 read "track 5: a data length
        // of 512 bytes does not fit size code 3".
        return dk_fmt("%s track %ld: a data length of %ld bytes does not fit size code %ld", f, n[0], n[1], n[2]);
    case IM_E_COUNT:
        return dk_fmt("%s track %ld: sector counts %ld and %ld disagree", f, n[0], n[1], n[2]);
    case IM_E_MANY:
        return dk_fmt("%s: more sectors than a track or disk holds", f);
    case IM_E_OVERLAP:
        return dk_fmt("%s: the sector data at offset %ld overlaps another sector's", f, n[0]);
    case IM_E_MEDIA:
        // Two hex digits at least, so 5 is shown as 0x05.
        return dk_fmt("%s media byte 0x%02lX names none of the seven media", f, n[0]);
    case IM_E_GEOMETRY:
        return dk_fmt("%s: %ld-byte sectors, %ld per track, %ld heads, %ld cylinders are none of the seven media", f, n[0],
                   n[1], n[2], n[3]);
    case IM_E_DUP:
        return dk_fmt("%s: sector C %ld H %ld R %ld is stored twice", f, n[0], n[1], n[2]);
    case IM_E_MISSING:
        return dk_fmt("%s: sector C %ld H %ld R %ld is not stored", f, n[0], n[1], n[2]);
    case IM_E_SET:
        return dk_fmt("a D88 set of %ld disks: name one as FILE:N", n[0]);
    case IM_E_INDEX:
        return dk_fmt("no disk %ld: the D88 set holds %ld", n[0], n[1]);
    case IM_E_READONLY:
        return dk_fmt("%s images are not written here", f);
    case IM_E_HOLDS:
        // The medium is named only when n[0] is one of the seven; otherwise the general wording is
        // used. The string behind c_str() lives until dk_fmt has returned, as a temporary lasts to
        // the end of the full expression.
        return n[0] >= 0 && n[0] < H_MEDIA_KINDS ? dk_fmt("%s cannot hold %s", f, dk_a_disk((int)n[0]).c_str())
                                                 : dk_fmt("%s cannot hold this disk", f);
    case IM_E_NOGRID:
        return "not a disk of the seven media";
    case IM_E_UNSTORED:
        return dk_fmt("sector %ld is not stored in the file", n[0]);
    case IM_E_SIGNATURE:
        return dk_fmt("named as a %s image, but without its signature", f);
    case IM_E_FDI_SHORT:
    case IM_E_D88_SHORT:
        // Both codes share this line because the format name comes from w.kind, not from the code.
        return dk_fmt("too short for a %s image", f);
    case IM_E_FDI_HEADER:
        return dk_fmt("FDI header size %ld does not fit the file of %ld bytes", n[0], n[1]);
    case IM_E_FDI_SIZES:
        return dk_fmt("FDI sizes do not add up: header %ld and data %ld bytes, the file has %ld", n[0], n[1], n[2]);
    case IM_E_FDI_GEOMETRY:
        return dk_fmt("FDI geometry (%ld-byte sectors, %ld per track, %ld heads, %ld cylinders) is not its data size",
                   n[0], n[1], n[2], n[3]);
    case IM_E_FDI_MEDIUM:
    case IM_E_D88_MEDIUM:
        return dk_fmt("%s: %ld-byte sectors, %ld per track, %ld heads, %ld cylinders are none of the seven media", f, n[0],
                   n[1], n[2], n[3]);
    case IM_E_D88_CUT:
        return dk_fmt("D88 disk of %ld bytes cut short: the file has %ld", n[0], n[1]);
    case IM_E_D88_DISKS:
        return dk_fmt("D88 disk of %ld bytes followed by bytes that are no further disk (file %ld bytes)", n[0], n[1]);
    case IM_E_D88_TRACK:
        return dk_fmt("D88 track %ld lies at %ld, inside the header or past the disk's end", n[0], n[1]);
    case IM_E_D88_SECTOR:
        return dk_fmt("D88 track %ld: sector %ld lies past the disk's end", n[0], n[1]);
    case IM_E_D88_N:
        return dk_fmt("D88 track %ld: sector size code %ld is above 3", n[0], n[1]);
    case IM_E_D88_LENGTH:
        return dk_fmt("D88 track %ld: a data length of %ld bytes does not fit size code %ld", n[0], n[1], n[2]);
    case IM_E_D88_COUNT:
        return dk_fmt("D88 track %ld: sector counts %ld and %ld disagree", n[0], n[1], n[2]);
    case IM_E_D88_MANY:
        return "D88: more sectors than a disk holds";
    case IM_E_D88_OVERLAP:
        return dk_fmt("D88: the sector at offset %ld overlaps another", n[0]);
    case IM_E_D88_MIXED:
        return dk_fmt("D88 track %ld: %ld-byte sectors among sectors of %ld bytes", n[0], n[1], n[2]);
    case IM_E_D88_DUP:
        return dk_fmt("D88: sector C %ld H %ld R %ld is stored twice", n[0], n[1], n[2]);
    case IM_E_D88_MISSING:
        return dk_fmt("D88: sector C %ld H %ld R %ld is not stored", n[0], n[1], n[2]);
    default:
        // Keeps a code without its own case readable by giving its number; a new IM_E_ code needs
        // a case above to say more.
        return dk_fmt("%s: refused (reason %d)", f, w.code);
    }
}

// Expects the error of a call that failed: DK_OK has no case and would come out as "cannot be read
// (reason 0)".
std::string dk_err_text(const dk_err &e)
{
    const long *n = e.n;
    switch (e.code) {
    case DK_E_OPEN:
        return dk_fmt("cannot be opened (%s)", strerror((int)n[0]));
    case DK_E_READ:
        return dk_fmt("cannot be read (%s)", strerror((int)n[0]));
    case DK_E_WRITE:
        return dk_fmt("cannot be written (%s)", strerror((int)n[0]));
    case DK_E_MEMORY:
        return "out of memory";
    case DK_E_CONTAINER:
        // The detail is in e.im here, not in n, so whoever sets DK_E_CONTAINER must fill im too,
        // as image_read and dk_write do.
        return dk_im_text(e.im);
    case DK_E_KIND:
        return "not a disk image, volume file or archive that hxi reads";
    case DK_E_VOLUME:
        // n[0] is the reason and n[1] the track, which only the default uses: DK_V_TABLE with
        // track 7 reads "a damaged volume file (track 7)".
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
            return dk_fmt("a damaged volume file (track %ld)", n[1]);
        }
    case DK_E_ARCHIVE:
        // Same layout as for volumes, with the member number in n[1]. DK_A_CUT has no case of its
        // own and is worded by the default.
        switch (n[0]) {
        case DK_A_SHORT:
            return "an archive cut short before its header";
        case DK_A_MAGIC:
            return "not an archive";
        case DK_A_SUM:
            return dk_fmt("a damaged archive: member %ld has a wrong header sum", n[1]);
        default:
            return dk_fmt("a damaged archive: member %ld runs past the end", n[1]);
        }
    case DK_E_MEMBER:
        return "no member of that name";
    case DK_E_SET:
        // Same words as IM_E_SET in dk_im_text, so a set without a disk number reads alike
        // whichever layer reports it.
        return dk_fmt("a D88 set of %ld disks: name one as FILE:N", n[0]);
    case DK_E_NOGRID:
        return "not a disk of the seven media";
    case DK_E_RANGE:
        return "sectors past the end of the disk";
    case DK_E_CRC:
        return dk_fmt("track %ld fails its check", n[0]);
    case DK_E_PACKED:
        return dk_fmt("track %ld does not unpack", n[0]);
    case DK_E_UNSTORED:
        // n[1] holds the fill byte here, and the status byte for DK_E_STATUS; neither is shown, so
        // a program that wants them reads dk_err itself.
        return dk_fmt("sector %ld is not stored", n[0]);
    case DK_E_STATUS:
        return dk_fmt("sector %ld is marked bad", n[0]);
    case DK_E_CHAIN:
        return dk_fmt("a broken cluster chain (cluster %ld)", n[0]);
    case DK_E_NOTDIR:
        return "not a directory";
    case DK_E_READONLY:
        return "opened for reading only";
    case DK_E_PROTECT:
        return "write-protected";
    default:
        return dk_fmt("cannot be read (reason %d)", e.code);
    }
}
