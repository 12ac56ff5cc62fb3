#!/usr/bin/env bash
# Process CPU time (user + system) of the same programs side by side, the runs interleaved so
# a change of the machine's load reaches every variant alike: no agent, JFR with its default
# settings, and the sampling profiler in cpu mode at its default period through the JVMTI host.
# Medians of N runs (default 5), as ratios to no agent and to JFR.
#   scripts/bench-sampler-jvmti.sh [build folder] [runs]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
runs="${2:-5}"
host="$build/lib/libk5jvmti.so"
classes="$build/java/sampler_jvm_programs"
work="$(mktemp -d /tmp/qtprof-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A source tree for javac: 240 classes that call each other, with generics and lambdas.
mkdir -p src/q
for i in $(seq 1 240); do
  next=$(( i % 240 + 1 ))
  cat > "src/q/C$i.java" <<JAVA
package q;
import java.util.*;
import java.util.function.*;
public class C$i<T extends Comparable<T>> {
  private final List<T> items = new ArrayList<>();
  public int add(T item) { items.add(item); Collections.sort(items); return items.size(); }
  public Map<String, Integer> count(List<String> words) {
    Map<String, Integer> m = new TreeMap<>();
    for (String w : words) m.merge(w, 1, Integer::sum);
    return m;
  }
  public Optional<T> best(Predicate<T> p) { return items.stream().filter(p).max(Comparator.naturalOrder()); }
  public int chain(C$next<String> other) { return other.add("x$i") + count(List.of("a", "b", "a")).size(); }
}
JAVA
done

cpu() {  # prints the CPU seconds of the command
  /usr/bin/time -f "%U %S" -o time.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' time.txt
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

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

report "HotLoop (6 s)" -cp "$classes" HotLoop 6000
report "javac (240 classes)" -m jdk.compiler/com.sun.tools.javac.Main -d out src/q/*.java
