#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package once, checks its dependencies and files, unpacks it into a
# scratch root and starts the unpacked program minimized under a private Xvfb.
#   deb_package.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
. "$(dirname "$0")/../tools.sh"
# cpack itself needs file (it asks file what each installed file is) and dpkg-shlibdeps.
need_tools dpkg-deb dpkg-shlibdeps file readelf desktop-file-validate appstreamcli man gzip \
  Xvfb xdotool xprop pgrep
fail=0
bad() { echo "FAIL: $*"; fail=1; }
. "$(dirname "$0")/layout.sh"

tmp=$(mktemp -d)
app_pid="" xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- The package ---------------------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; echo "FAIL: cpack failed"; exit 1; }
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Depends, as bare package names: the Qt 6 runtime the program links, and tcl for tclsh.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:any//; s/ //g' | grep .)
for want in libqt6core6 libqt6gui6 libqt6widgets6 tcl; do
  grep -qx "$want" <<<"$names" || bad "Depends lacks $want"
done
[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || bad "package name is not vantrel"
# Recommended, not required: the colour emoji face, and the Wayland platform plugin (the
# window is native on a Wayland desktop with it).
recommends=$(dpkg-deb -f "$deb" Recommends | tr ',' '\n' | sed 's/ //g')
grep -qx fonts-noto-color-emoji <<<"$recommends" || bad "Recommends lacks fonts-noto-color-emoji"
grep -qx qt6-wayland <<<"$recommends" || bad "Recommends lacks qt6-wayland"

# lintian, where installed: any error or warning fails, except bogus-mail-host: the project has
# no public contact address yet, and none is made up, so the package names a local one.
if command -v lintian >/dev/null; then
  lint=$(lintian --no-cfg --display-info "$deb" 2>/dev/null) || true
  [ -z "$lint" ] || sed 's/^/lintian: /' <<<"$lint"
  open_tags='^[EW]: vantrel: (bogus-mail-host|bogus-mail-host-in-debian-changelog)( |$)'
  unexpected=$(grep -E '^[EW]:' <<<"$lint" | grep -Ev "$open_tags" || true)
  [ -z "$unexpected" ] || bad "lintian reports:
$unexpected"
else
  echo "NOTE: lintian is not installed, so the package is not linted (scripts/setup.sh --tests installs it)"
fi

# Unpacked the way dpkg would lay it out, without touching this system.
root=$tmp/root
dpkg-deb -x "$deb" "$root"
check_layout "$root/usr"
zcat "$root/usr/share/doc/vantrel/changelog.gz" | head -n1 | grep -qF "vantrel ($(dpkg-deb -f "$deb" Version))" \
  || bad "the changelog's latest entry is not the package's version"
# The packaged program is stripped: no debug sections ride along.
! readelf -S "$root/usr/bin/vantrel" | grep -q '\.debug_info' || bad "packaged program is not stripped"

# --- The unpacked program, started minimized ----------------------------------------
# Its own display: Xvfb picks a free number and reports it through descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for 30 grep -q . "$tmp/display" || { cat "$tmp/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(tr -d '\n' <"$tmp/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Launched as the desktop entry launches it: by the Exec name, through PATH.
PATH="$root/usr/bin:$PATH" vantrel -c >"$tmp/app.log" 2>&1 &
app_pid=$!

frames() { xdotool search --name '^Vantrel/2$' 2>/dev/null || true; }
one_frame() { [ "$(frames | wc -l)" -ge 1 ]; }
if ! wait_for 30 one_frame; then
  cat "$tmp/app.log"
  echo "FAIL: no window named Vantrel/2 appeared"
  exit 1
fi
frame=$(frames | head -n1)
kill -0 "$app_pid" 2>/dev/null || bad "the program ended after showing its window"

# The shell it started is the tclsh found through PATH.
wait_for 10 pgrep -P "$app_pid" -x tclsh >/dev/null || bad "no tclsh child is running"

# -c asks for an iconic start.
xprop -id "$frame" WM_HINTS | grep -q 'Initial state is Iconic' || bad "the window was not started minimized"

# End it as a user would: Alt+F4, then Yes in the confirmation box (also named Vantrel/2).
xdotool windowfocus --sync "$frame" 2>/dev/null || xdotool windowfocus "$frame" || true
xdotool key --clearmodifiers alt+F4
two_frames() { [ "$(frames | wc -l)" -ge 2 ]; }
if wait_for 15 two_frames; then
  box=$(frames | grep -vx "$frame" | head -n1)
  xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box" || true
  xdotool key --clearmodifiers y
else
  bad "Alt+F4 brought up no confirmation box"
fi
gone() { ! kill -0 "$app_pid" 2>/dev/null; }
if wait_for 15 gone; then
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 1 ] || bad "the program ended with status $status, not 1"
else
  bad "the program did not end after the close was confirmed"
fi

[ $fail -eq 0 ] && echo "debian package: ok"
exit $fail
