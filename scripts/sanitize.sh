#!/usr/bin/env bash
# Runs the failure loops under AddressSanitizer (leak check on) from build-asan/, then builds
# the fuzz targets with clang into build-fuzz/ and runs each for a minute (FUZZ_SECONDS to
# change that). Extra arguments go to the ctest run of the failure loops.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
"$top/scripts/setup.sh"

# The tests that hold failure loops (runFailureLoop, runProgramFailureLoop and the Java loops).
loops='^(coredll_test|serial_desktop_test|serial_handheld_test|installhook_test|launcher_run_test|uxappro11_test|btms_junit|btce_junit|btce_links_junit|xmltrace_runner_test|sampler_runner_test|jvmpi_dumps_test|analyzer_comm_test)$'
VORK_BUILD="$top/build-asan" "$top/scripts/build.sh" -DVORK_SANITIZE_ADDRESS=ON -DVORK_BENCHMARKS=OFF
# The leak check is on for the C++ loops; a JVM cannot run under it (run-junit.sh turns it off
# unless told otherwise), so the Java loops run with the build's own settings.
(cd "$top/build-asan" &&
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}" ctest --output-on-failure -j2 -R "$loops" -LE junit "$@" &&
  ctest --output-on-failure -j2 -R "$loops" -L junit "$@")

if ! command -v clang++ > /dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a > /dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi
CC=clang CXX=clang++ VORK_BUILD="$top/build-fuzz" "$top/scripts/build.sh" -DVORK_FUZZ=ON -DVORK_BENCHMARKS=OFF
failed=0
for target in "$top"/build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="$top/build-fuzz/fuzz/$name-corpus"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  if ! (cd "$top/build-fuzz/fuzz" && "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" > "$name.log" 2>&1); then
    echo "$name found a fault; see build-fuzz/fuzz/$name.log and the crash file beside it"
    tail -n 30 "$top/build-fuzz/fuzz/$name.log"
    failed=1
  fi
done
exit $failed
