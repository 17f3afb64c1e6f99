#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up what the program needs, builds it and starts the console; arguments go to the
# program (-c starts it minimized).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
BUILD_TARGET=vantrel scripts/build.sh
exec build/vantrel "$@"
