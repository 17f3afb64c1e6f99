# SPDX-License-Identifier: MIT
# Sourced by the test scripts: need_tools TOOL... fails the test, naming each tool that is
# not installed, so a machine set up without the test packages never passes by skipping.
need_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  for tool in "${missing[@]}"; do
    echo "FAIL: $tool is not installed (scripts/setup.sh --tests installs it)"
  done
  exit 1
}

# wait_for SECONDS COMMAND...: the one way the test scripts wait for a fact. Polls until the
# command succeeds; fails once SECONDS have gone by without it.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.05
  done
}
