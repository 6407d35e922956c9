#!/bin/sh
# Runs the client, waits for the page's "ready" note, then (bounded) until
# both windows stand where the test expects them and the main window shows
# its background; records the windows, their frame hints and that pixel as
# last seen, then lets the page go on.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null && ! cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null |
    grep -q 'seen:ready'; do
  sleep 0.1; i=$((i + 1))
done
# The windows are placed and painted a little after the page says it is ready.
i=0
while [ $i -lt 100 ] && kill -0 $client 2>/dev/null; do
  xwininfo -root -tree > windows.txt 2>&1
  import -window root -crop 1x1+1000+700 txt:- > pixel.txt 2>&1
  if grep -qF '1000x750+300+125' windows.txt && grep -qF '500x375+330+165' windows.txt &&
      grep -qF 'srgb(255,51,102)' pixel.txt; then
    break
  fi
  sleep 0.1; i=$((i + 1))
done
for id in $(awk '/"marovel"|"child"/ {print $1}' windows.txt); do
  xprop -id "$id" _MOTIF_WM_HINTS >> hints.txt 2>&1
done
echo done > data/zarnclient/tarvolesk/localpages/e2e/done.txt
wait $client
