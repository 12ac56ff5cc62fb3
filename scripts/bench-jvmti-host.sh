#!/usr/bin/env bash
# Process CPU time (user + system) of the same programs side by side: no agent, JFR with its
# default settings, and the XML trace profiler through the JVMTI host with method events off
# (mode=memory) and on, the events coming from JVMTI's method events (K5JVMTI_METHODS=jvmti)
# or from instrumented bytecode (the default). Medians of N runs (default 5), as ratios to no
# agent.
#   scripts/bench-jvmti-host.sh [build folder] [runs]
set -euo pipefail
source "$(dirname "$0")/java-bench-common.sh"
bench_begin k5jvmti-bench "${1:-}"
runs="${2:-5}"
classes="$build/java/jvmti_host_programs"
javac_tree 60
printf '+ com/sun/tools/javac/main/*\n- *\n' > javac-filters.txt
printf '+ CallHeavy\n- *\n' > heavy-filters.txt

measure() {  # name, then the java arguments
  local name="$1"
  shift
  local values=""
  for _ in $(seq 1 "$runs"); do
    local value
    value="$(cpu env "K5JVMTI_METHODS=${METHODS:-bytecode}" java "$@")" || exit 1
    values+="$value"$'\n'
    rm -f trace.xml rec.jfr
    rm -rf out
  done
  printf '%s' "$values" | median
}

report() {  # program, then the java arguments after the agent options
  local program="$1"
  shift
  local none jfr off events instrumented
  none=$(measure none "$@")
  jfr=$(measure jfr -XX:StartFlightRecording=filename=rec.jfr "$@")
  off=$(measure off "-agentpath:$host=K5PROFILE:file=trace.xml,mode=memory,filters=$FILTERS" "$@")
  events=$(METHODS=jvmti measure on "-agentpath:$host=K5PROFILE:file=trace.xml,filters=$FILTERS" "$@")
  instrumented=$(measure on "-agentpath:$host=K5PROFILE:file=trace.xml,filters=$FILTERS" "$@")
  awk -v p="$program" -v n="$none" -v j="$jfr" -v f="$off" -v e="$events" -v i="$instrumented" 'BEGIN {
    printf "%-24s no agent %6.2f s | JFR %5.2fx | xmltrace methods off %5.2fx | on, JVMTI events %6.2fx | on, instrumented %6.2fx\n",
      p, n, j / n, f / n, e / n, i / n }'
}

FILTERS=heavy-filters.txt report "CallHeavy (10M calls)" -cp "$classes" CallHeavy
FILTERS=javac-filters.txt report "javac (60 classes)" -m jdk.compiler/com.sun.tools.javac.Main -d out src/q/*.java
