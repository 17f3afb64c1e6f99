#!/usr/bin/env bash
# Sets up, builds and starts the console; arguments go to the program (-c starts it minimized).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
exec build/vantrel "$@"
