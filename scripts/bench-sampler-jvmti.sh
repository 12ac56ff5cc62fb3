#!/usr/bin/env bash
# Process CPU time (user + system) of the same programs side by side, the runs interleaved so
# a change of the machine's load reaches every variant alike: no agent, JFR with its default
# settings, and the sampling profiler in cpu mode at its default period through the JVMTI host.
# Medians of N runs (default 5), as ratios to no agent and to JFR.
#   scripts/bench-sampler-jvmti.sh [build folder] [runs]
set -euo pipefail
source "$(dirname "$0")/java-bench-common.sh"
bench_begin qtprof-bench "${1:-}"
runs="${2:-5}"
classes="$build/java/sampler_jvm_programs"
javac_tree 240

report() {  # program, then the java arguments after the agent options
  local program="$1"
  shift
  local none="" jfr="" sampler=""
  for _ in $(seq 1 "$runs"); do
    none+="$(cpu java "$@")"$'\n'
    jfr+="$(cpu java -XX:StartFlightRecording=filename=rec.jfr "$@")"$'\n'
    sampler+="$(cpu java "-agentpath:$host=QTPROF:fn=prof" "$@")"$'\n'
    rm -rf out rec.jfr prof.fdo
  done
  local n j s
  n=$(printf '%s' "$none" | median)
  j=$(printf '%s' "$jfr" | median)
  s=$(printf '%s' "$sampler" | median)
  awk -v p="$program" -v n="$n" -v j="$j" -v s="$s" 'BEGIN {
    printf "%-24s no agent %6.2f s | JFR %5.3fx | sampler %5.3fx (%5.3fx of JFR, %+5.1f points)\n",
      p, n, j / n, s / n, s / j, (s - j) / n * 100 }'
}

report "HotLoop (1M hot calls)" -cp "$classes" HotLoop --calls 1000000
report "javac (240 classes)" -m jdk.compiler/com.sun.tools.javac.Main -d out src/q/*.java
