// test_messages.cpp -- the message table (console/messages.txt) and the product's sources
//
// Every entry has its English with the Japanese's layout: the same printf
// conversions in the same order, the same line breaks, and for the entries
// marked "cols" (prompts, report fields, the ruler over the input field) the
// same width, a CP932 double-byte character counting two columns.  No string
// or character literal of the product's sources holds a byte that is not
// ASCII: every such text is an entry of the table.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console/console.h"
#include "tests/harness.h"

namespace {

// The printf conversions of TEXT in their order ("%s", "%3d", "%02lX" ...), "%%" left out.
std::vector<std::string> conversions(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < text.size() && std::string("-+ #0123456789.hlLzjt").find(text[j]) != std::string::npos)
            ++j;
        if (j < text.size() && text[j] != '%')
            out.push_back(text.substr(i, j - i + 1));
        i = j;
    }
    return out;
}

// The columns of each line of the CP932 TEXT: a lead byte and its trail byte
// are two columns, every other byte (ASCII, half-width katakana) one.
std::vector<size_t> widths(const std::string &text)
{
    std::vector<size_t> out{0};
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            out.push_back(0);
            continue;
        }
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        out.back() += lead ? 2 : 1;
        if (lead)
            ++i;
    }
    return out;
}

size_t lines(const std::string &text) { return widths(text).size(); }

} // namespace

TEST(MessageTable, EveryEntryHasItsEnglishInTheSameLayout)
{
    ASSERT_GT(MSG_COUNT, 0);
    for (int i = 0; i < MSG_COUNT; ++i) {
        const std::string ja = msg_ja[i], en = msg_en[i];
        SCOPED_TRACE(msg_name[i]);
        EXPECT_FALSE(en.empty()) << "no English";
        EXPECT_EQ(conversions(en), conversions(ja));
        EXPECT_EQ(lines(en), lines(ja));
        if (msg_cols[i]) {
            EXPECT_EQ(widths(en), widths(ja));
        }
        // a question's answer is typed on its line; a line that ends goes on ending
        EXPECT_EQ(!en.empty() && en.back() == '\n', !ja.empty() && ja.back() == '\n');
        // the identifier is the Japanese text, which msg_text gives in Japanese (the
        // language of the tests' in-process code, tests/harness.cpp)
        EXPECT_EQ(msg_text(msg_ja[i]), msg_ja[i]);
    }
    // a text that is no identifier is given back as it is, also one inside the pool
    const char *other = "no message";
    EXPECT_EQ(msg_text(other), other);
    EXPECT_EQ(msg_text(ERR_HXOPN + 1), ERR_HXOPN + 1);
    EXPECT_EQ(msg_text(nullptr), nullptr);
}

// The table's texts are CP932 whatever the compiler: the bytes of a few
// entries, against their UTF-8 forms.
TEST(MessageTable, TextsAreCp932)
{
    EXPECT_EQ(std::string(ERR_HXOPN), ht::cp932(u8"ファイル %s がオープンできません\n"));
    EXPECT_EQ(std::string(MSG_LBL3), ht::cp932(u8"%3d:ラベル："));
    EXPECT_EQ(std::string(MSG_RULER), ht::cp932(u8"            ････････････････････････････････････････\n"));
    EXPECT_EQ(std::string(MSG_NOMEM), "Out of MEMORY");
}

namespace {

// The string and character literals of C++ source TEXT that hold a byte that
// is not ASCII, each as "LINE: literal"; comments are skipped.
std::vector<std::string> wide_literals(const std::string &s)
{
    std::vector<std::string> found;
    size_t i = 0, line = 1;
    auto skip_to = [&](size_t end) {
        for (; i < end && i < s.size(); ++i)
            line += s[i] == '\n';
    };
    while (i < s.size()) {
        if (s.compare(i, 2, "//") == 0) {
            skip_to(s.find('\n', i));
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            skip_to(end == std::string::npos ? s.size() : end + 2);
        } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"') {
            size_t open = s.find('(', i);
            std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            size_t end = s.find(close, open);
            end = end == std::string::npos ? s.size() : end + close.size();
            std::string lit = s.substr(i, end - i);
            size_t at = line;
            skip_to(end);
            for (unsigned char c : lit)
                if (c >= 0x80) {
                    found.push_back(std::to_string(at) + ": " + lit);
                    break;
                }
        } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isxdigit((unsigned char)s[i - 1])))) {
            char q = s[i];
            size_t j = i + 1;
            while (j < s.size() && s[j] != q && s[j] != '\n')
                j += s[j] == '\\' ? 2 : 1;
            std::string lit = s.substr(i, j + 1 - i);
            for (unsigned char c : lit)
                if (c >= 0x80) {
                    found.push_back(std::to_string(line) + ": " + lit);
                    break;
                }
            skip_to(j + 1);
        } else {
            skip_to(i + 1);
        }
    }
    return found;
}

void walk(const std::string &dir, std::vector<std::string> *files)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name, path = dir + "/" + name;
        struct stat st;
        if (name[0] == '.' || stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            walk(path, files);
        else if (name.size() > 2 && (name.ends_with(".cpp") || name.ends_with(".h")))
            files->push_back(path);
    }
    closedir(d);
}

} // namespace

TEST(MessageTable, NoOtherTextOfTheProductIsNotAscii)
{
    // the scanner itself, on a few lines
    EXPECT_EQ(wide_literals("/* \xE3\x81\x82 */ f(\"a\"); // \xE3\x81\x82\n"), std::vector<std::string>{});
    EXPECT_EQ(wide_literals("x = 0x1'000;\ny = \"\xE3\x81\x82\";\n"), std::vector<std::string>{"2: \"\xE3\x81\x82\""});
    EXPECT_EQ(wide_literals("c = '\\''; s = R\"(\xE3\x81\x82)\";"), std::vector<std::string>{"1: R\"(\xE3\x81\x82)\""});

    size_t scanned = 0;
    for (const char *folder : {"archive", "codec", "console", "disk", "drive", "driver", "host", "image", "imagefs",
                               "reader", "shell", "volume", "convert", "catalog", "mount"}) {
        std::vector<std::string> files;
        walk(ht::src_dir() + "/" + folder, &files);
        for (const std::string &f : files) {
            ++scanned;
            for (const std::string &lit : wide_literals(ht::read_file(f)))
                ADD_FAILURE() << f << ":" << lit << " (put the text into console/messages.txt)";
        }
    }
    EXPECT_GT(scanned, 50u);
}
