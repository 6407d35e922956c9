#!/bin/sh
# Runs the rest of the command line on an X server of its own, started with
# the arguments in $1. The server writes the display it took to a pipe once
# it takes clients, so the start waits for that and for nothing else (a
# readiness signal can be missed, and a wait for it then never ends).
server_args=$1
shift
rm -f display.fifo
mkfifo display.fifo || exit 1
# -noreset: a client that comes after the last one left finds the same server.
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>display.fifo 2>xvfb.err &
server=$!
read display < display.fifo
rm -f display.fifo
if [ -z "$display" ]; then
  echo "the X server did not start:"
  cat xvfb.err
  exit 1
fi
DISPLAY=":$display" XAUTHORITY= "$@"
code=$?
kill $server 2>/dev/null
wait $server
exit $code
