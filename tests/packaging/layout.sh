# SPDX-License-Identifier: MIT
# Sourced by the install tests: checks an installed tree against what launchers,
# software centres, the icon theme and man look for.
#   check_layout PREFIX    PREFIX is the installed prefix as a path on this machine
# Sets fail=1 and prints FAIL lines for each fault; needs bad() from the caller.

icon_sizes=(32 64 128)
metainfo_id=org.vantrel.vantrel

# Width and height from a PNG's header, or nothing if the file is no PNG.
png_size() {
  local sig
  sig=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$sig" = 89504e470d0a1a0a ] || return 0
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

check_layout() {
  local p=$1 entry exec icon size got
  local expected=(bin/vantrel share/applications/vantrel.desktop share/man/man1/vantrel.1.gz
                  "share/metainfo/$metainfo_id.metainfo.xml" share/doc/vantrel/changelog.gz
                  share/doc/vantrel/copyright)
  for size in "${icon_sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/vantrel.png"); done

  # Exactly these files, nothing more: no build tools or tests slip into an install.
  local want have
  want=$(printf '%s\n' "${expected[@]}" | sort)
  have=$(cd "$p" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [ "$want" = "$have" ] || bad "installed files differ from the expected list:
$(diff <(echo "$want") <(echo "$have") || true)"

  [ -x "$p/bin/vantrel" ] || bad "$p/bin/vantrel is not executable"
  [ "$(od -An -c -j1 -N3 "$p/bin/vantrel" 2>/dev/null | tr -d ' ')" = ELF ] || bad "bin/vantrel is not an ELF program"

  entry=$p/share/applications/vantrel.desktop
  if [ -f "$entry" ]; then
    local out
    out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || bad "installed entry does not validate: $out"
    # The launcher runs Exec through PATH, and the theme looks the icon up by name.
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -n "$exec" ] && [ -x "$p/bin/$exec" ] || bad "Exec=$exec is not a program in bin/"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    for size in "${icon_sizes[@]}"; do
      local png=$p/share/icons/hicolor/${size}x${size}/apps/$icon.png
      got=$(png_size "$png" 2>/dev/null)
      [ "$got" = "${size}x${size}" ] || bad "$png is not a ${size}x${size} PNG (got '${got:-no PNG}')"
    done
  fi

  # The AppStream file: valid by itself and against the tree (its launchable must be a desktop
  # entry installed beside it), with every part a software centre shows.
  local metainfo=$p/share/metainfo/$metainfo_id.metainfo.xml
  if [ -f "$metainfo" ]; then
    local out tag
    out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || bad "appstreamcli validate: $out"
    out=$(appstreamcli validate-tree --no-net "$p" 2>&1) || bad "appstreamcli validate-tree: $out"
    grep -qF "<id>$metainfo_id</id>" "$metainfo" || bad "metainfo's id is not $metainfo_id"
    grep -qF '<launchable type="desktop-id">vantrel.desktop</launchable>' "$metainfo" \
      || bad "metainfo does not launch vantrel.desktop"
    grep -qF "<name>$(sed -n 's/^Name=//p' "$p/share/applications/vantrel.desktop")</name>" "$metainfo" \
      || bad "metainfo's name is not the desktop entry's"
    for tag in '<summary>' '<description>' '<screenshot type="default">' '<image>https://' \
               '<caption>' '<content_rating type="oars-1.1"'; do
      grep -qF "$tag" "$metainfo" || bad "metainfo lacks $tag"
    done
  fi

  local changelog=$p/share/doc/vantrel/changelog.gz
  if [ -f "$changelog" ]; then
    gzip -t "$changelog" 2>/dev/null && zcat "$changelog" | head -n1 | grep -q '^vantrel ([^)]*) ' \
      || bad "$changelog is not a compressed changelog of vantrel"
  fi

  # The licence in Debian's machine-readable form, naming the one licence the project has.
  local copyright=$p/share/doc/vantrel/copyright
  if [ -f "$copyright" ]; then
    head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
      || bad "$copyright is not in the machine-readable format"
    grep -qx 'License: Expat' "$copyright" || bad "$copyright does not name the Expat licence"
  fi
  grep -qF '<project_license>MIT</project_license>' "$metainfo" || bad "metainfo's project_license is not MIT"

  local page=$p/share/man/man1/vantrel.1.gz
  if gzip -t "$page" 2>/dev/null; then
    local text warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 -Z "$page" 2>&1 >/dev/null) && [ -z "$warnings" ] \
      || bad "installed man page: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    grep -q 'vantrel - windowed console for the Tcl shell' <<<"$text" || bad "installed man page does not render its NAME"
  else
    bad "$page is not a gzip file"
  fi
}
