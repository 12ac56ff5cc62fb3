#!/usr/bin/env bash
# checked-java.sh against a stand-in VM that writes a given console log where the JNI checker's
# options tell it to: the run's status, with and without warnings, in this VM or in a child.
set -uo pipefail
checked="$(dirname "$0")/../../scripts/checked-java.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fake="$work/java"
cat > "$fake" <<'VM'
#!/usr/bin/env bash
# Arguments: the checker's options, then <exit status> <log text> [child log text].
log=""
for a in "$@"; do case "$a" in -XX:LogFile=*) log="${a#-XX:LogFile=}";; esac; done
shift $(($# - 3))
printf '%b' "$2" > "${log//%p/$$}"
if [ -n "$3" ]; then
  # A child VM started with the options handed down in the environment.
  child="${VORK_JVM_CHECK_OPTIONS##*-XX:LogFile=}"
  printf '%b' "$3" > "${child//%p/$(($$ + 100000))}"
fi
exit "$1"
VM
chmod +x "$fake"
warning='<tty>\nWARNING in native method: JNI call made without checking exceptions when required to from CallObjectMethodV\n\tat Probe.run(Native Method)\n</tty>\n'
failures=0
# status | VM exit | VM log | child log | VORK_JNI_WARNINGS
while IFS='|' read -r want vmExit log child mode; do
  VORK_JNI_WARNINGS="$mode" "$checked" "$fake" "$vmExit" "$log" "$child" > "$work/out" 2>&1
  got=$?
  if [ "$got" != "$want" ]; then
    echo "case exit=$vmExit mode=$mode log=$log child=$child: status $got, wanted $want"; cat "$work/out"
    failures=$((failures + 1))
  fi
  if [ "$want" != 0 ] || [ "$mode" = report ]; then
    if [[ "$log$child" == *WARNING* ]] && ! grep -q "^JNI check: 1 warning(s)" "$work/out"; then
      echo "case exit=$vmExit: the warning is not listed"; cat "$work/out"; failures=$((failures + 1))
    fi
  fi
done <<CASES
0|0|<tty>\nall well\n</tty>\n||fail
1|0|$warning||fail
3|3|$warning||fail
1|0|<tty>\n</tty>\n|$warning|fail
0|0|$warning||report
CASES
exit $((failures > 0))
