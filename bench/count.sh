#!/bin/sh
# count.sh -- instructions that sq_encode and deflate-6 execute over each class of
# track (callgrind, one pass of bench_codec --pass, collecting one_pass alone):
# a second figure beside the timings, free of the machine's load.
#   sh bench/count.sh [BUILD_DIR [CLASS...]]
# HXI_BIN names the binary whose bytes make the "code" tracks (the build's hxi by
# default: pin it to one copy when comparing builds); the disk:* classes need mkimg
# in BUILD_DIR.
set -e
dir=${1:-build}
[ $# -gt 0 ] && shift
classes=${*:-"text sjis code fat dir fill random all disk:full disk:half disk:random"}
command -v valgrind >/dev/null 2>&1 || { echo "count.sh: valgrind is not installed" >&2; exit 1; }
out=$(mktemp -d /tmp/hxi-count-XXXXXX)
trap 'rm -rf "$out"' EXIT
export HXI_BIN=${HXI_BIN:-$dir/hxi} HXI_TOOLDIR=$dir
count() { # CLASS CODER -> instructions executed in one_pass
  valgrind --tool=callgrind --toggle-collect='*one_pass*' --callgrind-out-file="$out/cg" \
    "$dir/bench_codec" --pass "$1" "$2" >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$out/cg"
}
printf '%-12s %14s %14s %7s\n' class sq_encode deflate-6 ratio
for c in $classes; do
  s=$(count "$c" sq)
  z=$(count "$c" deflate)
  printf '%-12s %14s %14s %7s\n' "$c" "$s" "$z" "$(echo "$z $s" | awk '{printf "%.3f", $1 / $2}')"
done
