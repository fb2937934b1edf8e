#!/bin/sh
# run.sh -- run every benchmark program of build dir $1 (bench/NAME.cpp -> $1/NAME)
set -e
dir=$1
# the reference tools of bench_files and bench_catalog (installed when missing, as make
# test installs its own)
sh tools/deps.sh mtools rhash || echo "bench: mtools or rhash could not be installed; bench_files or bench_catalog will say so"
for src in bench/*.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  HXI_BIN="$dir/hxi" HXI_TOOLDIR="$dir" "$dir/$name"
done
