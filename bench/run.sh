#!/bin/sh
# run.sh -- run every benchmark program of build dir $1 (bench/NAME.cpp -> $1/NAME)
set -e
dir=$1
for src in bench/*.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  HXI_BIN="$dir/hxi" HXI_TOOLDIR="$dir" "$dir/$name"
done
