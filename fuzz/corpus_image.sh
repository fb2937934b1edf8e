#!/bin/sh
# corpus_image.sh -- (re)make the saved corpus of fuzz_image in fuzz/corpus/image:
# recipes over the target's base images (see fuzz_image.cpp) and a few small files.
set -e
out=$(cd "$(dirname "$0")" && pwd)/corpus/image
mkdir -p "$out"

# byte V as one raw byte
b() { printf "\\$(printf %o "$1")"; }
# a change: the 24-bit offset $1 gets byte $2 (an offset past the end cuts the file)
ch() { b $(($1 & 255)); b $(($1 >> 8 & 255)); b $(($1 >> 16 & 255)); b "$2"; }
# recipe NAME BASE EXT [OFFSET BYTE]...
recipe() {
  name=$1 base=$2 ext=$3
  shift 3
  { b $((base << 3 | ext)); while [ $# -ge 2 ]; do ch "$1" "$2"; shift 2; done; } >"$out/$name"
}

# the bases as they are, each under no extension and under its own
# (0 raw, 1 NFD r0, 2 NFD r1, 3 FDD, 4 FDD with fill bytes, 5 DIM, 6 DIM with
# absent surfaces, 7 DCP, 8 DCP with absent surfaces, 9 DIP)
n=0
for e in 0 1 1 2 2 3 3 4 4 5; do
  recipe base-$n $n 0
  recipe base-$n-named $n "$e"
  n=$((n + 1))
done
recipe nfd0-header 1 1 0x110 0x00 0x112 0x02
recipe nfd0-n 1 1 0x123 0x05
recipe nfd0-cut 1 1 0xFFFFFF 0
recipe nfd1-map 2 1 0x121 0x7F
recipe nfd1-count 2 1 0x3C0 0xFF 0x3C1 0xFF
recipe nfd1-extra 2 1 0x3C2 0x09
recipe nfd1-retry 2 1 0x579 0xFF 0x57D 0x40
recipe fdd-offset 3 2 0xE4 0x00 0xE5 0x00 0xE6 0x00
recipe fdd-overlap 3 2 0xF0 0xFC 0xF1 0xC3
recipe fdd-fill 4 2 0x1C4 0xFF
recipe dim-byte 5 3 0 0x11
recipe dim-map 6 3 0x80 0x01
recipe dim-wrong-byte 5 3 0 0x09
recipe dcp-byte 7 4 0 0x02
recipe dcp-map 7 4 0x50 0x00 0xA1 0x00
recipe dcp-absent 8 4 0x10 0x01
recipe dip-cut 9 5 0x800000 0
# small files, under the name of their format and under none
{ b 0x81; printf 'T98FDDIMAGE.R0'; b 0; b 0; } >"$out/file-nfd0"
{ b 0x81; printf 'T98FDDIMAGE.R1'; b 0; b 0; } >"$out/file-nfd1"
{ b 0x82; printf 'VFD1.00'; b 0; } >"$out/file-fdd"
{ b 0x83; head -c 171 /dev/zero; printf 'DIFC HEADER  '; head -c 72 /dev/zero; } >"$out/file-dim"
{ b 0x84; b 1; head -c 160 /dev/zero; b 0; } >"$out/file-dcp"
{ b 0x80; b 1; b 8; b 0; b 0x13; b 0x41; b 0; b 1; b 0; } >"$out/file-dip"
