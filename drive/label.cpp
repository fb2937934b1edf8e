/* label.cpp -- the volume label of a floppy drive: the label entry of its root directory */
#include "drive/drvint.h"

#include <cstring>

int dv_label(int letter, h_find *f)
{
    int i = (letter & ~0x20) - 'A';
    dv_hold h(i);
    if (dv_open(i) != 0)
        return -1;
    const dv_disk &d = dv_disks[i];
    long first, entries, bps;
    if (d.has_bpb) {
        bps = d.b.bps;
        first = (long)d.b.reserved + (long)d.b.fats * d.b.fat_sectors;
        entries = d.b.root_entries;
    } else if (d.m) {
        bps = d.m->sector_size;
        first = d.m->root_sector;
        entries = d.m->root_entries;
    } else {
        return -1;
    }
    unsigned char blk[512];
    int found = -1;
    for (long e = 0; e < entries && found < 0;) {
        long want = (entries - e) * 32 < (long)sizeof blk ? (entries - e) * 32 : (long)sizeof blk;
        long r = dv_io(i, false, blk, (size_t)want, (uint64_t)(first * bps + e * 32));
        if (r < 32)
            break;
        int end = 0;
        for (long k = 0; k + 32 <= r; k += 32, e++) {
            const unsigned char *d = blk + k;
            if (d[0] == 0) {
                end = 1; /* no entry was ever used after this one */
                break;
            }
            /* 0xC0 are no attribute bits: such a byte is no entry, as in the
               fill bytes of a root directory never written (a new image) */
            if (d[0] == 0xE5 || (d[11] & 0xC0))
                continue;
            if ((d[11] & 0x08) && d[11] != 0x0F) {
                char name[13];
                size_t n = 0;
                int l8 = 8, l3 = 3;
                while (l8 > 0 && d[l8 - 1] == ' ')
                    l8--;
                while (l3 > 0 && d[8 + l3 - 1] == ' ')
                    l3--;
                for (int i = 0; i < l8; i++)
                    name[n++] = (char)d[i];
                if (n && (unsigned char)name[0] == 0x05)
                    name[0] = (char)0xE5; /* stands for a first byte of 0xE5 */
                if (l3) {
                    name[n++] = '.';
                    for (int i = 0; i < l3; i++)
                        name[n++] = (char)d[8 + i];
                }
                name[n] = 0;
                memcpy(f->name, name, n + 1);
                f->attr = d[11];
                f->time = (uint16_t)im_le16(d + 0x16);
                f->date = (uint16_t)im_le16(d + 0x18);
                f->size = 0;
                found = 0;
                break;
            }
        }
        if (end)
            break;
    }
    return found;
}
