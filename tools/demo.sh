#!/bin/sh
# demo.sh -- image a sample floppy, test the volume file, restore it onto a blank disk, compare
#
# Run by `make demo` after `make`: uses build/hxi and build/mkimg (another build
# directory with HXI_BUILD=dir).  Everything it makes goes into demo-out/.
set -e
cd "$(dirname "$0")/.."
B=${HXI_BUILD:-build}
HXI=$B/hxi
MK=$B/mkimg
OUT=demo-out
if [ ! -x "$HXI" ] || [ ! -x "$MK" ]; then
    echo "demo: $HXI or $MK is missing: run make first" >&2
    exit 1
fi
mkdir -p "$OUT"
# hxi asks before it overwrites a volume file; start from nothing so no question comes
rm -f "$OUT/sample.img" "$OUT/blank.img" "$OUT/SAMPLE.HXI"

size() { wc -c <"$1" | tr -d ' '; }

echo "== 1. A sample 1.44 MB floppy with files, directories, Shift-JIS names and a label"
"$MK" -m 2 -s 1 -u 60 "$OUT/sample.img"
echo "   $OUT/sample.img: $(size "$OUT/sample.img") bytes, 60% of its clusters in use"
echo

echo "== 2. Imaging it into a volume file and verifying: hxi f a:$OUT/sample.img $OUT/SAMPLE -v"
# standard input from /dev/null: no further command words come from it
"$HXI" f "a:$OUT/sample.img" "$OUT/SAMPLE" -v </dev/null
echo
echo "   $OUT/SAMPLE.HXI: $(size "$OUT/SAMPLE.HXI") bytes (only the used clusters, packed)"
echo

echo "== 3. Testing the volume file, unpacking every track: hxi t $OUT/SAMPLE -d"
"$HXI" t "$OUT/SAMPLE" -d </dev/null

echo "== 4. A blank formatted 1.44 MB disk to restore onto: mkimg -m 2 -b $OUT/blank.img"
"$MK" -m 2 -b "$OUT/blank.img"
echo

echo "== 5. Restoring the volume onto it: hxi r a:$OUT/blank.img $OUT/SAMPLE"
"$HXI" r "a:$OUT/blank.img" "$OUT/SAMPLE" </dev/null
echo

echo "== 6. Comparing the restored disk with the original (track 0 and every used cluster)"
"$MK" --compare "$OUT/sample.img" "$OUT/blank.img"
echo
echo "demo: done; the files are in $OUT/"
