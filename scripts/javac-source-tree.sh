# Sourced by the benchmarks: writeJavacSourceTree <folder> <classes> writes a source tree for
# javac into <folder> (package q): classes that call each other, with generics and lambdas.
writeJavacSourceTree() {
  local folder="$1" classes="$2"
  mkdir -p "$folder"
  for i in $(seq 1 "$classes"); do
    local next=$(( i % classes + 1 ))
    cat > "$folder/C$i.java" <<JAVA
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
