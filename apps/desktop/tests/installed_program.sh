#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` into a temporary DIR, as the README gives it, then checks
# what a label's desktop gets from it: DIR/bin/tallyhand leads to the program in DIR/lib/tallyhand,
# which has the typesetter beside it (its engine loads in Node.js) and is the size of its code
# (under 60 MB: no debug info); the desktop entry validates, starts DIR/bin/tallyhand and names
# the installed icon; no installation marker lets the self-updater replace the prefix. Then the
# installed program runs on a virtual display and answers the page's commands
# (window_commands.sh).
#
# usage: installed_program.sh BUILD      exit 77 (skipped) without desktop-file-validate etc.;
# under CI=true a missing tool fails the run instead (exit 1).
set -euo pipefail

build=${1:?usage: installed_program.sh BUILD}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_session.sh"
for tool in cmake desktop-file-validate node; do
  command -v "$tool" >/dev/null 2>&1 || missing "$tool is not installed (scripts/setup installs it)"
done
[ -x "$build/bin/tallyhand" ] || missing "$build/bin/tallyhand is not built"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tallyhand-install.XXXXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; fail "cmake --install"; }

program="$prefix/lib/tallyhand/tallyhand"
[ "$(readlink -f "$prefix/bin/tallyhand")" = "$(readlink -f "$program")" ] || fail "bin/tallyhand does not lead to $program"
[ -x "$program" ] || fail "the installed program is not executable"
size=$(stat -c %s "$program")
[ "$size" -lt $((60 * 1000 * 1000)) ] || fail "the installed program takes $size bytes, 60 MB or more"
echo "ok   the program: $size bytes"
typesetter="$prefix/lib/tallyhand/typesetter"
[ -f "$typesetter/typeset.js" ] || fail "no typesetter beside the program"
engine="$typesetter/node_modules/@myriaddreamin/typst-ts-node-compiler"
node -e 'require(process.argv[1])' "$engine" || fail "the installed typesetting engine does not load"
echo "ok   the typesetter beside it, its engine loads"
[ -z "$(find "$prefix" -name .tallyhand-install)" ] || fail "an installation marker lets the self-updater replace the prefix"

entry="$prefix/share/applications/app.pemdry.veldmark.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
grep -qxF "Exec=$prefix/bin/tallyhand" "$entry" || fail "the entry does not start $prefix/bin/tallyhand: $(grep ^Exec= "$entry")"
grep -qxF "Icon=app.pemdry.veldmark" "$entry" || fail "the entry names another icon: $(grep ^Icon= "$entry")"
icon="$prefix/share/icons/hicolor/scalable/apps/app.pemdry.veldmark.svg"
[ -f "$icon" ] && [ -f "$prefix/share/icons/hicolor/64x64/apps/app.pemdry.veldmark.png" ] || fail "the icons are not installed"
# One drawing that names no other file, as icon themes draw it.
/usr/bin/python3 - "$icon" <<'PY' || fail "the icon is not a drawing of its own"
import sys
import xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg"
assert not any(name.endswith("href") for element in root.iter() for name in element.attrib)
assert sum(1 for element in root.iter() if element.tag.endswith("path") or element.tag.endswith("circle")) > 3
PY
for file in "$prefix/bin/tallyhand" "$entry"; do
  grep -qxF "$file" "$build/install_manifest.txt" || fail "the install manifest does not list $file"
done
echo "ok   the desktop entry validates and starts the installed program; the icons"

"$here/window_commands.sh" "$prefix/bin/tallyhand"
