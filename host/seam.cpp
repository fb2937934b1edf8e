/* seam.cpp -- the test seam: requests of whole-program tests (HXI_TEST)
 *
 * Like HXI_FAULT, the variable is looked at only in builds made for testing; a
 * release build has no request.
 */
#include "host/hostint.h"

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
