#!/usr/bin/env bash
# Runs the program's integration tests inside a private session bus with an
# unlocked throwaway keyring and a virtual X server, in a throwaway home folder.
#   run_in_session.sh <test executable> [arguments]
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/qh-session-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run

dbus-run-session -- bash -c '
  printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
' bash "$@" 2> >(grep -v "Failed to set fd limit" >&2)
