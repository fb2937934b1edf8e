// test_archive_walk.cpp -- the archive's walks called in-process: every cut length, the limits
//
// The archive commands run inside this process (h_exit_hook turns the end of
// the program into an exception carrying the exit code), so a sweep over every
// length of a small archive stays fast and runs under the sanitizer build too.
// Their output goes to /dev/null.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/arcint.h"
#include "archive/archive.h"
#include "codec/codec.h"
#include "console/console.h"
#include "console/options.h"
#include "driver/hxacmd.h"
#include "host/host.h"
#include "host/seam.h"
#include "tests/harness.h"
#include "volume/volume.h"

namespace {

uint8_t buffer[WORK_BUF_SIZE];

int open_fds()
{
    return int(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

struct Walk : ::testing::Test {
    static void SetUpTestSuite()
    {
        h_init();
        ASSERT_EQ(sq_init(), 0);
        h_exit_hook = ht::throw_exit;
        work_buf = buffer;
    }
};

// The mask list emptied, its entries freed; then MASK registered ("" for none).
void masks(const std::string &mask)
{
    for (pat_entry *e = PAT_Root; e;) {
        pat_entry *next = e->link;
        h_free(e);
        e = next;
    }
    pat_init();
    std::memset(pat_root.mask, 0, sizeof pat_root.mask);
    if (mask.empty())
        std::memset(pat_root.mask, '?', sizeof pat_root.mask);
    else
        pat_reg(mask.c_str());
}

// Exit code of command C on archive ARC with the mask MASK, output to /dev/null.
int run(int c, const std::string &arc, const std::string &mask = "", const std::string &out = "")
{
    data_err = 0;
    flg_a = 0;
    flg_d = 1;
    flg_l = 0;
    masks(mask);
    std::snprintf(vol_name, sizeof vol_name, "%s", arc.c_str());
    std::snprintf(out_path, sizeof out_path, "%s", out.c_str());
    std::snprintf(out_host, sizeof out_host, "%s", out.c_str());
    int code = -1;
    {
        ht::Quiet q;
        try {
            hxa_command(c, 0);
        } catch (const ht::Exited &e) {
            code = e.code;
        }
    }
    ht::close_open(arc);
    return code;
}

// An archive cut at every length: the walks of T, B and K end with a non-zero
// exit code, and A writes nothing, unless only the end marker was cut off.
TEST_F(Walk, CutAtEveryLength)
{
    // K syncs every volume it extracts: on a memory file system, when there is
    // one, the sweep does not wait for the disk
    char shm[] = "/dev/shm/hxitest.XXXXXX";
    std::string dir = mkdtemp(shm) ? shm : ht::tmpdir();
    struct Gone {
        std::string d;
        ~Gone()
        {
            std::error_code ec;
            if (!d.empty())
                std::filesystem::remove_all(d, ec);
        }
    } gone{dir.rfind("/dev/shm/", 0) == 0 ? dir : ""};
    ASSERT_EQ(ht::mkimg("-m 6 -b", dir + "/e.img"), 0);
    ASSERT_EQ(ht::mkimg("-m 6 -s 4 -u 5", dir + "/f.img"), 0);
    for (const char *v : {"E", "F"}) {
        ht::Opts o;
        o.cwd = dir;
        o.args = {"f", std::string("a:") + (v[0] == 'E' ? "e.img" : "f.img"), v};
        ASSERT_EQ(ht::run(o).status, 0);
    }
    ht::Opts o;
    o.cwd = dir;
    o.args = {"a", "WHOLE", "-a0", "E", "F"};
    ASSERT_EQ(ht::run(o).status, 0);
    const std::string whole = ht::read_file(dir + "/WHOLE.HXA");
    const std::string arc = dir + "/ARC.HXA", out = dir + "/out", vol = dir + "/E.HXI";
    ASSERT_GT(whole.size(), 3000u);

    for (size_t len = 0; len < whole.size(); len++) {
        SCOPED_TRACE(len);
        const std::string cut = whole.substr(0, len);
        bool sound = len >= whole.size() - 32; // every member whole, the end marker cut
        for (int c : {'T', 'B', 'K'}) {
            ht::write_file(arc, cut);
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            int code = run(c, arc, c == 'B' ? arc : "", out);
            if (sound)
                ASSERT_EQ(code, 0) << char(c);
            else
                ASSERT_TRUE(code == 1 || code == 2) << char(c) << " " << code;
        }
        ht::write_file(arc, cut);
        int code = run('A', arc, vol);
        if (sound) {
            ASSERT_EQ(code, 0);
        } else {
            ASSERT_EQ(code, 1);
            ASSERT_EQ(ht::read_file(arc), cut);
        }
    }
    masks("");
}

// In DIR: the blank 8-inch volume E.HXI and the archive ARC.HXA of it, made by
// the program through MK (its cwd DIR, for the caller's further runs).
void one_arc(const std::string &dir, ht::Opts &mk)
{
    ASSERT_EQ(ht::mkimg("-m 6 -b", dir + "/e.img"), 0);
    mk.cwd = dir;
    mk.args = {"f", "a:e.img", "E"};
    ASSERT_EQ(ht::run(mk).status, 0);
    mk.args = {"a", "ARC", "-a0", "E"};
    ASSERT_EQ(ht::run(mk).status, 0);
}

// Command B as a library, no exit hook: its lines come through the sink, a
// volume that cannot be listed is a data error there and the listing goes on,
// an archive that cannot be opened is returned as its message and argument.
TEST_F(Walk, BrowsReturnsItsErrors)
{
    std::string dir = ht::tmpdir();
    ht::Opts mk;
    ASSERT_NO_FATAL_FAILURE(one_arc(dir, mk));
    ht::write_file(dir + "/JUNK.HXI", "NOT A VOLUME");
    ht::write_file(dir + "/JUNK.HXA", std::string(200, 'x'));
    ht::write_file(dir + "/CUT.HXA", "HXA_FILE");
    std::string whole = ht::read_file(dir + "/ARC.HXA");
    std::string sum = whole;
    sum[128 + 31] ^= 0x55; // the first member header's sum
    ht::write_file(dir + "/SUM.HXA", sum);
    ht::write_file(dir + "/SHORT.HXA", whole.substr(0, 128)); // a count of 1, no member
    struct Got {
        std::string text;
        std::vector<const char *> data;
        int rows = 0;
    };
    auto keep = [](void *ctx, const VolEvent *ev) {
        Got &g = *static_cast<Got *>(ctx);
        if (ev->kind == VE_TEXT || ev->kind == VE_ROW)
            g.text += ev->text;
        g.rows += ev->kind == VE_ROW;
        if (ev->kind == VE_DATA)
            g.data.push_back(ev->msg);
        return 0;
    };
    void (*saved)(int) = h_exit_hook;
    h_exit_hook = nullptr; // an ending would end this test program
    struct Case {
        std::string mask;
        int result;
        const char *err;    // the error returned
        const char *data;   // a data error said, the listing going on
        const char *starts; // the first line listed
    } cases[] = {
        {dir + "/ARC.HXA", 1, nullptr, nullptr, "ARC       HXA File    "},
        {dir + "/E.HXI", 1, nullptr, nullptr, "E         1S (8inch)  "},
        {dir + "/JUNK.HXI", 1, nullptr, ERR_VOLFL, ""},
        {dir + "/JUNK.HXA", -1, ERR_VOLFL, nullptr, ""},
        {dir + "/CUT.HXA", -1, ERR_FLINP, nullptr, ""},
        {dir + "/SUM.HXA", -1, "CHECK Sum Error", nullptr, "SUM       HXA File    "},
        {dir + "/SHORT.HXA", 1, nullptr, ERR_HXCNT, "SHORT     HXA File    "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        Got got;
        ArcOpts o = arc_opts(keep, &got);
        o.lines = 1;
        int fds = open_fds();
        EXPECT_EQ(brows(&o, c.mask.c_str()), c.result);
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(std::string(o.err.msg ? o.err.msg : "-"), std::string(c.err ? c.err : "-"));
        if (c.err && c.err != std::string("CHECK Sum Error")) {
            EXPECT_EQ(std::string(o.err.arg), c.mask);
        }
        EXPECT_EQ(got.data.size(), c.data ? 1u : 0u);
        if (c.data && !got.data.empty()) {
            EXPECT_EQ(got.data[0], c.data);
        }
        EXPECT_EQ(got.text.rfind(c.starts, 0), 0u) << got.text;
        EXPECT_EQ(got.rows, 0);
    }
    h_exit_hook = saved;
}

// Command S as a library, no exit hook: a source that does not open comes
// back as its error, a name without a member is a data error in the sink and
// no target is made, a named member is copied.
TEST_F(Walk, ReseqReturnsItsErrors)
{
    std::string dir = ht::tmpdir();
    ht::Opts mk;
    ASSERT_NO_FATAL_FAILURE(one_arc(dir, mk));
    // PAST: a count of 1 before three complete members (an interrupted append)
    mk.args = {"a", "PAST", "-a0", "E", "E", "E"};
    ASSERT_EQ(ht::run(mk).status, 0);
    std::string past = ht::read_file(dir + "/PAST.HXA");
    past[94] = 1;
    ht::write_file(dir + "/PAST.HXA", past);
    std::vector<std::string> texts;
    std::vector<const char *> data;
    struct Got {
        std::vector<std::string> *texts;
        std::vector<const char *> *data;
    } got{&texts, &data};
    auto keep = [](void *ctx, const VolEvent *ev) {
        Got &g = *static_cast<Got *>(ctx);
        if (ev->kind == VE_TEXT)
            g.texts->push_back(ev->text);
        if (ev->kind == VE_DATA)
            g.data->push_back(ev->msg);
        return 0;
    };
    void (*saved)(int) = h_exit_hook;
    h_exit_hook = nullptr; // an ending would end this test program
    struct Case {
        std::string source, name;
        int result;
        const char *err, *data;
        bool made;
    } cases[] = {
        {dir + "/NONE.HXA", "E", -1, ERR_HXOPN, nullptr, false},
        {dir + "/ARC.HXA", "Q", 0, nullptr, ERR_HXMCH, false},
        {dir + "/ARC.HXA", "E", 0, nullptr, nullptr, true},
        // the members past the count are copied as members (once, its first)
        {dir + "/PAST.HXA", "E", 0, nullptr, ERR_HXCNT, true},
    };
    std::string target = dir + "/OUT.HXA";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + " " + c.name);
        std::filesystem::remove(target);
        texts.clear();
        data.clear();
        masks(c.name);
        ArcOpts o = arc_opts(keep, &got);
        o.masks = PAT_Root;
        int fds = open_fds();
        EXPECT_EQ(hxa_reseq(&o, c.source.c_str(), target.c_str()), c.result);
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(o.err.msg, c.err);
        EXPECT_EQ(data.size(), c.data ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(target), c.made);
        if (!c.err) {
            // the archive's creation is a line of the sink too
            ASSERT_EQ(texts.size(), c.made ? 2u : 1u);
            if (c.made) {
                EXPECT_EQ(texts[0], "Creating HXA:" + target + "\n");
            }
            EXPECT_EQ(texts.back(), "File : " + c.name + std::string(8 - c.name.size(), ' ') + "\n");
        }
    }
    masks("");
    h_exit_hook = saved;
}

// The limits of the format: 32767 members, positions below 2^31; a member
// that would pass them is refused as ERR_HXBIG with the archive's name.
TEST_F(Walk, LimitsOfTheFormat)
{
    ArchiveHeader h{};
    Hxa a = hxa_none();
    std::snprintf(a.name, sizeof a.name, "ARC.HXA");
    struct Case {
        int count;
        int64_t pos, size;
        int result;
    } cases[] = {
        {HXA_MEMBERS - 1, 128, 0x600, 0},         {HXA_MEMBERS, 128, 0x600, -1},
        {0, HXA_MAX - 64 - 0x600, 0x600, 0}, // header, image and end marker end at 2^31 - 1
        {0, HXA_MAX - 64 - 0x600 + 1, 0x600, -1}, {0, 128, int64_t(HXA_MAX) + 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        h.count = int16_t(c.count);
        ArcOpts o = arc_opts(vol_show, nullptr);
        EXPECT_EQ(hxa_room(&o, &a, &h, c.pos, c.size), c.result);
        EXPECT_EQ(o.err.msg, c.result ? ERR_HXBIG : nullptr);
        if (c.result) {
            EXPECT_STREQ(o.err.arg, "ARC.HXA");
        }
    }
}

// Archives of volumes E and F made by the program in DIR: ARC (E, F), REV (F,
// E) and ONE (E); the volume files E.HXI and F.HXI stay beside them.
void arcs(const std::string &dir)
{
    ASSERT_EQ(ht::mkimg("-m 6 -b", dir + "/e.img"), 0);
    ASSERT_EQ(ht::mkimg("-m 6 -s 4 -u 5", dir + "/f.img"), 0);
    ht::Opts mk;
    mk.cwd = dir;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"f", "a:e.img", "E"},
                                                                               {"f", "a:f.img", "F"},
                                                                               {"a", "ARC", "-a0", "E", "F"},
                                                                               {"a", "REV", "-a0", "F", "E"},
                                                                               {"a", "ONE", "-a0", "E"}}) {
        mk.args = args;
        ASSERT_EQ(ht::run(mk).status, 0);
    }
}

// What a sink of these tests keeps: the data errors and the rows.
struct Kept {
    std::vector<const char *> data;
    int rows = 0;
};
int keep(void *ctx, const VolEvent *ev)
{
    Kept &k = *static_cast<Kept *>(ctx);
    if (ev->kind == VE_DATA)
        k.data.push_back(ev->msg);
    k.rows += ev->kind == VE_ROW;
    return 0;
}

// HXI_FAULT set to F for the calls of the returned scope ("" none), counted afresh.
struct Fault {
    explicit Fault(const char *f)
    {
        if (*f)
            setenv("HXI_FAULT", f, 1);
        h_fault_reset();
    }
    ~Fault()
    {
        unsetenv("HXI_FAULT");
        h_fault_reset();
    }
};

// The archive's writers as a library, no exit hook: every failure of the
// archive's creation, its commit, the copy of a member and A's and K's writes
// comes back as its message and argument, with nothing left open and, for a
// new archive, nothing left on the disk.
TEST_F(Walk, WritersReturnTheirErrors)
{
    std::string dir = ht::tmpdir();
    arcs(dir);
    const std::string whole = ht::read_file(dir + "/ARC.HXA");
    std::string cnt = whole, sum = whole, brk = whole, extra = whole;
    cnt[94]++;                            // a count one too high
    sum[128 + 31] ^= 0x55;                // the first member header's sum
    brk.replace(128 + 32, 8, "XXXXXXXX"); // the first member's image no volume
    extra[94]--;                          // a complete member past the count
    void (*saved)(int) = h_exit_hook;
    h_exit_hook = nullptr; // an ending would end this test program
    const std::string arc = dir + "/T.HXA", outd = dir + "/out";
    std::filesystem::create_directory(outd);
    // each call with the fault F for the calls that the case is about
    using Call = std::function<int(ArcOpts *, const char *f)>;
    auto creat = [&](std::string name) -> Call {
        return [name](ArcOpts *o, const char *f) {
            Hxa a = hxa_none();
            ArchiveHeader h;
            Fault on(f);
            int fd = hxa_creat(o, &a, name.c_str(), &h, 0);
            hxa_close(&a);
            return fd < 0 ? -1 : 0;
        };
    };
    Call locked = [&](ArcOpts *o, const char *f) {
        int other = h_open(arc.c_str(), H_RD); // another run's hold on it
        h_lock(other);
        int r = creat(arc)(o, f);
        h_close(other);
        return r;
    };
    Call commit = [&](ArcOpts *o, const char *f) {
        ArcOpts quiet = arc_opts(keep, nullptr);
        Hxa a = hxa_none();
        ArchiveHeader h;
        if (hxa_open(&quiet, &a, arc.c_str(), &h, 1) < 0)
            return -9;
        int r;
        {
            Fault on(f);
            r = hxa_commit(o, &a, &h);
        }
        hxa_close(&a);
        return r;
    };
    auto copy = [&](long len) -> Call {
        return [&, len](ArcOpts *o, const char *f) {
            int in = h_open(arc.c_str(), H_RD), out = h_creat((dir + "/c").c_str());
            std::vector<uint8_t> buf(COPY_BUF);
            int r;
            {
                Fault on(f);
                r = mem_copy(o, in, out, len, buf.data(), "OUTNAME");
            }
            h_close(in);
            h_close(out);
            return r;
        };
    };
    Call extract = [&](ArcOpts *o, const char *f) {
        Hxa a = hxa_none();
        ArchiveHeader h;
        MemberHeader m;
        int left = 1, r = -9;
        if (hxa_open(o, &a, arc.c_str(), &h, 0) >= 0 && mem_next(o, &a, &m, &left) == 1) {
            int d = h_udir_open(outd.c_str());
            {
                Fault on(f);
                r = hxi_extract(o, &a, &m, "out", d, nullptr);
            }
            h_close(d);
        }
        hxa_close(&a);
        return r;
    };
    auto add = [&](std::string name) -> Call {
        return [&, name](ArcOpts *o, const char *f) {
            pat_entry e{};
            std::snprintf(e.text, sizeof e.text, "%s", name.c_str());
            o->masks = &e;
            Fault on(f);
            return hxa_add(o, arc.c_str());
        };
    };
    struct Case {
        const char *what;
        std::string bytes; // T.HXA before ("": none)
        const char *fault; // HXI_FAULT for the call
        Call call;
        int result;
        const char *err;
        std::string arg; // the error returned and its argument
        bool arc_after;  // T.HXA exists afterwards
    } cases[] = {
        {"count too high", cnt, "", creat(arc), -1, ERR_HXCNT, "T.HXA", true},
        {"bad sum", sum, "", creat(arc), -1, "CHECK Sum Error", "", true},
        {"member no volume", brk, "", creat(arc), -1, ERR_HXBRK, "T.HXA", true},
        {"no archive", std::string(200, 'x'), "", creat(arc), -1, ERR_VOLFL, "T.HXA", true},
        {"held by another run", whole, "", locked, -1, ERR_INUSE, "T.HXA", true},
        {"name too long", "", "", creat(std::string(1100, 'N')), -1, ERR_TOLNG, std::string(40, 'N') + "...", false},
        {"count put right, its commit fails", extra, "sync:1", creat(arc), -1, ERR_FLOUT, "T.HXA", true},
        {"new, no directory", "", "", creat(dir + "/none/T.HXA"), -1, ERR_HXOPN, "none/T.HXA", false},
        {"new, cannot be made", "", "create:1", creat(arc), -1, ERR_HXOPN, "T.HXA", false},
        {"new, header not written", "", "write:1", creat(arc), -1, ERR_FLOUT, "", false},
        {"new, disk full", "", "write:1:full", creat(arc), -1, ERR_DKFUL, "", false},
        {"new, not synced", "", "sync:1", creat(arc), -1, ERR_FLOUT, "T.HXA", false},
        {"commit, members not synced", whole, "sync:1", commit, -1, ERR_FLOUT, "T.HXA", true},
        {"commit, header not written", whole, "write:1", commit, -1, ERR_FLOUT, "", true},
        {"commit, disk full", whole, "write:1:full", commit, -1, ERR_DKFUL, "", true},
        {"commit, header not synced", whole, "sync:2", commit, -1, ERR_FLOUT, "T.HXA", true},
        {"copy past the end", whole, "", copy(long(whole.size()) + 1), -1, nullptr, "", true},
        {"copy not written", whole, "write:1", copy(100), -2, ERR_FLOUT, "OUTNAME", true},
        {"copy, disk full", whole, "write:1:full", copy(100), -2, ERR_DKFUL, "", true},
        {"K, file not written", whole, "write:1", extract, -2, ERR_FLOUT, "out\\E.HXI", true},
        {"K, file not synced", whole, "sync:1", extract, -2, ERR_FLOUT, "out\\E.HXI", true},
        {"A, no such volume", whole, "", add("NOPE"), -1, ERR_HXMCH, "NOPE.HXI", true},
        {"A, the archive itself", whole, "", add(arc), -1, ERR_INUSE, "T.HXA", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(arc);
        std::filesystem::remove_all(outd);
        std::filesystem::create_directory(outd);
        if (!c.bytes.empty())
            ht::write_file(arc, c.bytes);
        Kept k;
        ArcOpts o = arc_opts(keep, &k);
        int fds = open_fds(), r;
        {
            ht::Quiet q; // the label prompt of a new archive, none asked
            r = c.call(&o, c.fault);
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::string(o.err.msg ? o.err.msg : "-"), std::string(c.err ? c.err : "-"));
        std::string arg = o.err.arg;
        if (arg.rfind(dir + "/", 0) == 0)
            arg = arg.substr(dir.size() + 1);
        EXPECT_EQ(arg, c.arg);
        EXPECT_EQ(open_fds(), fds) << "nothing left open";
        EXPECT_EQ(std::filesystem::exists(arc), c.arc_after);
        if (!c.bytes.empty() && c.fault[0] == 0) {
            EXPECT_EQ(ht::read_file(arc), c.bytes) << "a refused archive is not written";
        }
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            EXPECT_NE(e.path().filename().string().rfind(".T-", 0), 0u) << "a hidden archive left: " << e.path();
        }
        EXPECT_TRUE(std::filesystem::is_empty(outd)) << "no extracted file left";
    }
    h_exit_hook = saved;
}

// One archive's walk, step by step: each member's name, kind, the errors its
// volume test found, and how the walk ended.
struct Walker {
    ArcOpts o;
    Hxa a = hxa_none();
    ArchiveHeader h{};
    Kept k;
    int left = 0, end = 1;
    std::vector<std::string> seen;

    explicit Walker(const std::string &path) : o(arc_opts(keep, &k))
    {
        if (hxa_open(&o, &a, path.c_str(), &h, 0) < 0)
            end = -1;
        left = h.count;
    }
    ~Walker() { hxa_close(&a); }
    // One member walked and its volume tested; false at the end.
    bool step()
    {
        if (end <= 0)
            return false;
        MemberHeader m;
        if ((end = mem_next(&o, &a, &m, &left)) <= 0)
            return false;
        VolumeHeader hv;
        TrackTable t;
        int kind = mem_vol(&o, &a, &hv, &t);
        VolOpts vo = vol_opts(a.at, a.fd, keep, &k);
        int errors = file_check(&vo, "M", &t, work_buf, 1, 0, 0, 0);
        seen.push_back(std::string(m.name, MEM_NAME) + " " + std::to_string(kind) + " " + std::to_string(errors));
        a.at += m.size;
        return true;
    }
};

// Two archives, and a volume file, read side by side in one process: each
// walk keeps its own position, length and name, so walking them in turns
// gives what walking each alone gives; a damaged one among them returns its
// refusal and the others go on.
TEST_F(Walk, ArchivesSideBySide)
{
    std::string dir = ht::tmpdir();
    arcs(dir);
    std::string second = ht::read_file(dir + "/ARC.HXA");
    // the second member header's sum of a copy of ARC
    int32_t size1;
    std::memcpy(&size1, second.data() + 128 + 13, 4);
    second[128 + 32 + size1 + 31] ^= 0x55;
    ht::write_file(dir + "/BAD.HXA", second);
    void (*saved)(int) = h_exit_hook;
    h_exit_hook = nullptr;
    auto alone = [&](const std::string &name) {
        Walker w(dir + "/" + name);
        while (w.step())
            ;
        return w.seen;
    };
    const std::vector<std::string> arc = alone("ARC.HXA"), rev = alone("REV.HXA"), bad = alone("BAD.HXA");
    ASSERT_EQ(arc.size(), 2u);
    EXPECT_EQ(arc[0].substr(0, 8), "E       ");
    EXPECT_EQ(rev[0].substr(0, 8), "F       ");
    ASSERT_EQ(bad.size(), 1u);

    Walker w1(dir + "/ARC.HXA"), w2(dir + "/REV.HXA"), w3(dir + "/BAD.HXA");
    Kept vk;
    int volume_errors = 0;
    for (bool more = true; more;) {
        more = false;
        for (Walker *w : {&w1, &w2, &w3}) {
            more = w->step() || more;
            // a volume file of its own between the steps
            VolOpts vo = vol_opts(0, -1, keep, &vk);
            TrackTable t;
            volume_errors += file_check(&vo, (dir + "/F.HXI").c_str(), &t, work_buf, 1, 0, 0, 0);
        }
    }
    EXPECT_EQ(w1.seen, arc);
    EXPECT_EQ(w2.seen, rev);
    EXPECT_EQ(w3.seen, bad);
    EXPECT_EQ(w1.end, 0);
    EXPECT_EQ(w2.end, 0);
    EXPECT_EQ(w3.end, -1);
    EXPECT_STREQ(w3.o.err.msg, "CHECK Sum Error");
    EXPECT_EQ(w1.o.err.msg, nullptr);
    EXPECT_EQ(volume_errors, 0);
    EXPECT_TRUE(w1.k.data.empty() && w2.k.data.empty() && vk.data.empty());
    h_exit_hook = saved;
}

} // namespace

// K's reads through the handle's buffer give the file's bytes at any position,
// across the buffer's ends, in a piece larger than the buffer and at the end
// of the file, as the descriptor's reads do, and HXI_FAULT fails the same
// counted seek or read with the buffer as without it.
TEST_F(Walk, BufferedReadsAsTheDescriptors)
{
    std::string p = ht::tmpdir() + "/F";
    std::string bytes(300000, 0);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char(i * 7 + i / 251);
    ht::write_file(p, bytes);
    struct Piece {
        long at;
        size_t n;
    };
    const std::vector<Piece> pieces = {{0, 32},      {32, 1614},   {131000, 200}, {131072, 16384},
                                       {10, 140000}, {299990, 100}, {300000, 5},   {5, 1}};
    auto read_pieces = [&](bool buffered, const char *f) {
        Hxa a = hxa_none();
        a.fd = h_open(p.c_str(), H_RD);
        a.at = 0;
        if (buffered)
            hxa_buffer(&a);
        std::vector<std::string> got;
        {
            Fault on(f);
            for (const Piece &c : pieces) {
                std::string b(c.n, '\xEE');
                long r = hxa_seek(&a, c.at) < 0 ? -2 : hxa_read(&a, b.data(), c.n);
                got.push_back(std::to_string(r) + ":" + b.substr(0, r > 0 ? size_t(r) : 0));
            }
        }
        hxa_close(&a);
        return got;
    };
    std::vector<std::string> plain = read_pieces(false, "");
    ASSERT_EQ(plain.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
        std::string want = bytes.substr(size_t(pieces[i].at), pieces[i].n);
        EXPECT_EQ(plain[i], std::to_string(want.size()) + ":" + want) << i;
    }
    EXPECT_EQ(read_pieces(true, ""), plain);
    for (const char *f : {"seek:3", "read:2", "read:5"})
        EXPECT_EQ(read_pieces(true, f), read_pieces(false, f)) << f;
}
