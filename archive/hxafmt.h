/* hxafmt.h -- the bytes of an archive file (".HXA"): archive header, member headers, limits
 *
 * An archive is an ArchiveHeader, then each member as a MemberHeader directly
 * followed by a byte-exact copy of a volume file, then a MemberHeader of 32 zero
 * bytes as the end marker.  Nothing but the chain of sizes records where a member
 * begins.  Every field little-endian, no padding; the static_asserts pin sizes
 * and offsets, which archives made elsewhere rely on.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include "volume/volfmt.h"

constexpr int HXA_LABELS = 2;          /* label lines of an archive */
constexpr int MEM_NAME = 8;            /* bytes of a member name */
constexpr int32_t HXA_MAX = INT32_MAX; /* positions and sizes are signed 32-bit */
constexpr int HXA_MEMBERS = 32767;     /* the member count is signed 16-bit */
/* The smallest image a member can hold: a volume header and its track table. */
constexpr int32_t MEM_MIN = VOL_DATA_OFFSET;

#pragma pack(push, 1)
struct ArchiveHeader {
    char magic[8];                       /* "HXA_FILE" */
    char version[4];                     /* "0010", written and never tested */
    char labels[HXA_LABELS * LABEL_LEN]; /* two lines: 40 bytes padded with blanks, a zero */
    int16_t count;                       /* members */
    uint8_t reserved[32];
};

struct MemberHeader {
    uint8_t status;      /* 0x20 for a member, 0 in the end marker (readers test for 0 only) */
    char name[MEM_NAME]; /* upper case, padded with blanks, no terminator */
    uint16_t time;       /* DOS time stamp: time word, then date word */
    uint16_t date;
    int32_t size; /* bytes of the volume image that follows */
    uint8_t reserved[14];
    uint8_t sum; /* bytes 0..30 added, modulo 256 */
};
#pragma pack(pop)

static_assert(sizeof(ArchiveHeader) == 128);
static_assert(offsetof(ArchiveHeader, version) == 8);
static_assert(offsetof(ArchiveHeader, labels) == 12);
static_assert(offsetof(ArchiveHeader, count) == 94);
static_assert(offsetof(ArchiveHeader, reserved) == 96);
static_assert(sizeof(MemberHeader) == 32);
static_assert(offsetof(MemberHeader, name) == 1);
static_assert(offsetof(MemberHeader, time) == 9);
static_assert(offsetof(MemberHeader, date) == 11);
static_assert(offsetof(MemberHeader, size) == 13);
static_assert(offsetof(MemberHeader, reserved) == 17);
static_assert(offsetof(MemberHeader, sum) == 31);
constexpr int MEM_SUMMED = offsetof(MemberHeader, sum); /* bytes the sum adds up: all before it */
