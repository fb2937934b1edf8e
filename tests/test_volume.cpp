// test_volume.cpp -- hostile and damaged volume files: refused or reported, never overrun
//
// The volume operations are called inside this process, with no exit hook: they
// return their errors, and the helpers below say them and stand for the driver's
// end of the run (an exception with its exit code), so a sweep over every cut
// length and many byte changes stays fast and runs under the sanitizer build as
// well.  The operations' own output goes to /dev/null.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "disk/disk.h"
#include "host/host.h"
#include "host/seam.h"
#include "console/console.h"
#include "console/options.h"
#include "volume/volume.h"
#include "tests/harness.h"
#include "tests/test_vol_util.h"

namespace {

using ht::Exited;

uint8_t buffer[WORK_BUF_SIZE];
VolumeHeader head; // the header and table the operations are handed
TrackTable trk;

struct InProcess : ::testing::Test {
    static void SetUpTestSuite()
    {
        h_init();
        ASSERT_EQ(sq_init(), 0);
        work_buf = buffer;
    }
};

// What the driver does with an operation's error: say it (the codec's endings
// bare), and end the run with exit code 1, here an exception.
[[noreturn]] void ended(const VolErr &e)
{
    if (e.msg == VOL_NOMEM || e.msg == VOL_BADTB)
        heprintf("%s", e.msg);
    else
        error(1, e.msg, e.arg);
    throw Exited{1};
}

// Run one operation; -1 when it returned, else the exit code it ended with.
template <class F>
int outcome(const std::string &vol, F f)
{
    std::snprintf(vol_name, sizeof vol_name, "%s", vol.c_str());
    int code = -1;
    {
        ht::Quiet q;
        try {
            f();
        } catch (const Exited &e) {
            code = e.code;
        }
    }
    ht::close_open(vol);
    return code;
}

struct Sample {
    std::string dir, vol, blank, target, bytes;
};

// A 360 KB disk with packed, raw and fill records, its volume, and a blank target.
Sample sample(const char *fopt)
{
    Sample s;
    s.dir = ht::fresh_dir();
    std::string img = s.dir + "/src.img";
    s.blank = s.dir + "/blank.img";
    s.target = s.dir + "/target.img";
    EXPECT_EQ(ht::mkimg("-m 5 -s 21 -u 60 -r 30", img), 0);
    EXPECT_EQ(ht::mkimg("-m 5 -b", s.blank), 0);
    ht::Opts o;
    o.args = {"f", "a:" + img, "S"};
    if (*fopt)
        o.args.push_back(fopt);
    o.cwd = s.dir;
    ht::Result r = ht::run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    s.vol = s.dir + "/S.HXI";
    s.bytes = ht::read_file(s.vol);
    ht::write_file(s.target, ht::read_file(s.blank));
    EXPECT_EQ(h_drive_set('A', s.target.c_str()), 0);
    return s;
}

// Run F, catching an ending error; its standard output lands in OUT.
template <class F>
int captured(const std::string &out, F f)
{
    int code = -1;
    ht::Quiet q(out.c_str());
    try {
        f();
    } catch (const Exited &e) {
        code = e.code;
    }
    return code;
}

// Where the volume of checked and restored is: a file of its own (voffset 0),
// or at voffset in hxd.
int32_t voffset = 0;
int hxd = -1;

// file_check as the commands call it: an ending error said and the run ended.
int checked(const char *path, int compare)
{
    VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
    int errors = file_check(&o, path, &trk, work_buf, 1, 0, compare, 0);
    if (errors < 0)
        ended(o.err);
    return errors;
}

// file_write likewise, with SEEN the medium a caller has probed (-1: none);
// what the options' media_seen is after it.
int restored(const char *path, int seen)
{
    VolOpts o = vol_opts(voffset, hxd, vol_show, nullptr);
    o.media_seen = seen;
    if (file_write(&o, 0, path, &trk, work_buf, 1) < 0)
        ended(o.err);
    return o.media_seen;
}

int test_vol(const std::string &vol)
{
    return outcome(vol, [] { checked(vol_name, 0); });
}
int verify_vol(const std::string &vol)
{
    return outcome(vol, [] { checked(vol_name, 1); });
}
int restore_vol(const std::string &vol)
{
    return outcome(vol, [] { restored(vol_name, -1); });
}

TEST_F(InProcess, SoundVolumePassesEveryOperation)
{
    for (const char *opt : {"", "-p", "-f"}) {
        SCOPED_TRACE(opt);
        Sample s = sample(opt);
        int errors = -2;
        EXPECT_EQ(outcome(s.vol, [&] { errors = checked(vol_name, 0); }), -1);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(restore_vol(s.vol), -1);
        EXPECT_EQ(outcome(s.vol, [&] { errors = checked(vol_name, 1); }), -1);
        EXPECT_EQ(errors, 0);
    }
}

// Every cut of the file: below the table the volume is refused; inside the
// records the test counts an error and the restore stops (exit code 1).
TEST_F(InProcess, CutAtAnyLength)
{
    Sample s = sample("");
    std::string cut = s.dir + "/CUT.HXI";
    for (size_t n = 0; n < s.bytes.size(); n += (n < 1600 ? 1 : 97)) {
        SCOPED_TRACE(n);
        ht::write_file(cut, s.bytes.substr(0, n));
        if (n < size_t(VOL_DATA_OFFSET)) {
            ASSERT_EQ(test_vol(cut), 1);
            ASSERT_EQ(restore_vol(cut), 1);
            continue;
        }
        int errors = -2;
        ASSERT_EQ(outcome(cut, [&] { errors = checked(vol_name, 0); }), -1);
        ASSERT_GE(errors, 1);
        ASSERT_EQ(restore_vol(cut), 1);
        ASSERT_EQ(verify_vol(cut), -1);
    }
}

// Every byte of the header and table changed, and a sample of record bytes:
// each operation returns or ends with exit code 1; a changed record byte is
// always found.
TEST_F(InProcess, AnyByteChanged)
{
    for (const char *opt : {"", "-p"}) {
        SCOPED_TRACE(opt);
        Sample s = sample(opt);
        std::string bad = s.dir + "/BAD.HXI";
        // every byte of the header and table, about a hundred of the records
        size_t step = std::max<size_t>(53, (s.bytes.size() - VOL_DATA_OFFSET) / 100);
        for (size_t i = 0; i < s.bytes.size(); i += (i < size_t(VOL_DATA_OFFSET) ? 1 : step)) {
            // label lines, reserved bytes and the entries past the last track are
            // read by no walk: a sample of them is enough
            size_t used_table = 0x100 + 16 * size_t(s.bytes[0x20]);
            bool unread = (i >= 0x3C && i < 0x100) || (i >= used_table && i < size_t(VOL_DATA_OFFSET));
            if (unread && i % 8 != 0)
                continue;
            for (int delta : {0xFF, 0x01}) {
                SCOPED_TRACE(i);
                std::string b = s.bytes;
                b[i] = char(uint8_t(b[i]) ^ delta);
                ht::write_file(bad, b);
                int errors = 0;
                int t = outcome(bad, [&] { errors = checked(vol_name, 0); });
                ASSERT_TRUE(t == -1 || t == 1) << t;
                if (i >= size_t(VOL_DATA_OFFSET)) {
                    ASSERT_GE(errors, 1);
                }
                // a volume the test refused is refused by the same gate for V and R
                if (t == 1 && i < size_t(VOL_DATA_OFFSET))
                    continue;
                int v = verify_vol(bad);
                ASSERT_TRUE(v == -1 || v == 1) << v;
                int r = restore_vol(bad);
                ASSERT_TRUE(r == -1 || r == 1) << r;
            }
        }
    }
}

TEST_F(InProcess, RandomBytes)
{
    std::string dir = ht::tmpdir();
    std::string vol = dir + "/RND.HXI";
    uint32_t x = 12345;
    for (int round = 0; round < 200; round++) {
        std::string b(size_t(round * 97 % 5000 + 1536), '\0');
        for (auto &c : b) {
            x = x * 1664525 + 1013904223;
            c = char(x >> 24);
        }
        // half the rounds keep the magic, so the checks behind it are reached
        if (round % 2)
            std::memcpy(b.data(), "VOL_FILE", 8);
        ht::write_file(vol, b);
        int t = test_vol(vol);
        ASSERT_EQ(t, 1) << round;
    }
}

// A volume inside another file at voffset: found, tested, restored and written
// in place through hxd, which stays open; the name serves only in the report.
TEST_F(InProcess, MemberAddressing)
{
    Sample s = sample("");
    std::string arc = s.dir + "/ARC";
    std::string out = s.dir + "/out.txt";
    ht::write_file(arc, std::string(128, 'A') + s.bytes + std::string(64, 'Z'));

    hxd = h_open(arc.c_str(), H_RW);
    ASSERT_GE(hxd, 0);
    voffset = 128;
    int errors = -2;
    ASSERT_EQ(captured(out, [&] { errors = checked("DISK1", 0); }), -1);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(ht::read_file(out).rfind("FILE:DISK1       FDD type:2D (360K) \n", 0), 0u) << ht::read_file(out);
    EXPECT_GE(fcntl(hxd, F_GETFD), 0) << "hxd stays open";

    // restore: a medium its caller has checked (media_seen) is not probed again,
    // else it is; the member's records read from hxd
    for (int seen : {5, -1}) {
        ASSERT_GE(h_seek(hxd, 128, 0), 0);
        int after = -2;
        ASSERT_EQ(captured(out, [&] { after = restored("DISK1", seen); }), -1);
        EXPECT_EQ(ht::read_file(out).find("diskett") == std::string::npos, seen >= 0);
        EXPECT_EQ(after, -1);
        EXPECT_EQ(ht::same_disk(s.dir + "/src.img", s.target), 0);
        EXPECT_GE(fcntl(hxd, F_GETFD), 0);
    }
    h_close(hxd);

    // imaging into an open file at its position: no question, the table written
    // at voffset + 0x100, the length returned, nothing after it touched
    ht::write_file(arc, std::string(128, 'A'));
    hxd = h_open(arc.c_str(), H_RW);
    ASSERT_GE(h_seek(hxd, 128, 0), 0);
    ASSERT_EQ(h_drive_set('A', (s.dir + "/src.img").c_str()), 0);
    int32_t len = 0;
    VolOpts o = vol_opts(128, hxd, vol_show, nullptr);
    o.pack = o.use_map = 1;
    ASSERT_EQ(captured(out, [&] { len = file_creat(&o, &head, 0, nullptr, &trk, work_buf); }), -1);
    h_close(hxd);
    voffset = 0;
    EXPECT_EQ(size_t(len), s.bytes.size());
    std::string a = ht::read_file(arc);
    EXPECT_EQ(a.substr(0, 128), std::string(128, 'A'));
    EXPECT_EQ(a.substr(128), s.bytes);
}

// A 720 KB disk d.img in DIR imaged into DIR/GOOD.HXI; the volume's bytes ("" on failure).
static std::string sound_volume(const std::string &dir)
{
    std::string img = dir + "/d.img";
    if (ht::mkimg("-m 3 -s 3 -u 30", img) != 0)
        return "";
    ht::Opts o;
    o.cwd = dir;
    o.args = {"f", "a:" + img, "GOOD"};
    if (ht::run(o).status != 0)
        return "";
    return ht::read_file(dir + "/GOOD.HXI");
}

// The header checks: each broken field, on an otherwise sound volume, is refused
// with the broken-volume message; the magic alone gives the not-a-volume one.
TEST(HostileHeader, RefusedWithAMessage)
{
    struct Case {
        const char *name;
        size_t offset;
        int size;
        uint32_t value;
        std::string err;
    } cases[] = {
        {"magic", 0, 1, 'X', ht::cp932(u8"%s はボリュームファイルではありません\n")},
        {"tracks 81", 0x20, 2, 81, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"tracks 0", 0x20, 2, 0, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"sector_size 0", 0x22, 2, 0, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"track_sectors not matching", 0x24, 2, 19, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"track_bytes too large", 0x26, 2, 0x8000, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"cluster_bytes", 0x28, 2, 0x7000, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"cluster_sectors 0", 0x2A, 2, 0, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"fat beyond the buffer", 0x2E, 2, 200, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"root entries", 0x34, 2, 0xFFFF, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"data area after track 0", 0x36, 2, 40, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"max_cluster", 0x38, 2, 0xF000, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"media 7", 0x1C, 2, 7, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"cluster_map 2", 0x3A, 2, 2, ht::cp932(u8"%s は壊れたボリュームファイルです\n")},
        {"stored_len of track 0", 0x104, 2, 0xFFFF, ht::cp932(u8"%s (TRK 00) は壊れたボリュームファイルです\n")},
        {"raw_len of track 0", 0x10C, 2, 0x5000, ht::cp932(u8"%s (TRK 00) は壊れたボリュームファイルです\n")},
    };
    std::string dir = ht::tmpdir();
    std::string img = dir + "/d.img";
    std::string good = sound_volume(dir);
    ASSERT_FALSE(good.empty());
    ht::Opts o;
    o.cwd = dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = good;
        for (int k = 0; k < c.size; k++)
            b[c.offset + size_t(k)] = char((c.value >> (8 * k)) & 0xFF);
        ht::write_file(dir + "/BAD.HXI", b);
        char want[128];
        std::snprintf(want, sizeof want, c.err.c_str(), "BAD.HXI");
        for (const char *command : {"t", "r", "v"}) {
            o.args = {command, "BAD"};
            if (command[0] != 't')
                o.args.insert(o.args.begin() + 1, "a:" + img);
            ht::Result r = ht::run(o);
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_EQ(r.err, want) << command;
        }
    }
}

// The offset fields are for readers that seek; testing and restoring read the
// records in order, so a volume whose offsets are off is still tested whole.
TEST(HostileHeader, WrongOffsetStillTested)
{
    std::string dir = ht::tmpdir() + "/offset";
    ASSERT_EQ(ht::sh("mkdir -p " + dir), 0);
    std::string b = sound_volume(dir);
    ASSERT_FALSE(b.empty());
    ht::Opts o;
    o.cwd = dir;
    b[0x110] = 0x45;
    b[0x111] = 0x23;
    ht::write_file(dir + "/GOOD.HXI", b);
    o.args = {"t", "GOOD", "-d"};
    ht::Result r = ht::run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
}

// ---- the operations as a library: results and the report sink, no exit hook ----

// What an operation's sink received.
struct Events {
    std::vector<int> kind, track;
    std::vector<std::string> text;
    std::vector<const char *> msg;
};
int collect(void *ctx, const VolEvent *ev)
{
    auto *e = static_cast<Events *>(ctx);
    e->kind.push_back(ev->kind);
    e->track.push_back(ev->track);
    e->text.push_back(ev->text ? ev->text : "");
    e->msg.push_back(ev->msg);
    return 0;
}

int open_fds()
{
    return int(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Without the exit hook an ending would end this test program: every call here
// must return.
struct Results : ::testing::Test {
    void (*saved)(int) = nullptr;
    void SetUp() override
    {
        h_init();
        ASSERT_EQ(sq_init(), 0);
        work_buf = buffer;
        saved = h_exit_hook;
        h_exit_hook = nullptr;
    }
    void TearDown() override { h_exit_hook = saved; }
};

// Each refusal comes back as its message and argument, with nothing left open,
// the target disk untouched, and nothing said but what came before it.
TEST_F(Results, ErrorsAreReturned)
{
    Sample s = sample("");
    std::string other = s.dir + "/720.img";
    ASSERT_EQ(ht::mkimg("-m 3 -b", other), 0);
    std::string cut = s.dir + "/CUT.HXI", junk = s.dir + "/JUNK.HXI", none = s.dir + "/NONE.HXI";
    ht::write_file(cut, s.bytes.substr(0, 300));
    ht::write_file(junk, "NOT A VOLUME FILE AT ALL");
    vt::Vol v = vt::parse(s.bytes);
    v.t.t[3].stored_len = 0xFFFF; // no record is that long
    std::string longer = s.dir + "/LONG.HXI";
    vt::save(longer, v);
    struct Case {
        const char *name;
        std::string vol, drive;
        const char *msg;
        std::string arg;
        bool said; // the check's head or the probe's disk line came before the error
    } cases[] = {
        {"missing", none, s.target, ERR_HXOPN, none, false},
        {"not a volume", junk, s.target, ERR_VOLFL, junk, false},
        {"cut in the table", cut, s.target, ERR_VOLBD, cut, false},
        {"a record longer than any", longer, s.target, ERR_VOLBD, longer + " (TRK 03)", false},
        {"another medium", s.vol, other, ERR_MEDIA, "", true},
    };
    std::string blank = ht::read_file(s.target);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(h_drive_set('A', c.drive.c_str()), 0);
        std::string before = ht::read_file(c.drive);
        for (int op : {'t', 'v', 'r'}) {
            SCOPED_TRACE(char(op));
            if (op == 't' && c.msg == ERR_MEDIA)
                continue; // no disk looked at
            Events ev;
            VolOpts o = vol_opts(0, -1, collect, &ev);
            int fds = open_fds();
            int r = op == 'r' ? file_write(&o, 0, c.vol.c_str(), &trk, work_buf, 1)
                              : file_check(&o, c.vol.c_str(), &trk, work_buf, 1, 0, op == 'v', 0);
            h_dclose_all();
            EXPECT_EQ(r, -1);
            EXPECT_EQ(o.err.msg, c.msg);
            EXPECT_EQ(std::string(o.err.arg), c.arg);
            EXPECT_EQ(open_fds(), fds);
            EXPECT_EQ(ht::read_file(c.drive), before);
            bool said = !ev.kind.empty();
            EXPECT_EQ(said, c.said);
            if (said) { // v: the check's head, then the disk line; r: the disk line alone
                EXPECT_EQ(ev.text[0].rfind(op == 'v' ? "FILE:" : "2DD(720K)  diskett", 0), 0u) << ev.text[0];
            }
        }
    }
}

// The disk layer's refusals and failures under an operation come back through
// it: a drive path that holds nothing, a disk of none of the seven media, a
// failed drive write, a new image that cannot be made.  Nothing is left open
// and no new image is left under its name.
TEST_F(Results, TheDiskLayersErrorsAreReturned)
{
    Sample s = sample("");
    std::string odd = s.dir + "/288.img", none = s.dir + "/none.img", fresh = s.dir + "/new.img";
    std::string disk = ht::read_file(s.blank);
    disk[0x13] = char(5760 & 0xFF); // the total sectors of a 2.88 MB disk
    disk[0x14] = char(5760 >> 8);
    disk.resize(2949120, '\xF6');
    ht::write_file(odd, disk);
    struct Case {
        const char *name;
        int op; // f, v, r, or n: r making a new image
        std::string drive;
        const char *fault;
        const char *msg;
        std::string arg_starts;
    } cases[] = {
        {"f on nothing", 'f', none, "", ERR_DRVBD, none + ": "},
        {"v on nothing", 'v', none, "", ERR_DRVBD, none + ": "},
        {"r on nothing", 'r', none, "", ERR_DRVBD, none + ": "},
        {"f on no medium", 'f', odd, "", ERR_NOSPF, odd + ": "},
        {"r, a write fails", 'r', s.target, "dwrite:3", ERR_DROUT, ""},
        {"r, the new image not made", 'n', fresh, "create:1", ERR_DRVBD, fresh + ": "},
        {"r, the new image's write fails", 'n', fresh, "dwrite:2", ERR_DROUT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(h_drive_set('A', c.drive.c_str()), 0);
        setenv("HXI_FAULT", c.fault, 1);
        h_fault_reset();
        Events ev;
        VolOpts o = vol_opts(0, -1, collect, &ev);
        o.may_create = c.op == 'n';
        int fds = open_fds();
        VolumeHeader h{};
        std::string out = s.dir + "/OUT.HXI";
        long r = c.op == 'f'   ? file_creat(&o, &h, 0, out.c_str(), &trk, work_buf)
                 : c.op == 'v' ? file_check(&o, s.vol.c_str(), &trk, work_buf, 1, 0, 1, 0)
                               : file_write(&o, 0, s.vol.c_str(), &trk, work_buf, 1);
        h_dclose_all();
        unsetenv("HXI_FAULT");
        h_fault_reset();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(o.err.msg, c.msg);
        EXPECT_EQ(std::string(o.err.arg).rfind(c.arg_starts, 0), 0u) << o.err.arg;
        EXPECT_EQ(open_fds(), fds);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
}

// A raw record with a changed byte: the check's rows arrive in track order with
// one error row, of that track; the restore reports its CRC line as a data
// error and still writes every track.
TEST_F(Results, TheSinkGetsTheRows)
{
    Sample s = sample("-p");
    vt::Vol v = vt::parse(s.bytes);
    int bad = vt::first_of(v, TRK_RAW, 1);
    ASSERT_GE(bad, 0);
    v.bytes[v.t.t[bad].offset + 5] ^= 0x40;
    vt::save(s.vol, v);

    Events ev;
    VolOpts o = vol_opts(0, -1, collect, &ev);
    EXPECT_EQ(file_check(&o, s.vol.c_str(), &trk, work_buf, 1, 0, 0, 0), 1);
    ASSERT_FALSE(ev.kind.empty());
    EXPECT_EQ(ev.text.front().rfind("FILE:" + s.vol, 0), 0u);
    EXPECT_EQ(ev.text.back(), "\n");
    int rows = 0, last = -1;
    for (size_t j = 0; j < ev.kind.size(); j++) {
        if (ev.track[j] < 0)
            continue;
        EXPECT_GE(ev.track[j], last);
        rows += ev.track[j] != last;
        last = ev.track[j];
        if (ev.kind[j] == VE_ROW) {
            EXPECT_EQ(ev.track[j], bad);
            EXPECT_EQ(ev.text[j], "            CRC ERROR\n");
        }
    }
    EXPECT_EQ(rows, v.h.geometry.tracks);
    EXPECT_EQ(std::count(ev.kind.begin(), ev.kind.end(), VE_ROW), 1);

    Events wr;
    o = vol_opts(0, -1, collect, &wr);
    EXPECT_EQ(file_write(&o, 0, s.vol.c_str(), &trk, work_buf, 0), 0);
    h_dclose_all();
    auto row = std::find(wr.kind.begin(), wr.kind.end(), VE_ROW);
    ASSERT_NE(row, wr.kind.end());
    size_t j = size_t(row - wr.kind.begin());
    EXPECT_EQ(wr.track[j], bad);
    EXPECT_EQ(wr.text[j].rfind("\n CRC error (", 0), 0u);
    EXPECT_EQ(std::count(wr.kind.begin(), wr.kind.end(), VE_ROW), 1);
    EXPECT_EQ(wr.track.back(), v.h.geometry.tracks - 1);
    EXPECT_NE(ht::read_file(s.target), ht::read_file(s.blank));
}

// Imaging as a library: the label lines and the overwrite question asked of the
// sink, a declined question and every failing call returned, the volume and its
// temporary gone, nothing left open; with one worker and with several.
TEST_F(Results, ImagingReturnsItsErrors)
{
    Sample s = sample("");
    ASSERT_EQ(h_drive_set('A', (s.dir + "/src.img").c_str()), 0);
    std::string vol = s.dir + "/NEW.HXI";
    auto names = [&] {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(s.dir))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> before = names();
    struct Answer {
        Events ev;
        int yes;
    };
    auto answer = [](void *ctx, const VolEvent *e) {
        auto *a = static_cast<Answer *>(ctx);
        collect(&a->ev, e);
        for (int n = 0; e->kind == VE_LABELS && n < 4; n++) { // blank lines, as f leaves them
            std::memset(e->labels + n * LABEL_LEN, ' ', LABEL_LEN - 1);
            e->labels[n * LABEL_LEN + LABEL_LEN - 1] = 0;
        }
        return e->kind == VE_ASK ? a->yes : 0;
    };
    auto image = [&](Answer &a, const char *fault, int verify) {
        setenv("HXI_FAULT", fault, 1);
        h_fault_reset();
        VolOpts o = vol_opts(0, -1, answer, &a);
        o.pack = o.use_map = 1;
        o.label_lines = 2;
        o.verify = verify;
        int32_t n = file_creat(&o, &head, 0, vol.c_str(), &trk, work_buf);
        h_dclose_all();
        unsetenv("HXI_FAULT");
        h_fault_reset();
        return std::make_pair(n, o.err);
    };
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        setenv("HXI_THREADS", threads, 1);
        struct Case {
            const char *fault;
            const char *msg;
        } cases[] = {
            {"write:1", ERR_FLOUT}, {"write:2:full", ERR_DKFUL}, {"write:9", ERR_FLOUT}, {"write:9:full", ERR_DKFUL},
            {"dread:6", ERR_DRINP}, {"sync:1", ERR_FLOUT},       {"sync:2", ERR_FLOUT},  {"create:1", ERR_HXOPN},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.fault);
            Answer a{{}, 1};
            int fds = open_fds();
            auto [n, err] = image(a, c.fault, 0);
            EXPECT_EQ(n, -1);
            EXPECT_EQ(err.msg, c.msg);
            EXPECT_EQ(std::string(err.arg), c.msg == ERR_FLOUT || c.msg == ERR_HXOPN ? vol : "");
            EXPECT_EQ(open_fds(), fds);
            EXPECT_EQ(names(), before);
            ASSERT_FALSE(a.ev.kind.empty());
            EXPECT_EQ(a.ev.kind[0], VE_LABELS);
            EXPECT_EQ(a.ev.kind.back() == VE_TEXT && a.ev.text.back() == "\n", false);
        }
        // made, with the progress ended by a line unless a verify follows
        for (int verify : {0, 1}) {
            std::filesystem::remove(vol);
            Answer a{{}, 1};
            auto [n, err] = image(a, "", verify);
            EXPECT_EQ(size_t(n), s.bytes.size());
            EXPECT_TRUE(ht::read_file(vol) == s.bytes);
            EXPECT_EQ(a.ev.kind[0], VE_LABELS);
            EXPECT_EQ(a.ev.text.back() == "\n", verify == 0);
        }
        // an existing volume: asked about, kept when the answer is no
        Answer no{{}, 0};
        auto [n, err] = image(no, "", 0);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(err.msg, ERR_TERM);
        ASSERT_EQ(no.ev.kind.size(), 1u);
        EXPECT_EQ(no.ev.kind[0], VE_ASK);
        EXPECT_EQ(no.ev.msg[0], ERR_HXOVW);
        EXPECT_TRUE(ht::read_file(vol) == s.bytes);
        std::filesystem::remove(vol);
    }
    unsetenv("HXI_THREADS");
}

// Command I's operation: the sink edits the lines it is given, and the header
// is written only when it says so; a file that is no volume comes back refused.
TEST_F(Results, LabelsEditedThroughTheSink)
{
    Sample s = sample("");
    auto edit = [](void *ctx, const VolEvent *e) {
        if (e->kind != VE_EDIT)
            return 0;
        EXPECT_EQ(e->count, 2);
        std::memcpy(e->labels + LABEL_LEN, "SECOND", 6);
        return *static_cast<int *>(ctx);
    };
    for (int write : {0, 1}) {
        SCOPED_TRACE(write);
        ht::write_file(s.vol, s.bytes);
        VolOpts o = vol_opts(0, -1, edit, &write);
        int fds = open_fds();
        EXPECT_EQ(hx_label(&o, s.vol.c_str(), 2, 1), 0);
        EXPECT_EQ(open_fds(), fds);
        vt::Vol v = vt::load(s.vol);
        EXPECT_EQ(std::string(v.h.labels + LABEL_LEN, 6), write ? "SECOND" : std::string(6, ' '));
        EXPECT_TRUE(v.bytes.substr(0x100) == s.bytes.substr(0x100));
    }
    std::string junk = s.dir + "/JUNK.HXI";
    ht::write_file(junk, "NOT A VOLUME FILE AT ALL");
    int write = 1;
    VolOpts o = vol_opts(0, -1, edit, &write);
    EXPECT_EQ(hx_label(&o, junk.c_str(), 2, 1), -1);
    EXPECT_EQ(o.err.msg, ERR_VOLFL);
    EXPECT_EQ(ht::read_file(junk), "NOT A VOLUME FILE AT ALL");
}

// An error in the middle of a walk with workers: the line stops where the
// sequential run stops, the jobs still running are let finish, and the error
// comes back (a verify's failed drive read; a restore's packed record whose
// CRC agrees but whose stream does not unpack), the disk untouched by the
// restore.
TEST_F(Results, ErrorsInTheMiddleOfAWalk)
{
    Sample s = sample("");
    vt::Vol v = vt::parse(s.bytes);
    int packed = vt::first_of(v, TRK_PACKED, 12);
    ASSERT_GE(packed, 0);
    TrackEntry &e = v.t.t[packed];
    std::memset(v.bytes.data() + e.offset, 0xFF, e.stored_len);
    e.packed_crc = crc_calc(reinterpret_cast<const uint8_t *>(v.bytes.data()) + e.offset, e.stored_len);
    std::string broken = s.dir + "/BROKEN.HXI";
    vt::save(broken, v);
    std::string blank = ht::read_file(s.target);
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        setenv("HXI_THREADS", threads, 1);
        ASSERT_EQ(h_drive_set('A', (s.dir + "/src.img").c_str()), 0);
        setenv("HXI_FAULT", "dread:30", 1);
        h_fault_reset();
        Events ev;
        VolOpts o = vol_opts(0, -1, collect, &ev);
        int fds = open_fds();
        EXPECT_EQ(file_check(&o, s.vol.c_str(), &trk, work_buf, 1, 0, 1, 1), -1);
        h_dclose_all();
        unsetenv("HXI_FAULT");
        h_fault_reset();
        EXPECT_EQ(o.err.msg, ERR_DRINP);
        EXPECT_EQ(open_fds(), fds);
        ASSERT_FALSE(ev.track.empty());
        int last = ev.track.back();
        EXPECT_GT(last, 0);
        EXPECT_LT(last, v.h.geometry.tracks - 1);

        ASSERT_EQ(h_drive_set('A', s.target.c_str()), 0);
        Events wr;
        o = vol_opts(0, -1, collect, &wr);
        EXPECT_EQ(file_write(&o, 0, broken.c_str(), &trk, work_buf, 1), -1);
        h_dclose_all();
        EXPECT_EQ(o.err.msg, ERR_HXLHA);
        EXPECT_EQ(open_fds(), fds);
        EXPECT_TRUE(ht::read_file(s.target) == blank);
    }
    unsetenv("HXI_THREADS");
}

// Checks of different volumes (a 360 KB one, a 720 KB one, a damaged copy of
// the first) in threads of their own at once, with and without workers: each
// reports and returns what it does alone.
TEST_F(Results, ChecksOfDifferentVolumesRunAtOnce)
{
    Sample s = sample("");
    ASSERT_FALSE(sound_volume(s.dir).empty());
    vt::Vol v = vt::parse(s.bytes);
    int hit = vt::first_of(v, TRK_PACKED, 5);
    ASSERT_GE(hit, 0);
    v.bytes[v.t.t[hit].offset + 3] ^= 0x40;
    std::string damaged = s.dir + "/DAMAGED.HXI";
    vt::save(damaged, v);
    const std::vector<std::string> vols = {s.vol, s.dir + "/GOOD.HXI", damaged};
    struct Run {
        Events ev;
        int r = 0;
        std::string err;
    };
    auto check = [](const std::string &vol, Run &run) {
        std::vector<uint8_t> buf(WORK_BUF_SIZE);
        TrackTable t;
        VolOpts o = vol_opts(0, -1, collect, &run.ev);
        run.r = file_check(&o, vol.c_str(), &t, buf.data(), 1, 0, 0, 0);
        if (run.r < 0)
            run.err = std::string(o.err.msg) + " " + o.err.arg;
    };
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        setenv("HXI_THREADS", threads, 1);
        std::vector<Run> alone(vols.size());
        for (size_t k = 0; k < vols.size(); k++)
            check(vols[k], alone[k]);
        EXPECT_EQ(alone[0].r, 0);
        EXPECT_EQ(alone[1].r, 0);
        EXPECT_EQ(alone[2].r, 1);
        for (int round = 0; round < 3; round++) {
            std::vector<Run> got(vols.size());
            std::vector<std::thread> ts;
            for (size_t k = 0; k < vols.size(); k++)
                ts.emplace_back([&, k] { check(vols[k], got[k]); });
            for (std::thread &t : ts)
                t.join();
            for (size_t k = 0; k < vols.size(); k++) {
                EXPECT_EQ(got[k].r, alone[k].r) << vols[k] << " " << got[k].err;
                EXPECT_EQ(got[k].ev.text, alone[k].ev.text) << vols[k];
                EXPECT_EQ(got[k].ev.kind, alone[k].ev.kind) << vols[k];
            }
        }
    }
    unsetenv("HXI_THREADS");
}

// Compares with disks behind different drive letters (two images with their
// volumes, and a copy of the first image with a byte changed) in threads of
// their own at once: each reports, returns and costs its drive what it does alone.
TEST_F(Results, ComparesOnDifferentDrivesRunAtOnce)
{
    Sample s = sample("");
    ASSERT_FALSE(sound_volume(s.dir).empty());
    std::string changed = s.dir + "/changed.img";
    std::string bytes = ht::read_file(s.dir + "/src.img");
    bytes[bytes.size() / 4 + 100] ^= 0x5A;
    ht::write_file(changed, bytes);
    struct Drive {
        int letter;
        std::string img, vol;
    };
    const std::vector<Drive> drives = {
        {'P', s.dir + "/src.img", s.vol}, {'Q', s.dir + "/d.img", s.dir + "/GOOD.HXI"}, {'R', changed, s.vol}};
    for (const Drive &d : drives)
        ASSERT_EQ(h_drive_set(d.letter, d.img.c_str()), 0);
    struct Run {
        Events ev;
        int r = 0;
        std::string err;
        h_dstat cost{};
    };
    auto compare = [](const Drive &d, Run &run) {
        std::vector<uint8_t> buf(WORK_BUF_SIZE);
        TrackTable t;
        VolOpts o = vol_opts(0, -1, collect, &run.ev);
        run.r = file_check(&o, d.vol.c_str(), &t, buf.data(), 1, d.letter - 'A', 1, 0);
        if (run.r < 0)
            run.err = std::string(o.err.msg) + " " + o.err.arg;
    };
    auto costs = [&](std::vector<Run> &runs) {
        h_dclose_all();
        for (size_t k = 0; k < drives.size(); k++)
            h_dstat_get(drives[k].letter - 'A', &runs[k].cost);
        h_dstat_reset();
    };
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        setenv("HXI_THREADS", threads, 1);
        h_dstat_reset();
        std::vector<Run> alone(drives.size());
        for (size_t k = 0; k < drives.size(); k++) {
            compare(drives[k], alone[k]);
            h_dclose_all();
        }
        costs(alone);
        EXPECT_EQ(alone[0].r, 0) << alone[0].err;
        EXPECT_EQ(alone[1].r, 0) << alone[1].err;
        EXPECT_GT(alone[2].r, 0) << alone[2].err;
        for (int round = 0; round < 3; round++) {
            std::vector<Run> got(drives.size());
            std::vector<std::thread> ts;
            for (size_t k = 0; k < drives.size(); k++)
                ts.emplace_back([&, k] { compare(drives[k], got[k]); });
            for (std::thread &t : ts)
                t.join();
            costs(got);
            for (size_t k = 0; k < drives.size(); k++) {
                SCOPED_TRACE(drives[k].img);
                EXPECT_EQ(got[k].r, alone[k].r) << got[k].err;
                EXPECT_EQ(got[k].ev.text, alone[k].ev.text);
                EXPECT_EQ(got[k].ev.kind, alone[k].ev.kind);
                EXPECT_EQ(got[k].cost.opens, alone[k].cost.opens);
                EXPECT_EQ(got[k].cost.read, alone[k].cost.read);
            }
        }
    }
    unsetenv("HXI_THREADS");
}

} // namespace
