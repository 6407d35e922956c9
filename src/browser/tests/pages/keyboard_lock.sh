#!/bin/sh
# Runs the grab probe (the program PROBE names) when the page
# says "locked" and again at "unlocked", into probe.txt.
"$1" & client=$!
for state in locked unlocked; do
  i=0
  while [ $i -lt 600 ] && kill -0 $client 2>/dev/null && ! cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null |
      grep -q "seen:$state,"; do
    sleep 0.1; i=$((i + 1))
  done
  echo "$state $('{{PROBE}}')" >> probe.txt
  echo done > data/zarnclient/tarvolesk/localpages/e2e/probed-$state.txt
done
wait $client
