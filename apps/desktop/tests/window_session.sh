# Sourced by the window's test scripts. `missing WHAT` ends the script as skipped (exit 77), or
# failed under CI=true; `window_session TOOLS... -- ARGS...` checks that each tool is there, then
# runs the calling script again with ARGS inside a private keyring and a fresh HOME
# (scripts/with-keyring), then on a virtual display of its own (xvfb-run), and returns in that
# last run only, with WebKit set to draw so that an X capture shows the page.

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 (under CI=true a missing tool fails the test)"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}

window_session() {
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    command -v "$1" >/dev/null 2>&1 || missing "$1 is not installed (scripts/setup installs it)"
    shift
  done
  shift
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
  # Stage 1: a private keyring and a fresh HOME; stage 2: a virtual display of our own.
  case "${TALLYHAND_WINDOW_TEST_STAGE:-}" in
    "")
      export TALLYHAND_WINDOW_TEST_STAGE=keyring
      exec "$root/scripts/with-keyring" "$0" "$@"
      ;;
    keyring)
      export TALLYHAND_WINDOW_TEST_STAGE=display
      exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" "$0" "$@"
      ;;
  esac
  export WEBKIT_DISABLE_DMABUF_RENDERER=1  # so that an X capture shows the page
  export NO_AT_BRIDGE=1
}
