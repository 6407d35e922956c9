#!/bin/sh
# Once the configured page was asked for and the client has stored the next
# answer, asks the client's window to close over the window channel.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if [ -f page_seen.txt ] &&
     [ -f data/zarnclient/tarvolesk/cloud_config/e2e/requested_cloud_config.json ]; then
    echo "at step $i the page was seen"
    "$(dirname "$1")/Prandel" --send-close=marovel
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
