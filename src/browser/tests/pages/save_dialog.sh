#!/bin/sh
# A start script for the download page: it accepts the first save dialog as
# it comes (the suggested file in $HOME/Downloads) and cancels the second,
# then says so; and it announces the end of the first download's load like
# AnnounceLogLineScript.
"$1" & client=$!
pages=data/zarnclient/tarvolesk/localpages/e2e
i=0
dialogs=0
while [ $i -lt 900 ] && kill -0 $client 2>/dev/null; do
  if [ ! -e $pages/load-ended.txt ] &&
     cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null |
       grep -qF '[ClientHandler::OnLoadEnd] browser_id = 1, ok = 0'; then
    echo found > $pages/load-ended.txt
  fi
  id=$(xdotool search --onlyvisible --name '^Save File$' 2>/dev/null | head -1)
  if [ -n "$id" ]; then
    dialogs=$((dialogs + 1))
    xdotool windowfocus --sync "$id"
    if [ $dialogs -eq 1 ]; then xdotool key Return; else xdotool key Escape; fi
    j=0
    while [ $j -lt 300 ] && xdotool search --onlyvisible --name '^Save File$' >/dev/null 2>&1; do
      sleep 0.1; j=$((j + 1))
    done
    [ $dialogs -eq 2 ] && echo cancelled > $pages/dialog-cancelled.txt
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
