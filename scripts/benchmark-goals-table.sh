#!/usr/bin/env bash
# Prints the table of performance goals from a benchmark log (the console
# output of Google Benchmark, with or without ctest's "N: " prefix):
#   benchmark-goals-table.sh <goals file> <log>
# Each goal row gives one line per matching benchmark line: the figure of its
# counter, the goal, and whether the goal is met. A goal whose benchmark did
# not run, or printed no such counter, says so.
set -euo pipefail
goals=$1
log=$2
awk -F'|' '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
# Google Benchmark prints counters with SI suffixes (1.5k, 250m, 3u).
function number(text,    suffix, value) {
  suffix = substr(text, length(text), 1)
  value = text + 0
  if (suffix == "k") return value * 1e3
  if (suffix == "M") return value * 1e6
  if (suffix == "G") return value * 1e9
  if (suffix == "m") return value * 1e-3
  if (suffix == "u") return value * 1e-6
  if (suffix == "n") return value * 1e-9
  return value
}
FNR == NR {
  sub(/^[0-9]+: /, "")
  if ($0 ~ /^BM_/) lines[++line_count] = $0
  next
}
/^[ \t]*#/ || /^[ \t]*$/ { next }
{
  what = trim($1); name = trim($2); counter = trim($3); goal = trim($4)
  split(goal, parts, " ")
  op = parts[1]; bound = parts[2] + 0
  found = 0
  for (i = 1; i <= line_count; ++i) {
    split(lines[i], fields, /[ \t]+/)
    if (fields[1] !~ ("^" name)) continue
    figure = ""
    for (f = 2; f in fields; ++f)
      if (index(fields[f], counter "=") == 1) figure = substr(fields[f], length(counter) + 2)
    found = 1
    if (figure == "") {
      printf "%-60s %-50s %-18s %10s  %-7s %s\n", what, fields[1], counter, "-", goal, "NO FIGURE"
      continue
    }
    value = number(figure)
    met = (op == "<=" && value <= bound) || (op == ">=" && value >= bound)
    printf "%-60s %-50s %-18s %10.3f  %-7s %s\n", what, fields[1], counter, value, goal, met ? "met" : "NOT MET"
  }
  if (!found)
    printf "%-60s %-50s %-18s %10s  %-7s %s\n", what, name, counter, "-", goal, "NOT RUN"
}
' "$log" "$goals"
