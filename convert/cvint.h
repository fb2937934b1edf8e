/* cvint.h -- what the files of hxi-convert share (convert/ only): the reasons
 * in words, and the source of a conversion as the sectors of a model */
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include "convert/convert.h"
#include "image/image.h"
#include "reader/reader.h"

/* ---- words (why.cpp) ------------------------------------------------------------------ */

/* "1 sector", "2 sectors". */
std::string cv_sectors(long n);

/* ---- the source (source.cpp) ----------------------------------------------------------- */

/* Bytes that a resize leaves as they are (every one is written before it is
   read): no pass of zeros over megabytes about to be filled. */
template <class T>
struct NoInit : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoInit<U>;
    };
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A>
    void construct(U *p, A &&...a)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using cv_bytes = std::vector<uint8_t, NoInit<uint8_t>>;

/* This thread's buffer WHICH (0 a source's bytes, 1 a destination's), kept
   from one conversion to the next: fresh megabytes for every disk cost more in
   page faults than its conversion. */
cv_bytes &cv_thread_buf(int which);
/* A conversion is done with B: given back when it grew large (a D88 set). */
void cv_buf_done(cv_bytes &b);

/* The source of a conversion: its disk as a model and the bytes of its sectors. */
struct cv_source {
    cv_bytes &file = cv_thread_buf(0); /* an image: the whole file; a volume: its disk; in the first BYTES */
    size_t bytes = 0;
    im_io io{};
    im_image own;
    dk_disk *dk = nullptr;
    const im_image *im = nullptr; /* the model */
    int volume = 0;               /* a volume file or an archive member */
    int complete = 1;             /* every sector known (0: a used-clusters volume) */
    char label[13] = {};          /* the label as find-first gives it (volume destinations) */
    int has_label = 0;
    uint16_t time = 0, date = 0;
    std::vector<uint32_t> logical; /* a volume: each sector's logical number, its place in FILE */
    std::string failed;            /* the reason a sector could not be given at all */
    ~cv_source();
};

/* Open the source of J into S: a volume for destination format DEST, read by
   INNER threads.  0, or -1 with the reason in WHY. */
int cv_src_open(const cv_job &j, int dest, int inner, cv_source *s, std::string *why);
/* im_get of a source (CTX a cv_source): sector I of its model. */
int cv_src_get(void *ctx, const im_image *im, size_t i, uint8_t *buf);
/* The label of an image's disk as the drive's label search finds it, into S. */
void cv_find_label(cv_source *s);
/* The fill byte of the disk of IM. */
uint8_t cv_fill_of(const im_image *im);
