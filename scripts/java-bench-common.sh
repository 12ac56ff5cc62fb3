# Pieces the Java benchmarks share (sourced): the build and a scratch folder, a source tree for
# javac, the process CPU time of a command and the median of numbers.

# bench_begin NAME [build folder]: sets top, build and host (the JVMTI host library), and moves
# into a scratch folder /tmp/NAME-XXXXXX that is removed when the script exits.
bench_begin() {
  top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="$(cd "${2:-$top/build}" && pwd)"
  host="$build/lib/libk5jvmti.so"
  bench_work="$(mktemp -d "/tmp/$1-XXXXXX")"
  trap 'rm -rf "$bench_work"' EXIT
  cd "$bench_work"
}

# A source tree for javac in src/q: N classes that call each other, with generics and lambdas.
. "$(dirname "${BASH_SOURCE[0]}")/javac-source-tree.sh"
javac_tree() { writeJavacSourceTree src/q "$1"; }

cpu() {  # prints the CPU seconds (user + system) of the command
  /usr/bin/time -f "%U %S" -o time.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' time.txt
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
