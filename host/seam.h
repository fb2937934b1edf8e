/* seam.h -- the host layer's seams for tests and builds made for testing
 *
 * In builds made for testing (HXI_FAULTS defined) the environment variable
 * HXI_FAULT can fail the Nth call of a kind (h_fault_hit), HXI_TEST asks for a
 * test request and HXI_DSTAT for the drive counters at the end.  A release
 * build counts nothing and has no request.  Include this only where a seam is
 * used: the counted calls, the test request's readers, tests, fuzz targets and
 * benchmarks.
 */
#pragma once
#include <cstddef>

/* Tests and fuzz targets only: when set, h_exit calls it instead of ending the
   program; it must not return (it throws or jumps). nullptr in the program. */
extern void (*h_exit_hook)(int code);

/* ---- faults on demand, for tests --------------------------------------------- */

/* Kinds of call that HXI_FAULT can fail: "read", "write", "open", "create", "seek",
   "dread", "dwrite", "malloc", "sync" (h_commit). */
enum h_fault_kind { HF_READ, HF_WRITE, HF_OPEN, HF_CREATE, HF_SEEK, HF_DREAD, HF_DWRITE, HF_MALLOC, HF_SYNC, HF_KINDS };
/* Count one call of KIND; returns 1 when this call must fail (2 for "write:N:full":
   the write must be short; 3 for "dwrite:N:lost": the absolute write must report
   success and write nothing, as a failing disk may; 4 for "write:N:kill": half of
   the write is made, then the process is killed, as a crash would), else 0.
   Always 0 in builds without HXI_FAULTS. */
int h_fault_hit(int kind);
/* Tests only: read HXI_FAULT again and count every kind from 1 afresh.
   Does nothing in builds without HXI_FAULTS. */
void h_fault_reset(void);

/* ---- test seam ----------------------------------------------------------------- */

/* The request of a whole-program test: the value of HXI_TEST into OUT, as
   h_getenv returns it (length, -1 unset, -2 too long).  Always -1 in builds
   without HXI_FAULTS.  The console layer carries it out (test_hook). */
int h_test_request(char *out, size_t cap);

/* What the drive descriptors of one letter cost since the start (or
   h_dstat_reset): opens of the drive's path, and bytes read from and written to
   it.  Counted in every build, from any thread (atomic, one set per letter);
   in builds with HXI_FAULTS the program writes them at its end to the file
   that HXI_DSTAT names, one line per letter used: "A: opens N read N written N". */
struct h_dstat {
    long opens;
    long long read, written;
};
void h_dstat_get(int drive, h_dstat *s); /* DRIVE 0 = A: */
void h_dstat_reset(void);
