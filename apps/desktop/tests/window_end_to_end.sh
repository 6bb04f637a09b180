#!/usr/bin/env bash
# End-to-end run of the window program on a virtual display, with a fresh HOME and a private
# keyring: the page draws (its lime top strip shows on the screen), a second launch hands over
# and leaves one window, and quitting leaves the temporary folder empty (without following a
# link placed in it). A screenshot of the screen goes to $TALLYHAND_SCREENSHOT when set.
#
# usage: window_end_to_end.sh PATH/TO/tallyhand      exit 77 (skipped) without xvfb-run etc.;
# under CI=true a missing tool fails the run instead (exit 1).
set -euo pipefail

program=${1:?usage: window_end_to_end.sh PATH/TO/tallyhand}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_session.sh"
[ -x "$program" ] || missing "$program is not built"
window_session xvfb-run xwininfo import dbus-run-session -- "$@"

log=$(mktemp -d "${TMPDIR:-/tmp}/tallyhand-window-test.XXXXXXXX")
first=""
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then
    kill -TERM "$first" 2>/dev/null || true
    sleep 1
    kill -KILL "$first" 2>/dev/null || true
  fi
  rm -rf "$log"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- program output:" >&2
  cat "$log"/*.out >&2 2>/dev/null || true
  exit 1
}

windows_named() { xwininfo -root -tree 2>/dev/null | grep -c "\"$1\"" || true; }

# Wait until a command succeeds, checking every 0.2 s, at most $1 seconds.
wait_for() {
  local seconds=$1 tries=0
  shift
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -lt $((seconds * 5)) ] || return 1
    sleep 0.2
  done
}

temp="$XDG_RUNTIME_DIR/Tallyhand"
outside="$log/outside"
mkdir -p "$outside"
echo keep >"$outside/keep.txt"
# Left over from an earlier run: start-up empties it.
mkdir -p "$temp/old" && chmod 700 "$temp" && echo stale >"$temp/old/stale.txt"

"$program" >"$log/first.out" 2>&1 &
first=$!
# The page has drawn once its lime top strip is on the screen.
page_shown() {
  [ "$(windows_named 'Tallyhand')" -ge 1 ] || return 1
  import -window root "$log/screen.png" 2>/dev/null || return 1
  local lime
  lime=$(convert "$log/screen.png" -fill black +opaque "#acf01a" -fill white -opaque "#acf01a" -format "%[fx:mean]" info: 2>/dev/null)
  [ -n "$lime" ] && awk -v v="$lime" 'BEGIN { exit !(v > 0.001) }'
}
wait_for 30 page_shown || fail "the page did not draw"
# GTK names more than one X window after the application; a second window would add to them.
named_before=$(windows_named 'Tallyhand')
[ ! -e "$temp/old" ] || fail "start-up did not empty the temporary folder"

if [ -n "${TALLYHAND_SCREENSHOT:-}" ]; then
  sleep 1.5
  import -window root "$TALLYHAND_SCREENSHOT"
fi

# A second launch hands over to the running one and ends; one window remains.
timeout 20 "$program" >"$log/second.out" 2>&1 || fail "the second launch ended with status $?"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
sleep 0.5
[ "$(windows_named 'Tallyhand')" -eq "$named_before" ] || fail "a second window appeared ($(windows_named 'Tallyhand') named windows, $named_before before)"

# Files handed to the system while running, a subfolder and a link to a folder outside.
mkdir -p "$temp/sub/deeper"
echo x >"$temp/sub/deeper/file.txt"
echo y >"$temp/export.pdf"
ln -s "$outside" "$temp/link"

kill -TERM "$first"
status=0
wait "$first" || status=$?
first=""
[ "$status" -eq 0 ] || fail "quitting ended with status $status"
[ -d "$temp" ] || fail "the temporary folder itself was removed"
[ -z "$(ls -A "$temp")" ] || fail "the temporary folder is not empty after quitting: $(ls -A "$temp")"
[ -f "$outside/keep.txt" ] || fail "emptying the temporary folder followed a link"
echo "window end-to-end: ok"
