// test_imgcmd.cpp -- commands F, C, R, T and V run whole, on images made by mkimg
//
// Every run goes through the pseudo-terminal harness under LC_ALL=C, so the
// texts compared are the CP932 bytes the program prints.  Fixtures are raw
// floppy images from the image maker, used as drive A: through "a:PATH".
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/harness.h"
#include "tests/test_vol_util.h"
#include "volume/volfmt.h"

namespace {

using vt::load;
using vt::save;
using vt::Vol;

std::string fmt(const char *f, int a)
{
    char b[128];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

struct Fixture : ht::Workdir {
    // A run with options of its own, in the fixture's directory.
    ht::Result run(ht::Opts o, const std::vector<ht::Step> &steps = {}) const { return ht::run_in(dir, o, steps); }

    // Image IMG into volume NAME (".HXI" appended by the program) with OPTS.
    void volume(const std::string &img, const std::string &name, std::vector<std::string> opts = {}) const
    {
        std::vector<std::string> a = {"f", "a:" + img, name};
        a.insert(a.end(), opts.begin(), opts.end());
        ht::Result r = hxi(a);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// The lines of S split at '\n' (the last, unterminated piece included).
std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        size_t q = s.find('\n', p);
        if (q == std::string::npos) {
            out.push_back(s.substr(p));
            return out;
        }
        out.push_back(s.substr(p, q - p));
        p = q + 1;
    }
}

// The report row of track T in a T or V report (rows begin "%3d    ").
std::string row(const std::string &out, int t)
{
    std::string key = fmt("%3d    ", t);
    for (auto &l : lines(out))
        if (l.rfind(key, 0) == 0)
            return l;
    return "";
}

const std::string BLANK_LINE = std::string("2HC(1.44M) diskett  NO VOLUME LABEL\n");
const char HEAD[] = "\nTRK  type  data   CRC     len    Rate";
const char RULE[] = "\n===  ====  ====  ======  =====  ======";

// ---- imaging ------------------------------------------------------------------------

// A blank 1.44 MB disk: track 0 holds the boot sector and FATs, every other track
// only the format's fill byte; the options decide packing and the cluster map.
TEST(Imaging, BlankDiskProgressAndRecords)
{
    struct Case {
        std::vector<std::string> opts;
        const char *track0_line;
        int track0_kind;
        int later_raw_len;
    } cases[] = {
        {{}, " TRK   0 Packing \r", 2, 0},
        {{"-p"}, " TRK   0         \r", 0, 0},
        {{"-f"}, " TRK   0 Packing \r", 2, 18432},
        {{"-p", "-f"}, " TRK   0         \r", 0, 18432},
    };
    for (const Case &c : cases) {
        Fixture fx;
        std::string img = fx.img("blank.img", "-m 2 -b");
        std::vector<std::string> a = {"f", "a:" + img, "B"};
        a.insert(a.end(), c.opts.begin(), c.opts.end());
        ht::Result r = fx.hxi(a);
        SCOPED_TRACE(c.track0_line);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string want = BLANK_LINE + c.track0_line;
        for (int t = 1; t < 80; t++)
            want += fmt(" TRK %3d Data: f6\r", t);
        want += "\n";
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");

        Vol v = load(fx.path("B.HXI"));
        EXPECT_EQ(std::memcmp(v.h.magic, "VOL_FILE", 8), 0);
        EXPECT_EQ(std::memcmp(v.h.version, "0100", 4), 0);
        EXPECT_EQ(v.h.media, 2);
        EXPECT_EQ(v.h.cluster_map, c.later_raw_len ? 0 : 1);
        EXPECT_EQ(v.t.t[0].kind, c.track0_kind);
        EXPECT_EQ(v.t.t[0].raw_len, 18432);
        EXPECT_EQ(v.bytes.size(), size_t(VOL_DATA_OFFSET) + v.t.t[0].stored_len);
        for (int t = 1; t < 80; t++) {
            const TrackEntry &e = v.t.t[t];
            EXPECT_EQ(e.kind, 1);
            EXPECT_EQ(e.fill, 0xF6);
            EXPECT_EQ(e.stored_len, 0);
            EXPECT_EQ(e.raw_crc, 0);
            EXPECT_EQ(e.raw_len, c.later_raw_len);
            EXPECT_EQ(e.offset, VOL_DATA_OFFSET + v.t.t[0].stored_len);
        }
    }
}

// Half-full, random-data and full disks: every record is the smallest form the
// rules allow, the records lie back to back, and T -d finds them all sound.
TEST(Imaging, RecordKindsFollowTheData)
{
    struct Case {
        const char *mk;
        bool want_raw, want_packed, want_empty; // kinds that must occur
    } cases[] = {
        {"-m 2 -s 3 -u 50 -r 10", false, true, true},
        {"-m 2 -s 4 -u 95 -r 100", true, false, false},
        {"-m 3 -s 5 -u 70 -r 40", true, true, false},
    };
    ASSERT_EQ(sq_init(), 0);
    static uint8_t out[TRACK_MAX];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mk);
        Fixture fx;
        fx.volume(fx.img("d.img", c.mk), "D");
        Vol v = load(fx.path("D.HXI"));
        uint32_t pos = VOL_DATA_OFFSET;
        bool raw = false, packed = false, empty = false;
        for (int t = 0; t < v.h.geometry.tracks; t++) {
            const TrackEntry &e = v.t.t[t];
            EXPECT_EQ(e.offset, pos) << t;
            pos += e.stored_len;
            if (t > 0) {
                EXPECT_EQ(e.raw_len % v.h.geometry.cluster_bytes, 0) << t;
            }
            if (e.kind == 0) {
                raw = true;
                EXPECT_EQ(e.stored_len, e.raw_len);
                // stored raw only because the codec would not save a tenth
                std::vector<uint8_t> rec(v.bytes.begin() + e.offset, v.bytes.begin() + e.offset + e.raw_len);
                EXPECT_LT(sq_encode(rec.data(), out, e.raw_len), 0) << t;
            } else if (e.kind == 2) {
                packed = true;
                // the codec's refusal beyond nine tenths decides between packed and raw
                EXPECT_LE(e.stored_len * 10, e.raw_len * 9) << t;
            } else {
                ASSERT_EQ(e.kind, 1) << t;
                empty |= e.raw_len == 0;
            }
        }
        EXPECT_EQ(v.bytes.size(), pos);
        EXPECT_TRUE(raw || !c.want_raw);
        EXPECT_TRUE(packed || !c.want_packed);
        EXPECT_TRUE(empty || !c.want_empty);

        ht::Result r = fx.hxi({"t", "D", "-d"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    }
}

// Option l asks for label lines; they and the disk's label stand in the T report.
TEST(Imaging, LabelLinesTypedAtThePrompts)
{
    Fixture fx;
    std::string img = fx.img("l.img", "-m 3 -s 2 -u 20");
    ht::Result r = fx.hxi({"f", "a:" + img, "L", "-l3"},
                          {{" 1:", "FIRST LINE\r"}, {" 2:", ht::cp932(u8"ラベル二\r")}, {" 3:", "\r"}});
    ASSERT_EQ(r.status, 0) << r.err;
    Vol v = load(fx.path("L.HXI"));
    EXPECT_EQ(std::string(v.h.labels, 41), std::string("FIRST LINE") + std::string(30, ' ') + '\0');
    EXPECT_EQ(v.h.labels[2 * 41], ' ');
    EXPECT_EQ(v.h.labels[3 * 41 + 40], '\0');

    r = fx.hxi({"t", "L"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("FILE:L.HXI    FDD type:2DD(720K) \nVOLUME LABEL HXI-TEST        CREATED  ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nLABEL1:FIRST LINE" + std::string(30, ' ') + ht::cp932(u8"\nLABEL2:ラベル二") +
                         std::string(32, ' ') + "\n\nTRK"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("LABEL3"), std::string::npos);
}

// Option v: the quiet check runs on the same progress line, one " TRK n Verify"
// per track; the end of the run closes the line, so the shell's prompt does
// not overwrite it.
TEST(Imaging, VerifyFollowsOnTheSameLine)
{
    Fixture fx;
    std::string img = fx.img("blank.img", "-m 2 -b");
    ht::Result r = fx.hxi({"f", "a:" + img, "B", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = BLANK_LINE + " TRK   0 Packing \r";
    for (int t = 1; t < 80; t++)
        want += fmt(" TRK %3d Data: f6\r", t);
    for (int t = 0; t < 80; t++)
        want += fmt(" TRK %3d Verify     \r", t);
    EXPECT_EQ(r.out, want + "\n");
}

TEST(Imaging, OverwriteQuestion)
{
    struct Case {
        const char *answer;
        int status;
        bool replaced;
    } cases[] = {{"n\r", 1, false}, {"\x1b", 1, false}, {"y\r", 0, true}, {"Y\r", 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Fixture fx;
        std::string img = fx.img("blank.img", "-m 5 -b");
        ht::write_file(fx.path("OLD.HXI"), "old contents");
        ht::Result r = fx.hxi({"f", "a:" + img, "OLD"},
                              {{ht::cp932(u8"FILE OLD.HXI は存在します上書きしますか（Y/N）"), c.answer}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(ht::read_file(fx.path("OLD.HXI")) != "old contents", c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(r.err, ht::cp932(u8"FILE OLD.HXI は存在します上書きしますか（Y/N）処理を中止します\n"));
            EXPECT_EQ(r.out.find("diskett"), std::string::npos) << "the floppy is not read";
        }
    }
}

// A failed or short volume write ends the run and leaves no file behind, under
// its name or any other.
TEST(Imaging, VolumeWriteFailures)
{
    struct Case {
        const char *fault;
        std::string err;
    } cases[] = {
        {"write:1", ht::cp932(u8"ファイル W.HXI 出力エラー\n")},
        {"write:3", ht::cp932(u8"ファイル W.HXI 出力エラー\n")},
        {"write:4", ht::cp932(u8"ファイル W.HXI 出力エラー\n")},
        {"write:1:full", ht::cp932(u8"ディスクが一杯です\n")},
        {"write:3:full", ht::cp932(u8"ディスクが一杯です\n")},
        {"sync:1", ht::cp932(u8"ファイル W.HXI 出力エラー\n")}, // the records do not reach the disk
        {"sync:2", ht::cp932(u8"ファイル W.HXI 出力エラー\n")}, // nor does the table
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Fixture fx;
        std::string img = fx.img("d.img", "-m 5 -s 1 -u 30");
        ht::Result r = fx.hxi({"f", "a:" + img, "W"}, {}, {std::string("HXI_FAULT=") + c.fault});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ht::names(fx.dir), std::vector<std::string>{"d.img"});
    }
}

// ---- testing ------------------------------------------------------------------------

// The report of a blank disk's volume, byte for byte, with and without option d.
TEST(Testing, ReportOfABlankDisk)
{
    Fixture fx;
    fx.volume(fx.img("blank.img", "-m 2 -b"), "B");
    Vol v = load(fx.path("B.HXI"));
    const TrackEntry &e = v.t.t[0];
    ASSERT_EQ(e.kind, 2);
    for (bool d : {false, true}) {
        ht::Result r = fx.hxi(d ? std::vector<std::string>{"t", "B", "-d"} : std::vector<std::string>{"t", "B"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        char r0[96];
        std::snprintf(r0, sizeof r0, "  0    2          %04X%8d  0.%04d", e.packed_crc, e.stored_len,
                      e.stored_len * 10000 / 18432);
        std::string want = std::string("FILE:B.HXI    FDD type:2HC(1.44M)\n") + HEAD + (d ? "    CRC2" : "") + RULE +
                           (d ? "  ======" : "") + "\n" + r0;
        if (d)
            want += fmt("   %04X", e.raw_crc);
        want += "\n";
        for (int t = 1; t < 80; t++)
            want += fmt("%3d    1     F6\n", t);
        want += "\n";
        EXPECT_EQ(r.out, want);
    }
}

// One changed byte in a record or in its table entry: the row of that track
// carries the error, the walk goes on to the last track, the exit code is 2.
TEST(Testing, ChangedRecords)
{
    enum What { PACKED_BYTE, RAW_BYTE, RAW_CRC_FIELD, FILL_FIELD };
    struct Case {
        What what;
        std::vector<std::string> fopts;
        std::vector<std::string> topts;
        const char *suffix;
    } cases[] = {
        {PACKED_BYTE, {}, {}, " CRC2 ERROR"},
        {PACKED_BYTE, {}, {"-d"}, " CRC2 ERROR"},
        {RAW_BYTE, {"-p"}, {}, "            CRC ERROR"},
        {RAW_CRC_FIELD, {}, {"-d"}, " CRC ERROR"},
        {FILL_FIELD, {"-f"}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix);
        Fixture fx;
        fx.volume(fx.img("d.img", "-m 3 -s 6 -u 50 -r 10"), "D", c.fopts);
        Vol v = load(fx.path("D.HXI"));
        int want_kind = c.what == PACKED_BYTE || c.what == RAW_CRC_FIELD ? 2 : c.what == RAW_BYTE ? 0 : 1;
        int t = 1;
        while (t < 80 && (v.t.t[t].kind != want_kind || (want_kind != 1 && v.t.t[t].stored_len == 0)))
            t++;
        ASSERT_LT(t, 80);
        TrackEntry &e = v.t.t[t];
        if (c.what == PACKED_BYTE || c.what == RAW_BYTE)
            v.bytes[e.offset + e.stored_len / 2] ^= 0x40;
        else if (c.what == RAW_CRC_FIELD)
            e.raw_crc ^= 1;
        else
            e.fill ^= 1;
        save(fx.path("D.HXI"), v);

        std::vector<std::string> a = {"t", "D"};
        a.insert(a.end(), c.topts.begin(), c.topts.end());
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, c.what == FILL_FIELD ? 0 : 2) << "a found error ends the run with exit code 2";
        std::string l = row(r.out, t);
        ASSERT_GE(l.size(), std::strlen(c.suffix));
        EXPECT_EQ(l.substr(l.size() - std::strlen(c.suffix)), c.suffix) << l;
        EXPECT_EQ(row(r.out, 79).empty(), false);
        if (c.what == FILL_FIELD) {
            EXPECT_EQ(l, fmt("%3d    1     ", t) + fmt("%02X", e.fill));
        }
        size_t errors = 0;
        for (size_t p = r.out.find("ERROR"); p != std::string::npos; p = r.out.find("ERROR", p + 1))
            errors++;
        EXPECT_EQ(errors, c.what == FILL_FIELD ? 0u : 1u) << r.out;
    }
}

// ---- verifying ----------------------------------------------------------------------

// V against the disk the volume came from: every compared row ends in OK on the
// same column, whatever its kind; rows of empty tracks are not compared.
TEST(Verifying, SameDiskAllRowsOk)
{
    Fixture fx;
    std::string img = fx.img("d.img", "-m 2 -s 7 -u 60 -r 40");
    fx.volume(img, "D");
    Vol v = load(fx.path("D.HXI"));
    ht::Result r = fx.hxi({"v", "a:" + img, "D"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("FILE:D.HXI    FDD type:2HC(1.44M)\nVOLUME LABEL HXI-TEST        CREATED  95-04-01 12:34\n"
                          "2HC(1.44M) diskett  VOLUME LABEL HXI-TEST      CREATE 95-04-01 12:34\n\nTRK",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(std::string(HEAD) + "    CRC2   Verify" + RULE + "  ======  ======\n"), std::string::npos);
    int kinds[3] = {0, 0, 0};
    for (int t = 0; t < 80; t++) {
        std::string l = row(r.out, t);
        const TrackEntry &e = v.t.t[t];
        bool compared = t == 0 || e.raw_len != 0;
        if (compared) {
            EXPECT_EQ(l.size(), 52u) << l;
            EXPECT_EQ(l.substr(l.size() - 2), "OK") << l;
            kinds[e.kind]++;
        } else {
            EXPECT_EQ(l, fmt("%3d    1     F6", t));
        }
    }
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[2], 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

// V against a disk changed after imaging: the changed track is an ERROR row,
// and the run ends with exit code 2.
TEST(Verifying, ChangedDisk)
{
    struct Case {
        const char *mk;
        std::vector<std::string> fopts;
        int kind; // the kind of record whose track is changed
        const char *suffix;
    } cases[] = {
        {"-m 3 -s 8 -u 60 -r 10", {}, 2, "    ERROR"},
        {"-m 3 -s 8 -u 60 -r 10", {"-p"}, 0, "    ERROR"},
        {"-m 3 -b", {"-f"}, 1, " ERROR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix);
        Fixture fx;
        std::string img = fx.img("d.img", c.mk);
        fx.volume(img, "D", c.fopts);
        Vol v = load(fx.path("D.HXI"));
        int t = 1;
        while (t < 80 && (v.t.t[t].kind != c.kind || (c.kind != 1 && v.t.t[t].raw_len < 2048)))
            t++;
        ASSERT_LT(t, 80);
        std::string disk = ht::read_file(img);
        // the first cluster of the track: used (the cluster map keeps used ones first
        // only when the track is full, so change every cluster's first byte)
        for (int k = 0; k < 9; k++)
            disk[size_t(t) * 9216 + size_t(k) * 1024] ^= 0x5A;
        ht::write_file(img, disk);
        ht::Result r = fx.hxi({"v", "a:" + img, "D"});
        EXPECT_EQ(r.status, 2);
        std::string l = row(r.out, t);
        ASSERT_GT(l.size(), std::strlen(c.suffix));
        EXPECT_EQ(l.substr(l.size() - std::strlen(c.suffix)), c.suffix) << l;
        EXPECT_EQ(row(r.out, 0).substr(row(r.out, 0).size() - 2), "OK");
    }
}

TEST(Verifying, OtherMediumStopsBeforeTheHeading)
{
    Fixture fx;
    fx.volume(fx.img("a.img", "-m 2 -b"), "A");
    std::string other = fx.img("b.img", "-m 3 -b");
    ht::Result r = fx.hxi({"v", "a:" + other, "A"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"メディアのタイプが違います\n"));
    EXPECT_EQ(r.out, "FILE:A.HXI    FDD type:2HC(1.44M)\n2DD(720K)  diskett  NO VOLUME LABEL\n");
}

// ---- restoring ----------------------------------------------------------------------

// R onto a formatted disk that holds other data: the used clusters and track 0
// come back; tracks without used clusters are left alone with skip_empty (the
// default) and filled with the fill byte without it (option f).
TEST(Restoring, SkipEmptyOnAndOff)
{
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        Fixture fx;
        std::string src = fx.img("src.img", "-m 3 -s 9 -u 30 -r 20");
        fx.volume(src, "S");
        Vol v = load(fx.path("S.HXI"));
        std::string target = fx.img("dst.img", "-m 3 -s 10 -u 90");
        std::string before = ht::read_file(target);
        std::vector<std::string> a = {"r", "a:" + target, "S"};
        if (!skip)
            a.push_back("-f");
        ht::Result r = fx.hxi(a);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ht::same_disk(src, target), 0);
        std::string after = ht::read_file(target);
        int empty = 0;
        for (int t = 1; t < 80; t++) {
            if (v.t.t[t].raw_len != 0)
                continue;
            empty++;
            std::string got = after.substr(size_t(t) * 9216, 9216);
            EXPECT_EQ(r.out.find(fmt(" TRK %3d Data: f6 \r", t)) != std::string::npos, true) << t;
            if (skip) {
                EXPECT_EQ(got, before.substr(size_t(t) * 9216, 9216)) << t;
            } else {
                EXPECT_EQ(got, std::string(9216, '\xF6')) << t;
            }
        }
        EXPECT_GT(empty, 0);
        EXPECT_EQ(r.out.substr(r.out.size() - 1), "\n");
    }
}

// Raw and packed records of tracks without a used cluster (made with option f
// from a disk whose free clusters hold data) are read past, not written, and
// the records after them still line up.
TEST(Restoring, RecordsOfEmptyTracksAreReadPast)
{
    Fixture fx;
    std::string src = fx.img("src.img", "-m 3 -s 11 -u 20");
    std::string disk = ht::read_file(src);
    uint32_t seed = 7;
    for (size_t i = 0; i < 9216; i++) {
        disk[50 * 9216 + i] = char("free cluster text "[i % 18]);
        seed = seed * 1103515245 + 12345;
        disk[60 * 9216 + i] = char(seed >> 24);
    }
    ht::write_file(src, disk);
    fx.volume(src, "S", {"-f"});
    Vol v = load(fx.path("S.HXI"));
    ASSERT_EQ(v.t.t[50].kind, 2);
    ASSERT_EQ(v.t.t[60].kind, 0);
    std::string target = fx.img("dst.img", "-m 3 -s 12 -u 95");
    std::string before = ht::read_file(target);
    ht::Result r = fx.hxi({"r", "a:" + target, "S"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" TRK  50 No Data  \r"), std::string::npos);
    EXPECT_NE(r.out.find(" TRK  60 No Data  \r"), std::string::npos);
    std::string after = ht::read_file(target);
    EXPECT_EQ(after.substr(50 * 9216, 9216), before.substr(50 * 9216, 9216));
    EXPECT_EQ(after.substr(60 * 9216, 9216), before.substr(60 * 9216, 9216));
    EXPECT_EQ(ht::same_disk(src, target), 0);
}

TEST(Restoring, FailedRecordReadAndCutVolume)
{
    Fixture fx;
    std::string src = fx.img("src.img", "-m 5 -s 12 -u 60 -r 20");
    fx.volume(src, "S");
    std::string blank = fx.img("blank.img", "-m 5 -b");
    std::string target = fx.path("dst.img");

    ht::write_file(target, ht::read_file(blank));
    ht::Result r = fx.hxi({"r", "a:" + target, "S"}, {}, {"HXI_FAULT=read:3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ファイル S.HXI 入力エラー\n"));
    EXPECT_EQ(ht::read_file(target), ht::read_file(blank)) << "nothing written before the first record";

    // cut in the middle of the last record: refused before the first write
    Vol v = load(fx.path("S.HXI"));
    int last = 0;
    for (int t = 0; t < 40; t++)
        if (v.t.t[t].stored_len)
            last = t;
    ASSERT_GT(last, 0);
    ht::write_file(fx.path("S.HXI"), v.bytes.substr(0, v.t.t[last].offset + v.t.t[last].stored_len / 2));
    ht::write_file(target, ht::read_file(blank));
    r = fx.hxi({"r", "a:" + target, "S"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fmt(ht::cp932(u8"S.HXI (TRK %02d) は壊れたボリュームファイルです\n").c_str(), last));
    EXPECT_EQ(ht::read_file(target), ht::read_file(blank)) << "nothing written";

    r = fx.hxi({"t", "S", "-d"});
    EXPECT_EQ(r.status, 2);
    std::string l = row(r.out, last);
    EXPECT_NE(l.find("CRC"), std::string::npos) << l;
    EXPECT_NE(l.find("ERROR"), std::string::npos) << l;
}

// ---- the single-drive copy ------------------------------------------------------------

// Restore lines of the last track of a 360 KB disk: one per disk written.
int restores(const std::string &out)
{
    int n = 0;
    for (const char *p :
         {" TRK  39 Data: f6 \r", " TRK  39 Unpacking\r", " TRK  39          \r", " TRK  39 No Data  \r"})
        for (size_t at = out.find(p); at != std::string::npos; at = out.find(p, at + 1))
            n++;
    return n;
}

// Work volumes of command C (hxi-XXXXXX.HXI) left in directory DIR.
std::vector<std::string> work_files(const std::string &dir)
{
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.rfind("hxi-", 0) == 0 && n.size() == 14 && n.substr(10) == ".HXI")
            out.push_back(n);
    }
    return out;
}

// C copies through the temporary volume in TMPDIR; the disk prompts, ESC (or
// Ctrl-C, which acts as ESC there) at each of them, and what becomes of the
// volume: a named one stays, the work volume is gone however the run ends.
// The source and the target are the same image here: the prompts and the file
// are what is tested.
TEST(Copy, PromptsAndTheTemporaryFile)
{
    const std::string OUT =
        ht::cp932(u8"出力ディスクを A: に挿入してください\n準備が出来たら何かキーを押してください\n");
    const std::string IN =
        ht::cp932(u8"入力ディスクを A: に挿入してください\n準備が出来たら何かキーを押してください\n");
    const std::string TERM = ht::cp932(u8"処理を中止します\n");
    const std::string W = ht::cp932(u8"準備が出来たら");
    struct Case {
        const char *name;
        std::vector<std::string> opts;
        bool named; // a volume file named on the command line
        std::vector<ht::Step> steps;
        int status;
        std::string err;
        bool file_stays;
        int writes;
    } cases[] = {
        {"plain", {}, false, {{W, "x"}}, 0, OUT, false, 1},
        {"ESC at the target", {}, false, {{W, "\x1b"}}, 0, OUT + TERM, false, 0},
        {"Ctrl-C at the target", {}, false, {{W, "\x03"}}, 0, OUT + TERM, false, 0},
        {"named file", {}, true, {{W, "x"}}, 0, OUT, true, 1},
        {"m, ESC at the second target", {"-m"}, false, {{W, "x"}, {W, "\x1b"}}, 0, OUT + OUT, false, 1},
        {"m, three targets",
         {"-m"},
         false,
         {{W, "x"}, {W, "x"}, {W, "x"}, {W, "\x1b"}},
         0,
         OUT + OUT + OUT + OUT,
         false,
         3},
        {"m, named file", {"-m"}, true, {{W, "x"}, {W, "\x1b"}}, 0, OUT + OUT + TERM, true, 1},
        {"c, ESC at the next source", {"-c"}, false, {{W, "x"}, {W, "\x1b"}}, 1, OUT + IN + TERM, false, 1},
        {"c, a second copy",
         {"-c"},
         false,
         {{W, "x"}, {W, "x"}, {W, "x"}, {W, "\x1b"}},
         1,
         OUT + IN + OUT + IN + TERM,
         false,
         2},
        {"c, ESC at the target", {"-c"}, false, {{W, "\x1b"}}, 0, OUT + TERM, false, 0},
        {"c, Ctrl-C at the next source", {"-c"}, false, {{W, "x"}, {W, "\x03"}}, 1, OUT + IN + TERM, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        std::string img = fx.img("d.img", "-m 5 -s 13 -u 40");
        std::string orig = fx.path("orig.img");
        ht::write_file(orig, ht::read_file(img));
        std::vector<std::string> a = {"c", "a:" + img};
        if (c.named)
            a.push_back("KEEP");
        a.insert(a.end(), c.opts.begin(), c.opts.end());
        ht::Result r = fx.hxi(a, c.steps, {"TMP", "TMPDIR=" + fx.dir});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.named) {
            EXPECT_EQ(ht::exists(fx.path("KEEP.HXI")), c.file_stays);
        }
        EXPECT_EQ(work_files(fx.dir).size(), 0u);
        EXPECT_EQ(restores(r.out), c.writes) << r.out;
        EXPECT_EQ(ht::same_disk(orig, img), 0);
    }
}

// C with both c and m: each source disk is written to one target and replaces
// the work volume of the disk before, which m kept; however many source disks
// come, one work volume exists at a time and the copy goes on.
TEST(Copy, SourceAfterSourceWithMKeepsOneWorkVolume)
{
    const std::string W = ht::cp932(u8"準備が出来たら");
    constexpr int SOURCES = 10; // more than the files a run may keep as temporary at once
    Fixture fx;
    std::string img = fx.img("d.img", "-m 5 -s 13 -u 40");
    std::string orig = ht::read_file(img);
    size_t most = 0;
    auto look = [&] { most = std::max(most, work_files(fx.dir).size()); };
    std::vector<ht::Step> steps;
    for (int k = 0; k < SOURCES; k++) {
        steps.push_back({W, "x", true, look}); // the target
        if (k + 1 < SOURCES)
            steps.push_back({W, "x", true, look}); // the next source
    }
    steps.push_back({W, "\x1b"}); // ESC at the next source: the end, as with c alone
    ht::Result r = fx.hxi({"c", "a:" + img, "-c", "-m"}, steps, {"TMP", "TMPDIR=" + fx.dir});
    const std::string TERM = ht::cp932(u8"処理を中止します\n");
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), TERM.size());
    EXPECT_EQ(r.err.substr(r.err.size() - TERM.size()), TERM) << r.err;
    EXPECT_EQ(restores(r.out), SOURCES) << r.out;
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(work_files(fx.dir).size(), 0u);
    EXPECT_EQ(ht::read_file(img), orig);
}

// R from the command line asks for no disk; with m every disk after the first
// is asked for, and ESC there ends the command with exit code 0.
TEST(Copy, RestoreOntoSeveralDisks)
{
    Fixture fx;
    std::string img = fx.img("d.img", "-m 5 -b");
    fx.volume(img, "V");
    ht::Result r = fx.hxi({"r", "a:" + img, "V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = fx.hxi({"r", "a:" + img, "V", "-m"},
               {{ht::cp932(u8"準備が出来たら"), "x"}, {ht::cp932(u8"準備が出来たら"), "\x1b"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(restores(r.out), 2);
    EXPECT_EQ(
        r.err,
        ht::cp932(u8"出力ディスクを A: に挿入してください\n準備が出来たら何かキーを押してください\n"
                  "出力ディスクを A: に挿入してください\n準備が出来たら何かキーを押してください\n処理を中止します\n"));
    EXPECT_TRUE(ht::exists(fx.path("V.HXI")));
}

// ---- what must never be lost or left behind ----------------------------------------

// A volume file that is the drive's own image (by any name: the same path, ./,
// a symbolic or hard link, another case) is refused before any question, and
// the disk stays as it was.
TEST(SameFile, TheDriveImageIsNeverWrittenOver)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *shown;
    } cases[] = {
        {"same path", {"f", "a:disk.img", "disk.img"}, "disk.img"},
        {"./ and the plain name", {"f", "a:disk.img", "./disk.img"}, "./disk.img"},
        {"symbolic link", {"f", "a:disk.img", "link.img"}, "link.img"},
        {"hard link", {"f", "a:disk.img", "hard.img"}, "hard.img"},
        {"the drive through the link", {"f", "a:link.img", "disk.img"}, "disk.img"},
        {"another case", {"f", "a:disk.img", "DISK.IMG"}, "DISK.IMG"},
        {"c with the volume named", {"c", "a:disk.img", "disk.img"}, "disk.img"},
        {"a volume restored onto itself", {"r", "a:vol.HXI", "vol"}, "vol.HXI"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        std::string img = fx.img("disk.img", "-m 5 -s 3 -u 40");
        fx.volume(img, "vol");
        std::filesystem::create_symlink("disk.img", fx.path("link.img"));
        std::filesystem::create_hard_link(img, fx.path("hard.img"));
        std::string disk = ht::read_file(img), vol = ht::read_file(fx.path("vol.HXI"));
        ht::Result r = fx.hxi(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  std::string(ht::cp932(u8"ファイル ")) + c.shown + ht::cp932(u8" は使用中のドライブイメージです\n"));
        EXPECT_EQ(r.out, "") << "nothing asked, nothing probed";
        EXPECT_EQ(ht::read_file(img), disk);
        EXPECT_EQ(ht::read_file(fx.path("vol.HXI")), vol);
        EXPECT_EQ(work_files(fx.dir).size(), 0u);
    }
}

// Two copies at once: each has a work volume of its own, and neither touches the other's.
TEST(Copy, TwoRunsAtOnce)
{
    Fixture fx;
    std::string a = fx.img("a.img", "-m 5 -s 13 -u 40"), b = fx.img("b.img", "-m 5 -s 14 -u 60");
    std::string a0 = ht::read_file(a), b0 = ht::read_file(b);
    std::vector<std::string> env = {"TMP", "TMPDIR=" + fx.dir};
    std::vector<std::string> first;
    auto second = [&] {
        first = work_files(fx.dir);
        ASSERT_EQ(first.size(), 1u);
        ht::Result r2 = fx.hxi({"c", "a:" + b}, {{ht::cp932(u8"準備が出来たら"), "x"}}, env);
        EXPECT_EQ(r2.status, 0) << r2.err;
        EXPECT_EQ(work_files(fx.dir), first) << "the other run's work volume is untouched";
    };
    ht::Result r = fx.hxi({"c", "a:" + a}, {{ht::cp932(u8"準備が出来たら"), "x", true, second}}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(restores(r.out), 1);
    EXPECT_EQ(work_files(fx.dir).size(), 0u);
    EXPECT_EQ(ht::read_file(a), a0);
    EXPECT_EQ(ht::read_file(b), b0);
}

// C ended by a fatal error, or from outside while it waits (kill, timeout, a
// closed terminal, Ctrl-C), leaves no work volume behind.
TEST(Copy, EveryEndRemovesTheWorkVolume)
{
    const std::string CTRLC = ht::cp932(u8"強制終了しました\n");
    const std::string OUT = ht::cp932(u8"出力ディスクを A: に挿入してください\n");
    struct Case {
        const char *name;
        const char *fault;
        int signal; // sent at the target prompt
        int status;
        std::string err; // how standard error begins
    } cases[] = {
        {"disk read fails", "dread:5", 0, 1, ht::cp932(u8"ドライブ入力エラー発生\n")},
        {"volume write fails", "write:3", 0, 1, ht::cp932(u8"ファイル ")},
        {"volume disk full", "write:3:full", 0, 1, ht::cp932(u8"ディスクが一杯です\n")},
        {"disk write fails", "dwrite:2", 0, 1, OUT},
        {"SIGTERM", "", SIGTERM, 255, OUT},
        {"SIGHUP", "", SIGHUP, 255, OUT},
        {"SIGQUIT", "", SIGQUIT, 255, OUT},
        {"SIGINT", "", SIGINT, 255, OUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        std::string img = fx.img("d.img", "-m 5 -s 13 -u 40");
        std::vector<std::string> env = {"TMP", "TMPDIR=" + fx.dir};
        if (*c.fault)
            env.push_back(std::string("HXI_FAULT=") + c.fault);
        std::vector<ht::Step> steps;
        if (c.signal)
            steps.push_back({ht::cp932(u8"準備が出来たら"), "", true, nullptr, c.signal});
        else if (c.err == OUT)
            steps.push_back({ht::cp932(u8"準備が出来たら"), "x"});
        ht::Result r = fx.hxi({"c", "a:" + img}, steps, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        if (c.signal) {
            ASSERT_GE(r.out.size(), CTRLC.size());
            EXPECT_EQ(r.out.substr(r.out.size() - CTRLC.size()), CTRLC);
        }
        EXPECT_EQ(work_files(fx.dir).size(), 0u);
    }
}

// Exit code 2: the command ran to its end but left or found data errors.  A
// packed record whose raw CRC disagrees is restored all the same (its CRC error
// line), and the quiet verify after it names the track on the line that stays.
TEST(ExitCodes, RestoreOfADamagedVolume)
{
    Fixture fx;
    std::string src = fx.img("src.img", "-m 3 -s 6 -u 50 -r 10");
    fx.volume(src, "D");
    Vol v = load(fx.path("D.HXI"));
    int t = 1;
    while (t < 80 && (v.t.t[t].kind != 2 || v.t.t[t].stored_len == 0))
        t++;
    ASSERT_LT(t, 80);
    v.t.t[t].raw_crc ^= 1;
    save(fx.path("D.HXI"), v);
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        std::string target = fx.img(verify ? "v.img" : "r.img", "-m 3 -b");
        std::vector<std::string> a = {"r", "a:" + target, "D"};
        if (verify)
            a.push_back("-v");
        ht::Result r = fx.hxi(a);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find(fmt(" TRK %3d Unpacking\r\n CRC error (", t)), std::string::npos) << r.out;
        if (verify) {
            EXPECT_NE(r.out.find("\r" + fmt(" TRK %3d Verify      CRC ERROR\n", t)), std::string::npos) << r.out;
        }
    }
}

// r -v onto a disk that takes a write and keeps nothing: the verify finds the
// difference, its line keeps the track number, and the run ends with exit code
// 2; the same restore onto a sound disk ends with 0.
TEST(ExitCodes, VerifyAfterALostWrite)
{
    struct Case {
        const char *fault;
        int status;
        const char *line; // on the screen after the run, or "" for no error
    } cases[] = {
        {"", 0, ""},
        {"dwrite:1:lost", 2, "\r TRK   0 Verify         ERROR\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Fixture fx;
        fx.volume(fx.img("src.img", "-m 3 -s 6 -u 50 -r 10"), "S");
        std::string target = fx.img("dst.img", "-m 3 -b");
        std::vector<std::string> env;
        if (*c.fault)
            env.push_back(std::string("HXI_FAULT=") + c.fault);
        ht::Result r = fx.hxi({"r", "a:" + target, "S", "-v"}, {}, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        }
    }
}

// A volume word that names a directory would become a hidden file in it
// ("outd/" -> "outd/.HXI"): refused, nothing made.
TEST(Imaging, DirectoryWordsAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        const char *shown;
    } cases[] = {
        {{"f", "a:d.img", "outd/"}, "outd/"},   {{"f", "a:d.img", "outd"}, "outd"},   {{"f", "a:d.img", "."}, "."},
        {{"f", "a:d.img", "vols"}, "vols.HXI"}, {{"c", "a:d.img", "outd/"}, "outd/"}, {{"t", "outd/"}, "outd/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Fixture fx;
        fx.img("d.img", "-m 5 -b");
        std::filesystem::create_directories(fx.path("outd"));
        std::filesystem::create_directories(fx.path("vols.HXI"));
        ht::Result r = fx.hxi(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(ht::cp932(u8"ファイル ")) + c.shown + ht::cp932(u8" がオープンできません\n"));
        EXPECT_TRUE(std::filesystem::is_empty(fx.path("outd")));
        EXPECT_FALSE(ht::exists(fx.path("..HXI")));
    }
}

// A volume that exists in another case is the one asked about and replaced;
// no second file appears beside it.
TEST(Imaging, CreateUsesTheFileFoundInAnotherCase)
{
    Fixture fx;
    std::string img = fx.img("d.img", "-m 5 -s 2 -u 30");
    ht::write_file(fx.path("disk1.hxi"), "old contents");
    ht::Result r =
        fx.hxi({"f", "a:" + img, "disk1"}, {{ht::cp932(u8"FILE disk1.HXI は存在します上書きしますか（Y/N）"), "y\r"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(ht::exists(fx.path("disk1.HXI")));
    Vol v = load(fx.path("disk1.hxi"));
    EXPECT_EQ(std::memcmp(v.h.magic, "VOL_FILE", 8), 0);
}

// Keys typed before the overwrite question was shown do not answer it.
TEST(Imaging, TypeaheadAnswersNoQuestion)
{
    Fixture fx;
    std::string img = fx.img("d.img", "-m 5 -b");
    ht::write_file(fx.path("OLD.HXI"), "old contents");
    ht::Opts o;
    o.args = {"f", "a:" + img, "OLD"};
    o.typeahead = "y\r";
    ht::Result r = fx.run(o, {{ht::cp932(u8"上書きしますか（Y/N）"), "n\r"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ht::read_file(fx.path("OLD.HXI")), "old contents");
}

// A progress line ended by '\r' is closed before a message or a prompt follows
// on the terminal, so neither is drawn over it.
TEST(Imaging, ProgressLineClosedBeforeMessages)
{
    Fixture fx;
    std::string img = fx.img("d.img", "-m 5 -s 4 -u 50");
    ht::Result r = fx.hxi({"f", "a:" + img, "F"}, {}, {"HXI_FAULT=dread:3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ht::cp932(u8"ドライブ入力エラー発生\n"));
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << r.out;

    r = fx.hxi({"c", "a:" + img, "-v"}, {{ht::cp932(u8"準備が出来たら"), "x"}}, {"TMP", "TMPDIR=" + fx.dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" TRK  39 Verify     \r\n"), std::string::npos) << r.out;
}

// A drive path that cannot serve as a disk is named with the reason, before any
// question; `~` after "a:" is expanded as the shell would have done.
TEST(Drives, UnusablePathsAreNamed)
{
    const std::string NOFIL = ht::cp932(u8"ファイルがありません"), ISDIR = ht::cp932(u8"ディレクトリです"),
                      NOSIZ = ht::cp932(u8"どのメディアの大きさでもありません"),
                      NODSK = ht::cp932(u8"通常のファイルでもブロックデバイスでもありません");
    struct Case {
        std::vector<std::string> args;
        std::string path; // shown, under the fixture's directory unless absolute
        std::string reason;
    } cases[] = {
        {{"f", "a:nope.img", "OLD"}, "nope.img", NOFIL},   {{"f", "a:~/nope.img", "OLD"}, "nope.img", NOFIL},
        {{"c", "a:nope.img"}, "nope.img", NOFIL},          {{"r", "a:sub", "OLD"}, "sub", ISDIR},
        {{"v", "a:empty.img", "OLD"}, "empty.img", NOSIZ}, {{"v", "a:/dev/null", "OLD"}, "/dev/null", NODSK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        Fixture fx;
        fx.volume(fx.img("d.img", "-m 5 -b"), "OLD");
        std::filesystem::create_directories(fx.path("sub"));
        ht::write_file(fx.path("empty.img"), "");
        std::string old = ht::read_file(fx.path("OLD.HXI"));
        ht::Result r = fx.hxi(c.args, {}, {"HOME=" + fx.dir, "TMP", "TMPDIR=" + fx.dir});
        std::string shown = c.path[0] == '/' ? c.path : fx.path(c.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, ht::cp932(u8"ドライブ ") + shown + ": " + c.reason + ht::cp932(u8" が使えません\n"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ht::read_file(fx.path("OLD.HXI")), old);
        EXPECT_EQ(work_files(fx.dir).size(), 0u);
    }
    Fixture fx;
    fx.img("d.img", "-m 5 -s 3");
    ht::Result r = fx.hxi({"f", "a:~/d.img", "D"}, {}, {"HOME=" + fx.dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ht::exists(fx.path("D.HXI")));
}

// The image maker never replaces an existing file unless told to.
TEST(Tools, MkimgRefusesToOverwrite)
{
    Fixture fx;
    std::string p = fx.path("keep.img");
    ht::write_file(p, "precious");
    EXPECT_EQ(ht::sh(ht::tool("mkimg") + " -m 5 -b '" + p + "' 2>/dev/null"), 2);
    EXPECT_EQ(ht::read_file(p), "precious");
    EXPECT_EQ(ht::sh(ht::tool("mkimg") + " --force -m 5 -b '" + p + "'"), 0);
    EXPECT_EQ(ht::read_file(p).size(), 368640u);
}

// ---- extraction's destination --------------------------------------------------------

// E and X ask before creating a missing destination directory; a drive root or
// an existing directory asks nothing.  A: is a floppy drive, which no file is
// extracted onto.
TEST(Extract, DestinationQuestion)
{
    const std::string Q = ht::cp932(u8"ディレクトリ new がありません作成しますか？ (Y/N) ");
    struct Case {
        const char *command;
        const char *out;
        std::vector<ht::Step> steps;
        bool asked;
        bool created;
        int status;
        std::string err;
    } cases[] = {
        {"e", "new", {{"(Y/N) ", "n\r"}}, true, false, 1, ""},
        {"e", "new", {{"(Y/N) ", "\x1b"}}, true, false, 1, ""},
        {"e", "new", {{"(Y/N) ", "y\r"}}, true, true, 0, ""},
        {"x", "new", {{"(Y/N) ", "Y\r"}}, true, true, 0, ""},
        {"e", "A:\\", {}, false, false, 1, ht::cp932(u8"ドライブの指定が正しくありません\n")},
        {"x", "A:", {}, false, false, 1, ht::cp932(u8"ドライブの指定が正しくありません\n")},
        {"e", "have", {}, false, false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.out);
        Fixture fx;
        fx.volume(fx.img("d.img", "-m 5 -b"), "D");
        std::filesystem::create_directories(fx.path("have"));
        ht::Result r = fx.hxi({c.command, "D", std::string("-o") + c.out}, c.steps);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.find(Q) != std::string::npos, c.asked) << r.out;
        EXPECT_EQ(std::filesystem::is_directory(fx.path("new")), c.created);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
