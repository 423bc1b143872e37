#!/usr/bin/env bash
# Runs the credential test of app_tests against a real Secret Service: a private session bus
# and a gnome-keyring unlocked with a throwaway password, in a throwaway home folder.
# Exit 77 (skipped) only when no session bus can be made here.
set -u
app_tests=$1
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || exit 77
dbus-run-session -- true 2>/dev/null || exit 77

home=$(mktemp -d "${TMPDIR:-/tmp}/qh-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run QH_KEYRING_TEST=1

exec dbus-run-session -- bash -c '
  printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec "$0" --gtest_filter="SystemCredentialStore*"
' "$app_tests" 2> >(grep -v "Failed to set fd limit" >&2)
