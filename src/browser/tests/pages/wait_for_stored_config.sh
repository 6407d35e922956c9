#!/bin/sh
# Marks the local pages once the client has stored the service's answer.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if [ -f data/zarnclient/tarvolesk/cloud_config/e2e/requested_cloud_config.json ]; then
    echo found > data/zarnclient/tarvolesk/localpages/e2e/cloud_done.txt
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
