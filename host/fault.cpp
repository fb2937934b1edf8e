/* fault.cpp -- memory, and failures on demand for tests (HXI_FAULT)
 *
 * HXI_FAULT="write:3,dread:2,malloc:1,write:5:full,dwrite:4:lost" fails the third write,
 * the second absolute read, the first allocation, and makes the fifth write a
 * short one; "write:N:kill" writes half of the Nth write and then kills the
 * process (SIGKILL), as a crash in the middle of it would.  Calls are counted
 * per kind from 1.  Only builds with HXI_FAULTS look at the variable; a release
 * build never fails a call on purpose.
 *
 * The counts are atomic, so that threads may count calls of their own; the faults
 * are read once (h_init, or a test's reset) before any thread starts.
 */
#include "host/hostint.h"
#include "host/seam.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

void *h_malloc(size_t n)
{
    if (h_fault_hit(HF_MALLOC))
        return nullptr;
    return malloc(n ? n : 1);
}

void *h_malloc_nofault(size_t n) { return malloc(n ? n : 1); }

void h_free(void *p) { free(p); }

#ifdef HXI_FAULTS

constexpr int FAULT_MAX = 32; /* entries of HXI_FAULT that are kept */

struct fault {
    int kind;
    long nth;
    int result; /* what h_fault_hit returns: 1, 2 (a short write), 3 (a lost disk write), 4 (a torn write, then SIGKILL) */
};
static fault faults[FAULT_MAX];
static int nfaults;
static std::atomic<long> calls[HF_KINDS];
static std::atomic<int> parsed;

static constexpr const char *KIND_NAME[HF_KINDS] = {"read",  "write",  "open",   "create", "seek",
                                                    "dread", "dwrite", "malloc", "sync"};

void hi_fault_parse(void)
{
    parsed = 1;
    nfaults = 0;
    for (std::atomic<long> &c : calls)
        c = 0;
    const char *v = getenv("HXI_FAULT");
    if (!v)
        return;
    while (*v) {
        const char *end = strchr(v, ',');
        size_t len = end ? (size_t)(end - v) : strlen(v);
        char item[64];
        if (len < sizeof item) {
            memcpy(item, v, len);
            item[len] = 0;
            char *c1 = strchr(item, ':');
            if (c1) {
                *c1 = 0;
                char *num = c1 + 1;
                char *c2 = strchr(num, ':');
                int full = 0, lost = 0, crash = 0;
                if (c2) {
                    *c2 = 0;
                    full = strcmp(c2 + 1, "full") == 0;
                    lost = strcmp(c2 + 1, "lost") == 0;
                    crash = strcmp(c2 + 1, "kill") == 0;
                }
                char *e;
                long n = strtol(num, &e, 10);
                for (int k = 0; k < HF_KINDS; k++)
                    if (strcmp(item, KIND_NAME[k]) == 0 && *num && *e == 0 && n > 0 && nfaults < FAULT_MAX)
                        faults[nfaults++] = {k, n,
                                             full && k == HF_WRITE    ? 2
                                             : lost && k == HF_DWRITE ? 3
                                             : crash && k == HF_WRITE ? 4
                                                                      : 1};
            }
        }
        if (!end)
            break;
        v = end + 1;
    }
}

void h_fault_reset(void) { hi_fault_parse(); }

int h_fault_hit(int kind)
{
    if (!parsed)
        hi_fault_parse();
    if (kind < 0 || kind >= HF_KINDS)
        return 0;
    long n = calls[kind].fetch_add(1) + 1;
    for (int i = 0; i < nfaults; i++)
        if (faults[i].kind == kind && faults[i].nth == n)
            return faults[i].result;
    return 0;
}

#else

void hi_fault_parse(void) {}
void h_fault_reset(void) {}
int h_fault_hit(int) { return 0; }

#endif
