/* sq.cpp -- codec set-up and tear-down: the states, their persistent buffers, the
 * CRC table, and the messages a state holds for its caller
 *
 * The default state's persistent buffers live from sq_init to sq_exit (in the
 * program: to its end); its working buffers are obtained per call in encode.cpp.
 * A state from sq_new holds all of them until sq_free.
 */
#include <cstring>
#include "codec/sqint.h"
#include "host/host.h"

SqState sq_default;

namespace {

/* The seven persistent buffers of S, all of them tried even after one fails.
   false when one was not obtained. */
bool persist_take(SqState &s, void *(*get)(size_t))
{
    bool ok = true;
    s.left_branch = sq_take<uint16_t>(get, SQ_NODES, ok);
    s.right_branch = sq_take<uint16_t>(get, SQ_NODES, ok);
    s.litlen_len = sq_take<uint8_t>(get, SQ_LITLEN_CODES, ok);
    s.aux_len = sq_take<uint8_t>(get, SQ_CLEN_CODES, ok);
    s.litlen_table = sq_take<uint16_t>(get, 1 << SQ_LITLEN_TBITS, ok);
    s.aux_table = sq_take<uint16_t>(get, 1 << SQ_AUX_TBITS, ok);
    s.decode_window = sq_take<uint8_t>(get, SQ_WINDOW_SIZE, ok);
    return ok;
}

void persist_release(SqState &s)
{
    h_free(s.left_branch);
    h_free(s.right_branch);
    h_free(s.litlen_len);
    h_free(s.aux_len);
    h_free(s.litlen_table);
    h_free(s.aux_table);
    h_free(s.decode_window);
    s.left_branch = s.right_branch = s.litlen_table = s.aux_table = nullptr;
    s.litlen_len = s.aux_len = s.decode_window = nullptr;
}

} // namespace

int sq_init(void)
{
    bool ok = persist_take(sq_default, h_malloc);
    crc_init();
    return ok ? 0 : -1;
}

int sq_exit(void)
{
    persist_release(sq_default);
    return 0;
}

SqState *sq_new(void)
{
    SqState *s = static_cast<SqState *>(h_malloc_nofault(sizeof(SqState)));
    if (!s)
        return nullptr;
    *s = SqState{};
    bool ok = persist_take(*s, h_malloc_nofault);
    ok = work_take(*s, h_malloc_nofault) && ok;
    ok = finder_take(*s, h_malloc_nofault) && ok;
    if (!ok) {
        sq_free(s);
        return nullptr;
    }
    return s;
}

void sq_free(SqState *s)
{
    if (!s)
        return;
    persist_release(*s);
    work_release(*s);
    finder_release(*s);
    h_free(s);
}

void sq_say_17(SqState &s) { s.held_17++; }

int sq_fail(SqState &s, int what)
{
    s.held_fatal = what;
    return SQ_FATAL;
}

void sq_said(SqState *s, SqSaid *said)
{
    SqState &st = s ? *s : sq_default;
    said->steps_17 = st.held_17;
    said->fatal = st.held_fatal;
    st.held_17 = 0;
    st.held_fatal = 0;
}
