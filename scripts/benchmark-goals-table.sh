#!/usr/bin/env bash
# Prints the table of performance goals from benchmark logs (the console
# output of Google Benchmark, with or without ctest's "N: " prefix):
#   benchmark-goals-table.sh <goals file> <log> [<log> ...]
# Each goal row gives one line per matching benchmark: the figure of its
# counter, the goal, and whether the goal is met. A goal whose benchmark did
# not run, or printed no such counter, says so.
#
# A benchmark that runs repetitions prints aggregates (_mean, _median,
# _stddev, _cv); the row then takes the median and says "median", as it does
# for a benchmark that takes the median of its own samples and prints how many
# (counter "median_of"). A benchmark that printed a single run says "single":
# its figure rests on one pass and may differ from run to run.
#
# With several logs (several runs of the benchmarks), each line gives the
# figure of every run and how many runs met the goal, in a row at the end:
# a goal counts as met when every run met it.
set -euo pipefail
goals=$1
shift
awk -F'|' -v goals="$goals" -v runs="$#" '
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
# The name without the aggregate suffix and the "manual_time" / "repeats:N"
# parts that repetitions add, so that the same benchmark has one name in
# every run whether or not it repeats.
function base_name(name) {
  sub(/_(mean|median|stddev|cv|min|max)$/, "", name)
  gsub(/\/(manual_time|real_time|repeats:[0-9]+|iterations:[0-9]+|min_time:[0-9.]+s?)/, "", name)
  sub(/\/$/, "", name)
  return name
}
function format(value) {
  if (value == "") return "-"
  return sprintf("%.3f", value)
}
FILENAME != goals {
  if (FNR == 1) ++run
  sub(/^[0-9]+: /, "")
  if ($0 !~ /^BM_/) next
  split($0, fields, /[ \t]+/)
  name = fields[1]
  # The spread of a repeated benchmark is not a figure of it.
  if (name ~ /_(mean|stddev|cv|min|max)$/) next
  kind = name ~ /_median$/ ? "median" : "single"
  # A benchmark that takes its own median over several samples says so.
  if (kind == "single" && $0 ~ /median_of=/) kind = "median"
  key = run SUBSEP base_name(name)
  if (!(key in kinds)) {
    order[run, ++count[run]] = base_name(name)
  } else if (kinds[key] == "median" && kind == "single") {
    next  # the repetitions themselves, beside their median
  }
  kinds[key] = kind
  texts[key] = $0
  next
}
/^[ \t]*#/ || /^[ \t]*$/ { next }
{
  what = trim($1); name = trim($2); counter = trim($3); goal = trim($4)
  split(goal, parts, " ")
  op = parts[1]; bound = parts[2] + 0
  # The benchmarks of the row, in the order of the first run that has them.
  listed = 0
  for (r = 1; r <= runs; ++r)
    for (i = 1; i <= count[r]; ++i) {
      bench = order[r, i]
      if (bench !~ ("^" name) && (bench "/") !~ ("^" name)) continue
      if ((bench in seen_here) && seen_here[bench] == NR) continue
      seen_here[bench] = NR
      benches[++listed] = bench
    }
  if (!listed) {
    printf "%-60s %-50s %-18s %10s  %-7s %s\n", what, name, counter, "-", goal, "NOT RUN"
    next
  }
  for (b = 1; b <= listed; ++b) {
    bench = benches[b]
    figures = ""; met_runs = 0; kind = ""; missing = 0; last = ""
    for (r = 1; r <= runs; ++r) {
      key = r SUBSEP bench
      figure = ""
      if (key in texts) {
        if (kind == "" || kinds[key] == "single") kind = kinds[key]
        n = split(texts[key], fields, /[ \t]+/)
        for (f = 2; f <= n; ++f)
          if (index(fields[f], counter "=") == 1) figure = substr(fields[f], length(counter) + 2)
      }
      if (figure == "") {
        ++missing
        figures = figures (figures == "" ? "" : " ") "-"
        continue
      }
      value = number(figure)
      last = value
      if ((op == "<=" && value <= bound) || (op == ">=" && value >= bound)) ++met_runs
      figures = figures (figures == "" ? "" : " ") format(value)
    }
    if (runs == 1) {
      if (missing)
        printf "%-60s %-50s %-18s %10s  %-7s %-8s %s\n", what, bench, counter, "-", goal, kind, "NO FIGURE"
      else
        printf "%-60s %-50s %-18s %10.3f  %-7s %-8s %s\n", what, bench, counter, last, goal, kind,
               met_runs ? "met" : "NOT MET"
    } else {
      printf "%-60s %-50s %-18s %-7s %-8s %s  [%s]\n", what, bench, counter, goal, kind,
             (met_runs == runs ? "met" : "NOT MET") " (" met_runs " of " runs " runs)", figures
    }
  }
}
' "$@" "$goals"
