#!/usr/bin/env bash
# Prepares the simulated handheld for the widgets demo: nothing beyond the device root; the
# demo draws on the default 240 x 320 screen, writes <device root>/meter.png to decode it, and
# saves <device root>/widgets-demo.png, then a form of controls as <device root>/widgets-form.png.
set -euo pipefail
root="$1"
mkdir -p "$root"
rm -f "$root/widgets-demo.png" "$root/widgets-form.png" "$root/meter.png"
