#!/usr/bin/env bash
# Every source, script and build file of the tree names its licence (SPDX-License-Identifier: MIT)
# near its top, so a file copied out of the tree still says under what terms.
#   licence_headers.sh SOURCE_DIR
set -euo pipefail
src=$1
. "$(dirname "$0")/../tools.sh"
need_tools git
cd "$src"
fail=0
while IFS= read -r f; do
  case "$f" in
    tests/link/fixtures/* | tests/fuzz/corpus/*) continue ;;  # recorded bytes, not source
    *.cpp | *.h | *.sh | *.py | *.cmake | *CMakeLists.txt | *.desktop | *.xml | *.xpm | *.1 | .clang-format) ;;
    *) [ "$(head -c2 "$f")" = '#!' ] || continue ;;
  esac
  head -n 4 "$f" | grep -qF 'SPDX-License-Identifier: MIT' || { echo "FAIL: $f names no licence"; fail=1; }
done < <(git ls-files)
[ $fail -eq 0 ] && echo "licence headers: ok"
exit $fail
