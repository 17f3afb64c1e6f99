#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build with cmake --install under a chosen prefix and, separately, with
# DESTDIR, and checks both trees.
#   install_layout.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
. "$(dirname "$0")/../tools.sh"
need_tools desktop-file-validate man gzip appstreamcli
fail=0
bad() { echo "FAIL: $*"; fail=1; }
. "$(dirname "$0")/layout.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A prefix given on the command line, as a user installing into their home does.
"$cmake" --install "$build" --prefix "$tmp/opt/vantrel" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; bad "cmake --install --prefix failed"; exit 1; }
check_layout "$tmp/opt/vantrel"

# A staged install below DESTDIR keeps the configured prefix inside it.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$tmp/stage" "$cmake" --install "$build" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; bad "cmake --install with DESTDIR failed"; exit 1; }
check_layout "$tmp/stage$prefix"

[ $fail -eq 0 ] && echo "install layout: ok"
exit $fail
