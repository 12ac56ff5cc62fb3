#!/usr/bin/env bash
# Runs a command against a private Xvfb display server: Xvfb picks a free display number
# itself (-displayfd), DISPLAY names it for the command, and the server ends afterwards.
set -euo pipefail
if ! command -v Xvfb > /dev/null; then
  echo "with-xvfb: Xvfb is not installed (Debian's xvfb; scripts/setup.sh installs it)" >&2
  exit 1
fi
numberFile="$(mktemp /tmp/with-xvfb-XXXXXX)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$numberFile" 2> /dev/null &
server=$!
trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null || true; rm -f "$numberFile"' EXIT
for _ in $(seq 1 200); do
  [ -s "$numberFile" ] && break
  if ! kill -0 "$server" 2> /dev/null; then
    echo "with-xvfb: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
number="$(tr -dc '0-9' < "$numberFile")"
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not report its display" >&2
  exit 1
fi
export DISPLAY=":${number}"
status=0
"$@" || status=$?
exit "$status"
