// test_catalog.cpp -- whole-program: hxi-catalog's records against the image
// maker's own description of the disks it wrote, hashes computed here by
// OpenSSL and zlib, DAT files read back by pugixml, every line parsed as JSON
#include "tests/harness.h"

#include <map>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <pugixml.hpp>
#include <set>
#include <zlib.h>

using json = nlohmann::ordered_json;

namespace {

// status stays -1 until the command has run. recs can be shorter than the number of lines in out,
// because a line that fails to parse is reported as a failure and skipped, so tests assert
// recs.size() before they index it. out keeps the raw bytes for comparing two runs exactly.
struct CatRun {
    int status = -1;
    std::string out, err;
    std::vector<json> recs; // every line of out, parsed
};

// Makes one shell word of S. Inside single quotes the shell takes every byte literally, so
// backslashes, blanks and CP932 bytes need no care; only a quote itself must close the string,
// stand escaped and reopen it: a'b becomes 'a'\''b'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// hxi-catalog ARGS in DIR, under the locale settings ENV alone; every output
// line must be one JSON object (unless not PARSE: --help, --version).
CatRun catalog(const std::string &dir, const std::vector<std::string> &args, bool parse = true,
               const std::string &env = "LC_ALL=C.UTF-8")
{
    // ENV goes in unquoted on purpose: the shell splits "LC_ALL=C.UTF-8 HXI_CHARSET=CP932" into
    // two assignments for env. The -u options come first, so nothing the developer's own shell
    // exports can change a result.
    std::string cmd = "cd " + quote(dir) +
                      " && env -u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u HXI_CHARSET -u HXI_LANG " +
                      env + " " + quote(HXI_CATALOG_BIN);
    for (const std::string &a : args)
        cmd += " " + quote(a);
    // Both output files lie in DIR and each run overwrites them, so they are read back right after
    // the command. Standard input is empty, so a program that tried to read it would see the end
    // at once.
    cmd += " >.out 2>.err </dev/null";
    CatRun r;
    r.status = ht::sh(cmd);
    r.out = ht::read_file(dir + "/.out");
    r.err = ht::read_file(dir + "/.err");
    // Without PARSE the scan starts at the end of the output, the loop never runs and recs stays
    // empty.
    size_t at = parse ? 0 : r.out.size();
    while (at < r.out.size()) {
        size_t nl = r.out.find('\n', at);
        // The expectation only records the failure and goes on, so the break below is needed as
        // well: with nl at npos there is no line to cut out, and nl + 1 would wrap to 0 and start
        // over.
        EXPECT_NE(nl, std::string::npos) << "a line without its end";
        if (nl == std::string::npos)
            break;
        std::string line = r.out.substr(at, nl - at);
        // json::parse throws on malformed text. Catching it per line turns it into one test
        // failure and still lets the lines after it be parsed.
        try {
            json j = json::parse(line);
            EXPECT_TRUE(j.is_object()) << line;
            r.recs.push_back(std::move(j));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not JSON: " << e.what() << ": " << line.substr(0, 200);
        }
        // Outside the try block, so that a bad line is stepped over too; otherwise the loop would
        // parse it for ever.
        at = nl + 1;
    }
    return r;
}

// Two lowercase digits per byte, high half first: 0xE5 gives "e5". The comparisons with the
// program's output are plain string comparisons, so case and leading zeros count.
std::string hex(const unsigned char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

// EVP_Digest sets n to the length of the chosen digest, and only that much of the buffer is
// printed: 32 digits for MD5, 40 for SHA-1, 64 for SHA-256.
std::string digest(const EVP_MD *md, const std::string &b)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), out, &n, md, nullptr);
    return hex(out, n);
}

// The inner call with Z_NULL yields zlib's starting value. The result is padded to eight digits,
// so a sum of 0x1A2B reads "00001a2b"; with the closing NUL that fills t exactly.
std::string crc_of(const std::string &b)
{
    uLong c = crc32(crc32(0L, Z_NULL, 0), (const Bytef *)b.data(), (uInt)b.size());
    char t[9];
    snprintf(t, sizeof t, "%08lx", c);
    return t;
}

// {bytes, crc32, md5, sha1, sha256} of B, as the record gives them.
json hashes(const std::string &b)
{
    // json is ordered_json here, whose objects keep insertion order and compare in that order. The
    // assignments below must therefore follow the order of the program's own output, or equal
    // hashes would still compare unequal.
    json j;
    j["bytes"] = b.size();
    j["crc32"] = crc_of(b);
    j["md5"] = digest(EVP_md5(), b);
    j["sha1"] = digest(EVP_sha1(), b);
    j["sha256"] = digest(EVP_sha256(), b);
    return j;
}

// The keys in the order they were written, which is what lets a test check key order as well as
// presence. With plain nlohmann::json they would come back sorted.
std::vector<std::string> keys(const json &j)
{
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it)
        k.push_back(it.key());
    return k;
}

// Compared as a whole list, so a renamed, added or moved key fails. Records of sources that could
// not be opened must have the same keys; under --check one more, "matches", follows at the end.
const std::vector<std::string> RECORD_KEYS = {"source", "member", "container", "medium", "complete", "sectors",
                                              "file",   "label",  "boot",      "errors", "lint",     "files"};
// Likewise ordered. Directories and damaged files carry all of these keys too, with null for the
// hashes they cannot have.
const std::vector<std::string> FILE_KEYS = {"path",      "name_bytes", "long_name", "size", "mtime",  "attributes",
                                            "directory", "crc32",      "md5",       "sha1", "sha256", "damaged"};

// The codes of a record's lint list.
std::set<std::string> lint_codes(const json &r)
{
    // A set, so a code that occurs twice in the list counts once, and count() on the result
    // answers 0 or 1.
    std::set<std::string> s;
    for (const json &l : r["lint"])
        s.insert(l["code"].get<std::string>());
    return s;
}

// The entry of PATH in a record's files, or null.
json file_of(const json &r, const std::string &path)
{
    // Returns a copy of the first match. Callers assert is_object() before using it, because
    // indexing a non-const null json would quietly turn it into an object instead of failing.
    for (const json &f : r["files"])
        if (f["path"] == path)
            return f;
    return nullptr;
}

// Fixture of all tests below: it adds the restore helper to the shared command fixture, whose
// helpers make the disks and run hxi in the test's directory.
class Catalog : public ht::CmdTest {
  protected:
    // The bytes of volume VOL restored by r onto a blank disk of medium M made by the maker.
    std::string restored(const std::string &vol, int m)
    {
        // The output name is fixed, so each call replaces the image of the one before. The image
        // stays on disk afterwards, and a test may go on to compare it by path.
        mkimg("-m " + std::to_string(m) + " -b", "restored.img");
        EXPECT_EQ(hxi({"r", "a:restored.img", vol, "--batch"}).status, 0);
        return bytes("restored.img");
    }
};

// ---- one disk in many containers ---------------------------------------------

TEST_F(Catalog, OneDiskInEveryContainerHasOneSectorsHash)
{
    // The same medium and seed each time, so the five images hold one disk and differ only in
    // their wrapping. The second D88 also varies the header form and the order of its sectors.
    mkimg("-m 2 -s 5", "a.img");
    mkimg("-m 2 -s 5 -c fdi", "a.fdi");
    mkimg("-m 2 -s 5 -c d88", "a.d88");
    mkimg("-m 2 -s 5 -c d88 --old-header --order reverse", "b.d88");
    mkimg("-m 2 -s 5 -c nfd", "a.nfd");
    // Made with -f, and expected below to be complete; a volume made without it, as in the next
    // test, is not.
    image(path("a.img"), "VOLF", {"-f"});
    ASSERT_EQ(hxi({"a", "COLL", "VOLF", "-a0"}).status, 0);
    CatRun r = catalog(dir, {"a.img", "a.fdi", "a.d88", "b.d88", "a.nfd", "VOLF.HXI", "COLL.HXA"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.recs.size(), 7u) << r.out;
    // A raw image has no header, so the hashes of its file are the hashes of the bare sectors, and
    // every other container must come to the same values.
    json sectors = hashes(bytes("a.img"));
    const char *const container[] = {"raw", "fdi", "d88", "d88", "nfd", "hxi", "hxi"};
    // Runs parallel to the arguments above. The last entry is null because the archive member has
    // no file of its own on the disk; it is checked after the loop.
    const char *const file[] = {"a.img", "a.fdi", "a.d88", "b.d88", "a.nfd", "VOLF.HXI", nullptr};
    std::set<std::string> file_sums;
    for (size_t i = 0; i < r.recs.size(); i++) {
        const json &rec = r.recs[i];
        SCOPED_TRACE(rec["source"].dump());
        EXPECT_EQ(keys(rec), RECORD_KEYS);
        EXPECT_EQ(rec["container"], container[i]);
        EXPECT_EQ(rec["medium"]["kind"], 2);
        EXPECT_EQ(rec["medium"]["name"], "2HC(1.44M)");
        EXPECT_EQ(rec["medium"]["cylinders"], 80);
        EXPECT_EQ(rec["medium"]["sectors"], 18);
        EXPECT_EQ(rec["complete"], true);
        EXPECT_EQ(rec["sectors"], sectors);
        EXPECT_EQ(rec["errors"], json::array());
        if (file[i]) {
            EXPECT_EQ(rec["file"], hashes(bytes(file[i])));
        }
        // Seven records but six distinct sums: VOLF.HXI and the member VOLF are the same bytes,
        // and a set keeps them once.
        file_sums.insert(rec["file"]["sha256"].get<std::string>());
        EXPECT_EQ(rec["files"], r.recs[0]["files"]);
        EXPECT_EQ(rec["label"]["volume"], "HXI-TEST");
    }
    EXPECT_EQ(file_sums.size(), 6u) << "every container file differs; the member is the volume's bytes";
    EXPECT_EQ(r.recs[0]["member"], nullptr);
    EXPECT_EQ(r.recs[6]["member"], "VOLF");
    EXPECT_EQ(r.recs[6]["source"], "COLL.HXA");
    // the member's file is its volume bytes, a slice of the archive: those it was added from
    std::string vol = bytes("VOLF.HXI");
    EXPECT_EQ(r.recs[6]["file"], hashes(vol));
    // Finding the whole volume as one run inside the archive shows that -a0 stored it unchanged,
    // so the member's file hash can be that of VOLF.HXI.
    EXPECT_NE(bytes("COLL.HXA").find(vol), std::string::npos);
    EXPECT_EQ(r.recs[0]["label"]["lines"], json::array());
}

TEST_F(Catalog, UsedClustersVolumeIsIncompleteWithTheSectorsOfItsRestore)
{
    mkimg("-m 3 -s 7 -u 30", "a.img");
    // No -f here, so only part of the disk goes into the volume and the record must say so in
    // "complete".
    image(path("a.img"), "VOLU");
    CatRun r = catalog(dir, {"VOLU.HXI"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.recs.size(), 1u);
    EXPECT_EQ(r.recs[0]["complete"], false);
    EXPECT_EQ(r.recs[0]["container"], "hxi");
    // the sectors as r writes them onto a blank disk of fill bytes: the maker's
    // disk in track 0, the system area and every used cluster
    EXPECT_EQ(r.recs[0]["sectors"], hashes(restored("VOLU", 3)));
    // Uses the restored.img that the restored() call above left behind, so the two checks cannot
    // change places.
    EXPECT_EQ(ht::same_disk(path("a.img"), path("restored.img")), 0);
    EXPECT_EQ(r.recs[0]["file"], hashes(bytes("VOLU.HXI")));
    EXPECT_NE(r.recs[0]["label"]["created"], nullptr);
}

TEST_F(Catalog, DamagedVolumeRecordsAreErrorsAndExitCode2)
{
    mkimg("-m 2 -s 6 -u 90", "a.img");
    image(path("a.img"), "VOLD", {"-f"});
    std::string v = bytes("VOLD.HXI");
    // Changes 64 bytes from the middle of the file, past its start. XOR with a value other than
    // zero is certain to alter each byte, where writing a constant might hit one that is already
    // equal.
    for (size_t at = v.size() / 2; at < v.size() / 2 + 64; at++)
        v[at] = (char)(v[at] ^ 0xA5);
    ht::write_file(path("VOLD.HXI"), v);
    CatRun r = catalog(dir, {"VOLD.HXI"});
    EXPECT_EQ(r.status, 2) << r.err;
    ASSERT_EQ(r.recs.size(), 1u);
    const json &errors = r.recs[0]["errors"];
    ASSERT_FALSE(errors.empty());
    for (const json &e : errors) {
        EXPECT_TRUE(e["track"].is_number()) << e;
        // Either kind will do: the damage may show as data that does not unpack or as a checksum
        // that does not agree.
        EXPECT_TRUE(e["kind"] == "crc" || e["kind"] == "packed") << e;
    }
    EXPECT_NE(r.recs[0]["sectors"], hashes(bytes("a.img")));
    // The file hash describes the bytes as they now are on disk, damage included, so it is
    // compared with v and stays valid although the sectors hash does not match the original disk.
    EXPECT_EQ(r.recs[0]["file"], hashes(v));
    int damaged = 0;
    for (const json &f : r.recs[0]["files"])
        damaged += f["damaged"] == true;
    EXPECT_GE(damaged, 1) << "a file on the failed track";
}

TEST_F(Catalog, ArchiveMembersOfOneNameInArchiveOrder)
{
    // Two directories, because both volumes are to be called VOLX and one directory could not hold
    // them both.
    ASSERT_EQ(ht::sh("mkdir -p " + quote(path("d1")) + " " + quote(path("d2"))), 0);
    mkimg("-m 3 -s 1", "d1/a.img");
    mkimg("-m 3 -s 2", "d2/a.img");
    for (const char *d : {"d1", "d2"}) {
        // Each volume is made from inside its own directory, so "a:a.img" names a different disk
        // each time, seed 1 and then seed 2.
        ht::Opts o;
        o.args = {"f", "a:a.img", "VOLX", "--batch"};
        ASSERT_EQ(ht::run_in(path(d), o).status, 0);
    }
    hxi({"a", "COLL", "d1/VOLX", "d2/VOLX", "-a0", "--batch"});
    CatRun r = catalog(dir, {"COLL.HXA"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.recs.size(), 2u);
    EXPECT_EQ(r.recs[0]["member"], "VOLX");
    // The archive was given the same name twice; the second member must be told apart by a suffix,
    // while the first keeps the plain name.
    EXPECT_EQ(r.recs[1]["member"], "VOLX~2");
    EXPECT_EQ(r.recs[0]["file"], hashes(bytes("d1/VOLX.HXI")));
    // Ties VOLX~2 to the second disk by its contents, which shows that the records were not
    // swapped.
    EXPECT_EQ(r.recs[1]["sectors"], hashes(restored("d2/VOLX", 3)));
    EXPECT_EQ(r.recs[1]["complete"], false);
}

TEST_F(Catalog, NamesInUtf8WhateverTheLocale)
{
    // The letter d followed by one katakana character, valid as UTF-8.
    const std::string utf8 = "d\xE3\x83\x87.img"; // a UTF-8 host name
    // 0x83 cannot begin a UTF-8 sequence, so this name is not valid UTF-8 and must be read as
    // CP932, where 83 65 is one katakana character.
    const std::string sjis = "\x83\x65";          // a CP932 one, also the archive member's name
    mkimg("-m 3 -s 1", utf8);
    mkimg("-m 3 -s 2", sjis + ".img");
    ASSERT_EQ(hxi({"f", "a:" + sjis + ".img", sjis, "--batch"}).status, 0);
    ASSERT_EQ(hxi({"a", "ARC", sjis, "-a0", "--batch"}).status, 0);
    // The last name holds a real backslash. It has to come out as \x5C, so that it cannot be
    // mistaken for the start of an escape that stands for an unconvertible byte.
    const std::vector<std::string> sources = {utf8, sjis + ".img", "ARC.HXA", "back\\slash.img"};
    mkimg("-m 3 -s 3", sources[3]);

    CatRun first;
    // From plain C through UTF-8 to Shift-JIS, and once with HXI_CHARSET set as well. The loop
    // passes only if none of them affects the records.
    for (const char *env : {"LANG=C", "LC_ALL=C.UTF-8", "LC_ALL=C.UTF-8 HXI_CHARSET=CP932", "LANG=ja_JP.SJIS"}) {
        CatRun r = catalog(dir, sources, true, env);
        EXPECT_EQ(r.status, 0) << env << ": " << r.err;
        ASSERT_EQ(r.recs.size(), 4u) << env;
        EXPECT_EQ(r.recs[0]["source"], utf8) << env;
        EXPECT_EQ(r.recs[1]["source"], "\xE3\x83\x86.img") << env; // the CP932 name's character in UTF-8
        EXPECT_EQ(r.recs[2]["member"], "\xE3\x83\x86") << env;
        EXPECT_EQ(r.recs[3]["source"], "back\\x5Cslash.img") << env;
        // The first run becomes the reference for the later ones. The comparison is on raw output,
        // so even a change in spacing or escaping between locales fails.
        if (first.recs.empty())
            first = r;
        EXPECT_TRUE(r.out == first.out) << env; // the rest of the records too
    }
}

TEST_F(Catalog, D88SetGivesOneRecordPerDiskWithItsSlice)
{
    mkimg("-m 2 -s 1 -c d88", "one.d88");
    mkimg("-m 2 -s 2 -c d88", "two.d88");
    // Joins the two single images into one set file, in this order; the records have to follow it.
    ASSERT_EQ(ht::sh(ht::tool("mkimg") + " --set " + path("set.d88") + " " + path("one.d88") + " " + path("two.d88")),
              0);
    CatRun r = catalog(dir, {"set.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.recs.size(), 2u);
    const char *const part[] = {"one.d88", "two.d88"};
    for (int i = 0; i < 2; i++) {
        // Disks in a set are numbered from 1, and the number is given as a string, like the member
        // names of an archive.
        EXPECT_EQ(r.recs[i]["member"], std::to_string(i + 1));
        // The file hash covers only the disk's own slice of the set, so it equals that of the
        // single image the slice came from.
        EXPECT_EQ(r.recs[i]["file"], hashes(bytes(part[i])));
    }
}

TEST_F(Catalog, ADiskOutsideTheSevenAndSurfacesNotStored)
{
    mkimg("-m 2 -s 3 -c d88 --odd", "odd.d88");
    CatRun r = catalog(dir, {"odd.d88"});
    EXPECT_EQ(r.status, 2) << "a sector read with a CRC error is a data error";
    ASSERT_EQ(r.recs.size(), 1u);
    const json &odd = r.recs[0];
    // A disk that fits none of the known media has neither a kind number nor a name, and no
    // sectors hash either, since there is no standard layout to put its sectors into. Its geometry
    // and file hash are still given.
    EXPECT_EQ(odd["medium"]["kind"], nullptr);
    EXPECT_EQ(odd["medium"]["name"], nullptr);
    EXPECT_EQ(odd["medium"]["sector_size"], 512) << "track 0's geometry";
    EXPECT_EQ(odd["sectors"], nullptr);
    EXPECT_EQ(odd["file"], hashes(bytes("odd.d88")));
    ASSERT_EQ(odd["errors"].size(), 1u) << odd["errors"];
    EXPECT_EQ(odd["errors"][0]["kind"], "status");
    // The last surface of the disk: 80 cylinders with 2 sides make 160, numbered 0 to 159.
    EXPECT_EQ(odd["errors"][0]["track"], 159);

    // The two images have the same medium, seed and -u value. The DIM leaves surfaces out, and the
    // raw one serves as the expected full disk.
    mkimg("-m 2 -s 3 -u 20 -c dim --absent", "abs.dim");
    mkimg("-m 2 -s 3 -u 20", "abs.img");
    CatRun a = catalog(dir, {"abs.dim"});
    EXPECT_EQ(a.status, 0) << "surfaces a DIM leaves out are no damage";
    ASSERT_EQ(a.recs.size(), 1u);
    EXPECT_EQ(a.recs[0]["sectors"], hashes(bytes("abs.img"))) << "the fill byte in their place";
    // The surfaces are still listed, but as "missing", and errors of that kind leave the exit code
    // at 0, unlike the "status" error of the odd disk above. Without this check the loop below
    // would pass on an empty list.
    ASSERT_FALSE(a.recs[0]["errors"].empty());
    for (const json &e : a.recs[0]["errors"])
        EXPECT_EQ(e["kind"], "missing");
}

// ---- the files inside, against the maker's recipe ---------------------------------

// One recipe line and what its record must say.
struct Item {
    const char *line;   // the recipe item
    const char *path;   // "path" as the record gives it (UTF-8)
    const char *nbytes; // "name_bytes"
    // A directory's record shows "directory" true and size 0; the -1 exists only in this table.
    long size;          // -1: a directory
    const char *mtime;  // nullptr: not a valid date
    // Letters in the fixed order r, h, s, a for the bits 01, 02, 04 and 20 of the attribute byte:
    // attr=21 gives "ra", attr=26 gives "hsa", attr=00 gives an empty string.
    const char *attrs;
    const char *host; // the file -x writes (nullptr: none to compare)
};

// The order counts, as the record must list its files in this order. Items without date= are
// expected with the maker's default, 1996-03-14 09:00:00. %XX in a name is a raw byte. In nbytes
// the parts of a path are separate hex runs joined by a slash, as in "444f4353/412e545854" for
// DOCS/A.TXT. The times have even seconds because a FAT entry stores them in steps of two.
const Item ITEMS[] = {
    {"dir DOCS date=1995-05-06 time=10:20:30", "DOCS", "444f4353", -1, "1995-05-06T10:20:30", "", nullptr},
    {"file DOCS/A.TXT 3000 content=text attr=21 date=1999-12-31 time=23:59:58", "DOCS/A.TXT", "444f4353/412e545854",
     3000, "1999-12-31T23:59:58", "ra", "DOCS/A.TXT"},
    {"file README.TXT 1500 content=sjtext attr=20", "README.TXT", "524541444d452e545854", 1500, "1996-03-14T09:00:00",
     "a", "README.TXT"},
    // Shift-JIS with a 0x5C trail byte: one character, no backslash
    {"file %95%5C.TXT 700 content=binary attr=26", "\xe8\xa1\xa8.TXT", "955c2e545854", 700, "1996-03-14T09:00:00",
     "hsa", nullptr},
    // a byte that converts to nothing, and a backslash
    {"file %FD%5CX.BIN 100 content=zeros attr=00", "\\xFD\\x5CX.BIN", "fd5c582e42494e", 100, "1996-03-14T09:00:00", "",
     nullptr},
    // one character under two codes (NEC and IBM rows): the second would come back
    // as the first, so it stays bytes
    {"file %87%54.TXT 10 attr=20", "\xe2\x85\xa0.TXT", "87542e545854", 10, "1996-03-14T09:00:00", "a", nullptr},
    {"file %FA%4A.TXT 10 attr=20", "\\xFAJ.TXT", "fa4a2e545854", 10, "1996-03-14T09:00:00", "a", nullptr},
    {"file BADDATE.DAT 10 date=1990-13-01", "BADDATE.DAT", "424144444154452e444154", 10, nullptr, "a", nullptr},
    {"deleted GONE.TXT", nullptr, nullptr, 0, nullptr, nullptr, nullptr},
    {"deleted GONE2.TXT", nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

TEST_F(Catalog, FilesAsTheMakerDescribesThem)
{
    std::string recipe;
    for (const Item &it : ITEMS)
        recipe += std::string(it.line) + "\n";
    ht::write_file(path("r.txt"), recipe);
    // -t makes the disk from the recipe, and -x has the maker write the files' contents into x,
    // where the loop below reads them as the expected data.
    mkimg("-m 2 -L DISK_ONE -t " + path("r.txt") + " -x " + path("x"), "t.img");
    CatRun r = catalog(dir, {"t.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.recs.size(), 1u);
    const json &rec = r.recs[0];
    EXPECT_EQ(rec["label"]["volume"], "DISK_ONE");
    std::vector<std::string> want_paths;
    for (const Item &it : ITEMS) {
        // Deleted items have no path: they must not appear among the files and count only for the
        // lint check further down.
        if (!it.path)
            continue;
        want_paths.push_back(it.path);
        SCOPED_TRACE(it.line);
        json f = file_of(rec, it.path);
        // Asserted, not expected, since every check after it would be meaningless without the
        // entry; the dump shows which paths the program gave instead.
        ASSERT_TRUE(f.is_object()) << rec["files"].dump();
        EXPECT_EQ(keys(f), FILE_KEYS);
        EXPECT_EQ(f["name_bytes"], it.nbytes);
        EXPECT_EQ(f["long_name"], nullptr);
        EXPECT_EQ(f["directory"], it.size < 0);
        // The record gives 0 for a directory, not the table's -1.
        EXPECT_EQ(f["size"], it.size < 0 ? 0 : it.size);
        EXPECT_EQ(f["mtime"], it.mtime ? json(it.mtime) : json(nullptr));
        EXPECT_EQ(f["attributes"], it.attrs);
        EXPECT_EQ(f["damaged"], false);
        if (it.size < 0) {
            EXPECT_EQ(f["sha1"], nullptr);
        } else if (it.host) {
            json h = hashes(ht::read_file(path("x/") + it.host));
            // Only the digests are compared here; the length was checked above under the name
            // "size", as a file entry has no "bytes" key.
            for (const char *k : {"crc32", "md5", "sha1", "sha256"})
                EXPECT_EQ(f[k], h[k]) << k;
        } else {
            // No host copy to compare with, so the test asks only that a hash was computed at all.
            EXPECT_TRUE(f["sha256"].is_string());
        }
    }
    std::vector<std::string> got;
    for (const json &f : rec["files"])
        got.push_back(f["path"]);
    EXPECT_EQ(got, want_paths) << "directory order, deleted entries left out";
    // Needed before the loop below, which would pass without checking anything if the code were
    // absent.
    EXPECT_EQ(lint_codes(rec).count("deleted-files"), 1u);
    for (const json &l : rec["lint"]) {
        if (l["code"] == "deleted-files") {
            // The recipe has two deleted items, so the message must contain the digit 2.
            EXPECT_NE(l["text"].get<std::string>().find('2'), std::string::npos) << l["text"];
        }
    }

    // --no-files: the same record with no files
    CatRun n = catalog(dir, {"--no-files", "t.img"});
    ASSERT_EQ(n.recs.size(), 1u);
    // An empty array and not null or a missing key, so the shape of a record does not depend on
    // the option.
    EXPECT_EQ(n.recs[0]["files"], json::array());
    EXPECT_EQ(n.recs[0]["sectors"], rec["sectors"]);
}

// The long-name slots of NAME (UTF-16) for the 8.3 entry SHORT (11 bytes), last slot first.
std::string lfn_slots(const std::u16string &name, const uint8_t *shortname)
{
    // The checksum that ties long-name slots to their 8.3 entry: rotate the sum right by one bit,
    // add the next byte, keep 8 bits. For "LO" that is 4C, then 26 + 4F = 75. A wrong value would
    // make the slots orphans that readers ignore.
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++)
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + shortname[i]);
    // Rounded up, 13 characters to a slot: the 24 characters used below need (24 + 12) / 13 = 2
    // slots.
    size_t n = (name.size() + 12) / 13;
    std::string out;
    // Byte offsets of the 13 UTF-16 units in a 32-byte slot. They fall into three groups of 5, 6
    // and 2, because the gaps hold the attribute, the checksum and other fields of the entry.
    static const int off[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Slots lie on disk in falling order, right before the 8.3 entry. s is unsigned, so the loop
    // has to end at 1; an empty name gives no slots.
    for (size_t s = n; s >= 1; s--) {
        std::string e(32, '\0');
        // The highest slot number comes first and carries the 0x40 flag: two slots begin with 42
        // and 01.
        e[0] = (char)(s | (s == n ? 0x40 : 0));
        // The attribute combination that marks an entry as a long-name slot and not a file.
        e[11] = 0x0F;
        e[13] = (char)sum;
        for (int k = 0; k < 13; k++) {
            size_t p = (s - 1) * 13 + k;
            // One zero unit ends the name and FFFF fills the rest. With 24 characters, slot 2 has
            // position 24 as zero and position 25 as FFFF; a name of exactly 13 or 26 characters
            // fills its slots and has no terminator.
            unsigned c = p < name.size() ? name[p] : p == name.size() ? 0 : 0xFFFF;
            // Each unit is stored low byte first.
            e[off[k]] = (char)(c & 0xFF);
            e[off[k] + 1] = (char)(c >> 8);
        }
        out += e;
    }
    return out;
}

TEST_F(Catalog, LongNamesAndABrokenChain)
{
    // The two deleted entries come directly before LONGNA~1.TXT to leave room for its long-name
    // slots. The last line alters the FAT chain of BROKEN.BIN, while GOOD.BIN, on the same disk,
    // stays whole.
    ht::write_file(path("r.txt"), "deleted PAD1.TXT\n"
                                  "deleted PAD2.TXT\n"
                                  "file LONGNA~1.TXT 600 content=text\n"
                                  "file BROKEN.BIN 5000 content=binary\n"
                                  "file GOOD.BIN 2000 content=binary\n"
                                  "fat BROKEN.BIN 1 0\n");
    mkimg("-m 2 -L \"\" -t " + path("r.txt"), "l.img");
    std::string img = bytes("l.img");
    // the two deleted slots before LONGNA~1.TXT become its long name
    const size_t root = 19 * 512;
    // The name as the directory stores it: 8 + 3 bytes without the dot. Both the search and the
    // slot checksum need this form.
    const uint8_t *shortname = (const uint8_t *)"LONGNA~1TXT";
    // The root directory starts after the boot sector and two FATs of 9 sectors, at sector 19, and
    // has 224 entries of 32 bytes.
    size_t slot = 0;
    while (slot < 224 && img.compare(root + slot * 32, 11, (const char *)shortname, 11) != 0)
        slot++;
    // Keeps slot - 2 below from wrapping round; the next line catches a search that ran to the end
    // without a match.
    ASSERT_GE(slot, 2u);
    ASSERT_LT(slot, 224u);
    // 0xE5 in the first byte marks a deleted entry. The cast matters: where char is signed, the
    // byte would be negative and never equal 0xE5.
    ASSERT_EQ((uint8_t)img[root + (slot - 1) * 32], 0xE5);
    ASSERT_EQ((uint8_t)img[root + (slot - 2) * 32], 0xE5);
    const std::u16string name = u"Ein l\u00e4ngerer Name \u65e5\u672c.txt";
    // Replaces 64 bytes by exactly 64. A name of more than 26 characters would give a longer
    // string, and replace() would push the rest of the image out of place.
    img.replace(root + (slot - 2) * 32, 64, lfn_slots(name, shortname));
    ht::write_file(path("l.img"), img);

    CatRun r = catalog(dir, {"l.img"});
    // A broken chain marks its file as damaged but is no read error, so the exit code stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.recs.size(), 1u);
    json f = file_of(r.recs[0], "LONGNA~1.TXT");
    ASSERT_TRUE(f.is_object());
    EXPECT_EQ(f["long_name"], ht::u8(u8"Ein l\u00e4ngerer Name \u65e5\u672c.txt"));
    EXPECT_EQ(r.recs[0]["label"]["volume"], nullptr);
    EXPECT_EQ(lint_codes(r.recs[0]).count("deleted-files"), 0u) << "the slots are long names now";

    json b = file_of(r.recs[0], "BROKEN.BIN");
    ASSERT_TRUE(b.is_object());
    EXPECT_EQ(b["damaged"], true);
    // The size comes from the directory entry and is kept although the contents cannot be
    // followed; the hashes are null instead of covering part of the file.
    EXPECT_EQ(b["size"], 5000);
    EXPECT_EQ(b["sha1"], nullptr);
    json g = file_of(r.recs[0], "GOOD.BIN");
    ASSERT_TRUE(g.is_object());
    EXPECT_EQ(g["damaged"], false);
    EXPECT_TRUE(g["sha1"].is_string());
}

// ---- lint ---------------------------------------------------------------------------

TEST_F(Catalog, LintOfOddDisks)
{
    // patch may be null. want and not_want need not name all codes: a code in neither list may
    // appear without failing the test.
    struct Case {
        const char *name, *args;
        void (*patch)(std::string &img);
        std::set<std::string> want, not_want;
    };
    // The order is fixed, since the checks at the end pick records 0, 3 and 5. The patches write
    // to known places: the second FAT starts at sector 1 + 9 = 10, the OEM name is the 8 bytes at
    // offset 3, and the extended BPB has its mark 29 at offset 38 followed by the serial, low byte
    // first. Each replacement is as long as what it overwrites, so the image keeps its size.
    const Case cases[] = {
        {"plain.img", "-m 2 -s 3", nullptr, {}, {"fat-untrusted", "oem-changed", "dim-media", "container-size"}},
        {"copies.img",
         "-m 2 -s 3",
         [](std::string &img) { img[10 * 512 + 40] ^= 0x5A; }, // a byte of the second FAT
         {"fat-untrusted"},
         {"oem-changed"}},
        {"nobpb.img", "-m 2 -s 3 -n", nullptr, {"fat-untrusted"}, {}},
        {"ihc.img",
         "-m 2 -s 3",
         [](std::string &img) { img.replace(3, 8, "2Xz!8IHC"); },
         {"oem-changed"},
         {"fat-untrusted"}},
        {"media.dim", "-m 2 -s 3 -c dim --dim-media 0", nullptr, {"dim-media"}, {}},
        {"serial.img",
         "-m 2 -s 3",
         [](std::string &img) { img.replace(38, 5, std::string("\x29\xCD\xAB\x34\x12", 5)); }, // an extended BPB
         {},
         {"fat-untrusted"}},
    };
    std::vector<std::string> args;
    for (const Case &c : cases) {
        mkimg(c.args, c.name);
        // Cases without a patch get their oddity from the mkimg options alone.
        if (c.patch) {
            std::string img = bytes(c.name);
            c.patch(img);
            ht::write_file(path(c.name), img);
        }
        args.push_back(c.name);
    }
    CatRun r = catalog(dir, args);
    // An assertion, because the loop below pairs records with cases by index.
    ASSERT_EQ(r.recs.size(), std::size(cases)) << r.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        std::set<std::string> got = lint_codes(r.recs[i]);
        for (const std::string &w : cases[i].want)
            EXPECT_EQ(got.count(w), 1u) << w << " in " << r.recs[i]["lint"].dump();
        for (const std::string &w : cases[i].not_want)
            EXPECT_EQ(got.count(w), 0u) << w << " in " << r.recs[i]["lint"].dump();
        for (const json &l : r.recs[i]["lint"])
            EXPECT_FALSE(l["text"].get<std::string>().empty());
    }
    EXPECT_EQ(r.recs[3]["boot"]["oem"], "2Xz!8IHC");
    EXPECT_EQ(r.recs[0]["boot"]["signature"], true);
    EXPECT_EQ(r.recs[0]["boot"]["serial"], nullptr);
    // The bytes CD AB 34 12 read as a little-endian number are 1234ABCD, shown in two halves.
    EXPECT_EQ(r.recs[5]["boot"]["serial"], "1234-ABCD");
}

// ---- DAT files ------------------------------------------------------------------------

TEST_F(Catalog, DatWrittenAndReadBack)
{
    mkimg("-m 3 -s 4", "a.img");
    mkimg("-m 3 -s 4 -c fdi", "a.fdi");
    // Both sources are the same disk, so the DAT must give different hashes for the files and
    // equal ones for the sectors.
    CatRun r = catalog(dir, {"--dat", "out.dat", "a.img", "a.fdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path("out.dat").c_str()));
    pugi::xml_node df = doc.child("datafile");
    ASSERT_TRUE(df);
    std::vector<std::string> games;
    for (pugi::xml_node g : df.children("game"))
        games.push_back(g.attribute("name").as_string());
    // Games are named after their sources and stand in argument order.
    EXPECT_EQ(games, (std::vector<std::string>{"a.img", "a.fdi"}));
    const std::string raw = bytes("a.img");
    for (pugi::xml_node g : df.children("game")) {
        std::string name = g.attribute("name").as_string();
        std::vector<pugi::xml_node> roms;
        for (pugi::xml_node rom : g.children("rom"))
            roms.push_back(rom);
        ASSERT_EQ(roms.size(), 2u) << name;
        const std::string *parts[2];
        std::string file = bytes(name);
        // Each game has two roms: first the container file as it is, then the bare sectors under
        // the name with ".sectors" added. The sectors are those of a.img for both games; for a.img
        // itself the two roms are the same bytes.
        parts[0] = &file;
        parts[1] = &raw;
        const std::string names[2] = {name, name + ".sectors"};
        for (int k = 0; k < 2; k++) {
            json h = hashes(*parts[k]);
            EXPECT_EQ(roms[k].attribute("name").as_string(), names[k]);
            EXPECT_EQ(roms[k].attribute("size").as_ullong(), parts[k]->size());
            EXPECT_EQ(roms[k].attribute("crc").as_string(), h["crc32"]);
            EXPECT_EQ(roms[k].attribute("md5").as_string(), h["md5"]);
            EXPECT_EQ(roms[k].attribute("sha1").as_string(), h["sha1"]);
        }
    }
    // the DAT written checks its own disks by file and by sectors (the raw
    // image's file is its sectors)
    CatRun c = catalog(dir, {"--check", "out.dat", "a.fdi"});
    ASSERT_EQ(c.recs.size(), 1u);
    EXPECT_EQ(keys(c.recs[0]).back(), "matches");
    // Only a.fdi is checked, yet all four roms match. Its file hash fits the rom a.fdi alone; its
    // sectors fit both .sectors roms and also the rom a.img, a raw file being its own sectors. The
    // matches follow the order of the DAT.
    json want = json::array();
    want.push_back({{"dat", "out.dat"}, {"game", "a.img"}, {"rom", "a.img"}, {"by", "sectors"}});
    want.push_back({{"dat", "out.dat"}, {"game", "a.img"}, {"rom", "a.img.sectors"}, {"by", "sectors"}});
    want.push_back({{"dat", "out.dat"}, {"game", "a.fdi"}, {"rom", "a.fdi"}, {"by", "file"}});
    want.push_back({{"dat", "out.dat"}, {"game", "a.fdi"}, {"rom", "a.fdi.sectors"}, {"by", "sectors"}});
    EXPECT_EQ(c.recs[0]["matches"], want);
}

TEST_F(Catalog, CheckByFileAndBySectorsAndARomFoundNowhere)
{
    mkimg("-m 5 -s 8", "disk.img");
    mkimg("-m 5 -s 8 -c d88", "disk.d88");
    mkimg("-m 5 -s 9", "other.img");
    // The D88 file has its own hash but holds the sectors of disk.img; other.img, from another
    // seed, should match nothing.
    json raw = hashes(bytes("disk.img")), d88 = hashes(bytes("disk.d88"));
    std::string raw_size = std::to_string(raw["bytes"].get<uint64_t>());
    // Three games: one with the true hashes of disk.img, one whose hashes belong to no disk here,
    // and one with the right CRC but a size of 5, which must not match on the CRC alone.
    ht::write_file(path("logiqx.dat"), "<?xml version=\"1.0\"?>\n<datafile><header><name>t</name></header>\n"
                                       "<game name=\"Disk One\"><description>x</description>"
                                       "<rom name=\"disk1.hdm\" size=\"" +
                                           raw_size + "\" crc=\"" + raw["crc32"].get<std::string>() + "\" sha1=\"" +
                                           raw["sha1"].get<std::string>() +
                                           "\"/></game>\n"
                                           "<game name=\"Lost\"><rom name=\"lost.img\" size=\"" +
                                           raw_size + "\" crc=\"00000000\" sha1=\"" + std::string(40, '0') +
                                           "\"/></game>\n"
                                           "<game name=\"Wrong size\"><rom name=\"short.img\" size=\"5\" crc=\"" +
                                           raw["crc32"].get<std::string>() + "\"/></game>\n</datafile>\n");
    // The second DAT is a software list, where the rom sits deeper, inside part and dataarea, and
    // the game name comes from the software element. It describes the D88 file, not its sectors.
    ht::write_file(path("list.xml"),
                   "<?xml version=\"1.0\"?>\n<softwarelist name=\"pc98\">\n<software name=\"diskone\">"
                   "<description>x</description><part name=\"flop1\" interface=\"floppy_5_25\">"
                   "<dataarea name=\"flop\" size=\"" +
                       std::to_string(d88["bytes"].get<uint64_t>()) + "\"><rom name=\"disk.d88\" size=\"" +
                       std::to_string(d88["bytes"].get<uint64_t>()) + "\" crc=\"" + d88["crc32"].get<std::string>() +
                       "\" sha1=\"" + d88["sha1"].get<std::string>() +
                       "\"/></dataarea></part></software>\n</softwarelist>\n");
    // Gives --check twice, once with a separate argument and once with "=", so both spellings and
    // the use of several DATs are covered.
    CatRun r = catalog(dir, {"--check", "logiqx.dat", "--check=list.xml", "disk.img", "disk.d88", "other.img"});
    EXPECT_EQ(r.status, 0) << "matching never changes the exit code: " << r.err;
    ASSERT_EQ(r.recs.size(), 3u);
    // Builds one match as the program writes it; the key order here is part of the comparison.
    auto m = [](const char *dat, const char *game, const char *rom, const char *by) {
        return json{{"dat", dat}, {"game", game}, {"rom", rom}, {"by", by}};
    };
    // A raw image matches the same rom twice, once as a file and once by its sectors, and both are
    // reported.
    EXPECT_EQ(r.recs[0]["matches"], json::array({m("logiqx.dat", "Disk One", "disk1.hdm", "file"),
                                                 m("logiqx.dat", "Disk One", "disk1.hdm", "sectors")}));
    // Only the sectors of disk.d88 fit the first DAT, only its file fits the second. The matches
    // follow the order of the --check options.
    EXPECT_EQ(r.recs[1]["matches"], json::array({m("logiqx.dat", "Disk One", "disk1.hdm", "sectors"),
                                                 m("list.xml", "diskone", "disk.d88", "file")}));
    EXPECT_EQ(r.recs[2]["matches"], json::array());
    EXPECT_NE(r.err.find("2 disks matched, 1 unmatched"), std::string::npos) << r.err;
    // The two are lost.img and short.img, both named in the messages checked below.
    EXPECT_NE(r.err.find("logiqx.dat: 2 roms found in no source"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lost.img"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("short.img"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("list.xml: 0 roms found in no source"), std::string::npos) << r.err;

    // a DAT that cannot be read is a wrong argument
    ht::write_file(path("bad.dat"), "<datafile><game>");
    CatRun b = catalog(dir, {"--check", "bad.dat", "disk.img"});
    EXPECT_EQ(b.status, 1);
    // No records at all: the DAT has to be refused before any disk is reported.
    EXPECT_TRUE(b.out.empty());
    EXPECT_NE(b.err.find("bad.dat"), std::string::npos);
}

// ---- sources, workers, exit codes -----------------------------------------------------

TEST_F(Catalog, DirectoriesInNameOrderTheSameForEveryJobCount)
{
    ASSERT_EQ(ht::sh("mkdir -p " + quote(path("coll/b")) + " " + quote(path("coll/a"))), 0);
    // Each image gets its own seed, so two records in the wrong place could not look alike.
    int seed = 1;
    // Created out of name order on purpose, so that the order the file system happens to return is
    // less likely to pass for a sorted one.
    for (const char *n : {"coll/b/z.img", "coll/b/c.fdi", "coll/a/y.d88", "coll/m.img", "coll/a/x.dim"}) {
        std::string fmt = std::string(n).substr(std::string(n).rfind('.') + 1);
        // The extension doubles as the maker's format name, except that "img" is called raw there.
        mkimg("-m 2 -s " + std::to_string(seed++) + " -c " + (fmt == "img" ? "raw" : fmt), n);
    }
    for (int k = 0; k < 6; k++)
        mkimg("-m " + std::to_string(k) + " -s " + std::to_string(seed++), "coll/b/m" + std::to_string(k) + ".img");
    // One worker against eight, with both spellings of the option. The outputs must agree byte for
    // byte, so records have to come out in source order and not in the order in which workers
    // finish.
    CatRun one = catalog(dir, {"-j", "1", "coll"});
    CatRun eight = catalog(dir, {"-j8", "coll"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_FALSE(one.out.empty());
    EXPECT_EQ(one.out, eight.out);
    std::vector<std::string> src;
    for (const json &j : one.recs)
        src.push_back(j["source"]);
    // Files and subdirectories of a directory sort together by name, so coll/m.img comes after
    // everything in coll/a and coll/b.
    EXPECT_EQ(src, (std::vector<std::string>{"coll/a/x.dim", "coll/a/y.d88", "coll/b/c.fdi", "coll/b/m0.img",
                                             "coll/b/m1.img", "coll/b/m2.img", "coll/b/m3.img", "coll/b/m4.img",
                                             "coll/b/m5.img", "coll/b/z.img", "coll/m.img"}));
    // Record 3 is m0.img, medium 0, and record 6 is m3.img, medium 3, counted in the list above.
    EXPECT_EQ(one.recs[3]["medium"]["name"], "2HD(1.25M)");
    EXPECT_EQ(one.recs[6]["medium"]["sector_size"], 512);
}

TEST_F(Catalog, UnreadableSourcesAndExitCodes)
{
    mkimg("-m 6 -s 2", "eight.img");
    ht::write_file(path("notes.txt"), "not a disk\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t records;
    };
    // Exit code 2 means some sources failed, 1 that none could be read or the arguments were
    // wrong. A missing file still gets a record; wrong arguments give none. After "--" the word -j
    // is a file name, and as no such file exists it yields one record and code 1.
    const Case cases[] = {
        {{"eight.img"}, 0, 1},
        {{"eight.img", "missing.img", "notes.txt"}, 2, 3},
        {{"missing.img"}, 1, 1},
        {{}, 1, 0},
        {{"--jobs=0", "eight.img"}, 1, 0},
        {{"--frobnicate", "eight.img"}, 1, 0},
        {{"--", "-j"}, 1, 1},
    };
    for (const Case &c : cases) {
        std::string all;
        for (const std::string &a : c.args)
            all += a + " ";
        SCOPED_TRACE(all);
        CatRun r = catalog(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.recs.size(), c.records);
        // With no record to carry the reason, it has to be on standard error.
        if (c.status == 1 && c.records == 0) {
            EXPECT_FALSE(r.err.empty());
        }
    }
    CatRun r = catalog(dir, {"eight.img", "missing.img", "notes.txt"});
    ASSERT_EQ(r.recs.size(), 3u);
    EXPECT_EQ(r.recs[0]["medium"]["name"], "1S (8inch)");
    EXPECT_EQ(r.recs[0]["boot"]["signature"], nullptr);
    for (int i = 1; i < 3; i++) {
        SCOPED_TRACE(r.recs[i]["source"].dump());
        // Sources that fail keep the full set of keys, so a reader of the output needs no special
        // case for them.
        EXPECT_EQ(keys(r.recs[i]), RECORD_KEYS);
        ASSERT_EQ(r.recs[i]["errors"].size(), 1u);
        EXPECT_FALSE(r.recs[i]["errors"][0]["text"].get<std::string>().empty());
        EXPECT_EQ(r.recs[i]["sectors"], nullptr);
    }
    EXPECT_EQ(r.recs[1]["errors"][0]["kind"], "open");
    // A file that could not be opened has no hashes, while notes.txt was read and is hashed
    // although it is no disk.
    EXPECT_EQ(r.recs[1]["file"], nullptr);
    EXPECT_EQ(r.recs[2]["file"], hashes(bytes("notes.txt")));

    // a path of the UTF-8 locale stands as it is, its backslash escaped
    const std::string odd = ht::u8(u8"\u65e5\u672c\\disk.img");
    // The backslash is part of the file name, not a separator, so this is one file in the test's
    // directory.
    ht::write_file(path(odd), bytes("eight.img"));
    CatRun p = catalog(dir, {odd});
    ASSERT_EQ(p.recs.size(), 1u);
    EXPECT_EQ(p.recs[0]["source"], ht::u8(u8"\u65e5\u672c\\x5Cdisk.img"));

    // Help and version are plain text, so parsing is turned off; otherwise every line would count
    // as a failure.
    CatRun h = catalog(dir, {"--help"}, false);
    EXPECT_EQ(h.status, 0);
    CatRun v = catalog(dir, {"--version"}, false);
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find(HXI_RELEASE), std::string::npos);
}

} // namespace
