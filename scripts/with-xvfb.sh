#!/usr/bin/env bash
# Runs a command against a private Xvfb display server: picks a free display number, starts
# Xvfb there (24-bit colour, no network), sets DISPLAY and ends the server afterwards.
set -euo pipefail
if ! command -v Xvfb > /dev/null; then
  echo "with-xvfb: Xvfb is not installed (Debian's xvfb; scripts/setup.sh installs it)" >&2
  exit 1
fi
for number in $(seq 70 199); do
  [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
  Xvfb ":${number}" -screen 0 1024x768x24 -nolisten tcp -noreset > /dev/null 2>&1 &
  server=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${number}" ] && break
    kill -0 "$server" 2> /dev/null || break
    sleep 0.05
  done
  if [ -e "/tmp/.X11-unix/X${number}" ] && kill -0 "$server" 2> /dev/null; then
    trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null || true' EXIT
    export DISPLAY=":${number}"
    status=0
    "$@" || status=$?
    exit "$status"
  fi
  kill "$server" 2> /dev/null || true
  wait "$server" 2> /dev/null || true
done
echo "with-xvfb: no free display number for Xvfb" >&2
exit 1
