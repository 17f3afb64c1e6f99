#!/usr/bin/env bash
# Sets up, builds and runs every test with ctest.
#   ./test.sh               the normal build, in build/
#   ./test.sh --sanitize    address and undefined-behaviour sanitizers, in build-asan/
#   ./test.sh --tsan        thread sanitizer, in build-tsan/
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

cmake_args=()
export BUILD_DIR=build
case "${1:-}" in
  --sanitize) BUILD_DIR=build-asan; cmake_args+=(-DVANTREL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug) ;;
  --tsan) BUILD_DIR=build-tsan; cmake_args+=(-DVANTREL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug) ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac
scripts/build.sh "${cmake_args[@]}"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600
