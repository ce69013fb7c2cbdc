#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite in build/, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ (less the
# install, package and demo tests, which need no second build), and a short run
# of every fuzz target (clang, libFuzzer) in build-fuzz/, once for crashes and
# once with long inputs for slowness.
# FUZZ_SECONDS and FUZZ_SLOW_SECONDS set the length of each run (12 and 8).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
# Tests read the system's Japanese messages under ja_JP.UTF-8 (glibc's
# locales package ships its source; a fresh machine has it unmade). A failure
# here is left to those tests, which say what is missing.
if ! LC_ALL=ja_JP.UTF-8 locale charmap 2>/dev/null | grep -qx UTF-8; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 >/dev/null 2>&1 || true
fi
# On, whatever a build of the window alone (scripts/run.sh) left in the cache.
scripts/build.sh -DSARAKIYO_TESTS=ON -DSARAKIYO_BENCH=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2 --timeout 600

# Any sanitizer report aborts the test that caused it. -O1 with line tables
# only keeps this second build short; reports still name file and line.
BUILD_DIR=build-asan scripts/build.sh -DSARAKIYO_SANITIZE=ON -DSARAKIYO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 900 -LE desktop

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARAKIYO_FUZZ=ON \
  -DSARAKIYO_TESTS=OFF -DSARAKIYO_BENCH=OFF -DFUZZ_SECONDS="${FUZZ_SECONDS:-12}" -DFUZZ_SLOW_SECONDS="${FUZZ_SLOW_SECONDS:-8}" >/dev/null
cmake --build build-fuzz --target fuzzers -j"$(nproc)"
ctest --test-dir build-fuzz --output-on-failure -j2
