#!/bin/sh
# run.sh -- run every benchmark program of build dir $1 (bench/NAME.cpp -> $1/NAME)
set -e
dir=$1
# the reference tools of bench_files (installed when missing, as make test installs its own)
sh tools/deps.sh mtools || echo "bench: mtools could not be installed; bench_files will say so"
for src in bench/*.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  HXI_BIN="$dir/hxi" HXI_TOOLDIR="$dir" "$dir/$name"
done
