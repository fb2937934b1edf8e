#!/bin/sh
# run.sh -- run every fuzz target of build dir $1 for FUZZ_SECONDS seconds each.
# New inputs go to a work corpus in the build dir; the saved corpus under
# fuzz/corpus/NAME is read only here.  A crash fails the run and leaves its input
# in $1/fuzz-NAME/ (copy it into fuzz/corpus/NAME to keep it found).
set -e
dir=$1
secs=${FUZZ_SECONDS:-20}
status=0
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t" | sed 's/^fuzz_//')
  work="$dir/fuzz-$name"
  mkdir -p "$work/corpus"
  echo "fuzz $name: ${secs}s"
  if ! (cd "$work" && "../$(basename "$t")" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 corpus "../../fuzz/corpus/$name" >log 2>&1); then
    tail -40 "$work/log"; status=1
  else
    tail -1 "$work/log"
  fi
done
if [ $status -eq 0 ]; then echo "fuzz: 0 failed"; fi
exit $status
