#!/bin/sh
# Builds the libFuzzer targets (preset "fuzz": clang, ASan, UBSan, no Qt) and runs each one
# from its seed corpus for FUZZ_SECONDS when that is set; by default the targets share
# FUZZ_TOTAL_SECONDS (180, what CI can spend) evenly, at least 10 s each. Any crash, leak or
# sanitizer report fails the script. Findings are left in <build>/findings/<target>/.
# FUZZ_BUILD_DIR names another build folder than the preset's build/fuzz.
set -e
cd "$(dirname "$0")/.."
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

count=0
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] && count=$((count + 1))
done
if [ -n "$FUZZ_SECONDS" ]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$(( ${FUZZ_TOTAL_SECONDS:-180} / (count > 0 ? count : 1) ))
  [ "$seconds" -ge 10 ] || seconds=10
fi

found=0
failed=""
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  found=$((found + 1))
  seeds="tests/fuzz/corpus/$name"
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  echo "== $name: ${seconds}s"
  # The working corpus grows in build/; the seeds in the tree are only read.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds" \
      >"$build/$name.log" 2>&1; then
    tail -n 3 "$build/$name.log"
  else
    echo "FAILED: $name (log: $build/$name.log)"
    tail -n 40 "$build/$name.log"
    failed="$failed $name"
  fi
done

if [ "$found" -eq 0 ]; then
  echo "No fuzz targets were built." >&2
  exit 1
fi
if [ -n "$failed" ]; then
  echo "Fuzzing found problems in:$failed" >&2
  exit 1
fi
echo "Fuzzing: $found targets ran ${seconds}s each without findings."
