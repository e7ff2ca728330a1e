#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a fresh, unlocked keyring, so the
# keyring store is tested against a real Secret Service without touching the user's own.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
exec dbus-run-session -- bash -c '
  # A login keyring made and unlocked with a throwaway password, so nothing asks for one.
  printf "vorlek-test\n" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  VORLEK_TEST_SECRET_SERVICE=1 "$@"' run-with-keyring "$@"
