#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time over its corpus:
# fuzz/corpus/<name> for fuzz/fuzz_<name>.cpp (fuzz_arrow_import: fuzz/corpus/arrow).
# Fails when any target reports a finding; the input that found it is kept in
# build-fuzz/artifacts/.
#
#   scripts/fuzz.sh                 build, then run every target FUZZ_SECONDS (45) each
#   scripts/fuzz.sh build           build only
#   scripts/fuzz.sh merge           run, then fold inputs that reach new code into fuzz/corpus/
#   FUZZ_TARGETS="fuzz_lift" FUZZ_SECONDS=600 scripts/fuzz.sh
#
# Reproduce a finding: build-fuzz/fuzz_<name> build-fuzz/artifacts/fuzz_<name>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

MODE=${1:-run}
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-45}
TARGETS=${FUZZ_TARGETS:-$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)}
JOBS=${JOBS:-$(nproc)}
CMAKE=.venv/bin/cmake
NINJA=.venv/bin/ninja

# The frame needs std::source_location, which clang has from version 15 on.
find_clang() {
  for v in 19 18 17 16 15; do
    if command -v "clang++-$v" >/dev/null && [ -d "/usr/lib/llvm-$v/lib/clang" ] &&
       ls /usr/lib/llvm-$v/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
      echo "$v"
      return
    fi
  done
}
VER=$(find_clang)
if [ -z "$VER" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "fuzz: installing clang-16 and its sanitizer runtimes"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
    VER=16
  else
    echo "fuzz: needs clang 15 or newer with libFuzzer; run:"
    echo "  sudo apt-get install -y clang-16 libclang-rt-16-dev"
    exit 1
  fi
fi

"$CMAKE" -S fuzz -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$(pwd)/$NINJA" \
  -DCMAKE_C_COMPILER="clang-$VER" -DCMAKE_CXX_COMPILER="clang++-$VER" \
  -DPython_EXECUTABLE="$(pwd)/.venv/bin/python" >/dev/null
# shellcheck disable=SC2086
"$CMAKE" --build "$BUILD" -j "$JOBS" --target $TARGETS
[ "$MODE" = build ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
corpus_of() {
  case $1 in
    fuzz_arrow_import) echo fuzz/corpus/arrow ;;
    *) echo "fuzz/corpus/${1#fuzz_}" ;;
  esac
}

# The targets run side by side (each on one core), then are reported in order.
for t in $TARGETS; do
  corpus=$(corpus_of "$t")
  work="$BUILD/work/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$corpus" "$work" "$artifacts"
  # New inputs go to the work folder; the kept corpus is only read.
  ( if "$BUILD/$t" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$artifacts/" "$work" "$corpus" >"$BUILD/$t.log" 2>&1; then
      echo 0 >"$BUILD/$t.status"
    else
      echo 1 >"$BUILD/$t.status"
    fi ) &
done
wait

rc=0
passed=0
failed=0
for t in $TARGETS; do
  corpus=$(corpus_of "$t")
  work="$BUILD/work/$t"
  artifacts="$BUILD/artifacts/$t"
  log="$BUILD/$t.log"
  if [ "$(cat "$BUILD/$t.status")" = 0 ]; then
    passed=$((passed + 1))
    echo "fuzz: $t clean for ${SECONDS_EACH}s: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs," \
         "$(ls "$corpus" | wc -l) kept inputs"
  else
    rc=1
    failed=$((failed + 1))
    echo "fuzz: $t FOUND A FAULT (log $log, input in $artifacts/):"
    grep -E 'ERROR|SUMMARY|runtime error|fuzz_arrow_import:|deadly signal|Test unit written' "$log" | head -20 || true
    tail -40 "$log"
  fi
  if [ "$MODE" = merge ] && [ $rc = 0 ]; then
    "$BUILD/$t" -merge=1 "$corpus" "$work" >>"$log" 2>&1
    echo "fuzz: $t corpus now $(ls "$corpus" | wc -l) inputs"
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $rc
