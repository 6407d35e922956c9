#!/bin/sh
# Once the forced update's dialog shows, clicks its cancel button, which asks
# for a confirmation, and confirms the quit there.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null | grep -qF 'seen:check='; then
    id=$(xdotool search --onlyvisible --name '^check_dialog$' 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "at step $i the dialog shows"
      xdotool mousemove --sync --window "$id" 306 324 click 1
      break
    fi
  fi
  sleep 0.1; i=$((i + 1))
done
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  id=$(xdotool search --onlyvisible --name '^confirm_dialog$' 2>/dev/null | head -1)
  if [ -n "$id" ]; then
    echo "at step $i the confirmation shows"
    echo confirmation > confirmation.txt
    xdotool mousemove --sync --window "$id" 294 144 click 1
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
