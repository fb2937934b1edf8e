/* dat.cpp -- DAT files: the Logiqx XML of the disks catalogued, and the roms
 * of Logiqx DATs and software lists matched against each disk
 *
 * A rom matches a disk "by file" when the size and every hash the rom gives
 * agree with the container file's, "by sectors" when they agree with the
 * sectors' (so a dump in any container matches the raw entry of its disk).
 */
#include "catalog/catalog.h"

#include <cstring>
#include <pugixml.hpp>

namespace {

/* The name of the nearest element above N that names a game: a Logiqx game
   or machine, a software list's software. */
std::string game_of(pugi::xml_node n)
{
    for (pugi::xml_node p = n.parent(); p; p = p.parent()) {
        const char *t = p.name();
        if (!strcmp(t, "game") || !strcmp(t, "machine") || !strcmp(t, "software"))
            return p.attribute("name").as_string();
    }
    return "";
}

std::string lower(const char *s)
{
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
    return r;
}

/* 1 when S is N hex digits. */
int is_hex(const std::string &s, size_t n)
{
    if (s.size() != n)
        return 0;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return 0;
    return 1;
}

/* 1 when rom R agrees with hashes H: the size when given, and every hash it gives. */
int agrees(const cat_rom &r, const cat_hash &h)
{
    if (r.size >= 0 && (uint64_t)r.size != h.bytes)
        return 0;
    if (r.has_crc && r.crc32 != h.crc32)
        return 0;
    if (!r.md5.empty() && r.md5 != cat_hex(h.md5, 16))
        return 0;
    if (!r.sha1.empty() && r.sha1 != cat_hex(h.sha1, 20))
        return 0;
    if (!r.sha256.empty() && r.sha256 != cat_hex(h.sha256, 32))
        return 0;
    return 1;
}

void rom_of(pugi::xml_node game, const std::string &name, const cat_hash &h)
{
    pugi::xml_node x = game.append_child("rom");
    x.append_attribute("name") = name.c_str();
    x.append_attribute("size") = std::to_string(h.bytes).c_str();
    x.append_attribute("crc") = cat_crc_hex(h.crc32).c_str();
    x.append_attribute("md5") = cat_hex(h.md5, 16).c_str();
    x.append_attribute("sha1") = cat_hex(h.sha1, 20).c_str();
}

struct Writer : pugi::xml_writer {
    std::string s;
    void write(const void *data, size_t size) override { s.append((const char *)data, size); }
};

} // namespace

int dat_load(const char *path, cat_dat *dat, std::string *why)
{
    pugi::xml_document doc;
    pugi::xml_parse_result res = doc.load_file(path);
    if (!res) {
        *why =
            res.status == pugi::status_file_not_found ? "cannot be read" : std::string("not XML: ") + res.description();
        return -1;
    }
    pugi::xml_node root = doc.document_element();
    if (strcmp(root.name(), "datafile") != 0 && strcmp(root.name(), "softwarelist") != 0 &&
        strcmp(root.name(), "softwarelists") != 0 && strcmp(root.name(), "mame") != 0) {
        *why = std::string("neither a Logiqx DAT nor a software list (the root element is <") + root.name() + ">)";
        return -1;
    }
    dat->path = path;
    dat->name = dk_escape_path(path);
    for (pugi::xpath_node xn : doc.select_nodes("//rom")) {
        pugi::xml_node n = xn.node();
        cat_rom r;
        r.name = n.attribute("name").as_string();
        r.game = game_of(n);
        pugi::xml_attribute a;
        if ((a = n.attribute("size")))
            r.size = a.as_llong(-1);
        std::string crc = lower(n.attribute("crc").as_string());
        if (is_hex(crc, 8)) {
            r.has_crc = 1;
            r.crc32 = (uint32_t)std::stoul(crc, nullptr, 16);
        }
        r.md5 = lower(n.attribute("md5").as_string());
        r.sha1 = lower(n.attribute("sha1").as_string());
        r.sha256 = lower(n.attribute("sha256").as_string());
        if (!is_hex(r.md5, 32))
            r.md5.clear();
        if (!is_hex(r.sha1, 40))
            r.sha1.clear();
        if (!is_hex(r.sha256, 64))
            r.sha256.clear();
        if (r.name.empty() || (!r.has_crc && r.md5.empty() && r.sha1.empty() && r.sha256.empty()))
            continue; /* nothing to match by (a nodump, a disk of another kind) */
        dat->roms.push_back(std::move(r));
    }
    return 0;
}

cat_json dat_match(const cat_disk &d, std::vector<cat_dat> &dats)
{
    cat_json m = cat_json::array();
    for (cat_dat &dat : dats)
        for (cat_rom &r : dat.roms)
            for (int by = 0; by < 2; by++) {
                int ok = by == 0 ? d.has_file && agrees(r, d.file) : d.has_sectors && agrees(r, d.sectors);
                if (!ok)
                    continue;
                r.found = 1;
                cat_json j = cat_json::object();
                j["dat"] = dat.name;
                j["game"] = r.game;
                j["rom"] = r.name;
                j["by"] = by == 0 ? "file" : "sectors";
                m.push_back(std::move(j));
            }
    return m;
}

std::string dat_text(const std::vector<const cat_disk *> &disks)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    doc.append_child(pugi::node_doctype)
        .set_value("datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                   "\"http://www.logiqx.com/Dats/datafile.dtd\"");
    pugi::xml_node df = doc.append_child("datafile");
    pugi::xml_node head = df.append_child("header");
    head.append_child("name").text() = "hxi-catalog";
    head.append_child("description").text() = "disks catalogued by hxi-catalog";
    head.append_child("version").text() = HXI_RELEASE;
    head.append_child("author").text() = "hxi-catalog";
    for (const cat_disk *d : disks) {
        if (!d->has_file)
            continue;
        pugi::xml_node g = df.append_child("game");
        g.append_attribute("name") = d->game.c_str();
        g.append_child("description").text() = d->game.c_str();
        rom_of(g, d->rom, d->file);
        if (d->has_sectors)
            rom_of(g, d->rom + ".sectors", d->sectors);
    }
    Writer w;
    doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
    return w.s;
}
