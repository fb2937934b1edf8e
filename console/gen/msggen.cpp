/* msggen.cpp -- the message table (console/messages.txt) made into C++ at build time
 *
 * msggen TABLE OUTDIR writes OUTDIR/messages.h (the identifiers) and
 * OUTDIR/messages.cpp (the texts).  The table is UTF-8; the program's texts
 * are CP932, made here with iconv(3), so that every compiler builds the same
 * bytes: each text is written as hex escapes, never as a literal the compiler
 * would convert.  The header is rewritten only when the identifiers change, so
 * that a changed text rebuilds one file.
 *
 * The table: '#' lines are comments; an entry is a line "ID" (or "ID cols":
 * the English must take as many columns as the Japanese), then "ja" and "en"
 * lines each with a quoted text; a line holding only a quoted text continues
 * the one before.  Escapes: \n \r \t \" \\.
 *
 * The Japanese texts lie in one pool, each after its index (two bytes, high
 * first) and ended by a zero byte: the identifier is the address of its text,
 * and msg_text (console/message.cpp) finds its English by a range check and
 * that index.
 */
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct entry {
    std::string id, ja, en;
    bool cols = false, has_ja = false, has_en = false;
    int line = 0;
};

[[noreturn]] void die(const std::string &where, const std::string &what)
{
    std::fprintf(stderr, "msggen: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

std::string to_cp932(const std::string &utf8, const std::string &where)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == (iconv_t)-1)
        die(where, "no UTF-8 to CP932 conversion");
    std::string out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inleft = utf8.size(), outleft = out.size();
    char *o = out.data();
    if (iconv(cd, &in, &inleft, &o, &outleft) == (size_t)-1)
        die(where, std::string("not convertible to CP932: ") + std::strerror(errno));
    iconv_close(cd);
    out.resize(out.size() - outleft);
    return out;
}

/* The quoted text at S (after blanks), its escapes undone. */
std::string unquote(const std::string &s, const std::string &where)
{
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos || s[i] != '"')
        die(where, "a quoted text expected");
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            break;
        switch (s[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            die(where, std::string("unknown escape \\") + s[i]);
        }
    }
    if (i >= s.size())
        die(where, "unterminated text");
    if (s.find_first_not_of(" \t", i + 1) != std::string::npos)
        die(where, "text after the closing quote");
    return out;
}

/* BYTES as the inside of a C++ string literal: printable ASCII as it is,
   everything else as hex escapes (a literal broken after one that a hex digit
   follows). */
std::string literal(const std::string &bytes)
{
    std::string out;
    bool hex = false;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            if (hex && std::isxdigit(c))
                out += "\" \"";
            if (c == '"' || c == '\\')
                out += '\\';
            out += (char)c;
            hex = false;
        } else if (c == '\n') {
            out += "\\n";
            hex = false;
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
            hex = true;
        }
    }
    return out;
}

std::vector<entry> read_table(const char *path)
{
    std::ifstream in(path);
    if (!in)
        die(path, "cannot be read");
    std::vector<entry> t;
    std::string line, *field = nullptr;
    for (int n = 1; std::getline(in, line); ++n) {
        std::string where = std::string(path) + ":" + std::to_string(n);
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (line[0] != ' ' && line[0] != '\t') {
            std::istringstream w(line);
            entry e;
            e.line = n;
            w >> e.id;
            for (std::string flag; w >> flag;) {
                if (flag != "cols")
                    die(where, "unknown flag " + flag);
                e.cols = true;
            }
            for (char c : e.id)
                if (!(std::isupper((unsigned char)c) || std::isdigit((unsigned char)c) || c == '_'))
                    die(where, "an identifier of capitals, digits and '_' expected");
            for (const entry &o : t)
                if (o.id == e.id)
                    die(where, e.id + " given twice");
            t.push_back(e);
            field = nullptr;
            continue;
        }
        size_t i = line.find_first_not_of(" \t");
        if (t.empty())
            die(where, "a text before the first identifier");
        entry &e = t.back();
        if (line.compare(i, 3, "ja ") == 0 || line.compare(i, 3, "en ") == 0) {
            bool ja = line[i] == 'j';
            if (ja ? e.has_ja : e.has_en)
                die(where, e.id + ": a second text of one language");
            (ja ? e.has_ja : e.has_en) = true;
            field = ja ? &e.ja : &e.en;
            *field = unquote(line.substr(i + 3), where);
        } else if (line[i] == '"' && field) {
            *field += unquote(line, where);
        } else {
            die(where, "\"ja\", \"en\" or a continued text expected");
        }
    }
    for (const entry &e : t)
        if (!e.has_ja)
            die(std::string(path) + ":" + std::to_string(e.line), e.id + " has no Japanese text");
    return t;
}

void write_if_changed(const std::string &path, const std::string &text)
{
    std::ifstream old(path, std::ios::binary);
    if (old) {
        std::stringstream s;
        s << old.rdbuf();
        if (s.str() == text)
            return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        die(path, "cannot be written");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: msggen TABLE OUTDIR\n");
        return 2;
    }
    std::vector<entry> t = read_table(argv[1]);
    if (t.size() > 0xFFFF)
        die(argv[1], "too many entries");
    const char *head =
        "/* Made from console/messages.txt by console/gen/msggen.cpp at build time: edit the table. */\n";

    std::string h = head;
    h += "#pragma once\n#include <cstddef>\n\n";
    h += "/* The identifiers: each the address of its Japanese text (CP932) in msg_pool. */\n";
    for (const entry &e : t)
        h += "extern const char *const " + e.id + ";\n";
    h += "\nconstexpr int MSG_COUNT = " + std::to_string(t.size()) + ";\n";
    h += "extern const char msg_pool[];                /* the Japanese texts, each after its index */\n";
    h += "extern const size_t msg_pool_size;           /* bytes of msg_pool */\n";
    h += "extern const char *const msg_ja[MSG_COUNT];  /* the identifiers, by index */\n";
    h += "extern const char *const msg_en[MSG_COUNT];  /* their English texts (\"\" where none is given) */\n";
    h += "extern const char *const msg_name[MSG_COUNT]; /* their names */\n";
    h += "extern const bool msg_cols[MSG_COUNT];       /* the English must keep the Japanese columns */\n";

    std::string c = head;
    c += "#include \"console/messages.h\"\n\n";
    c += "const char msg_pool[] =\n";
    std::vector<size_t> at;
    size_t off = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        std::string ja = to_cp932(t[i].ja, std::string(argv[1]) + ":" + std::to_string(t[i].line));
        char idx[16];
        std::snprintf(idx, sizeof idx, "\\x%02X\\x%02X", (unsigned)(i >> 8), (unsigned)(i & 0xFF));
        c += std::string("    \"") + idx + "\" \"" + literal(ja) + "\\0\" /* " + t[i].id + " */\n";
        at.push_back(off + 2);
        off += 2 + ja.size() + 1;
    }
    c += "    ;\nconst size_t msg_pool_size = sizeof msg_pool;\n\n";
    for (size_t i = 0; i < t.size(); ++i)
        c += "const char *const " + t[i].id + " = msg_pool + " + std::to_string(at[i]) + ";\n";
    c += "\nconst char *const msg_ja[MSG_COUNT] = {\n";
    for (const entry &e : t)
        c += "    " + e.id + ",\n";
    c += "};\n\nconst char *const msg_en[MSG_COUNT] = {\n";
    for (const entry &e : t)
        c += "    \"" + literal(to_cp932(e.en, std::string(argv[1]) + ":" + std::to_string(e.line))) + "\",\n";
    c += "};\n\nconst char *const msg_name[MSG_COUNT] = {\n";
    for (const entry &e : t)
        c += "    \"" + e.id + "\",\n";
    c += "};\n\nconst bool msg_cols[MSG_COUNT] = {\n";
    for (const entry &e : t)
        c += std::string("    ") + (e.cols ? "true" : "false") + ",\n";
    c += "};\n";

    std::string dir = argv[2];
    write_if_changed(dir + "/messages.h", h);
    write_if_changed(dir + "/messages.cpp", c);
    return 0;
}
