#!/bin/sh
# Waits for the page's "seen:ready" in the log of the edition whose tn is TN,
# then moves and clicks over the page, leaves the window and (after
# "seen:left" when LEAVE_HEARD is not empty, where the page hears pointer
# events) comes back, and drags the bottom right corner of the window at
# (100, 100, 800, 600) by (100, 100).
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null && ! cat data/zarnclient/tarvolesk/logs/{{TN}}/*.log 2>/dev/null |
    grep -q 'seen:ready'; do
  sleep 0.1; i=$((i + 1))
done
xdotool mousemove --sync 500 400
xdotool mousemove --sync 510 410
xdotool mousedown 1
xdotool mouseup 1
xdotool mousemove --sync 20 20
# Where the page hears pointer events, back in only once it heard the leave: a
# client that takes the leave late finds the pointer inside again and rightly
# reports none.
i=0
while [ -n "{{LEAVE_HEARD}}" ] && [ $i -lt 600 ] && kill -0 $client 2>/dev/null &&
    ! cat data/zarnclient/tarvolesk/logs/{{TN}}/*.log 2>/dev/null | grep -q 'seen:left'; do
  sleep 0.1; i=$((i + 1))
done
xdotool mousemove --sync 500 400
xdotool mousemove --sync 895 695
xdotool mousedown 1
xdotool mousemove --sync 950 750
xdotool mousemove --sync 995 795
xdotool mouseup 1
echo moved > data/zarnclient/tarvolesk/localpages/{{TN}}/moved.txt
wait $client
