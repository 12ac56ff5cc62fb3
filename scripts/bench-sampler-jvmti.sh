#!/usr/bin/env bash
# Process CPU time (user + system) of the same programs side by side, the runs interleaved so
# a change of the machine's load reaches every variant alike: no agent, JFR with its default
# settings, and the sampling profiler in cpu mode at its default period through the JVMTI host.
# Medians of N runs (default 5), as ratios to no agent and to JFR, and the medians of each
# round's ratios to its own no-agent run. With a baseline build folder
# (another version of the profiler, such as the main branch's build) its sampler runs as a
# fourth variant in the same series. BENCH_PROGRAMS chooses the programs ("hotloop javac").
#   scripts/bench-sampler-jvmti.sh [build folder] [runs] [baseline build folder]
set -euo pipefail
baseline=""
[ -n "${3:-}" ] && baseline="$(cd "$3" && pwd)/lib/libk5jvmti.so"
programs="${BENCH_PROGRAMS:-hotloop javac}"
source "$(dirname "$0")/java-bench-common.sh"
bench_begin qtprof-bench "${1:-}"
runs="${2:-5}"
classes="$build/java/sampler_jvm_programs"
javac_tree 240

ratioMedian() {  # times of a variant, times of no agent (one per line, round by round)
  paste <(printf '%s' "$1") <(printf '%s' "$2") | awk '{ printf "%.4f\n", $1 / $2 }' | median
}

report() {  # program, then the java arguments after the agent options
  local program="$1"
  shift
  local none="" jfr="" sampler="" base=""
  for _ in $(seq 1 "$runs"); do
    none+="$(cpu java "$@")"$'\n'
    jfr+="$(cpu java -XX:StartFlightRecording=filename=rec.jfr "$@")"$'\n'
    sampler+="$(cpu java "-agentpath:$host=QTPROF:fn=prof" "$@")"$'\n'
    [ -n "$baseline" ] && base+="$(cpu java "-agentpath:$baseline=QTPROF:fn=prof" "$@")"$'\n'
    rm -rf out rec.jfr prof.fdo
  done
  local n j s b=0
  n=$(printf '%s' "$none" | median)
  j=$(printf '%s' "$jfr" | median)
  s=$(printf '%s' "$sampler" | median)
  [ -n "$baseline" ] && b=$(printf '%s' "$base" | median)
  awk -v p="$program" -v n="$n" -v j="$j" -v s="$s" -v b="$b" 'BEGIN {
    printf "%-24s no agent %6.2f s | JFR %5.3fx | sampler %5.3fx (%5.3fx of JFR, %+5.1f points)",
      p, n, j / n, s / n, s / j, (s - j) / n * 100
    if (b > 0) printf " | baseline sampler %5.3fx (%+5.1f points)", b / n, (b - j) / n * 100
    printf "\n" }'
  # The same from each round's own runs: every variant's time over the no-agent time of its
  # round, then the median of those ratios (a load change between rounds cancels out).
  local pj ps pb=0
  pj=$(ratioMedian "$jfr" "$none")
  ps=$(ratioMedian "$sampler" "$none")
  [ -n "$baseline" ] && pb=$(ratioMedian "$base" "$none")
  awk -v pj="$pj" -v ps="$ps" -v pb="$pb" 'BEGIN {
    printf "%-24s per round: JFR %5.3fx | sampler %5.3fx (%+5.1f points)", "", pj, ps, (ps - pj) * 100
    if (pb > 0) printf " | baseline sampler %5.3fx (%+5.1f points)", pb, (pb - pj) * 100
    printf "\n" }'
}

case " $programs " in *" hotloop "*) report "HotLoop (1M hot calls)" -cp "$classes" HotLoop --calls 1000000 ;; esac
case " $programs " in *" javac "*) report "javac (240 classes)" -m jdk.compiler/com.sun.tools.javac.Main -d out src/q/*.java ;; esac
