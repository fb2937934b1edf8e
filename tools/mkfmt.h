// mkfmt.h -- the image maker's containers: raw, FDI, D88 (and sets of them), NFD, FDD,
// DIM, DCP/DCU and DIP, written from a made disk and read back into its sectors
//
// Part of the image maker only: it shares no code with hxi, so what it writes and
// reads checks hxi's own containers from the outside.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkfmt {

// The name the image maker was run as, for its messages ("hxi-mkimg" until main sets it).
extern const char *prog;

enum Form { RAW, FDI, D88, NFD, FDD, DIM, DCP, DIP };

// How a made disk is laid into its container: the layouts other tools write and the
// fixtures of damaged or unusual disks (each changes only the container, not the disk).
struct Layout {
    std::string order = "in"; // D88: sectors inside a track: in, reverse, interleave
    bool consecutive = false; // D88: tracks at consecutive table indexes
    bool old_header = false;  // D88: the 0x2A0-byte header
    bool protect = false;     // D88, NFD, FDD: write-protected
    bool nfd_r1 = false;      // NFD: revision 1, with extra records on the first two tracks
    bool fdd_fill = false;    // FDD: a sector of one byte value kept as that fill byte
    bool absent = false;      // DIM, DCP: surfaces holding the fill byte only marked absent
    int dim_media = -1;       // DIM: this media byte instead of the medium's
    bool odd = false;         // D88, NFD, FDD: the last track non-standard
    std::string comment;      // D88 name (16 bytes at most), NFD, FDD and DIP comment
};

// The option ARG (with NEXT, the word after it, or nullptr) as a layout option into L:
// the words it takes (1 or 2), 0 when ARG is none, -1 when its value is wrong.
int option(const std::string &arg, const char *next, Layout &l);

// FORM named NAME (raw, fdi, d88, nfd, fdd, dim, dcp, dcu, dip); false for none.
bool form_named(const std::string &name, Form &form);

// The container that PATH's extension names (raw for any other).
Form form_of(const std::string &path);

// The container file of disk RAW (the sectors of medium KIND in logical order) in FORM
// laid out as L; false and a one-line message in ERR when FORM cannot hold it.
bool wrap(int kind, const std::vector<uint8_t> &raw, Form form, const Layout &l, std::vector<uint8_t> &out,
          std::string &err);

// The sectors in logical order of the image PATH (FILE:N for disk N of a D88 set) in any
// container, recognised by its content; false (and a message on stderr) when it cannot
// be read or is not sound.
bool load(const char *path, std::vector<uint8_t> &raw);

// The image maker's commands on images: --raw IN OUT, --list IN, --set OUT IN...;
// the exit code, or -1 when ARGV[1] is none of them.
int command(int argc, char **argv);

} // namespace mkfmt
