#!/usr/bin/env bash
# The page's commands answered by the window program: it runs on a virtual display with a fresh
# HOME and a private keyring, driven by WebKitWebDriver (window_commands.py says what is checked).
#
# usage: window_commands.sh PATH/TO/tallyhand      exit 77 (skipped) without xvfb-run, the
# WebDriver etc.; under CI=true a missing tool fails the run instead (exit 1).
set -euo pipefail

program=${1:?usage: window_commands.sh PATH/TO/tallyhand}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_session.sh"
[ -x "$program" ] || missing "$program is not built"
window_session xvfb-run dbus-run-session WebKitWebDriver pkg-config -- "$@"

exec /usr/bin/python3 "$here/window_commands.py" "$program"
