#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in a normal
# build, and in an AddressSanitizer + UndefinedBehaviorSanitizer build; then
# the suites that run threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh clang libclang-rt-14-dev

jobs=$(nproc)
export TZ=UTC

echo "== build (release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
echo "== tests (release)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build (sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABULON_SANITIZE=ON \
  -DTABULON_BUILD_VIEWER=OFF -DTABULON_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Only the suites that run threads, in one executable: the library's objects
# and those suites are all this build makes.
echo "== build (thread sanitizer)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABULON_SANITIZE=thread \
  -DTABULON_BUILD_VIEWER=OFF -DTABULON_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_threads
echo "== tests (thread sanitizer)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs"

if [ -x fuzz/run.sh ] && [ -n "$(find /usr/lib/llvm-14 -name 'libclang_rt.fuzzer-x86_64.a' 2>/dev/null | head -1)" ]; then
  echo "== fuzz smoke run"
  FUZZ_SEED=${FUZZ_SEED:-1} fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
