#!/bin/sh
# run.sh -- run every fuzz target of build dir $1 for FUZZ_SECONDS seconds each,
# all targets at once (each one process), then report them in name order.
# New inputs go to a work corpus in the build dir; the saved corpus under
# fuzz/corpus/NAME is read only here.  A crash fails the run and leaves its input
# in $1/fuzz-NAME/ (copy it into fuzz/corpus/NAME to keep it found).  Works from
# any directory: the saved corpora are found beside this script.
# FUZZ_PARALLEL=0 runs the targets one after another instead.
set -e
[ -n "$1" ] && [ -d "$1" ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd)
secs=${FUZZ_SECONDS:-20}
parallel=${FUZZ_PARALLEL:-1}
status=0
failed=0
ran=0

# fuzz_one TARGET NAME: one target's run in its work directory; its exit status
# goes to the file "status" there.
fuzz_one() {
  work="$dir/fuzz-$2"
  mkdir -p "$work/corpus"
  rm -f "$work/status"
  if (cd "$work" && "$1" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 corpus "$src/fuzz/corpus/$2" >log 2>&1); then
    echo 0 >"$work/status"
  else
    echo 1 >"$work/status"
  fi
}

names=""
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t" | sed 's/^fuzz_//')
  names="$names $name"
  ran=$((ran + 1))
  if [ "$parallel" = 0 ]; then
    echo "fuzz $name: ${secs}s"
    fuzz_one "$t" "$name"
  else
    fuzz_one "$t" "$name" &
  fi
done
[ "$parallel" = 0 ] || { echo "fuzz:$names: ${secs}s each, side by side"; wait; }

for name in $names; do
  work="$dir/fuzz-$name"
  if [ "$(cat "$work/status" 2>/dev/null)" != 0 ]; then
    echo "fuzz $name: FAILED"
    tail -40 "$work/log"; status=1; failed=$((failed + 1))
  else
    echo "fuzz $name: $(tail -1 "$work/log")"
  fi
done
echo "fuzz: $ran targets, $failed failed"
exit $status
