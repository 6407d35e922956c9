#!/bin/sh
# Tells the page when the start-up check's updater runs, and lets that
# updater end once the page has asked for its own check.
"$1" & client=$!
d=data/zarnclient/tarvolesk
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null && ! grep -q -- '--mode=auto --action=checkupdate' $d/prandel_runs.txt \
    2>/dev/null; do
  sleep 0.1; i=$((i + 1))
done
echo running > $d/localpages/e2e/auto_running.txt
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null && ! cat $d/logs/e2e/*.log 2>/dev/null | grep -qF 'seen:asking'; do
  sleep 0.1; i=$((i + 1))
done
rm -f $d/prandel_hold_auto
wait $client
