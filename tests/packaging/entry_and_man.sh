#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the desktop entry with desktop-file-validate and the man page with man's own warnings.
#   entry_and_man.sh ENTRY.desktop PAGE.1
set -euo pipefail
entry=$1 page=$2

. "$(dirname "$0")/../tools.sh"
need_tools desktop-file-validate man groff
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The validator prints errors, warnings and hints; any of them counts.
out=$(desktop-file-validate "$entry" 2>&1) || bad "desktop-file-validate failed"
[ -z "$out" ] || bad "desktop-file-validate says: $out"

# The keys a launcher and the theme rely on, as exact lines.
for line in 'Type=Application' 'Name=Vantrel/2' 'Exec=vantrel' 'Icon=vantrel' 'Terminal=false'; do
  grep -qxF "$line" "$entry" || bad "entry lacks '$line'"
done
comment=$(sed -n 's/^Comment=//p' "$entry")
[ "$(printf '%s\n' "$comment" | grep -c .)" -eq 1 ] || bad "entry needs exactly one non-empty Comment"
categories=$(sed -n 's/^Categories=//p' "$entry")
case ";$categories" in *";Development;"*) ;; *) bad "Categories lacks Development: $categories" ;; esac
[ "$(tr ';' '\n' <<<"$categories" | grep -c .)" -ge 2 ] || bad "Categories needs a second category: $categories"

# man's own check, the way Debian's tools run it: no output on standard error at all.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) \
  || bad "man could not format the page"
[ -z "$warnings" ] || bad "man warns: $warnings"
warnings=$(groff -man -ww -z "$page" 2>&1) || bad "groff could not format the page"
[ -z "$warnings" ] || bad "groff warns: $warnings"

# What a reader looks the page up for: every section and the facts that must stay true.
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/.\x08//g')
for want in 'NAME' 'SYNOPSIS' 'vantrel [-c]' 'DESCRIPTION' 'OPTIONS' 'MENUS' 'KEYS' \
            'EXIT STATUS' 'ENVIRONMENT' 'FILES' \
            'tclsh' 'PATH' 'DISPLAY' 'standard input' 'standard error' \
            'Source...' 'About Vantrelix...' 'Exit' \
            'Shift+Del' 'Ctrl+Ins' 'Shift+Ins' 'Del' 'F1' 'Alt+F4' 'Enter' \
            'set tcl_interactive 1'; do
  grep -qF -- "$want" <<<"$text" || bad "man page lacks '$want'"
done
# Each exit status stands at the start of its own tagged paragraph.
for status in 1 253 255; do
  grep -qE "^ +$status +[A-Z]" <<<"$text" || bad "man page lacks exit status $status"
done
# FILES says there are none.
sed -n '/^FILES$/,/^[A-Z]/p' <<<"$text" | grep -q 'None' || bad "FILES does not say None"

[ $fail -eq 0 ] && echo "entry and man page: ok"
exit $fail
