#!/bin/sh
# demo.sh -- image a sample floppy, test the volume file, restore it onto a blank disk, compare;
# list the files inside the volume and extract them; then keep two volumes in an
# archive, list it, test it and extract a member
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
rm -rf "$OUT/sample.img" "$OUT/blank.img" "$OUT/SAMPLE.HXI" "$OUT/second.img" "$OUT/SECOND.HXI" \
    "$OUT/DISKS.HXA" "$OUT/extracted" "$OUT/files" "$OUT/tree"
# the image maker writes out the files it puts on the disk, named in the charset hxi
# uses: UTF-8 under a UTF-8 or the C locale, CP932 under any other, HXI_CHARSET over both
case "${HXI_CHARSET:-}" in
[Uu][Tt][Ff]-8 | [Uu][Tt][Ff]8) EXPORT=-X ;;
[Cc][Pp]932 | [Ss][Jj][Ii][Ss] | [Ss]hift[_-][Jj][Ii][Ss]) EXPORT=-x ;;
*)
    case "${LC_ALL:-${LC_CTYPE:-${LANG:-C}}}" in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8* | C | POSIX) EXPORT=-X ;;
    *) EXPORT=-x ;;
    esac
    ;;
esac

size() { wc -c <"$1" | tr -d ' '; }

echo "== 1. A sample 1.44 MB floppy with files, directories, Shift-JIS names and a label"
"$MK" -m 2 -s 1 -u 60 $EXPORT "$OUT/files" "$OUT/sample.img"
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

echo "== 7. The files inside the volume file, without a disk: hxi l $OUT/SAMPLE"
"$HXI" l "$OUT/SAMPLE" </dev/null
echo

echo "== 8. Extracting them with their directories: hxi x $OUT/SAMPLE -o$OUT/tree"
mkdir -p "$OUT/tree"
"$HXI" x "$OUT/SAMPLE" "-o$OUT/tree" </dev/null
echo

echo "== 9. Comparing the extracted files with the ones the image maker put on the disk"
if diff -r "$OUT/files" "$OUT/tree" >/dev/null; then
    echo "   identical: $(find "$OUT/tree" -type f | wc -l | tr -d ' ') files in $(find "$OUT/tree" -mindepth 1 -type d | wc -l | tr -d ' ') directories"
else
    echo "demo: the extracted files differ from the originals" >&2
    exit 1
fi
echo

echo "== 10. A second sample, a 720 KB floppy, imaged into SECOND.HXI"
"$MK" -m 3 -s 2 -u 40 "$OUT/second.img"
"$HXI" f "a:$OUT/second.img" "$OUT/SECOND" </dev/null >/dev/null
echo

echo "== 11. Both volumes into an archive (no label lines asked): hxi a $OUT/DISKS $OUT/SAMPLE $OUT/SECOND -a0"
"$HXI" a "$OUT/DISKS" "$OUT/SAMPLE" "$OUT/SECOND" -a0 </dev/null
echo "   $OUT/DISKS.HXA: $(size "$OUT/DISKS.HXA") bytes"
echo

echo "== 12. Listing the volume files and archives there: hxi b $OUT/*.HX?"
"$HXI" b "$OUT/*.HX?" </dev/null
echo

echo "== 13. Testing every member of the archive: hxi t $OUT/DISKS"
"$HXI" t "$OUT/DISKS" </dev/null | grep -E "^(FILE|VOLUME)"
echo

echo "== 14. Extracting the member SECOND: hxi k $OUT/DISKS SECOND -o$OUT/extracted"
mkdir -p "$OUT/extracted"
"$HXI" k "$OUT/DISKS" SECOND "-o$OUT/extracted" </dev/null
cmp "$OUT/extracted/SECOND.HXI" "$OUT/SECOND.HXI" && echo "   the extracted volume equals $OUT/SECOND.HXI byte for byte"
echo
echo "demo: done; the files are in $OUT/"
