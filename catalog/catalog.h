/* catalog.h -- hxi-catalog: one JSON record per disk, hashes of the file and of
 * the sectors, the files inside, what is wrong with the disk; Logiqx DAT files
 * written and checked
 *
 * record.cpp turns one source path into the records of its disks (an archive
 * gives one per member, a D88 set one per disk); dat.cpp writes and reads the
 * DAT files and finds the matches; hash.cpp holds the four hashes; main.cpp
 * the options, the sources in order, the workers and the output.
 */
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include "reader/reader.h"

using cat_json = nlohmann::ordered_json;

/* ---- hashes (hash.cpp) ------------------------------------------------------ */

/* The five values of a run of bytes. */
struct cat_hash {
    uint64_t bytes = 0;
    uint32_t crc32 = 0;
    uint8_t md5[16] = {}, sha1[20] = {}, sha256[32] = {};
};

struct cat_hasher; /* MD5, SHA-1 and SHA-256 (OpenSSL EVP) and CRC32 (zlib) under way */

/* A new hasher, begun; nullptr when memory could not be had. */
cat_hasher *ch_new();
/* Begin again (the bytes added so far forgotten). */
void ch_begin(cat_hasher *h);
/* Add N bytes of P. */
void ch_add(cat_hasher *h, const void *p, size_t n);
/* The values of the bytes added since ch_begin into OUT. */
void ch_end(cat_hasher *h, cat_hash *out);
/* Release H (nullptr: nothing). */
void ch_free(cat_hasher *h);

/* Lowercase hex of N bytes. */
std::string cat_hex(const uint8_t *p, size_t n);
/* CRC32 as 8 lowercase hex digits. */
std::string cat_crc_hex(uint32_t crc);
/* {bytes, crc32, md5, sha1, sha256} of H. */
cat_json cat_hash_json(const cat_hash &h);

/* ---- records (record.cpp) ----------------------------------------------------- */

struct cat_opts {
    int files = 1; /* 0: --no-files, the files' list left empty */
};

/* One disk: its record and what DAT files are made of and matched with. */
struct cat_disk {
    cat_json rec;        /* every key but "matches", in order */
    std::string game;    /* its DAT name: the source's base name, or BASE/MEMBER (escaped) */
    std::string rom;     /* the name of its file's rom */
    int has_file = 0;    /* file: its hashes are known */
    int has_sectors = 0; /* sectors: the disk is one of the seven media */
    cat_hash file, sectors;
    int failed = 0; /* 1: the source could not be read as a disk at all */
    int errors = 0; /* entries of rec["errors"] that tell damage (not "missing") */
};

/* The records of the disks of source PATH (host bytes): one for an image or a
   volume file, one per member of an archive and per disk of a D88 set, one
   with its "errors" for a source that cannot be read.  Safe across threads. */
std::vector<cat_disk> cat_source(const char *path, const cat_opts &o);

/* The record of PATH, which could not be looked at (ERR: its errno). */
cat_disk cat_failed(const char *path, int err);

/* ---- DAT files (dat.cpp) ------------------------------------------------------- */

/* One rom of a DAT file read by dat_load. */
struct cat_rom {
    std::string game, name;
    long long size = -1; /* -1: not given */
    int has_crc = 0;
    uint32_t crc32 = 0;
    std::string md5, sha1, sha256; /* lowercase hex; empty: not given */
    int found = 0;                 /* matched by a disk */
};

/* A DAT file read for --check. */
struct cat_dat {
    std::string path; /* as given */
    std::string name; /* the path escaped, for the records */
    std::vector<cat_rom> roms;
};

/* Read the DAT at PATH (Logiqx XML, or a software list): every rom with a name
   and at least one hash.  0, or -1 with WHY (English). */
int dat_load(const char *path, cat_dat *dat, std::string *why);

/* The matches of disk D against DATS, as {dat, game, rom, by} objects in the
   order of the DATs and their roms (by "file" before "sectors"); the roms
   matched are marked found. */
cat_json dat_match(const cat_disk &d, std::vector<cat_dat> &dats);

/* The Logiqx XML of DISKS (one game per disk, the file's rom and the sectors'
   "NAME.sectors" rom). */
std::string dat_text(const std::vector<const cat_disk *> &disks);
