#!/usr/bin/env bash
# Process CPU time (user + system) of javac compiling a generated source tree in one JVM, side
# by side: no agent, JFR with its default settings, and the remote analyzer through the JVMTI
# host tracing class, collection, thread and monitor events in network mode to k5analyze over
# TCP. The three run in turn in each round (the machine's load reaches all alike); medians of
# N rounds (default 5), as ratios to no agent and to JFR. k5analyze's own time is not counted:
# it is the host tool, on another machine in use.
#   scripts/bench-analyzer-jvmti.sh [build folder] [rounds] [classes]
set -euo pipefail
source "$(dirname "$0")/java-bench-common.sh"
bench_begin k5prf24-bench "${1:-}"
rounds="${2:-5}"
classes="${3:-150}"
programs="$build/java/analyzer_jvmti_programs"
javac_tree "$classes"
sources=(src/q/*.java)

cpu() {  # prints the CPU seconds of the command, which must have compiled
  /usr/bin/time -f "%U %S" -o time.txt "$@" > out.txt 2> err.txt || { cat out.txt err.txt >&2; exit 1; }
  grep -q "javac: 0" out.txt || { cat out.txt err.txt >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' time.txt
}

port=$(( 20000 + RANDOM % 20000 ))
watched=(-Xmx256m -cp "$programs" Watched go javac -d out "${sources[@]}")

none=""; jfr=""; analyzer=""
for round in $(seq 1 "$rounds"); do
  touch go
  none+="$(cpu java "${watched[@]}")"$'\n'
  jfr+="$(cpu java -XX:StartFlightRecording=filename=rec.jfr "${watched[@]}")"$'\n'
  rm -rf go out rec.jfr
  # The program waits for go until k5analyze traces; the tool ends when the agent leaves.
  port=$(( port + 1 ))
  ( for _ in $(seq 1 200); do grep -q ready out.txt 2>/dev/null && break; sleep 0.05; done
    "$build/bin/k5analyze" --port "$port" --format csv --output trace.csv connect start:events=realtime+class receive \
      2> tool.txt &
    for _ in $(seq 1 200); do grep -q "tracing in network mode" tool.txt 2>/dev/null && break; sleep 0.05; done
    sleep 0.5
    touch go
    wait ) &
  analyzer+="$(cpu java "-agentpath:$host=K5PRF24:tp=$port" "${watched[@]}")"$'\n'
  wait
  records=$(( $(wc -l < trace.csv) - 1 ))
  echo "round $round: no agent $(printf '%s' "$none" | tail -1) s, JFR $(printf '%s' "$jfr" | tail -1) s," \
       "analyzer $(printf '%s' "$analyzer" | tail -1) s ($records records)" >&2
  rm -rf go out trace.csv
done
n=$(printf '%s' "$none" | median)
j=$(printf '%s' "$jfr" | median)
a=$(printf '%s' "$analyzer" | median)
awk -v c="$classes" -v n="$n" -v j="$j" -v a="$a" 'BEGIN {
  printf "javac (%d classes): no agent %.2f s | JFR %.2f s (%.3fx) | analyzer %.2f s (%.3fx of no agent, %.3fx of JFR)\n",
         c, n, j, j / n, a, a / n, a / j }'
