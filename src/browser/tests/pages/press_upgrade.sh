#!/bin/sh
# Runs the client; once the page has its second check answered and the
# update dialog shows, notes how many dialogs there are and presses Space,
# which the dialog's focused upgrade button takes.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null | grep -qF 'seen:check2='; then
    id=$(xdotool search --onlyvisible --name '^check_dialog$' 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "at step $i the dialog shows"
      xdotool search --onlyvisible --name '^check_dialog$' | wc -l > dialogs.txt
      xdotool windowfocus --sync "$id"
      xdotool key space
      break
    fi
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
