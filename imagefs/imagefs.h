/* imagefs.h -- the files inside an imaged disk: listing, showing and extracting them
 *
 * Each operation reads the FAT file system of the volume PATH straight out of
 * the volume file, or of the archive member at voffset (volume/volume.h: hxd
 * then stays open).  Files are chosen by the mask list (console/console.h);
 * directories are always walked.  Damage met on the way (a track that fails
 * its check, a broken cluster chain, a directory met twice, a name that is no
 * safe host name, a path too long, a file that cannot be written) is reported
 * at level 1 and sets data_err (exit code 2), and the walk goes on where it can.
 * A volume that cannot be opened ends the program (hx_open at level 2).
 */
#pragma once
#include <cstddef>
#include <cstdint>

/* List the files of the volume PATH (command L, SHOW 0) or write their contents
   to standard output unchanged (command P, SHOW 1), depth first, each
   directory's files before its subdirectories. */
void file_list(const char *path, int show);

/* Extract the files of the volume PATH into the directory open as DIR, shown
   as DEST in messages; DIR -1: the destination of option o (dest_dir), opened
   once the volume is.  FLAGS bit 0 (X): rebuild the directory tree, making
   missing directories; bit 1 (option x): replace existing files whatever their
   time, else only by a newer one.  Every file and directory below DIR is
   reached from it one name at a time, a symbolic link never followed; each file
   is written under a temporary name and renamed over its target when complete
   (h_out_creat_at).  A file that cannot be created (ERR_HXOPN) or a directory
   that cannot be made (ERR_DIRMK) stops this volume's extraction; a failed
   write is ERR_FLOUT, a full disk is ERR_DKFUL (both end the program, the
   partial file deleted).  Returns 0. */
int file_copy(const char *path, int dir, const char *dest, int flags);

/* Commands E and X: a destination out_path that is not empty, not a drive root
   and not an existing directory (out_host, as typed) is offered for creation
   (ERR_DIREX on standard output, a yes/no answer), with every missing level
   above it.  Anything but yes ends the program with exit code 1 (end_exit: no
   message, unless the question found no input); a directory that cannot be
   made is ERR_DIRMK (exit 1). */
void dest_ask(void);

/* The destination of E and X opened: out_path "X:" a drive, refused with
   ERR_DRIVE (exit 1) unless it is C: or a directory drive; then dest_ask, and
   out_host opened as typed (h_udir_open), ERR_DIRMK (exit 1) when it cannot
   be.  Returns its descriptor. */
int dest_dir(void);

/* 1 when P is "X:" or "X:" and one separator ('\' or '/'): the root of a
   drive, which always exists; else 0. */
int drive_root(const char *p);

/* Join directory DIR and NAME into RESULT (CAP bytes): NAME alone after an
   empty DIR or a bare drive "X:", else exactly one separator between them (a
   '\' added when neither piece has one at the joint; DIR with an empty NAME
   ends in one).  0, or -1 when it does not fit (RESULT is then empty). */
int bind_path(const char *dir, const char *name, char *result, size_t cap);

/* ---- host names kept apart (names.cpp) ----------------------------------------------- */

/* The names claimed so far in one host directory: those that one directory of
   an image, or the members of one archive, put there, in their order.  Names
   are compared in their host form (h_host_name), so two names the host would
   make the same are the same. */
struct uniq_set;

/* Levels of sets held at once: one per directory level of a walk, and one for
   an archive's members (UNIQ_ARCHIVE). */
constexpr int UNIQ_LEVELS = 66;
constexpr int UNIQ_ARCHIVE = UNIQ_LEVELS - 1;

/* An empty set with room for N names at LEVEL (0..UNIQ_LEVELS - 1; it grows
   when more come), in place of the one held there before, and N + 1 zero bytes
   for the caller (uniq_mark); nullptr when the memory cannot be had. */
uniq_set *uniq_begin(int level, uint32_t n);
/* Forget every name of S (its marks stay). */
void uniq_clear(uniq_set *s);
/* The caller's bytes of S: one per name it was begun for. */
uint8_t *uniq_mark(uniq_set *s);
/* Count the name NAME (CP932) in S: how many times it has been counted now;
   0 when it has no host form or S cannot grow (no memory). */
uint32_t uniq_add(uniq_set *s, const char *name);
/* How many times the name NAME has been counted in S (0: never). */
uint32_t uniq_count(uniq_set *s, const char *name);
/* Claim the name BASE.EXT (BASE alone when EXT is "") in S and write into OUT
   (CAP bytes) the name to use: BASE.EXT when no claim before holds it, else
   BASE~N.EXT for the least N from 2 up that none holds.  1 when it got a suffix,
   0 when it is as given, -1 when it does not fit or S cannot grow (no memory). */
int uniq_claim(uniq_set *s, const char *base, const char *ext, char *out, size_t cap);
/* Report ERR_RENAM (level 1) for NAME, the name something lands under in place
   of its own, shown as the host names it (converted back to CP932, show_safe). */
void uniq_renamed(const char *name);
