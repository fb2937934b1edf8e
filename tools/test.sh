#!/bin/sh
# test.sh -- what `make test` runs: every test in a normal build, in an
# AddressSanitizer + UBSan build and in a build with clang++, and each fuzz
# target for a bounded time, the stages side by side; then the GCC and the clang
# hxi over the same runs, compared byte for byte (tests/same_bytes.sh).  Every
# stage runs even when another one failed; the last line sums them up, and the
# exit status is 0 only when nothing failed.  Without clang++ the clang stages
# count as failed (tools/deps.sh installs it).
# Environment: JOBS (parallel jobs of each stage), CMAKE, FUZZ_SECONDS; HXI_WERROR=ON makes every
# compiler warning an error (CI sets it).
cd "$(dirname "$0")/.." || exit 2
jobs=${JOBS:-2}
cmake=${CMAKE:-cmake}
werror=-DHXI_WERROR=${HXI_WERROR:-OFF}
passed=0
failed=0
detail=""

# Add stage $1's counts: $2 the summary line of its log (empty when it did not
# run, which counts one failure), $3 and $4 sed expressions that take the total
# and the failed count out of it.
tally() {
  if [ -z "$2" ]; then
    failed=$((failed + 1))
    detail="${detail:+$detail, }$1: did not run"
    return
  fi
  total=$(echo "$2" | sed -E "$3")
  bad=$(echo "$2" | sed -E "$4")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  detail="${detail:+$detail, }$1 $((total - bad))/$total"
}

# Add the counts of a ctest log ($2) of stage $1; a build that failed counts one.
count() {
  tally "$1" "$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -1)" \
    's/.* out of ([0-9]+).*/\1/' 's/.*passed, ([0-9]+) tests? failed.*/\1/'
}

# stage NAME BUILD_DIR ENV CMAKE_OPTIONS...: configure and build BUILD_DIR, run
# its tests with ENV; the ctest output also goes to BUILD_DIR/ctest.log, which
# count reads.
stage() {
  name=$1 dir=$2 env=$3
  shift 3
  mkdir -p "$dir"
  log="$dir/ctest.log"
  : >"$log"
  start=$(date +%s)
  if $cmake -S . -B "$dir" "$werror" "$@" >/dev/null && $cmake --build "$dir" -j "$jobs"; then
    (cd "$dir" && env $env ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log"
  fi
  echo "stage $name: $(($(date +%s) - start)) s"
}

# The stages run side by side, each with JOBS jobs: the normal stage in front,
# its output as it comes; the sanitizer stage, the clang stage and the fuzz
# stage (its clang build, then every target for FUZZ_SECONDS at once) into logs
# of their own, shown in that order once the normal stage is done and they have
# ended.
# The stages run side by side where the machine has the cores for it; on a
# small one, one after another, so that no test's time guard meets a machine
# three builds deep.
cores=$(nproc 2>/dev/null || echo 2)
side_by_side=${HXI_STAGES_SIDE_BY_SIDE:-$([ "$cores" -ge 6 ] && echo 1)}
mkdir -p build-asan build-clang build-fuzz
stage asan build-asan "ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1" \
  -DCMAKE_BUILD_TYPE=Debug -DHXI_TESTING=ON -DHXI_SANITIZE=ON >build-asan/stage.log 2>&1 &
asan=$!
[ -n "$side_by_side" ] || wait "$asan" || true
: >build-clang/stage.log
clang=""
if command -v clang++ >/dev/null 2>&1; then
  (
    export CXX="clang++"
    stage clang build-clang "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_TESTING=ON
  ) >build-clang/stage.log 2>&1 &
  clang=$!
  [ -n "$side_by_side" ] || wait "$clang" || true
fi
fuzz_log=build-fuzz/fuzz.log
: >"$fuzz_log"
fuzzing=""
if command -v clang++ >/dev/null 2>&1; then
  (
    start=$(date +%s)
    if CXX=clang++ $cmake -S . -B build-fuzz "$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_FUZZ=ON \
         -DHXI_SANITIZE=ON >/dev/null && $cmake --build build-fuzz -j "$jobs"; then
      FUZZ_SECONDS=${FUZZ_SECONDS:-20} sh fuzz/run.sh build-fuzz
    fi
    echo "stage fuzz: $(($(date +%s) - start)) s"
  ) >"$fuzz_log" 2>&1 &
  fuzzing=$!
  [ -n "$side_by_side" ] || wait "$fuzzing" || true
fi

stage normal build-test "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_TESTING=ON
count normal build-test/ctest.log
wait "$asan" || true
cat build-asan/stage.log
count asan build-asan/ctest.log

if [ -n "$clang" ]; then
  wait "$clang" || true
  cat build-clang/stage.log
  count clang build-clang/ctest.log
  # the same runs by both programs (needs both builds' hxi)
  same_log=build-clang/same_bytes.log
  if [ -x build-test/hxi ] && [ -x build-clang/hxi ]; then
    sh tests/same_bytes.sh build-test/hxi build-clang/hxi build-test/mkimg >"$same_log" 2>&1
  else
    echo "same_bytes: a build failed, nothing compared" >"$same_log"
  fi
  cat "$same_log"
  tally "same bytes" "$(grep -E '^same_bytes: [0-9]+ compared, [0-9]+ differ' "$same_log" | tail -1)" \
    's/^same_bytes: ([0-9]+) compared.*/\1/' 's/.*compared, ([0-9]+) differ.*/\1/'
  if ! grep -qE 'tests passed, 0 tests failed' build-clang/ctest.log; then
    echo "stage clang failed: the tests above; the same_bytes lines tell whether the clang program" \
      "prints other bytes than GCC's (a text compiled through the compiler's execution charset)"
  fi
else
  failed=$((failed + 1))
  detail="${detail:+$detail, }clang: no clang++ (tools/deps.sh installs clang)"
fi

if [ -n "$fuzzing" ]; then
  wait "$fuzzing" || true
  cat "$fuzz_log"
  tally fuzz "$(grep -E '^fuzz: [0-9]+ targets, [0-9]+ failed' "$fuzz_log" | tail -1)" \
    's/^fuzz: ([0-9]+) targets.*/\1/' 's/.*targets, ([0-9]+) failed.*/\1/'
else
  detail="${detail:+$detail, }fuzz skipped (no clang++)"
fi

echo "make test: $passed passed, $failed failed ($detail)"
[ "$failed" -eq 0 ]
