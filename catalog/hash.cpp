/* hash.cpp -- MD5, SHA-1 and SHA-256 through OpenSSL's EVP interface, CRC32
 * from zlib, over one run of bytes at a time */
#include "catalog/catalog.h"

#include <openssl/evp.h>
#include <zlib.h>

// Runs MD5, SHA-1, SHA-256 and CRC32 side by side, so a stream of bytes is read once for all four.
// ch_new returns a hasher already begun, ch_add feeds each piece to every digest, and ch_end
// stores the results with the byte count. The finished digests take no more data until ch_begin
// starts them again, which reuses the same contexts. The hex and JSON helpers below turn the
// stored values into text.
struct cat_hasher {
    EVP_MD_CTX *md5, *sha1, *sha256;
    uLong crc;
    uint64_t bytes;
};

cat_hasher *ch_new()
{
    cat_hasher *h = new (std::nothrow) cat_hasher{EVP_MD_CTX_new(), EVP_MD_CTX_new(), EVP_MD_CTX_new(), 0, 0};
    // EVP_MD_CTX_free accepts nullptr, so ch_free can release a hasher that got only some of its
    // contexts.
    if (h && (!h->md5 || !h->sha1 || !h->sha256)) {
        ch_free(h);
        return nullptr;
    }
    if (h)
        ch_begin(h);
    return h;
}

void ch_begin(cat_hasher *h)
{
    EVP_DigestInit_ex(h->md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(h->sha1, EVP_sha1(), nullptr);
    EVP_DigestInit_ex(h->sha256, EVP_sha256(), nullptr);
    h->crc = crc32(0L, Z_NULL, 0);
    h->bytes = 0;
}

void ch_add(cat_hasher *h, const void *p, size_t n)
{
    EVP_DigestUpdate(h->md5, p, n);
    EVP_DigestUpdate(h->sha1, p, n);
    EVP_DigestUpdate(h->sha256, p, n);
    const Bytef *b = (const Bytef *)p;
    for (size_t left = n; left;) { /* zlib takes a uInt at a time */
        // Casting the whole length could cut it: 5 GiB (0x140000000) would become 1 GiB in 32
        // bits. Here it takes five rounds of 1 GiB.
        uInt k = left > 0x40000000 ? 0x40000000 : (uInt)left;
        h->crc = crc32(h->crc, b, k);
        b += k;
        left -= k;
    }
    h->bytes += n;
}

void ch_end(cat_hasher *h, cat_hash *out)
{
    EVP_DigestFinal_ex(h->md5, out->md5, nullptr);
    EVP_DigestFinal_ex(h->sha1, out->sha1, nullptr);
    EVP_DigestFinal_ex(h->sha256, out->sha256, nullptr);
    out->crc32 = (uint32_t)h->crc;
    out->bytes = h->bytes;
}

void ch_free(cat_hasher *h)
{
    if (!h)
        return;
    EVP_MD_CTX_free(h->md5);
    EVP_MD_CTX_free(h->sha1);
    EVP_MD_CTX_free(h->sha256);
    delete h;
}

std::string cat_hex(const uint8_t *p, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        s[2 * i] = hex[p[i] >> 4];
        s[2 * i + 1] = hex[p[i] & 15];
    }
    return s;
}

std::string cat_crc_hex(uint32_t crc)
{
    // High byte first and zeros kept: 0xbeef gives "0000beef".
    uint8_t b[4] = {(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc};
    return cat_hex(b, 4);
}

cat_json cat_hash_json(const cat_hash &h)
{
    cat_json j = cat_json::object();
    j["bytes"] = h.bytes;
    j["crc32"] = cat_crc_hex(h.crc32);
    j["md5"] = cat_hex(h.md5, sizeof h.md5);
    j["sha1"] = cat_hex(h.sha1, sizeof h.sha1);
    j["sha256"] = cat_hex(h.sha256, sizeof h.sha256);
    return j;
}
