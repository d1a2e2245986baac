#!/usr/bin/env bash
# Builds the engine twice (release with g++; AddressSanitizer + UndefinedBehavior-
# Sanitizer with clang, fuzz targets included) and runs the whole suite under both.
# The release build's unit tests make their files on the memory file system
# (/dev/shm, the Q5_TEST_TMPDIR default, where commits to disk cost little); the
# sanitizer build's use a directory in its build tree, so that one run of the
# whole suite commits to a real disk.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
scripts/deps.sh interop

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

echo "== release build (g++)"
run_suite build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

echo "== sanitizer build (clang, ASan + UBSan, fuzzers)"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQ5_SANITIZE=ON -DQ5_FUZZ=ON -DQ5_TEST_TMPDIR="$PWD/build/sanitize/test-tmp"

echo "both builds passed"
