#!/usr/bin/env bash
# Runs a JVM with the JNI checker on: checked-java.sh <java> <arguments...>.
# Every VM of the run (this one and any it starts that takes VORK_JVM_CHECK_OPTIONS) also writes
# its console output to a log of its own; a JNI warning in any of them fails the run, whatever
# else the run answers. The output itself is passed through unchanged.
# VORK_JNI_WARNINGS=report lists the warnings without failing (for a suite still being mended).
set -uo pipefail
java="$1"; shift
if [ -z "${VORK_JVM_LOG_DIR:-}" ]; then
  VORK_JVM_LOG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/vork-jvm.XXXXXX")"
  trap 'rm -rf "$VORK_JVM_LOG_DIR"' EXIT
  export VORK_JVM_LOG_DIR
fi
export VORK_JVM_CHECK_OPTIONS="-Xcheck:jni -XX:+UnlockDiagnosticVMOptions -XX:+LogVMOutput -XX:LogFile=$VORK_JVM_LOG_DIR/vm-%p.log"
# In a sanitizer build only the VMs get the sanitizer runtime, not the tools of this script.
run=()
[ -z "${VORK_JVM_PRELOAD:-}" ] || run=(env "LD_PRELOAD=$VORK_JVM_PRELOAD")
# shellcheck disable=SC2086  # the options are single words by construction
"${run[@]}" "$java" $VORK_JVM_CHECK_OPTIONS "$@"
status=$?

# The checker's complaints start "WARNING in native method:"; a fatal one ends the VM anyway.
pattern='^(WARNING|FATAL ERROR) in native method:'
found=0
for log in "$VORK_JVM_LOG_DIR"/vm-*.log; do
  [ -e "$log" ] || continue
  if grep -Eq "$pattern" "$log"; then
    found=$((found + $(grep -Ec "$pattern" "$log")))
    echo "JNI check: ${log##*/}:" >&2
    grep -EA6 "$pattern" "$log" | grep -v '^<' >&2
  fi
done
if [ "$found" -gt 0 ]; then
  echo "JNI check: $found warning(s)" >&2
  [ "${VORK_JNI_WARNINGS:-fail}" = report ] || { [ "$status" -ne 0 ] || status=1; }
fi
exit "$status"
