#!/usr/bin/env bash
# Runs the demo classroom from a build folder: starts the loopback services
# (zarn_demo_services), installs the real plug-ins as extensions that each run
# in their own extension child, and starts the client on the classroom page.
# With a display the window opens and stays until the user closes it. Without
# one (or with ZARN_DEMO_HEADLESS set) it runs on an Xvfb of its own, waits
# until every panel has reported (bounded by ZARN_DEMO_WAIT_SECONDS), saves a
# screenshot to <build>/../demo.png, has the page close the client, checks
# that no process and no shared memory of the run is left, and prints one line
# per panel (also kept in <demo folder>/report.txt). ZARN_DEMO_OUT names
# another folder for the run and its screenshot. The exit code is not 0 when
# a panel failed or something was left behind.
set -euo pipefail
build_dir=$(cd "${1:-build/default}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$build_dir/bin"
demo="${ZARN_DEMO_OUT:-$build_dir/demo}"
tn=demo
version=1.0.0
# A sanitizer build of the client and its plug-ins runs several times slower:
# every bound on time, the page's and this runner's, is multiplied by the time
# scale (ZARN_DEMO_TIME_SCALE; 1 for a normal build, 3 under AddressSanitizer,
# 6 under ThreadSanitizer).
# What each panel must show stays the same.
sanitizer=$(sed -n 's/^ZARN_SANITIZER:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
case "$sanitizer" in
  thread) default_scale=6 ;;
  address) default_scale=3 ;;
  *) default_scale=1 ;;
esac
time_scale=${ZARN_DEMO_TIME_SCALE:-$default_scale}
case "$time_scale" in
  [1-9] | [1-9][0-9]) ;;
  *) echo "run-demo: ZARN_DEMO_TIME_SCALE must be a whole number from 1 to 99" >&2; exit 2 ;;
esac
wait_seconds=$(( ${ZARN_DEMO_WAIT_SECONDS:-150} * time_scale ))
headless=false
if [ -z "${DISPLAY:-}" ] || [ -n "${ZARN_DEMO_HEADLESS:-}" ]; then headless=true; fi

# The window fills the screen the demo runs on: 1280x800 unless
# ZARN_DEMO_SCREEN names another size for the headless run.
screen=${ZARN_DEMO_SCREEN:-1280x800}
case "$screen" in
  [1-9][0-9][0-9]x[1-9][0-9][0-9] | [1-9][0-9][0-9][0-9]x[1-9][0-9][0-9] | \
  [1-9][0-9][0-9][0-9]x[1-9][0-9][0-9][0-9]) ;;
  *) echo "run-demo: ZARN_DEMO_SCREEN must be <width>x<height>" >&2; exit 2 ;;
esac
if [ "$headless" = false ]; then screen=1280x800; fi

rm -rf "$demo"
state="$demo/state"
mkdir -p "$demo/program" "$demo/data" "$state"
cp "$bin/zarnclient" "$bin/libCorvane.so" "$bin/skin.dat" "$bin/UI.json" "$bin/Prandel" \
  "$demo/program/"

# The services live for the whole run, and end with this script however it ends.
"$bin/zarn_demo_services" "$state" > "$demo/services.out" 2>&1 &
services=$!
xvfb=""
stop_services() {
  for pid in $xvfb $services; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_services EXIT
for _ in $(seq 1 200); do
  [ -s "$state/services.json" ] && break
  if ! kill -0 "$services" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -s "$state/services.json" ]; then
  echo "run-demo: the loopback services did not start:" >&2
  cat "$demo/services.out" >&2
  exit 1
fi

# Every plug-in in an extension child of its own. The client's server is the
# demo's page update service; its other services (log, time, HttpDNS) are a
# closed loopback port: nothing leaves the machine.
# One child per entry; the snapshot plug-in shares the live room's child, as
# it sees only the frames sent in its own process.
processes=(chat ai_player_ext Hollin tool Tindle rendle default live "zego_ext teskin")
process_config=""
for ids in "${processes[@]}"; do
  members=""
  for id in $ids; do
    [ -z "$members" ] || members+=", "
    members+="{ \"extension_id\": \"$id\" }"
  done
  [ -z "$process_config" ] || process_config+=","
  process_config+="{ \"extension_process_id\": \"demo_${ids%% *}\", \"extension_config\": [ $members ] }"
done
cat > "$demo/program/app.json" <<JSON
{
  "server_url": "$(cat "$state/server_url.txt")",
  "pn": "demo",
  "tn": "$tn",
  "share_memory": "zarn_demo_$$",
  "environment": "test",
  "default_width": ${screen%x*},
  "default_height": ${screen#*x},
  "window_title_name": "Demo classroom",
  "sls_log_end_point": "https://127.0.0.1:9",
  "time_stamp_server_url": "https://127.0.0.1:9/t",
  "time_service_trusted_host": "127.0.0.1",
  "httpdns_production_config_host": "127.0.0.1:9",
  "httpdns_development_config_host": "127.0.0.1:9",
  "httpdns_config_fallback_ips": ["127.0.0.1"],
  "httpdns_default_service_ip": "127.0.0.1:9",
  "httpdns_client_ip_lookup_host": "127.0.0.1:9",
  "ca_bundle": "$state/ca.pem",
  "hollin_curl_connect_timeout_ms": 5000,
  "hollin_curl_stall_timeout_ms": 10000,
  "fennick_sts_host": "127.0.0.1:9",
  "fennick_download_host": "127.0.0.1:9",
  "fennick_ip_lookup_host": "127.0.0.1:9",
  "fennick_probe_server_north": "127.0.0.1",
  "fennick_probe_server_east": "127.0.0.1",
  "fennick_probe_server_south": "127.0.0.1",
  "fennick_default_probe_host": "127.0.0.1",
  "fennick_public_hosts": ["127.0.0.2", "127.0.0.3", "127.0.0.4"],
  "fennick_sample_period_ms": 1000,
  "fennick_echo_pause_ms": 50,
  "tindle_class_api_host": "https://127.0.0.1:9",
  "rendle_service_url": "wss://127.0.0.1:9/",
  "updater_systemctl_path": "/bin/false",
  "updater_window_answer_timeout_ms": 3000,
  "vorla_framework_config": { "disable_multi_process_mode": false },
  "vorla_extension_process_config": [ $process_config ]
}
JSON

# The updater's check asks the demo's update service; the machine's own user
# manager is never asked to schedule anything.
cat > "$demo/program/Prandel.json" <<JSON
{
  "ProductTn": "$tn",
  "ProductExe": "zarnclient",
  "UpdateInfoUrl": "$(cat "$state/update_check_url.txt")",
  "TaskName": "DemoClassroomUpdate",
  "TaskTriggerAfterInstall": 30,
  "TaskDaysInterval": 1
}
JSON

data="$demo/data/zarnclient/tarvolesk"
# The program folder holds what an installer leaves: the pages with their
# versions, the plug-ins, the loading, starting and error pages and the
# window shadow. The client copies the pages and the plug-ins into the data
# folder at its first start, behind the loading page.
shipped="$demo/program"
pages="$shipped/localpages"
mkdir -p "$pages" "$shipped/resources" "$shipped/image"
cp "$root/host/demo/"*.html "$root/host/demo/"*.js "$root/host/demo/"*.css "$pages/"
echo "{\"default_version\": \"$version.0\"}" > "$pages/default_version.json"
echo "{\"version\": \"$version.0\"}" > "$pages/index_version.json"
cp "$root/host/demo/resources/"*.html "$shipped/resources/"
convert -size 64x64 xc:'rgba(0,0,0,0.25)' "$shipped/image/bg.png"
{
  printf 'var DEMO_SERVICES = '
  cat "$state/services.json"
  printf ';\nDEMO_SERVICES.headless = %s;\n' "$headless"
  printf 'DEMO_SERVICES.timeScale = %s;\n' "$time_scale"
} > "$pages/services.js"

# install <extension id> <library> [companion library...]
install_extension() {
  local id=$1 library=$2
  shift 2
  local folder="$shipped/extensions/$id/$version"
  mkdir -p "$folder"
  cp "$bin/$library" "$folder/"
  for companion in "$@"; do cp "$bin/$companion" "$folder/"; done
  echo "{\"dll_name\":\"$library\"}" > "$folder/manifest.json"
}
install_extension chat libGimbrel.so libQuillet.so
install_extension ai_player_ext libOrvath.so libkxplayer.so
install_extension Hollin libHollin.so
install_extension tool libFennick.so libgui_thread.so
install_extension Tindle libTindle.so libMirabel.so
mkdir -p "$shipped/extensions/Tindle/$version/module"
cp "$state/s_assess_quick_0916" "$shipped/extensions/Tindle/$version/module/"
install_extension rendle libRendle.so
# The voice library's scripted build (the demo's microphone is the synthesised reading, named
# by the script below); the shipped build reads no script. Its local evaluation reads the
# models where the client's resources keep them: the toy assessment pack under each name.
cp "$bin/vantor_voice_scripted/libvantor_voice.so" "$shipped/extensions/rendle/$version/"
mkdir -p "$shipped/res/ailab/eval/bin"
for model in wrd snt pred pcha; do
  cp "$state/s_assess_quick_0916" "$shipped/res/ailab/eval/bin/eng.$model.pydnn.16bit"
done
install_extension default libAmbrel.so
echo "{\"logPath\": \"$demo/media-log/\"}" > "$state/config.json"
install_extension live libLumeth.so libVantorMedia.so libgui_thread.so libWystan.so
# The media SDK's test build: the demo's devices come from the script named below, which the
# shipped build does not read.
cp "$bin/VantorMedia_scripted/libVantorMedia.so" "$shipped/extensions/live/$version/"
cp "$state/config.json" "$shipped/extensions/live/$version/"
install_extension zego_ext libBrenlow.so libzegoavkit.so
install_extension teskin libTeskin.so
# The simulated media SDK's devices, and the live room's loopback registry.
cat > "$state/media_devices.json" <<DEVICES
{"devices": [
  {"type": "camera", "id": "cam-1", "name": "Classroom camera", "default": true},
  {"type": "microphone", "id": "mic-1", "name": "Classroom microphone", "default": true},
  {"type": "speaker", "id": "spk-1", "name": "Classroom speaker", "default": true}]}
DEVICES
export VANTORSIM_SCRIPT="$state/media_devices.json"
export ZEGOSIM_REGISTRY="$(cat "$state/zego_registry.txt")"
# The voice library records the synthesised reading as its microphone; the
# evaluation is the engine's, over the pack installed above.
cat > "$state/voice_script.json" <<VOICE
{"source": "file", "source_file": "$state/reading.wav"}
VOICE
export VANTOR_VOICE_SCRIPT="$state/voice_script.json"

# A ThreadSanitizer build of the client and its children writes its reports
# into the run's folder instead of ending with the sanitizer's exit code on
# any of them: Qt WebEngine, Qt and GLib come from the system built without
# the sanitizer, and their own hand-offs look like races. The reports are
# judged after the run by the rules of the end-to-end tests (a race with an
# access in our code fails the run; see testing/support/sanitizer_reports.h).
# An AddressSanitizer build does the same with its leak reports, with the
# end-to-end tests' options: symbolize=0 (the judge reads each frame's
# module), use_tls=0 (LeakSanitizer misreads Qt WebEngine's thread-local
# ranges and crashes). Memory errors still end the process at once.
if [ "$sanitizer" = thread ]; then
  mkdir -p "$demo/sanitizer"
  export TSAN_OPTIONS="exitcode=0:log_path=$demo/sanitizer/report"
elif [ "$sanitizer" = address ]; then
  mkdir -p "$demo/sanitizer"
  export LSAN_OPTIONS="exitcode=0:use_tls=0:symbolize=0:log_path=$demo/sanitizer/report"
  # Mesa's software GL driver is loaded with the first GL context and
  # unloaded with the last, before the process ends: the leak check then
  # finds the driver's blocks with no module to name, and the judge cannot
  # tell them from ours. Loaded from the start it stays (as the tests keep it
  # with KeepGlDriverLoaded), and its frames keep their name. Not first in the
  # list of libraries, so the sanitizer's check of that order is off.
  gl_driver=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
  if [ -e "$gl_driver" ]; then
    export LD_PRELOAD="$gl_driver${LD_PRELOAD:+ $LD_PRELOAD}"
    export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  fi
fi

export LOCALAPPDATA="$demo/data"
# The run's named objects (message windows, mutexes, markers) in a folder of
# its own, so a second run beside this one meets none of them.
mkdir -m 0700 "$demo/runtime"
export XDG_RUNTIME_DIR="$demo/runtime"
# The updater's scheduled task is stored with the run, not in the user's own
# configuration.
export XDG_CONFIG_HOME="$demo/config"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ "$headless" = false ]; then
  "$demo/program/zarnclient"
  exit $?
fi

if [ -n "${ZARN_DEMO_OUT:-}" ]; then
  screenshot="$demo/demo.png"
else
  screenshot="$(dirname "$build_dir")/demo.png"
fi
report() { echo "run-demo: $*" | tee -a "$demo/report.txt"; }
rm -f "$screenshot"
# The processes (not zombies) running a program of the run's folder, one
# "<pid> <program>" line each, whoever started them.
cat > "$demo/run-processes.sh" <<SH
#!/usr/bin/env bash
for exe in /proc/[0-9]*/exe; do
  program=\$(readlink "\$exe" 2>/dev/null) || continue
  case "\$program" in
    "$demo"/*)
      pid=\${exe#/proc/}
      pid=\${pid%/exe}
      state_letter=\$(awk '/^State:/ { print \$2 }' "/proc/\$pid/status" 2>/dev/null)
      [ -z "\$state_letter" ] || [ "\$state_letter" = Z ] || echo "\$pid \$program"
      ;;
  esac
done
SH
chmod +x "$demo/run-processes.sh"
cat > "$demo/headless.sh" <<SH
#!/usr/bin/env bash
set -u
"$demo/program/zarnclient" > "$demo/client.out" 2>&1 &
client=\$!
# Every process of the run, for the check that all of them ended: the
# client's tree of children, and whatever runs a program of the run's program
# folder outside that tree (the updater runs detached).
remember_children() {
  local queue=(\$client) pid
  while [ \${#queue[@]} -gt 0 ]; do
    pid=\${queue[0]}
    queue=("\${queue[@]:1}")
    echo "\$pid \$(tr '\\0' ' ' < /proc/\$pid/cmdline 2>/dev/null | cut -c1-200)" >> "$state/pids"
    for child in \$(cat /proc/\$pid/task/*/children 2>/dev/null); do queue+=(\$child); done
  done
  "$demo/run-processes.sh" >> "$state/pids"
}
# Bounded: until the page has named its panels, each has reported, and the
# page has settled (placed its pictures).
for _ in \$(seq 1 \$(( $wait_seconds * 10 ))); do
  if [ -s "$state/expected.txt" ] && [ -f "$state/panels.txt" ]; then
    missing=0
    while read -r name; do
      grep -q "^\$name " "$state/panels.txt" || missing=1
    done < "$state/expected.txt"
    [ \$missing -eq 0 ] && [ -f "$state/settled" ] && break
  fi
  kill -0 \$client 2>/dev/null || break
  sleep 0.1
done
remember_children
# The Updates panel's check: the updater asks the demo's update service,
# which offers a newer version, and the update dialog shows; it is declined
# with its cancel button.
decline_update() {
  local id="" step
  for step in \$(seq 1 $(( 100 * time_scale ))); do
    if grep -qs "CopyDataReceived\\] need_update = 1, .*targetVersion = 9.9.9.9" \
        "$data"/logs/$tn/*_zarn_client.log; then
      id=\$(xdotool search --onlyvisible --name '^check_dialog\$' 2>/dev/null | head -1)
      [ -n "\$id" ] && break
    fi
    sleep 0.1
  done
  if [ -z "\$id" ]; then
    echo "update-dialog fail the update dialog did not show" >> "$state/runner-panels.txt"
    return
  fi
  xdotool mousemove --sync --window "\$id" 306 324 click 1
  for step in \$(seq 1 100); do
    if [ -z "\$(xdotool search --onlyvisible --name '^check_dialog\$' 2>/dev/null)" ]; then
      echo "update-dialog ok 9.9.9.9 was offered; the update dialog showed and was declined" \
        >> "$state/runner-panels.txt"
      return
    fi
    sleep 0.1
  done
  echo "update-dialog fail the update dialog stayed after its cancel button" >> "$state/runner-panels.txt"
}
decline_update
# The page redraws its last state before the picture is taken.
sleep 1
import -window root "$screenshot"
touch "$state/close"
for _ in \$(seq 1 $(( 300 * time_scale ))); do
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
# Xvfb picks a free display itself and names it once it accepts clients, so
# runs beside other X servers never race for a display number.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi 96 -nolisten tcp -noreset \
  3> "$state/display" > "$demo/xvfb.out" 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$state/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$state/display" ]; then
  echo "run-demo: Xvfb did not start:" >&2
  cat "$demo/xvfb.out" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$state/display")" "$demo/headless.sh"
code=$(cat "$demo/exit-code" 2>/dev/null || echo 1)
report "screenshot $screenshot"
report "zarnclient exit code $code"

status=$code
if [ -s "$state/expected.txt" ]; then
  while read -r name; do
    line=$(grep -m1 "^$name " "$state/panels.txt" 2>/dev/null || true)
    if [ -z "$line" ]; then
      report "panel $name fail no result within ${wait_seconds} s"
      status=1
    else
      report "panel $line"
      case "$line" in "$name ok "*) ;; *) status=1 ;; esac
    fi
  done < "$state/expected.txt"
else
  report "the page never named its panels"
  status=1
fi
# The pictures the page placed, cut from the screenshot as BMP files, for
# readers of their test patterns.
while read -r name x y width height; do
  if convert "$screenshot" -crop "${width}x${height}+${x}+${y}" +repage \
      "BMP3:$demo/$name-tile.bmp" 2>/dev/null; then
    report "tile $name $demo/$name-tile.bmp"
  fi
done < <(cat "$state/tiles.txt" 2>/dev/null)
# What the runner itself saw: the update dialog.
while read -r line; do
  report "panel $line"
  case "$line" in *" ok "*) ;; *) status=1 ;; esac
done < <(cat "$state/runner-panels.txt" 2>/dev/null)
[ -s "$state/runner-panels.txt" ] || { report "panel update-dialog fail not checked"; status=1; }

if [ "$sanitizer" = thread ] || [ "$sanitizer" = address ]; then
  if env -u TSAN_OPTIONS -u LSAN_OPTIONS "$bin/zarn_sanitizer_reports" "$demo/sanitizer" > "$demo/sanitizer.txt" 2>&1; then
    report "sanitizer: no report with an access in our code ($(ls "$demo/sanitizer" | wc -l) report files)"
  else
    report "sanitizer: fail, a report with an access in our code (see $demo/sanitizer.txt)"
    status=1
  fi
fi

# Nothing of the run may outlive the client: no extension child, no shared
# memory (blocks are named after their owner's pid; named mappings after the
# app's share_memory name).
left=0
for _ in $(seq 1 $(( 50 * time_scale ))); do
  left=0
  while read -r pid _; do
    state_letter=$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$state_letter" ] && [ "$state_letter" != Z ]; then left=1; fi
  done < <(cat "$state/pids" 2>/dev/null)
  # Also one started after the client's tree was noted, such as a detached
  # updater.
  running=$("$demo/run-processes.sh")
  [ -z "$running" ] || left=1
  [ $left -eq 0 ] && break
  sleep 0.1
done
if [ $left -ne 0 ]; then
  report "a process of the run is still running: $(echo $running)"
  # Ended here, by id: nothing of the run outlives it.
  while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done < <("$demo/run-processes.sh")
  status=1
fi
shm_left=""
while read -r pid command; do
  prefix=$(printf '%08x' "$pid")
  blocks=$(ls /dev/shm 2>/dev/null | grep "^$prefix" || true)
  [ -z "$blocks" ] || shm_left+="$(echo $blocks) (of $pid: $command) "
done < <(cat "$state/pids" 2>/dev/null)
shm_left+=$(ls /dev/shm 2>/dev/null | grep "_zarn_demo_$$_" || true)
if [ -n "$shm_left" ]; then
  report "shared memory of the run is left in /dev/shm: $shm_left"
  status=1
else
  report "every process ended and /dev/shm holds nothing of the run"
fi
exit "$status"
