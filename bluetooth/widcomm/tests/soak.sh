#!/usr/bin/env bash
# Runs the link soak (LinkSoak) in a VM of its own: <java> <class path> <cycles>. In a sanitizer
# build the sanitizer runtime is preloaded into the VM.
set -euo pipefail
checked="$(dirname "$0")/../../../scripts/checked-java.sh"
java="$1"; classes="$2"; cycles="$3"
if [ -n "${VORK_JVM_PRELOAD:-}" ]; then
  # No quarantine: freed memory held back for use-after-free checks would look like growth.
  export ASAN_OPTIONS="handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0:quarantine_size_mb=0:${ASAN_OPTIONS:-}"
fi
export LD_LIBRARY_PATH="$VORK_BUILD_DIR/lib"
# A fixed heap, so that resident memory shows the native side.
exec "$checked" "$java" -Xms64m -Xmx64m -XX:+AlwaysPreTouch -Djava.library.path="$VORK_BUILD_DIR/lib" -cp "$classes" \
  de.brelna.bluetooth.stack.LinkSoak "$cycles"
