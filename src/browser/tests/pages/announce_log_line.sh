#!/bin/sh
# Runs the client and, once the client's log holds LINE, puts FILE among the
# local pages for a page's waitForPage. It gives up, writing nothing, when the
# client has ended or after about a minute.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null | grep -qF '{{LINE}}'; then
    echo found > 'data/zarnclient/tarvolesk/localpages/e2e/{{FILE}}'
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
