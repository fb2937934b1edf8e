/* names.h -- names and paths on their way to the host: DOS path texts joined, host names kept apart
 *
 * Shared by the commands that write what an image or an archive holds into
 * host directories (E and X of imagefs/, K and X of archive/) and by the shell.
 */
#pragma once
#include <cstddef>
#include <cstdint>

/* ---- DOS path texts (names.cpp) ------------------------------------------------------- */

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

/* The set held in *SLOT (nullptr: none yet) made empty with room for N names
   (it grows when more come), and N + 1 zero bytes for the caller (uniq_mark);
   nullptr when the memory cannot be had.  uniq_free releases it. */
uniq_set *uniq_renew(uniq_set **slot, uint32_t n);
/* Release a set of uniq_renew (nullptr: nothing). */
void uniq_free(uniq_set *s);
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
   of its own, shown as the host names it (uniq_shown). */
void uniq_renamed(const char *name);
/* NAME as the host names it, converted back to CP932 and made safe to show
   (show_safe), into SHOWN (UNIQ_SHOWN_MAX bytes): the text of ERR_RENAM. */
constexpr size_t UNIQ_SHOWN_MAX = 64;
void uniq_shown(const char *name, char *shown);
