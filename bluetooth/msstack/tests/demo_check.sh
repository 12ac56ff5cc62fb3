#!/usr/bin/env bash
# Runs the Bluetooth demo part on the desktop back end against the air of the demo's setup
# script, in a fresh device root and air, and checks that it found and read the meter.
set -euo pipefail
checked="$(dirname "$0")/../../../scripts/checked-java.sh"
java="$1"; classes="$2"; setup="$3"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
"$setup" "$root" > /dev/null
if [ -n "${VORK_JVM_PRELOAD:-}" ]; then
  export ASAN_OPTIONS="handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0:${ASAN_OPTIONS:-}"
fi
output="$(VORK_DEVICE_ROOT="$root" VORK_AIR="$root/air" LD_LIBRARY_PATH="$VORK_BUILD_DIR/lib" \
  "$checked" "$java" -Djava.library.path="$VORK_BUILD_DIR/lib" -Dde.brelna.bluetooth.library=brelnaBTMS \
  -cp "$classes" BluetoothDemoCheck)"
echo "$output"
grep -q 'local radio 00:0B:0D:00:00:01 "Field PDA"' <<<"$output"
grep -q 'found 00:0A:3A:58:1C:07 "Brelna Meter 7" (class 1F0500, signal 257)' <<<"$output"
grep -q 'Brelna Meter 7: serial-port service "Meter serial port" on RFCOMM channel 3' <<<"$output"
grep -q 'Label Printer: no serial-port service' <<<"$output"
grep -q 'Brelna Meter 7 says: BM-7 ready' <<<"$output"
grep -q 'Brelna Meter 7 says: U 12.48 V' <<<"$output"
grep -q 'Brelna Meter 7 says: R 4.70 kOhm' <<<"$output"
