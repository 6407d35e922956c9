#!/bin/sh
# Sends the client's window a close request over the window channel each
# time the page notes the next step, the last one after the page let go. A
# request the window channel did not take, or an answered request the page
# never heard, ends the client at once with the reason, so that the test
# fails with it instead of running into its time-out.
# The page hears an answered request within seconds even on a loaded
# sanitizer run (about 3 s at seven browsers at once); 30 s is far past that
# and still leaves the client's start its share of the test's bound.
answer_seconds=30
"$1" & client=$!
sent=0
sent_at=0
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  log=$(cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null)
  next=""
  case $sent in
    0) echo "$log" | grep -qF 'seen:controlled' && next=yes ;;
    1) echo "$log" | grep -qF 'seen:asked=1 ' && next=yes ;;
    2) echo "$log" | grep -qF 'seen:released' && next=yes ;;
  esac
  if [ -z "$next" ] && [ $sent -gt 0 ] && [ $(($(date +%s) - sent_at)) -gt $answer_seconds ]; then
    echo "the page did not hear close request $sent within $answer_seconds s"
    kill $client
    wait $client
    exit 1
  fi
  if [ -n "$next" ]; then
    sent=$((sent + 1))
    if ! "$(dirname "$1")/Prandel" --send-close=marovel; then
      echo "close request $sent at step $i was not taken"
      kill $client
      wait $client
      exit 1
    fi
    sent_at=$(date +%s)
    echo "close request $sent at step $i"
  fi
  [ $sent -ge 3 ] && break
  sleep 0.1; i=$((i + 1))
done
if [ $sent -lt 3 ] && kill -0 $client 2>/dev/null; then
  echo "the page never reached the step after close request $sent"
  kill $client
fi
wait $client
