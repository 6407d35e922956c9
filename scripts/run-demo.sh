#!/usr/bin/env bash
# Runs the demo classroom from a build folder. With a display it opens the
# window; without one it runs under Xvfb, waits until the page has made its
# calls, saves a screenshot to <build>/../demo.png and closes the client.
set -euo pipefail
build_dir=$(cd "${1:-build/default}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$build_dir/bin"
demo="$build_dir/demo"
tn=demo
version=1.0.0

rm -rf "$demo"
mkdir -p "$demo/program" "$demo/data"
cp "$bin/zarnclient" "$bin/libCorvane.so" "$bin/skin.dat" "$demo/program/"
# The demo talks to nothing outside this machine: the services the client
# reports to, asks the time of and resolves through are a closed loopback port.
cat > "$demo/program/app.json" <<JSON
{
  "server_url": "http://127.0.0.1:9/",
  "pn": "demo",
  "tn": "$tn",
  "share_memory": "zarn_demo",
  "environment": "test",
  "default_width": 900,
  "default_height": 640,
  "window_title_name": "Demo classroom",
  "sls_log_end_point": "https://127.0.0.1:9",
  "time_stamp_server_url": "https://127.0.0.1:9/t",
  "time_service_trusted_host": "127.0.0.1",
  "httpdns_production_config_host": "127.0.0.1:9",
  "httpdns_development_config_host": "127.0.0.1:9",
  "httpdns_config_fallback_ips": ["127.0.0.1"],
  "httpdns_default_service_ip": "127.0.0.1:9",
  "httpdns_client_ip_lookup_host": "127.0.0.1:9",
  "vorla_framework_config": { "disable_multi_process_mode": false },
  "vorla_extension_process_config": [
    { "extension_process_id": "echo", "extension_config": [ { "extension_id": "echo" } ] }
  ]
}
JSON
# The program folder ships the pages, their versions, the plug-in, the
# loading, starting and error pages and the window shadow; the client copies
# the pages and the plug-in into the data folder at its first start, behind
# the loading page.
data="$demo/data/zarnclient/tarvolesk"
pages="$data/localpages/$tn"
shipped="$demo/program/localpages"
plugin="$demo/program/extensions/echo/$version"
mkdir -p "$shipped" "$plugin" "$demo/program/resources" "$demo/program/image"
cp "$root/host/demo/"*.html "$shipped/"
head -c 4096 /dev/urandom > "$shipped/media.bin"
echo "{\"default_version\": \"$version.0\"}" > "$shipped/default_version.json"
echo "{\"version\": \"$version.0\"}" > "$shipped/index_version.json"
cp "$bin/libEchoExtension.so" "$plugin/"
echo '{"dll_name":"libEchoExtension.so"}' > "$plugin/manifest.json"
cp "$root/host/demo/resources/"*.html "$demo/program/resources/"
convert -size 64x64 xc:'rgba(0,0,0,0.25)' "$demo/program/image/bg.png"

export LOCALAPPDATA="$demo/data"
if [ -n "${DISPLAY:-}" ] && [ -z "${ZARN_DEMO_HEADLESS:-}" ]; then
  exec "$demo/program/zarnclient"
fi

screenshot="$(dirname "$build_dir")/demo.png"
cat > "$demo/headless.sh" <<SH
#!/usr/bin/env bash
set -u
"$demo/program/zarnclient" > "$demo/client.out" 2>&1 &
client=\$!
for _ in \$(seq 1 600); do
  if grep -qs "extension_id=demo-done" "$data"/logs/$tn/*.log; then break; fi
  if ! kill -0 \$client 2>/dev/null; then break; fi
  sleep 0.1
done
sleep 1
import -window root "$screenshot"
touch "$pages/close-demo.txt"
for _ in \$(seq 1 300); do
  kill -0 \$client 2>/dev/null || break
  sleep 0.1
done
if kill -0 \$client 2>/dev/null; then
  echo "run-demo: the client did not close; ending it" >&2
  kill \$client
fi
wait \$client
echo \$? > "$demo/exit-code"
SH
chmod +x "$demo/headless.sh"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
xvfb-run -a -s "-screen 0 1280x800x24" "$demo/headless.sh"
code=$(cat "$demo/exit-code" 2>/dev/null || echo 1)
echo "run-demo: screenshot $screenshot"
echo "run-demo: zarnclient exit code $code"
# The page's line, written by the echo plug-in in its extension child through
# the host's API delegate, is in the client's log file.
if line=$(grep -hsE "\] demo classroom line through the echo plug-in$" "$data"/logs/$tn/*_zarn_client.log); then
  echo "run-demo: plug-in log line: $line"
else
  echo "run-demo: the plug-in's log line is missing from the client's log file" >&2
  [ "$code" -ne 0 ] || code=1
fi
exit "$code"
