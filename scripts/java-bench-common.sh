# Pieces the Java benchmarks share (sourced): a source tree for javac, the process CPU time of
# a command and the median of numbers.

# A source tree for javac in src/q: N classes that call each other, with generics and lambdas.
javac_tree() {
  local count="$1"
  mkdir -p src/q
  for i in $(seq 1 "$count"); do
    local next=$(( i % count + 1 ))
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
}

cpu() {  # prints the CPU seconds (user + system) of the command
  /usr/bin/time -f "%U %S" -o time.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' time.txt
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
