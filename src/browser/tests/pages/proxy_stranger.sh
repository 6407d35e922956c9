#!/bin/sh
# Once the page's requests are done, tries the client's page proxy as another
# local user would (no credential): a plain request and a CONNECT. Their
# answer codes go to stranger.txt; probed.txt tells the page to finish.
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  log=$(cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null)
  if echo "$log" | grep -qF 'seen:requests-done'; then
    port=$(echo "$log" | sed -n 's/.*page proxy on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
    plain=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -x "http://127.0.0.1:$port" \
      "http://api.zarn.test:{{PORT}}/dns/stranger")
    tunnel=$(curl -s -o /dev/null -w '%{http_connect}' --max-time 5 -p \
      -x "http://127.0.0.1:$port" "http://api.zarn.test:{{PORT}}/dns/stranger")
    echo "$plain $tunnel" > stranger.txt
    echo done > data/zarnclient/tarvolesk/localpages/e2e/probed.txt
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
