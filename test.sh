#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up what the program and its tests need, builds both and runs every test with ctest.
#   ./test.sh               the normal build, in build/
#   ./test.sh --sanitize    address and undefined-behaviour sanitizers, in build-asan/
#   ./test.sh --tsan        thread sanitizer, in build-tsan/
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --tests

cmake_args=(-DVANTREL_TESTS=ON)
export BUILD_DIR=build
case "${1:-}" in
  --sanitize) BUILD_DIR=build-asan; cmake_args+=(-DVANTREL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug) ;;
  --tsan) BUILD_DIR=build-tsan; cmake_args+=(-DVANTREL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug) ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac
scripts/build.sh "${cmake_args[@]}"
cd "$BUILD_DIR"

if [ -z "${1:-}" ]; then
  exec ctest --output-on-failure -j"$(nproc)" --timeout 600
fi

# Sanitizer reports go to files: the console's own standard error is the interpreter's pipe,
# so a report written there would vanish into the transcript. Each process writes
# sanitizer-logs/<kind>.<pid>; any file there is a finding, even from a test that passed.
logs="$PWD/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
# Open to all, as /tmp is: the low-limit tests run the program as a uid of its own.
chmod 1777 "$logs"
export ASAN_OPTIONS="log_path=$logs/asan:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="log_path=$logs/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="log_path=$logs/tsan:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
rc=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 || rc=$?
found=$(find "$logs" -type f | sort)
if [ -n "$found" ]; then
  for f in $found; do
    echo "==== $f"
    cat "$f"
  done
  echo "sanitizer reports: $(echo "$found" | wc -l) (in $logs)"
  [ $rc -ne 0 ] || rc=1
fi
exit $rc
