#!/bin/sh
# run.sh -- run every fuzz target of build dir $1 for FUZZ_SECONDS seconds each.
# New inputs go to a work corpus in the build dir; the saved corpus under
# fuzz/corpus/NAME is read only here.  A crash fails the run and leaves its input
# in $1/fuzz-NAME/ (copy it into fuzz/corpus/NAME to keep it found).  Works from
# any directory: the saved corpora are found beside this script.
set -e
[ -n "$1" ] && [ -d "$1" ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd)
secs=${FUZZ_SECONDS:-20}
status=0
failed=0
ran=0
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t" | sed 's/^fuzz_//')
  work="$dir/fuzz-$name"
  mkdir -p "$work/corpus"
  echo "fuzz $name: ${secs}s"
  ran=$((ran + 1))
  if ! (cd "$work" && "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 corpus "$src/fuzz/corpus/$name" >log 2>&1); then
    tail -40 "$work/log"; status=1; failed=$((failed + 1))
  else
    tail -1 "$work/log"
  fi
done
echo "fuzz: $ran targets, $failed failed"
exit $status
