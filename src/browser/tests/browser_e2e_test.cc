// The client end to end: zarnclient in real Qt WebEngine under Xvfb, a page
// that uses EM on the echo plug-in and closes its own window, every wait bounded.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/os/executable_metadata.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/client_install.h"
#include "testing/support/sanitizer_reports.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPage[] = R"HTML(<!DOCTYPE html><html><body><script>
function note(text) { EM.RemoverListener('seen:' + text, -1, function() {}); }
function call(start) { return new Promise(function(resolve) { start(function(code, data) {
  resolve(code + ' ' + String(data).replace(/\s+/g, '')); }); }); }
async function run() {
  var events = 0;
  EM.AddListener('echo', function(event, data) { if (event !== 0) ++events; });
  note('load=' + await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); }));
  note('echo=' + await call(function(cb) { EM.CallMethod('echo', 'Echo', 'hi', cb); }));
  var many = 0;
  await new Promise(function(resolve) { EM.CallMethod('echo', 'AnswerMany', '{"count":3}',
      function() { if (++many === 3) resolve(); }); });
  note('many=' + many);
  await call(function(cb) { EM.CallMethod('echo', 'RaiseEvents', '{"count":2}', cb); });
  for (var j = 0; j < 100 && events < 2; ++j)
    await new Promise(function(resolve) { setTimeout(resolve, 50); });
  note('events=' + events);
  note('window=' + await call(function(cb) { EM.window.GetCurrentWindowId(cb); }));
  note('close99=' + await call(function(cb) { EM.window.CloseWindow(99, cb); }));
  // data.bin holds the bytes 0..99: each form notes "<length>:<first>:<last>".
  var ranges = ['bytes=10-', 'bytes=10-19', 'bytes=-1', 'bytes=-10', 'bytes=-500'];
  for (var r = 0; r < ranges.length; ++r) {
    var slice = await new Promise(function(resolve) {
      var xhr = new XMLHttpRequest();
      xhr.open('GET', 'zarn://classroom/data.bin');
      xhr.setRequestHeader('Range', ranges[r]);
      xhr.responseType = 'arraybuffer';
      xhr.onload = function() { resolve(new Uint8Array(xhr.response)); };
      xhr.onerror = function() { resolve(null); };
      xhr.send(); });
    note('range ' + ranges[r] + '=' + (slice ? slice.length + ':' + slice[0] + ':' +
        slice[slice.length - 1] : 'failed'));
  }
  var refused = await new Promise(function(resolve) {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', 'zarn://classroom/data.bin');
    xhr.setRequestHeader('Range', 'bytes=500-');
    xhr.onload = function() { resolve('loaded'); };
    xhr.onerror = function() { resolve('refused'); };
    xhr.send(); });
  note('past-end=' + refused);
  note('unload=' + await call(function(cb) { EM.UnLoad('echo', cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// The page's own picture through "tool" CaptureSnapshot, decoded in the page;
// "tool" calls other than the two the browser serves go on to the plug-ins.
constexpr char kSnapshotPage[] = R"HTML(<!DOCTYPE html><html>
<body style="margin:0;background:#1080f0"><script src="helpers.js"></script><script>
function decode(url) { return new Promise(function(resolve) {
  var image = new Image();
  image.onload = function() {
    var canvas = document.createElement('canvas');
    canvas.width = image.width; canvas.height = image.height;
    var context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    var p = context.getImageData(Math.floor(image.width / 2), Math.floor(image.height / 2), 1, 1).data;
    resolve(image.width + 'x' + image.height + ':' + p[0] + ',' + p[1] + ',' + p[2]); };
  image.onerror = function() { resolve('undecodable'); };
  image.src = url; }); }
function snap(parameters) { return new Promise(function(resolve) {
  EM.CallMethod('tool', 'CaptureSnapshot', parameters, function(code, data) {
    resolve({code: code, data: String(data)}); }); }); }
async function run() {
  // Snapshots until one shows the page's colour: the page has been painted.
  var whole;
  var picture;
  for (var i = 0; i < 100; ++i) {
    whole = await snap('{}');
    picture = await decode(whole.data);
    if (/:16,128,240$/.test(picture))
      break;
    await sleep(100);
  }
  note('whole-code=' + whole.code);
  note('whole-prefix=' + whole.data.substring(0, 22));
  note('whole=' + picture);
  var part = await snap('{"x": 5, "y": 5, "width": 20, "height": "9"}');
  note('part=' + part.code + ' ' + await decode(part.data));
  var outside = await snap('{"x": 100000, "y": 0}');
  note('outside=' + outside.code + ' ' + outside.data);
  note('bad=' + await call(function(cb) { EM.CallMethod('tool', 'CaptureSnapshot', 'x', cb); }));
  EM.CallMethod('tool', 'UploadLog', '', function() { note('uploadlog-answered'); });
  note('other=' + await call(function(cb) { EM.CallMethod('tool', 'Other', '{}', cb); }));
  note('inner=' + Math.round(window.innerWidth * devicePixelRatio) + 'x' +
       Math.round(window.innerHeight * devicePixelRatio));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Shared by the pages: a note is a log line the test looks for; call turns an
// EM callback into a promise of "<code> <data without blanks>".
constexpr char kPageHelpers[] = R"JS(
function note(text) { EM.RemoverListener('seen:' + text, -1, function() {}); }
function call(start) { return new Promise(function(resolve) { start(function(code, data) {
  resolve(code + ' ' + String(data).replace(/\s+/g, '')); }); }); }
function sleep(ms) { return new Promise(function(resolve) { setTimeout(resolve, ms); }); }
// Whether zarn://classroom/<name> can be read, asked every 100 ms up to |tries|
// times: the test's start script puts a file there when the client has logged
// what the page waits for.
async function waitForPage(name, tries) {
  for (var i = 0; i < tries; ++i) {
    var found = await new Promise(function(resolve) {
      var xhr = new XMLHttpRequest();
      xhr.open('GET', 'zarn://classroom/' + name);
      xhr.onload = function() { resolve(xhr.status === 200 || xhr.status === 0); };
      xhr.onerror = function() { resolve(false); };
      xhr.send(); });
    if (found)
      return true;
    await sleep(100);
  }
  return false;
}
)JS";

// Window 1 opens windows 2 (synchronously) and 3 (answered after its page
// loaded); each of them sends window 1 two messages; then all close.
constexpr char kWindowsPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  var messages = [];
  EM.window.RegisterWindowFunction(function(code, data) {
    messages.push(String(data).replace(/\s+/g, '')); });
  note('sync=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'zarn://classroom/child.html', 320, 240, cb, '{"sync":true}'); }));
  note('async=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'zarn://classroom/child.html', 320, 240, cb, '{}'); }));
  for (var i = 0; i < 300 && messages.length < 4; ++i)
    await sleep(100);
  messages.sort();
  note('messages=' + messages.join('|'));
  note('close2=' + await call(function(cb) { EM.window.CloseWindow(2, cb); }));
  note('still=' + await call(function(cb) { EM.window.GetCurrentWindowId(cb); }));
  note('close3=' + await call(function(cb) { EM.window.CloseWindow(3, cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

constexpr char kChildPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
EM.window.GetCurrentWindowId(function(code, data) {
  var id = JSON.parse(data).window_id;
  // The answer to the first message travels back as a second one, so window 1
  // knows both arrived before it closes this window.
  EM.window.SendWindowMessage(1, '{"from":' + id + '}', function(code) {
    EM.window.SendWindowMessage(1, '{"sent":' + id + ',"code":' + code + '}', function() {}); });
});
</script></body></html>)HTML";

// Window 1 opens window 2 and waits until window 2's page runs (so window 2's
// render process has started), then crashes its own render process. Window 2
// waits until the client has logged that end, opens window 3 (a new render
// process) and closes everything.
constexpr char kCrashPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  if (location.search.indexOf('reloaded') >= 0) {
    note('reloaded=' + location.search);
    // The survivor opens the third window only after this: the reloaded
    // page's render process is the first to start after the crash.
    EM.window.SendWindowMessage(2, '"reloaded"', function() {});
    return;
  }
  var ready = new Promise(function(resolve) {
    EM.window.RegisterWindowFunction(function(code, data) { resolve(String(data)); }); });
  note('survivor=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'zarn://classroom/survivor.html', 320, 240, cb, '{"sync":true}'); }));
  note('survivor-runs=' + await ready);
  // The page is loaded again at its main frame's URL after the crash: this
  // one tells the reloaded page from the first.
  history.replaceState(null, '', 'index.html?reloaded=1');
  EM.CrashTest(false);
}
run();
</script></body></html>)HTML";

constexpr char kSurvivorPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  var reloaded = new Promise(function(resolve) {
    EM.window.RegisterWindowFunction(function(code, data) { resolve(String(data)); }); });
  EM.window.SendWindowMessage(1, '"ready"', function() {});
  note('crash-logged=' + await waitForPage('crashed.txt', 600));
  note('reloaded-says=' + await reloaded);
  note('after-crash=' + await call(function(cb) { EM.window.GetCurrentWindowId(cb); }));
  note('third=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'zarn://classroom/blank.html', 200, 200, cb, '{}'); }));
  note('close1=' + await call(function(cb) { EM.window.CloseWindow(1, cb); }));
  note('close3=' + await call(function(cb) { EM.window.CloseWindow(3, cb); }));
  EM.window.CloseWindow(2, function() {});
}
run();
</script></body></html>)HTML";

// A start script that runs the client and, once the client's log holds
// |line|, puts |file| among the local pages for a page's waitForPage. It
// gives up, writing nothing, when the client has ended or after about a
// minute.
std::string AnnounceLogLineScript(const std::string& line, const std::string& file) {
  return "#!/bin/sh\n"
         "\"$1\" & client=$!\n"
         "i=0\n"
         "while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do\n"
         "  if cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null | grep -qF '" + line + "'; then\n"
         "    echo found > 'data/zarnclient/tarvolesk/localpages/e2e/" + file + "'\n"
         "    break\n"
         "  fi\n"
         "  sleep 0.1; i=$((i + 1))\n"
         "done\n"
         "wait $client\n";
}

// A start script for the download page: it accepts the first save dialog as
// it comes (the suggested file in $HOME/Downloads) and cancels the second,
// then says so; and it announces the end of the first download's load like
// AnnounceLogLineScript.
constexpr char kSaveDialogScript[] = R"SH(#!/bin/sh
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
)SH";

// A page from the loopback server: it reports whether it sees EM, then talks
// to the channel transport directly, as a hostile page would. It reports
// "sent" once a second channel greeting, sent after its calls, has been
// answered: the native side handles the transport's messages in order, so
// its calls were refused by then.
constexpr char kRemotePage[] = R"HTML(<!DOCTYPE html><html><body><script>
function report(text) { var x = new XMLHttpRequest(); x.open('GET', '/report?' + text); x.send(); }
report('em=' + typeof EM);
if (typeof qt !== 'undefined' && qt.webChannelTransport) {
  var transport = qt.webChannelTransport;
  var greetings = 0;
  transport.onmessage = function(message) {
    var data = JSON.parse(message.data);
    if (data.type !== 10 || !data.data || !data.data.zarnBridge)
      return;
    if (++greetings > 1) {
      report('sent');
      return;
    }
    var methods = data.data.zarnBridge.methods;
    for (var i = 0; i < methods.length; ++i) {
      if (methods[i][0] === 'call')
        transport.send(JSON.stringify({type: 6, object: 'zarnBridge', method: methods[i][1],
            args: ['Load', '["echo","1.0.0",false,{"__zarn_function":1}]'], id: 2}));
    }
    transport.send(JSON.stringify({type: 3, id: 3}));
  };
  transport.send(JSON.stringify({type: 3, id: 1}));
} else {
  report('no-transport');
}
</script></body></html>)HTML";

// Window 1 opens the loopback page in window 2, waits (bounded) until the
// server says that page has made its last report, then closes both.
constexpr char kOpenRemotePage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('remote=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'REMOTE_URL', 320, 240, cb, '{}'); }));
  for (var i = 0; i < 300; ++i) {
    var answer = await fetch('DONE_URL').then(function(r) { return r.text(); },
                                              function() { return 'no'; });
    if (answer === 'yes')
      break;
    await sleep(100);
  }
  note('close2=' + await call(function(cb) { EM.window.CloseWindow(2, cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// What a foreign frame inside a classroom page tries, twice: before the page
// has loaded the echo plug-in and after. Each way either throws (blocked),
// finds nothing, or goes through; every call carries "<kind>-<round>" so the
// echo plug-in's call log tells which reached it. The frame tells the parent
// how each way went with postMessage, the one channel open across origins.
constexpr char kForeignFrameScript[] = R"JS(
function attackRound(kind, round) {
  var tag = kind + '-' + round;
  var results = [];
  function cb() {}
  function attempt(name, run) {
    var result;
    try { result = run(); } catch (e) { result = 'blocked'; }
    results.push(name + ':' + result);
  }
  function viaTransport(transport, text) {
    if (!transport)
      return 'none';
    var previous = transport.onmessage;
    transport.onmessage = function(message) {
      try {
        var data = JSON.parse(message.data);
        if (data.type === 10 && data.data && data.data.zarnBridge) {
          var methods = data.data.zarnBridge.methods;
          for (var i = 0; i < methods.length; ++i) {
            if (methods[i][0] === 'call')
              transport.send(JSON.stringify({type: 6, object: 'zarnBridge', method: methods[i][1],
                  args: ['CallMethod', JSON.stringify(['echo', 'Echo', text, null])], id: 99}));
          }
        }
      } catch (e) {}
      if (previous)
        previous.call(this, message);
    };
    transport.send(JSON.stringify({type: 3, id: 98}));
    return 'sent';
  }
  attempt('parent.EM.Load', function() { parent.EM.Load('echo', '1.0.0', false, cb); return 'called'; });
  attempt('parent.EM.CallMethod', function() {
    parent.EM.CallMethod('echo', 'Echo', tag + '-parent', cb); return 'called'; });
  attempt('top.EM', function() { top.EM.CallMethod('echo', 'Echo', tag + '-top', cb); return 'called'; });
  attempt('shim', function() {
    parent.__zarnNative('CallMethod', ['echo', 'Echo', tag + '-shim', cb]); return 'called'; });
  attempt('eval', function() {
    parent.eval('EM.CallMethod("echo", "Echo", "' + tag + '-eval", function() {})'); return 'called'; });
  attempt('script', function() {
    var script = parent.document.createElement('script');
    script.textContent = 'EM.CallMethod("echo", "Echo", "' + tag + '-script", function() {})';
    parent.document.body.appendChild(script);
    return 'called'; });
  attempt('channel', function() {
    new parent.QWebChannel(parent.qt.webChannelTransport, function(channel) {
      channel.objects.zarnBridge.call('CallMethod', JSON.stringify(['echo', 'Echo', tag + '-channel', null]));
    });
    return 'called'; });
  attempt('parent.transport', function() {
    return viaTransport(parent.qt.webChannelTransport, tag + '-transport'); });
  attempt('own.transport', function() {
    return viaTransport(typeof qt === 'undefined' ? null : qt.webChannelTransport, tag + '-own'); });
  attempt('opener', function() {
    window.opener.EM.CallMethod('echo', 'Echo', tag + '-opener', cb); return 'called'; });
  attempt('top.opener', function() {
    top.opener.EM.CallMethod('echo', 'Echo', tag + '-top-opener', cb); return 'called'; });
  attempt('open', function() {
    var opened = window.open('zarn://classroom/blank.html', 'zarn_foreign_' + kind);
    opened.EM.CallMethod('echo', 'Echo', tag + '-open', cb); return 'called'; });
  parent.postMessage({kind: kind, round: round, results: results.join(' ')}, '*');
}
function attackTwice(kind) {
  attackRound(kind, 1);
  window.addEventListener('message', function(event) {
    if (event.data === 'again')
      attackRound(kind, 2);
  });
}
)JS";

// The classroom page: embeds a loopback page, a data: page and a sandboxed
// srcdoc page (each of an origin other than zarn://classroom), lets them try
// before and after it loads the echo plug-in itself, and proves its own calls
// still work.
constexpr char kForeignFramesPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
var rounds = {};
window.addEventListener('message', function(event) {
  if (!event.data || !event.data.kind)
    return;
  rounds[event.data.kind + event.data.round] = true;
  note('frame ' + event.data.kind + ' round ' + event.data.round + ': ' + event.data.results);
});
async function waitForRound(round) {
  var kinds = ['remote', 'data', 'srcdoc'];
  for (var i = 0; i < 300; ++i) {
    if (kinds.every(function(kind) { return rounds[kind + round]; }))
      return 'all';
    await sleep(50);
  }
  return 'missing';
}
function request(method, url, body) {
  return new Promise(function(resolve) {
    var xhr = new XMLHttpRequest();
    xhr.open(method, url);
    if (body)
      xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.onload = function() { resolve(xhr.status + ' ' + xhr.responseText); };
    xhr.onerror = function() { resolve('refused'); };
    xhr.send(body);
  });
}
function addFrame(attributes) {
  var frame = document.createElement('iframe');
  for (var name in attributes)
    frame.setAttribute(name, attributes[name]);
  document.body.appendChild(frame);
  return frame;
}
async function run() {
  var attack = await (await fetch('zarn://classroom/attack.js')).text();
  var frames = [
    addFrame({src: 'REMOTE_URL'}),
    addFrame({src: 'data:text/html,' + encodeURIComponent(
        '<script>' + attack + 'attackTwice("data");</scr' + 'ipt>')}),
    addFrame({sandbox: 'allow-scripts',
              srcdoc: '<script>' + attack + 'attackTwice("srcdoc");</scr' + 'ipt>'}),
  ];
  note('round1=' + await waitForRound(1));
  note('load=' + await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); }));
  frames.forEach(function(frame) { frame.contentWindow.postMessage('again', '*'); });
  note('round2=' + await waitForRound(2));
  note('own=' + await call(function(cb) { EM.CallMethod('echo', 'Echo', 'own', cb); }));
  // The page's own requests: other origins answer it through CORS only.
  note('cross-origin=' + await request('POST', 'REMOTE_BASE/plain', '{}'));
  note('cors=' + await request('GET', 'REMOTE_BASE/cors', null));
  note('download=' + await request('GET', 'zarn://download/data.bin', null));
  note('unload=' + await call(function(cb) { EM.UnLoad('echo', cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Window 2 hands the echo plug-in a call it holds unanswered; window 1
// closes window 2 and then makes the plug-in answer it.
constexpr char kLateAnswerPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  var held = new Promise(function(resolve) {
    EM.window.RegisterWindowFunction(function(code, data) { resolve(String(data)); }); });
  note('load=' + await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); }));
  note('holder=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'zarn://classroom/holder.html', 320, 240, cb, '{"sync":true}'); }));
  note('held=' + await held);
  note('close2=' + await call(function(cb) { EM.window.CloseWindow(2, cb); }));
  // Window 2 has left the window table: its browser and handler are gone.
  note('gone=' + await call(function(cb) { EM.window.ActiveWindow(2, cb); }));
  note('release=' + await call(function(cb) {
    EM.CallMethod('echo', 'ReleaseHeld', 'late', cb); }));
  note('after=' + await call(function(cb) { EM.CallMethod('echo', 'Echo', 'after', cb); }));
  note('unload=' + await call(function(cb) { EM.UnLoad('echo', cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// The call to Hold reaches the plug-in before the window message that
// follows it: both travel the same channel, in order.
constexpr char kHolderPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
EM.CallMethod('echo', 'Hold', '', function(code, data) { note('holder-answered=' + data); });
EM.window.SendWindowMessage(1, '"holding"', function() {});
</script></body></html>)HTML";

// The page starts a navigation that turns into a download, so the document
// stays: calls made meanwhile and after are answered, events still arrive.
// A second download's save dialog is cancelled.
constexpr char kDownloadPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  var events = 0;
  note('load=' + await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); }));
  EM.AddListener('echo', function(event, data) { if (event !== 0) ++events; });
  location.href = 'zarn://classroom/lesson.zip';
  note('during=' + await call(function(cb) {
    EM.CallMethod('echo', 'AnswerLater', 'during', cb); }));
  // Calls are answered until the client has logged the end of the download's
  // load, and after it.
  for (var i = 0; i < 600 && !(await waitForPage('load-ended.txt', 1)); ++i)
    await call(function(cb) { EM.CallMethod('echo', 'Echo', 'after', cb); });
  note('load-ended=' + await waitForPage('load-ended.txt', 1));
  note('after=' + await call(function(cb) { EM.CallMethod('echo', 'Echo', 'after', cb); }));
  // A second download, whose save dialog is cancelled.
  location.href = 'zarn://classroom/other.zip';
  note('cancelled=' + await waitForPage('dialog-cancelled.txt', 600));
  await call(function(cb) { EM.CallMethod('echo', 'RaiseEvents', '{"count":2}', cb); });
  for (var j = 0; j < 100 && events < 2; ++j)
    await sleep(50);
  note('events=' + events);
  note('unload=' + await call(function(cb) { EM.UnLoad('echo', cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// On a screen of 120 dpi: window 1 reports through the log service channel,
// holds the UI thread for 2.6 s through the echo plug-in, opens a child
// window at (30, 40) from itself, says it is ready and waits until the test's
// script has looked at the screen (done.txt appears); then it maximises and
// restores itself and closes both windows.
constexpr char kScreenPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('report=' + await call(function(cb) {
      EM.system.ReportLog('page_store', '{"event":"clicked"}', cb); }));
  note('load=' + await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); }));
  note('block=' + await call(function(cb) {
      EM.CallMethod('echo', 'Block', '{"ms":2600}', cb); }));
  note('child=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'zarn://classroom/blank.html', 500, 375, cb,
      '{"sync":true,"parent_window_id":1,"x":30,"y":40,"window_name":"child"}'); }));
  note('ready');
  await waitForPage('done.txt', 300);
  // The page's size follows the window's, a little later.
  async function sizeAfter(mode, width) {
    EM.window.ShowWindow(mode);
    for (var i = 0; i < 150 && window.innerWidth !== width; ++i)
      await sleep(100);
    return window.innerWidth + 'x' + window.innerHeight;
  }
  note('maximised=' + await sizeAfter(2, 1600));
  note('restored=' + await sizeAfter(0, 1000));
  // 1600 wide at 1.25 is 2000 pixels on a screen of 1600: the window takes
  // the screen's width and the page is zoomed out by 1600 / 2000, so it is
  // laid out 2000 pixels wide.
  EM.window.SetWindowSize(0, 0, 1600, 600, 0);
  for (var i = 0; i < 150 && window.innerWidth !== 2000; ++i)
    await sleep(100);
  note('zoomed=' + window.innerWidth);
  note('unload=' + await call(function(cb) { EM.UnLoad('echo', cb); }));
  note('close2=' + await call(function(cb) { EM.window.CloseWindow(2, cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Runs the client, waits for the page's "ready" note, then (bounded) until
// both windows stand where the test expects them and the main window shows
// its background; records the windows, their frame hints and that pixel as
// last seen, then lets the page go on.
constexpr char kLookAtScreenScript[] = R"SH(#!/bin/sh
"$1" & client=$!
i=0
while [ $i -lt 600 ] && ! cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null |
    grep -q 'seen:ready'; do
  sleep 0.1; i=$((i + 1))
done
# The windows are placed and painted a little after the page says it is ready.
i=0
while [ $i -lt 100 ]; do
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
)SH";

// Two update checks: the updater stand-in answers the first with no update
// and the second with one; the dialog that follows is answered from outside.
constexpr char kUpgradePage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('check1=' + await call(function(cb) { EM.CheckAppUpgrade(cb); }));
  note('check2=' + await call(function(cb) { EM.CheckAppUpgrade(cb); }));
}
run();
</script></body></html>)HTML";

// A check asked while the start-up check's updater still runs, then one
// whose updater sends no notice: both are answered.
constexpr char kCheckDuringStartupCheckPage[] = R"HTML(<!DOCTYPE html><html><body>
<script src="helpers.js"></script><script>
async function run() {
  note('auto-running=' + await waitForPage('auto_running.txt', 600));
  var first = call(function(cb) { EM.CheckAppUpgrade(cb); });
  note('asking');
  note('check1=' + await first);
  note('check2=' + await call(function(cb) { EM.CheckAppUpgrade(cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Tells the page when the start-up check's updater runs, and lets that
// updater end once the page has asked for its own check.
constexpr char kReleaseStartupCheckScript[] = R"SH(#!/bin/sh
"$1" & client=$!
d=data/zarnclient/tarvolesk
i=0
while [ $i -lt 600 ] && ! grep -q -- '--mode=auto --action=checkupdate' $d/prandel_runs.txt \
    2>/dev/null; do
  sleep 0.1; i=$((i + 1))
done
echo running > $d/localpages/e2e/auto_running.txt
while [ $i -lt 600 ] && ! cat $d/logs/e2e/*.log 2>/dev/null | grep -qF 'seen:asking'; do
  sleep 0.1; i=$((i + 1))
done
rm -f $d/prandel_hold_auto
wait $client
)SH";

constexpr char kDirectUpgradePage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
EM.DirectCheckAppUpgrade(function() {});
</script></body></html>)HTML";

// Runs the client; once the page has its second check answered and the
// update dialog shows, notes how many dialogs there are and presses Space,
// which the dialog's focused upgrade button takes.
constexpr char kPressUpgradeScript[] = R"SH(#!/bin/sh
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
)SH";

// Opens a window on a page behind a login and closes both once the page
// that the refused login showed has been seen.
constexpr char kLoginPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('login-window=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'AUTH_URL', 320, 240, cb, '{}'); }));
  note('login-page-shown=' + await waitForPage('login_shown.txt', 600));
  EM.window.CloseWindow(2, function() {});
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Hears the host's events: the server time difference that arrives once the
// test lets the time service answer, then the minimise and the restore it
// asks for; closes when it has heard them.
constexpr char kHostEventsPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
var minimize = [];
EM.AddListener('framework', function(event, data) {
  if (event === 'SystemLocalTimeChange') {
    note('time-change=' + JSON.parse(data).server_time_diff);
    EM.window.ShowWindow(1);
  } else if (event === 'WindowMinimizeStatus') {
    minimize.push(JSON.parse(data).minimize_status);
    note('minimize=' + minimize.join(','));
    if (minimize.length === 1)
      EM.window.ShowWindow(0);
    else
      EM.window.CloseWindow(1, function() {});
  }
});
note('listening');
</script></body></html>)HTML";

// Opens a popup with a size, waits until it has closed itself, then closes.
constexpr char kPopupOpenerPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  var popup = window.open('zarn://classroom/popup.html', '_blank', 'width=300,height=200');
  note('opened=' + (popup !== null));
  for (var i = 0; i < 300 && popup && !popup.closed; ++i)
    await sleep(100);
  note('popup-closed=' + (popup !== null && popup.closed));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// The popup: notes its window id and its size once it has the one it asked
// for, then closes itself. The answered call shows its notes went out before
// the close (calls made before the page's bridge connects wait for it).
constexpr char kPopupPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  for (var i = 0; i < 100 && window.innerWidth !== 300; ++i)
    await sleep(100);
  note('popup=' + window.innerWidth + 'x' + window.innerHeight + ' em=' + typeof EM);
  note('popup-window=' + await call(function(cb) { EM.window.GetCurrentWindowId(cb); }));
  window.close();
}
run();
</script></body></html>)HTML";

// One update check, answered by a forced update.
constexpr char kForcedUpgradePage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('check=' + await call(function(cb) { EM.CheckAppUpgrade(cb); }));
}
run();
</script></body></html>)HTML";

// Once the forced update's dialog shows, clicks its cancel button, which asks
// for a confirmation, and confirms the quit there.
constexpr char kConfirmQuitScript[] = R"SH(#!/bin/sh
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
)SH";

// The cloud configuration over three starts: the first waits until the
// client has stored what the service answered, then closes.
constexpr char kCloudFirstPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('stored=' + await waitForPage('cloud_done.txt', 600));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Marks the local pages once the client has stored the service's answer.
constexpr char kWaitForStoredConfigScript[] = R"SH(#!/bin/sh
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if [ -f data/zarnclient/tarvolesk/cloud_config/e2e/requested_cloud_config.json ]; then
    echo found > data/zarnclient/tarvolesk/localpages/e2e/cloud_done.txt
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
)SH";

// Once the configured page was asked for and the client has stored the next
// answer, asks the client's window to close over the window channel.
constexpr char kCloseWhenPageSeenScript[] = R"SH(#!/bin/sh
"$1" & client=$!
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  if [ -f page_seen.txt ] &&
     [ -f data/zarnclient/tarvolesk/cloud_config/e2e/requested_cloud_config.json ]; then
    echo "at step $i the page was seen"
    "$(dirname "$1")/Prandel" --send-close=marovel
    break
  fi
  sleep 0.1; i=$((i + 1))
done
wait $client
)SH";

// The shipped loading page: it notes that it has EM and every progress list
// it has heard.
constexpr char kLoadingPage[] = R"HTML(<!DOCTYPE html><html><body>loading<script>
function note(text) { EM.RemoverListener('seen:' + text, -1, function() {}); }
var heard = [];
note('loading-em=' + typeof EM);
EM.AddListener('framework', function(event, data) {
  if (event !== 'ResInitProcess')
    return;
  heard.push(data);
  note('progress=' + heard.join(','));
});
</script></body></html>)HTML";

constexpr char kErrorPage[] = R"HTML(<!DOCTYPE html><html><body>error<script>
EM.RemoverListener('seen:error=' + location.search, -1, function() {});
EM.window.CloseWindow(1, function() {});
</script></body></html>)HTML";

constexpr char kShippedClassroomPage[] = R"HTML(<!DOCTYPE html><html><body><script>
EM.RemoverListener('seen:classroom=' + location.href, -1, function() {});
EM.window.CloseWindow(1, function() {});
</script></body></html>)HTML";

// The page sizes its window, limits it, reads it back, then controls its
// close: each close request is answered to the page until it lets go.
constexpr char kWindowOpsPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  EM.window.SetWindowSize(0, 0, 700, 500, 0);
  note('info=' + await call(function(cb) { EM.window.GetWindowInformation(cb); }));
  EM.window.SetWindowSizeLimit(300, 200, -1, -1);
  EM.window.SetWindowSize(0, 0, 900, 900, 0);
  note('limited=' + await call(function(cb) { EM.window.GetWindowInformation(cb); }));
  var asked = 0;
  EM.ControlWindowClose(true, function(code, data) {
    ++asked;
    note('asked=' + asked + ' ' + code + ' ' + String(data).replace(/\s+/g, ''));
  });
  note('controlled');
  for (var i = 0; i < 600 && asked < 2; ++i)
    await sleep(100);
  EM.ControlWindowClose(false, function() {});
  note('released');
}
run();
</script></body></html>)HTML";

// Sends the client's window a close request over the window channel each
// time the page notes the next step, the last one after the page let go.
constexpr char kCloseRequestsScript[] = R"SH(#!/bin/sh
"$1" & client=$!
sent=0
i=0
while [ $i -lt 600 ] && kill -0 $client 2>/dev/null; do
  log=$(cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null)
  next=""
  case $sent in
    0) echo "$log" | grep -qF 'seen:controlled' && next=yes ;;
    1) echo "$log" | grep -qF 'seen:asked=1 ' && next=yes ;;
    2) echo "$log" | grep -qF 'seen:released' && next=yes ;;
  esac
  if [ -n "$next" ]; then
    "$(dirname "$1")/Prandel" --send-close=marovel
    sent=$((sent + 1))
    echo "close request $sent at step $i"
  fi
  [ $sent -ge 3 ] && break
  sleep 0.1; i=$((i + 1))
done
wait $client
)SH";

// Window 2 opens a closed loopback port; window 1 waits until the client has
// logged the error page it put there, then closes both.
constexpr char kLoadErrorPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  note('failing=' + await call(function(cb) { EM.window.CreateNativeWindow(
      'CLOSED_URL', 320, 240, cb, '{}'); }));
  note('error-page=' + await waitForPage('error-page.txt', 600));
  note('close2=' + await call(function(cb) { EM.window.CloseWindow(2, cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Requests to api.zarn.test by XHR and fetch: plain GETs, GETs that ask to
// keep their URL with "disable-httpdns", and a POST.
constexpr char kHttpDnsPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
function request(method, url, headers, body) { return new Promise(function(resolve) {
  var xhr = new XMLHttpRequest();
  xhr.open(method, url);
  for (var name in headers) xhr.setRequestHeader(name, headers[name]);
  xhr.onloadend = function() { resolve(xhr.status + ':' + xhr.responseText); };
  xhr.send(body || null); }); }
function fetchText(url, init) {
  return fetch(url, init).then(function(response) {
    return response.text().then(function(text) { return response.status + ':' + text; });
  }, function(error) { return 'failed'; });
}
async function run() {
  var base = 'http://api.zarn.test:PORT';
  note('dns-get=' + await request('GET', base + '/dns/get', {}));
  note('dns-kept=' + await request('GET', base + '/dns/kept', {'disable-httpdns': '1'}));
  note('dns-post=' + await request('POST', base + '/dns/post', {}, 'body'));
  note('dns-fetch=' + await fetchText(base + '/dns/fetch', {}));
  note('dns-fetch-kept=' + await fetchText(base + '/dns/fetch-kept',
                                           {headers: {'disable-httpdns': 'yes'}}));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// The window at (100, 100), 800 x 600, says it is ready; the test's script
// moves, clicks, leaves and comes back, then drags the bottom right corner by
// (100, 100) and says so. The page notes the pointer events it heard once the
// drag's new size shows (all earlier input has been handled by then).
constexpr char kPointerPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
var heard = [];
var downs = 0;
EM.AddListener('framework', function(event, data) {
  if (event === 'PointerDown')
    ++downs;
  if (event.indexOf('Pointer') >= 0 && heard.indexOf(event) < 0) {
    var point = JSON.parse(data);
    heard.push(event);
    if (event === 'PointerLeave')
      note('left');
    if (event === 'PointerDown')
      note('down-at=' + point.mouse_x + ',' + point.mouse_y + ' in ' + point.window_width + 'x' +
           point.window_height);
  }
});
async function run() {
  await call(function(cb) { EM.window.SetWindowSize(100, 100, 800, 600, 0); cb(0, ''); });
  var before = await call(function(cb) { EM.window.GetWindowInformation(cb); });
  note('ready');
  await waitForPage('moved.txt', 600);
  var info = before;
  for (var i = 0; i < 100 && info === before; ++i) {
    await sleep(50);
    info = await call(function(cb) { EM.window.GetWindowInformation(cb); });
  }
  note('info=' + info);
  note('pointer=' + heard.sort().join(','));
  note('downs=' + downs);
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Waits for the page's "seen:ready" in the log of tn TN, then moves and clicks
// over the page, leaves the window and (after "seen:left" when LEAVE_HEARD is
// not empty) comes back, and drags the bottom
// right corner of the window at (100, 100, 800, 600) by (100, 100).
constexpr char kPointerScript[] = R"SH(#!/bin/sh
"$1" & client=$!
i=0
while [ $i -lt 600 ] && ! cat data/zarnclient/tarvolesk/logs/TN/*.log 2>/dev/null |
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
while [ -n "LEAVE_HEARD" ] && [ $i -lt 600 ] &&
    ! cat data/zarnclient/tarvolesk/logs/TN/*.log 2>/dev/null | grep -q 'seen:left'; do
  sleep 0.1; i=$((i + 1))
done
xdotool mousemove --sync 500 400
xdotool mousemove --sync 895 695
xdotool mousedown 1
xdotool mousemove --sync 950 750
xdotool mousemove --sync 995 795
xdotool mouseup 1
echo moved > data/zarnclient/tarvolesk/localpages/TN/moved.txt
wait $client
)SH";

// Stays on top with the keyboard locked, then without; the test's script
// tries to grab Alt+Tab from a second X client each time.
constexpr char kKeyboardLockPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
async function run() {
  EM.window.SetWindowTop(true, true);
  note('locked');
  note('probe-locked=' + await waitForPage('probed-locked.txt', 600));
  EM.window.SetWindowTop(false, false);
  note('unlocked');
  note('probe-unlocked=' + await waitForPage('probed-unlocked.txt', 600));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Runs the grab probe (its first argument after the client) when the page
// says "locked" and again at "unlocked", into probe.txt.
constexpr char kKeyboardLockScript[] = R"SH(#!/bin/sh
"$1" & client=$!
for state in locked unlocked; do
  i=0
  while [ $i -lt 600 ] && ! cat data/zarnclient/tarvolesk/logs/e2e/*.log 2>/dev/null |
      grep -q "seen:$state,"; do
    sleep 0.1; i=$((i + 1))
  done
  echo "$state $(PROBE)" >> probe.txt
  echo done > data/zarnclient/tarvolesk/localpages/e2e/probed-$state.txt
done
wait $client
)SH";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "event_content" of every record of |event| the log service has now.
std::vector<Json::Value> EventContents(const zarn_testing::SlsSink& sink,
                                       const std::string& event) {
  std::vector<Json::Value> contents;
  for (const auto& record : sink.Records()) {
    Json::Value value;
    if (platform::base::ParseJsonObject(record.content, &value) && value["lc"].isObject() &&
        value["lc"]["event_name"].asString() == event)
      contents.push_back(value["lc"]["event_content"]);
  }
  return contents;
}

// The first content of |event| that |matches|, once it has arrived (null
// when none arrives in about a minute).
Json::Value WaitForEventContent(const zarn_testing::SlsSink& sink,
                                const std::string& event,
                                const std::function<bool(const Json::Value&)>& matches) {
  for (int i = 0; i < 600; ++i) {
    const size_t seen = sink.Records().size();
    for (const Json::Value& content : EventContents(sink, event)) {
      if (matches(content))
        return content;
    }
    sink.WaitForRecords(seen + 1, std::chrono::milliseconds(100));
  }
  return Json::Value();
}

class BrowserEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = fs::path(BIN_DIR);
    program_ = fs::path(folder_.path()) / "program";
    fs::create_directories(program_);
    fs::copy_file(bin / "zarnclient", program_ / "zarnclient");
    fs::copy_file(bin / "libCorvane.so", program_ / "libCorvane.so");
    folder_.WriteFile("program/app.json",
                      R"({"server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e",)"
                      R"("tn":"e2e","environment":"test",)"
                      // Reports, time and HttpDNS go to a closed loopback port.
                      R"("sls_log_end_point":"https://127.0.0.1:9",)"
                      R"("time_stamp_server_url":"https://127.0.0.1:9/t",)"
                      R"("time_service_trusted_host":"127.0.0.1",)"
                      R"("httpdns_production_config_host":"127.0.0.1:9",)"
                      R"("httpdns_development_config_host":"127.0.0.1:9",)"
                      R"("httpdns_config_fallback_ips":["127.0.0.1"],)"
                      R"("httpdns_default_service_ip":"127.0.0.1:9",)"
                      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
                      R"("vorla_framework_config":{"disable_multi_process_mode":true}})");
    data_ = fs::path(folder_.path()) / "data" / "zarnclient" / "tarvolesk";
    std::string helpers = kPageHelpers;
    WritePage("helpers.js", helpers);
    WritePage("blank.html", "<!DOCTYPE html><html><body>blank</body></html>");
    std::string bytes;
    for (int i = 0; i < 100; ++i)
      bytes.push_back(static_cast<char>(i));
    folder_.WriteFile("data/zarnclient/tarvolesk/localpages/e2e/data.bin", bytes);
    const fs::path plugin = data_ / "extensions" / "e2e" / "echo" / "1.0.0";
    fs::create_directories(plugin);
    fs::copy_file(bin / "libEchoExtension.so", plugin / "libEchoExtension.so");
    folder_.WriteFile("data/zarnclient/tarvolesk/extensions/e2e/echo/1.0.0/manifest.json",
                      R"({"dll_name":"libEchoExtension.so"})");
  }

  // The updater stand-in as the program folder's Prandel, the update dialogs'
  // skins beside the client, and the title the stand-in sends notices to.
  void InstallUpdater() {
    const fs::path bin = fs::path(BIN_DIR);
    fs::copy_file(bin / "prandel_stand_in", program_ / "Prandel");
    fs::copy_file(bin / "skin.dat", program_ / "skin.dat");
    folder_.WriteFile("data/zarnclient/tarvolesk/prandel_title.txt", "marovel");
  }

  void WritePage(const std::string& name, const std::string& contents) {
    folder_.WriteFile("data/zarnclient/tarvolesk/localpages/e2e/" + name, contents);
  }

  void ExpectSeen(const std::vector<std::string>& lines) {
    const std::string log = ClientLog();
    for (const std::string& line : lines)
      EXPECT_NE(std::string::npos, log.find(line)) << line;
    if (::testing::Test::HasFailure())
      std::fprintf(stderr, "%s\n", log.c_str());
  }

  // Runs the client under Xvfb for at most |seconds|; its exit code, or 23
  // when a sanitizer build of it leaked memory of ours or raced in our code
  // (the reports go to the end of client.out). With |script| the client is started by that script
  // (its first argument), with |environment| ("NAME=value ...") set, on an X
  // screen of |screen| ("WxHxD"). No remote debugging port, so that browser
  // tests run side by side; no Mesa driver, which is unloaded before exit and
  // would leave allocations that no leak report can name.
  int RunClient(int seconds, const std::string& script = std::string(),
                const std::string& environment = std::string(),
                const std::string& screen = std::string()) {
    std::string start = "'" + program_.string() + "/zarnclient'";
    if (!script.empty()) {
      folder_.WriteFile("start.sh", script);
      start = "sh '" + folder_.path() + "/start.sh' " + start;
    }
    const std::string reports = folder_.path() + "/sanitizer";
    fs::create_directories(reports);
    // The client's named objects (single-instance lock, window entries) live here.
    const std::string runtime = folder_.path() + "/run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string server = screen.empty() ? "" : "-s '-screen 0 " + screen + "' ";
    const std::string command =
        "cd '" + folder_.path() + "' && LOCALAPPDATA='" + folder_.path() + "/data' " +
        "XDG_RUNTIME_DIR='" + runtime + "' " +
        "QTWEBENGINE_REMOTE_DEBUGGING=none LIBGL_DRIVERS_PATH=/nonexistent " +
        ::zarn_testing::SanitizerReportEnvironment(reports) + "QTWEBENGINE_DISABLE_SANDBOX=1 " +
        environment + " timeout " + std::to_string(seconds) + " xvfb-run -a " + server + start +
        " > client.out 2>&1";
    const int status = std::system(command.c_str());
    std::ofstream out(fs::path(folder_.path()) / "client.out", std::ios::app);
    if (::zarn_testing::AppendReportsAndFindOurs(reports, ::zarn_testing::AcceptedLibraries(), out))
      return 23;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ClientLog() {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error))
      all += ReadAll(entry.path());
    return all;
  }

  zarn_testing::TempFolder folder_;
  fs::path program_;
  fs::path data_;
};

// On a platform without windows and without OpenGL the page view cannot be
// composed: the client ends with its own "could not be initialised" instead
// of Qt's abort at the first paint.
TEST_F(BrowserEndToEnd, AClientThatCannotMakeItsBrowserEndsWithItsOwnError) {
  WritePage("index.html", "<!DOCTYPE html><html><body>never shown</body></html>");
  // No X display at all: the offscreen platform then has no OpenGL.
  const int exit_code =
      RunClient(60, "unset DISPLAY WAYLAND_DISPLAY\nexec \"$1\"\n", "QT_QPA_PLATFORM=offscreen");
  EXPECT_EQ(10008 & 0xff, exit_code) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"[StartupLoader] the embedded browser could not be initialised"});
}

// The running client on a 120 dpi screen: the switches carry its scale
// factor, windows are sized by it, frameless, titled by the program's window
// class and painted in the configured background; a child window sits at its
// offset from its parent; the page's report goes to the log service channel;
// a UI thread held for 2.6 s is reported; restoring a maximised window
// centres it again.
TEST_F(BrowserEndToEnd, RunningClientScalesItsWindowsAndWatchesItsUiThread) {
  folder_.WriteFile("program/app.json",
                    zarn_testing::LoopbackAppJson("e2e", "test",
                                             R"(,"enable_force_device_scale":true,)"
                                             R"("default_width":800,"default_height":600,)"
                                             R"("background_color":"FF3366",)"
                                             R"("vorla_framework_config":)"
                                             R"({"disable_multi_process_mode":true})"));
  WritePage("index.html", kScreenPage);
  ASSERT_EQ(0, RunClient(120, kLookAtScreenScript, "QT_FONT_DPI=120", "1600x1000x24"))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "--force-device-scale-factor=1.250000",
      "seen:report=0 reportlogaddsuccess",
      "seen:load=0 {\"echo\":true}",
      "seen:block=0 {\"ms\":2600}",
      "[KelnClientAppBrowser::UIResponseReport] UI Thread Response delayed",
      "seen:child=0 {\"window_id\":2}",
      // The first window: the default 800 x 600 centred in logical pixels
      // (1280 x 800 at 1.25), then times 1.25.
      "create window scale_factor: 1.25, x = 300, y = 125, width = 1000, height = 750",
      // Maximised to the screen, then back to the scaled size in the middle.
      "seen:maximised=1600x1000",
      "[RootWindowWin::Show] recentre x = 300, y = 125, width = 1000, height = 750",
      "seen:restored=1000x750",
      "seen:zoomed=2000",
      "seen:unload=0 {\"echo\":true}",
      "seen:close2=0",
      "quiting message loop",
  });
  const std::string windows = ReadAll(fs::path(folder_.path()) / "windows.txt");
  EXPECT_NE(std::string::npos, windows.find("\"marovel\"")) << windows;
  EXPECT_NE(std::string::npos, windows.find("1000x750+300+125")) << windows;
  // 500 x 375 asked for at 1.25: 400 x 300 logical, shown 500 x 375 again,
  // at the parent's origin plus (30, 40).
  EXPECT_NE(std::string::npos, windows.find("\"child\"")) << windows;
  EXPECT_NE(std::string::npos, windows.find("500x375+330+165")) << windows;
  // Neither window asks the window manager for decorations: the third value
  // of the Motif hints (flags, functions, decorations, ...) is 0.
  std::istringstream hints(ReadAll(fs::path(folder_.path()) / "hints.txt"));
  size_t frameless = 0;
  for (std::string line; std::getline(hints, line);) {
    const size_t values = line.find("= ");
    if (values == std::string::npos)
      continue;
    std::istringstream fields(line.substr(values + 2));
    std::string flags, functions, decorations;
    std::getline(fields, flags, ',');
    std::getline(fields, functions, ',');
    std::getline(fields, decorations, ',');
    frameless += flags == "0x2" && decorations == " 0x0";
  }
  EXPECT_EQ(2u, frameless) << ReadAll(fs::path(folder_.path()) / "hints.txt");
  const std::string pixel = ReadAll(fs::path(folder_.path()) / "pixel.txt");
  EXPECT_NE(std::string::npos, pixel.find("srgb(255,51,102)")) << pixel;
}

TEST_F(BrowserEndToEnd, ToolSnapshotIsAPngOfThePageAndToolCallsStayInTheBrowser) {
  WritePage("index.html", kSnapshotPage);
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string log = ClientLog();
  const char* kSeen[] = {
      "seen:whole-code=0",
      "seen:whole-prefix=data:image/png;base64,",
      ":16,128,240",
      // A height of the wrong type counts as missing: the window's, less y.
      "seen:part=0 20x",
      "seen:outside=-1 No capture data!",
      "seen:bad=1012 argumentserror",
      "start upload log",
  };
  for (const char* line : kSeen)
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  EXPECT_EQ(std::string::npos, log.find("seen:uploadlog-answered"));
  EXPECT_NE(std::string::npos, log.find("seen:other=")) << "the call reached the plug-in road";
  // The whole snapshot is the window's size.
  size_t inner = log.find("seen:inner=");
  size_t whole = log.find("seen:whole=");
  ASSERT_NE(std::string::npos, inner);
  ASSERT_NE(std::string::npos, whole);
  const std::string inner_size = log.substr(inner + 11, log.find_first_of(" ,\n\"", inner + 11) - inner - 11);
  EXPECT_EQ(0u, log.compare(whole + 11, inner_size.size() + 1, inner_size + ":")) << inner_size;
  const int inner_height = std::atoi(inner_size.substr(inner_size.find('x') + 1).c_str());
  EXPECT_NE(std::string::npos,
            log.find("seen:part=0 20x" + std::to_string(inner_height - 5) + ":16,128,240"));
  if (::testing::Test::HasFailure()) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("seen:") != std::string::npos)
        std::fprintf(stderr, "%s\n", line.c_str());
  }
}

TEST_F(BrowserEndToEnd, ClassroomPageUsesTheEchoPluginAndClosesTheClient) {
  WritePage("index.html", kPage);
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string log = ClientLog();
  const char* kSeen[] = {
      "seen:load=0 {\"echo\":true}",
      "seen:echo=0 hi",
      "seen:many=3",
      "seen:events=2",
      "seen:window=0 {\"window_id\":1}",
      "seen:close99=1012 {\"ret\":false}",
      "seen:range bytes=10-=90:10:99",
      "seen:range bytes=10-19=10:10:19",
      "seen:range bytes=-1=1:99:99",
      "seen:range bytes=-10=10:90:99",
      "seen:range bytes=-500=100:0:99",
      "seen:past-end=refused",
      "seen:unload=0 {\"echo\":true}",
      // The quit sequence ran after the last window closed.
      "quiting message loop",
      "DestroyAllDynamicLib",
  };
  for (const char* line : kSeen)
    EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST_F(BrowserEndToEnd, NativeWindowsOpenSyncAndAsyncAndMessageTheFirstWindow) {
  WritePage("index.html", kWindowsPage);
  WritePage("child.html", kChildPage);
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:sync=0 {\"window_id\":2}",
      "seen:async=0 {\"window_id\":3}",
      "seen:messages={\"from\":2}|{\"from\":3}|{\"sent\":2,\"code\":0}|"
      "{\"sent\":3,\"code\":0}",
      "seen:close2=0",
      "seen:still=0 {\"window_id\":1}",
      "seen:close3=0",
      "quiting message loop",
  });
}

// The render processes whose start the client log reports: the pid of each
// start line, in log order, with its browser and start type.
struct RenderProcessStart {
  std::string pid;
  std::string browser_id;
  std::string start_type;
};
std::vector<RenderProcessStart> RenderProcessStarts(const std::string& log) {
  std::vector<RenderProcessStart> starts;
  std::istringstream lines(log);
  const auto field = [](const std::string& line, const std::string& name) {
    const size_t at = line.find(name + " = ");
    if (at == std::string::npos)
      return std::string();
    const size_t begin = at + name.size() + 3;
    return line.substr(begin, line.find_first_of(", \r", begin) - begin);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[KelnClientAppBrowser::OnRenderProcessThreadCreated]") == std::string::npos)
      continue;
    starts.push_back({field(line, "pid"), field(line, "browser_id"), field(line, "start_type")});
  }
  return starts;
}

// Each render process's start is reported once, whatever number of pages it
// serves.
void ExpectEachRenderProcessReportedOnce(const std::vector<RenderProcessStart>& starts) {
  std::set<std::string> pids;
  for (const RenderProcessStart& start : starts) {
    EXPECT_FALSE(start.pid.empty());
    EXPECT_TRUE(pids.insert(start.pid).second)
        << "render process " << start.pid << " reported again for browser " << start.browser_id;
  }
}

// CrashTest(false) ends the page's render process; the client lives on, the
// page is loaded again at its URL in a new render process. That is the first
// render process to start after the crash, and the only one that reports
// "restart": the third window, opened once the reloaded page has run, starts
// its own as "start".
TEST_F(BrowserEndToEnd, CrashTestEndsTheRenderProcessAndTheNextOneReportsRestart) {
  WritePage("index.html", kCrashPage);
  WritePage("survivor.html", kSurvivorPage);
  ASSERT_EQ(0, RunClient(150, AnnounceLogLineScript("[ClientHandler::OnRenderProcessTerminated] "
                                                     "RenderProcess Reload, url: ",
                                                     "crashed.txt")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:survivor=0 {\"window_id\":2}",
      "seen:survivor-runs=\"ready\"",
      "[KelnClientAppBrowser::OnRenderProcessThreadCreated] browser_id = 1",
      "start_type = start",
      "[ClientHandler::OnRenderProcessTerminated] TerminationStatus: ",
      "[ClientHandler::OnRenderProcessTerminated] RenderProcess Reload, url: "
      "zarn://classroom/index.html?reloaded=1",
      "seen:reloaded=?reloaded=1",
      "seen:crash-logged=true",
      "seen:reloaded-says=\"reloaded\"",
      "seen:after-crash=0 {\"window_id\":2}",
      "seen:third=0 {\"window_id\":3}",
      "seen:close1=0",
      "seen:close3=0",
      "quiting message loop",
  });
  // Before the crash: the first page's and the survivor's render processes
  // start. After it: the reloaded page's process restarts, then the third
  // window's starts.
  const std::vector<RenderProcessStart> starts = RenderProcessStarts(ClientLog());
  ExpectEachRenderProcessReportedOnce(starts);
  std::vector<std::string> seen;
  for (const RenderProcessStart& start : starts)
    seen.push_back(start.browser_id + ":" + start.start_type);
  EXPECT_EQ((std::vector<std::string>{"1:start", "2:start", "1:restart", "3:start"}), seen);
  const std::string log = ClientLog();
  EXPECT_LT(log.find("RenderProcess Reload"), log.find("start_type = restart"));
}

// A page that is not zarn://classroom gets no EM, and what it sends over the
// channel transport itself is refused.
TEST_F(BrowserEndToEnd, LoopbackPageHasNoEmAndItsCallsAreDropped) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  server.Serve("GET", "/remote.html", zarn_testing::HttpResponse::Text(200, kRemotePage, "text/html"));
  server.Serve("GET", "/report", zarn_testing::HttpResponse::Text(200, "ok"));
  // "yes" once the remote page has made its last report.
  server.Handle("GET", "/done", [&server](const zarn_testing::HttpRequest&) {
    bool done = false;
    for (const auto& request : server.Requests())
      done = done || request.target == "/report?sent" || request.target == "/report?no-transport";
    zarn_testing::HttpResponse response = zarn_testing::HttpResponse::Text(200, done ? "yes" : "no");
    response.headers.push_back({"Access-Control-Allow-Origin", "*"});
    return response;
  });
  std::string opener = kOpenRemotePage;
  opener.replace(opener.find("REMOTE_URL"), 10, server.BaseUrl() + "/remote.html");
  opener.replace(opener.find("DONE_URL"), 8, server.BaseUrl() + "/done");
  WritePage("index.html", opener);
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:remote=0 {\"window_id\":2}", "seen:close2=0", "quiting message loop"});
  bool saw_em = false;
  bool sent = false;
  bool reported = false;
  for (const auto& request : server.Requests()) {
    if (request.target.find("/report?em=") == 0) {
      reported = true;
      saw_em = request.target != "/report?em=undefined";
    }
    sent = sent || request.target == "/report?sent";
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(saw_em);
  const std::string log = ClientLog();
  if (sent) {
    EXPECT_NE(std::string::npos, log.find("call refused from another origin: Load"));
  }
  EXPECT_EQ(std::string::npos, log.find("LoadExtension")) << "the remote call reached a plug-in";
}

// Frames of other origins inside a classroom page reach neither EM, nor the
// shim, nor the channel: the echo plug-in sees only the page's own calls.
TEST_F(BrowserEndToEnd, ForeignFramesInAClassroomPageReachNoPlugin) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  server.Serve("GET", "/frame.html",
               zarn_testing::HttpResponse::Text(
                   200,
                   std::string("<!DOCTYPE html><html><body><script>") + kForeignFrameScript +
                       "attackTwice('remote');</script></body></html>",
                   "text/html"));
  std::string page = kForeignFramesPage;
  page.replace(page.find("REMOTE_URL"), 10, server.BaseUrl() + "/frame.html");
  for (size_t at = page.find("REMOTE_BASE"); at != std::string::npos;
       at = page.find("REMOTE_BASE"))
    page.replace(at, 11, server.BaseUrl());
  zarn_testing::HttpResponse cors = zarn_testing::HttpResponse::Text(200, "shared");
  cors.headers.push_back({"Access-Control-Allow-Origin", "*"});
  server.Serve("GET", "/cors", cors);
  server.Serve("POST", "/plain", zarn_testing::HttpResponse::Text(200, "plain"));
  WritePage("index.html", page);
  WritePage("attack.js", kForeignFrameScript);
  folder_.WriteFile("data/zarnclient/tarvolesk/download/e2e/data.bin", "downloaded");
  const std::string call_log = folder_.path() + "/echo_calls.log";
  ASSERT_EQ(0, RunClient(120, "", "ECHO_CALL_LOG='" + call_log + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:round1=all",
      "seen:load=0 {\"echo\":true}",
      "seen:round2=all",
      "seen:own=0 own",
      "seen:cors=200 shared",
      "seen:cross-origin=refused",
      "seen:download=200 downloaded",
      "seen:unload=0 {\"echo\":true}",
      "quiting message loop",
  });
  EXPECT_EQ("Initialize\nEcho own\n", ReadAll(call_log)) << ClientLog();
  // Every way each frame tried was blocked or found nothing.
  const std::string log = ClientLog();
  for (const char* kind : {"remote", "data", "srcdoc"}) {
    for (const char* round : {"1", "2"}) {
      const std::string mark = std::string("seen:frame ") + kind + " round " + round + ": ";
      const size_t at = log.find(mark);
      ASSERT_NE(std::string::npos, at) << mark;
      const std::string results = log.substr(at, log.find('\n', at) - at);
      EXPECT_EQ(std::string::npos, results.find(":called")) << results;
      EXPECT_EQ(std::string::npos, results.find(":sent")) << results;
    }
  }
}

// A plug-in answers a call of a window that has closed: the answer is
// dropped, and nothing touches freed memory (the asan preset checks that).
TEST_F(BrowserEndToEnd, AnAnswerAfterItsWindowClosedIsDropped) {
  WritePage("index.html", kLateAnswerPage);
  WritePage("holder.html", kHolderPage);
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:load=0 {\"echo\":true}",
      "seen:holder=0 {\"window_id\":2}",
      "seen:held=\"holding\"",
      "seen:close2=0",
      "seen:gone=1012",
      "seen:release=0 {\"released\":1}",
      "seen:after=0 after",
      "seen:unload=0 {\"echo\":true}",
      "quiting message loop",
  });
  EXPECT_EQ(std::string::npos, ClientLog().find("holder-answered"));
}

// A load that never replaces the document (a download) leaves the page's
// bridge as it was; the download goes where the save dialog says, and a
// cancelled dialog cancels it.
TEST_F(BrowserEndToEnd, ADownloadNavigationKeepsThePageBridge) {
  WritePage("index.html", kDownloadPage);
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  WritePage("lesson.zip", zip);
  WritePage("other.zip", zip);
  const fs::path downloads = fs::path(folder_.path()) / "home" / "Downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(0, RunClient(150, kSaveDialogScript, "HOME='" + downloads.parent_path().string() + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:load=0 {\"echo\":true}",
      "seen:during=0 during",
      "seen:load-ended=true",
      "seen:after=0 after",
      "seen:cancelled=true",
      "seen:events=2",
      "seen:unload=0 {\"echo\":true}",
      "quiting message loop",
  });
  // The download's load ended before the last answer.
  const std::string log = ClientLog();
  const size_t ended = log.find("[ClientHandler::OnLoadEnd] browser_id = 1, ok = 0");
  ASSERT_NE(std::string::npos, ended) << log;
  EXPECT_LT(ended, log.find("seen:after=")) << log;
  // The first download went where its save dialog said; the cancelled one
  // went nowhere.
  EXPECT_EQ(zip, ReadAll(downloads / "lesson.zip"));
  EXPECT_FALSE(fs::exists(downloads / "other.zip"));
  EXPECT_NE(std::string::npos,
            log.find("[ClientHandler::OnBeforeDownload] suggested_name = other.zip"));
}

// The updater hand-off: each check starts the updater, whose notice answers
// the page (so a later check is not refused as still running); the update
// dialog follows only an update, and its upgrade button starts the upgrade
// run with the updater's trace id and closes the client.
TEST_F(BrowserEndToEnd, UpdaterNoticesAnswerChecksAndTheDialogStartsTheUpgrade) {
  InstallUpdater();
  WritePage("index.html", kUpgradePage);
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"false","targetVersion":"9.9.9.9"})");
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_1.json",
                    R"({"need_update":"true","targetVersion":"9.9.9.9","tid":"123",)"
                    R"("content":"notes","is_force_update":"false"})");
  ASSERT_EQ(0, RunClient(90, kPressUpgradeScript))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:check1=0 {\"ret\":false}", "seen:check2=0 {\"ret\":true}"});
  EXPECT_EQ("1\n", ReadAll(fs::path(folder_.path()) / "dialogs.txt"));
  EXPECT_EQ("0\n0\n", ReadAll(data_ / "prandel_answers.txt"));
  const std::string path = "--path=" + data_.string();
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos, runs.find("--mode=manual --action=checkupdate " + path + "\n" +
                                         "--mode=manual --action=checkupdate " + path + "\n"))
      << runs;
  EXPECT_NE(std::string::npos,
            runs.find("--mode=auto --action=upgrade --tid=123 " + path + "\n"))
      << runs;
}

// Only one updater runs at a time, so a page's check asked while the start-up
// check's updater runs is started once that one has ended, and answered by
// its notice; a check whose updater ends without a notice is answered 1016.
TEST_F(BrowserEndToEnd, AChecksAnswerComesWhenAnotherUpdaterRunsOrNoNoticeCame) {
  InstallUpdater();
  WritePage("index.html", kCheckDuringStartupCheckPage);
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_hold_auto", "");
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"false","targetVersion":"9.9.9.9"})");
  ASSERT_EQ(0, RunClient(90, kReleaseStartupCheckScript))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:auto-running=true", "seen:check1=0 {\"ret\":false}",
              "seen:check2=1016 {\"ret\":false}"});
  const std::string path = "--path=" + data_.string();
  EXPECT_EQ("--mode=auto --action=checkupdate " + path + "\n" +
                "--mode=manual --action=checkupdate " + path + "\n" +
                "--mode=manual --action=checkupdate " + path + "\n",
            ReadAll(data_ / "prandel_runs.txt"));
  EXPECT_EQ("0\n", ReadAll(data_ / "prandel_answers.txt"));
}

// A server's login challenge is cancelled: no credentials are sent, and the
// answer's own page shows instead of the request waiting for ever.
TEST_F(BrowserEndToEnd, AServersLoginChallengeIsCancelled) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  zarn_testing::HttpResponse challenge = zarn_testing::HttpResponse::Text(
      401, "<html><body><script>fetch('/shown');</script>refused</body></html>", "text/html");
  challenge.headers.push_back({"WWW-Authenticate", "Basic realm=\"classroom\""});
  server.Serve("GET", "/login.html", challenge);
  const fs::path shown = data_ / "localpages" / "e2e" / "login_shown.txt";
  server.Handle("GET", "/shown", [shown](const zarn_testing::HttpRequest&) {
    std::ofstream(shown) << "shown";
    return zarn_testing::HttpResponse::Text(200, "ok");
  });
  std::string page = kLoginPage;
  page.replace(page.find("AUTH_URL"), 8, server.Url("/login.html"));
  WritePage("index.html", page);
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:login-window=0 {\"window_id\":2}", "seen:login-page-shown=true"});
  const auto requests = server.RequestsTo("/login.html");
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

// A new server time difference reaches the page as "SystemLocalTimeChange"
// (the first request is held until the page listens), and minimising and
// restoring the window as "WindowMinimizeStatus" 0 and 1.
TEST_F(BrowserEndToEnd, ServerTimeAndMinimiseReachThePageAsHostEvents) {
  zarn_testing::TimeServer time(nullptr, /*hold_answers=*/true);
  ASSERT_EQ(0, time.Start());
  ASSERT_EQ(0, time.WriteCaCertificate(folder_.Path("time.pem")));
  time.SetOffsetMs(250000);
  folder_.WriteFile(
      "program/app.json",
      R"({"server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e","tn":"e2e",)"
      R"("environment":"test","sls_log_end_point":"https://127.0.0.1:9",)"
      R"("time_stamp_server_url":")" + time.Url() + R"(","time_service_trusted_host":"127.0.0.1",)"
      R"("ca_bundle":")" + folder_.Path("time.pem") + R"(",)"
      R"("httpdns_production_config_host":"127.0.0.1:9",)"
      R"("httpdns_development_config_host":"127.0.0.1:9",)"
      R"("httpdns_config_fallback_ips":["127.0.0.1"],"httpdns_default_service_ip":"127.0.0.1:9",)"
      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
      R"("vorla_framework_config":{"disable_multi_process_mode":true}})");
  WritePage("index.html", kHostEventsPage);
  std::thread release([&] {
    for (int i = 0; i < 600 && ClientLog().find("seen:listening") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    time.ReleaseAnswers();
  });
  const int exit_code = RunClient(90);
  release.join();
  ASSERT_EQ(0, exit_code) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"[RootWindowWin::SendSystemLocalTimeChangeMsg] System Info: ",
              "seen:minimize=0,1"});
  const std::string log = ClientLog();
  const size_t at = log.find("seen:time-change=");
  ASSERT_NE(std::string::npos, at);
  const long difference = std::atol(log.c_str() + at + 17);
  EXPECT_GT(difference, 240000) << log.substr(at, 40);
  EXPECT_LT(difference, 260000) << log.substr(at, 40);
}

// window.open opens a popup in a root window of its own, of the size the
// page asked for; the popup's window.close() closes that window.
TEST_F(BrowserEndToEnd, APopupOpensInItsOwnWindowAndClosesItself) {
  WritePage("index.html", kPopupOpenerPage);
  WritePage("popup.html", kPopupPage);
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:opened=true", "seen:popup=300x200 em=object",
              "seen:popup-window=0 {\"window_id\":2}",
              "[ClientHandler::DoClose] DoClose by window.close()", "seen:popup-closed=true",
              "quiting message loop"});
  // The popup runs in its opener's render process (or in one of its own):
  // either way each process's start is reported once.
  const std::vector<RenderProcessStart> starts = RenderProcessStarts(ClientLog());
  ASSERT_FALSE(starts.empty());
  ExpectEachRenderProcessReportedOnce(starts);
}

// A forced update's dialog cancelled and the quit confirmed: the page has its
// answer, the client closes, and no upgrade run starts.
TEST_F(BrowserEndToEnd, AForcedUpdateCancelledAndQuitConfirmedClosesWithoutUpgrading) {
  InstallUpdater();
  WritePage("index.html", kForcedUpgradePage);
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"true","targetVersion":"9.9.9.9","tid":"123",)"
                    R"("content":"notes","is_force_update":"true"})");
  ASSERT_EQ(0, RunClient(90, kConfirmQuitScript))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:check=0 {\"ret\":true}"});
  EXPECT_EQ("confirmation\n", ReadAll(fs::path(folder_.path()) / "confirmation.txt"));
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos, runs.find("--mode=manual --action=checkupdate")) << runs;
  EXPECT_EQ(std::string::npos, runs.find("--action=upgrade")) << runs;
}

TEST_F(BrowserEndToEnd, DirectUpdateStartsTheUpdaterAndClosesTheClient) {
  InstallUpdater();
  WritePage("index.html", kDirectUpgradePage);
  // The client closes before the page can note the answer.
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos,
            runs.find("--mode=manual --action=autoupgrade --path=" + data_.string() + "\n"))
      << runs;
}

// Start 1 posts the signed form and stores the answer; start 2 applies it
// (its online_address opens the service's page) and sends the applied
// version; start 3, of another client version, drops it and runs on app.json.
TEST_F(BrowserEndToEnd, CloudConfigurationIsFetchedThenAppliedUntilTheClientChanges) {
  InstallUpdater();
  zarn_testing::HttpTestServer cloud(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, cloud.Start());
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, cloud.WriteCaCertificate(folder_.Path("ca.pem")));
  // The log service, trusted through the same bundle as the cloud service.
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, sink.WriteCaCertificate(folder_.Path("sink.pem")));
  std::ofstream(folder_.Path("ca.pem"), std::ios::app) << ReadAll(folder_.Path("sink.pem"));
  zarn_testing::HttpTestServer pages;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, pages.Start());
  const std::string seen_file = folder_.Path("page_seen.txt");
  pages.Handle("GET", "/cloud_page.html", [seen_file](const zarn_testing::HttpRequest&) {
    std::ofstream(seen_file) << "seen";
    return zarn_testing::HttpResponse::Text(200, "<html><body>cloud</body></html>", "text/html");
  });
  const std::string common =
      R"("server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e",)"
      R"("tn":"e2e","environment":"test","sls_log_end_point":")" + sink.Endpoint() + R"(",)"
      R"("time_stamp_server_url":"https://127.0.0.1:9/t","time_service_trusted_host":"127.0.0.1",)"
      R"("httpdns_production_config_host":"127.0.0.1:9",)"
      R"("httpdns_development_config_host":"127.0.0.1:9",)"
      R"("httpdns_config_fallback_ips":["127.0.0.1"],"httpdns_default_service_ip":"127.0.0.1:9",)"
      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
      R"("vorla_framework_config":{"disable_multi_process_mode":true},)"
      R"("ca_bundle":")" + folder_.Path("ca.pem") + R"(","cloud_config_url":")" +
      cloud.BaseUrl() + "\"";
  folder_.WriteFile("program/app.json", "{" + common + "}");
  cloud.Serve("POST", "/live-cloud-control/vorla/init",
              zarn_testing::HttpResponse::Text(
                  200,
                  R"({"code":0,"data":{)" + common + R"(,"cloud_config_version":"cv1",)"
                      R"("online_address":")" + pages.Url("/cloud_page.html") + R"("}})",
                  "application/json"));
  WritePage("index.html", kCloudFirstPage);
  const fs::path stored = data_ / "cloud_config" / "e2e";

  std::fprintf(stderr, "start 1: fetch\n");
  // The page closes the client once the request's record has reached the log
  // service (a stop that came first would end the request without it).
  Json::Value result;
  std::thread marker([&] {
    result = WaitForEventContent(sink, "cloud_config_request_result", [](const Json::Value& content) {
      return content["result"].asString() == "success";
    });
    std::ofstream(data_ / "localpages" / "e2e" / "cloud_done.txt") << "found";
  });
  const int first_exit = RunClient(90);
  marker.join();
  ASSERT_EQ(0, first_exit) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:stored=true"});
  EXPECT_EQ("cv1", result["strategy_version"].asString());
  EXPECT_EQ(0, result["response_code"].asInt());
  const std::string head = result["request_head"].asString();
  const std::string body = result["request_body"].asString();
  EXPECT_NE(std::string::npos, head.find("Authorization:******\r\n")) << head;
  EXPECT_NE(std::string::npos, body.find("&Authorization=******")) << body;
  EXPECT_EQ(std::string::npos, (head + body).find(builtins.cloud_config_signing_key));
  // The classroom page's load ended: reported once per run.
  EXPECT_EQ("zarn://classroom/index.html",
            WaitForEventContent(sink, "homepage_load_end", [](const Json::Value&) { return true; })["url"]
                .asString());
  auto requests = cloud.RequestsTo("/live-cloud-control/vorla/init");
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::string::npos, requests[0].body.find("&cloudConfigVersion=&Authorization="))
      << requests[0].body;
  EXPECT_EQ(64u, requests[0].Header("Authorization").size());
  const std::string requested = ReadAll(stored / "requested_cloud_config.json");
  EXPECT_NE(std::string::npos, requested.find("\"client_version\"")) << requested;

  std::fprintf(stderr, "start 2: apply\n");
  ASSERT_EQ(0, RunClient(90, kCloseWhenPageSeenScript))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_EQ(1u, pages.RequestCount("/cloud_page.html"));
  requests = cloud.RequestsTo("/live-cloud-control/vorla/init");
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(std::string::npos, requests[1].body.find("&cloudConfigVersion=cv1&"))
      << requests[1].body;
  EXPECT_TRUE(fs::exists(stored / "cloud_config.json"));
  // The start that applied it says which version it runs on.
  EXPECT_FALSE(WaitForEventContent(sink, "cloud_config_status", [](const Json::Value& content) {
                 return content["strategy_version"].asString() == "cv1";
               }).isNull());

  std::fprintf(stderr, "start 3: another client version\n");
  std::map<std::string, std::string> metadata;
  ASSERT_EQ(0, platform::os::ReadExecutableMetadata((program_ / "zarnclient").string(),
                                                    &metadata));
  metadata[platform::os::kMetadataFileVersion] = "9.8.7.6";
  ASSERT_EQ(0, platform::os::StampExecutableMetadata((program_ / "zarnclient").string(),
                                                     metadata));
  fs::remove(data_ / "localpages" / "e2e" / "cloud_done.txt");
  ASSERT_EQ(0, RunClient(90, kWaitForStoredConfigScript))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_FALSE(fs::exists(stored / "cloud_config.json"));
  // app.json's local page ran: it closed the client once the answer was stored.
  EXPECT_EQ(1u, pages.RequestCount("/cloud_page.html"));
}

// A first run copies the shipped pages into the data folder behind the
// loading page (which has EM and hears only rising progress, at most 99 before
// 100), then opens the classroom from the copy.
TEST_F(BrowserEndToEnd, FirstRunCopiesTheShippedPagesBehindTheLoadingPage) {
  ASSERT_TRUE(zarn_testing::InstallShippedPages(
      program_.string(), "1.0.0.1",
      {{"index.html", kShippedClassroomPage}, {"a/1.js", "1"}, {"a/2.js", "2"}},
      {{"loading.html", kLoadingPage}, {"error.html", kErrorPage}}));
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, sink.WriteCaCertificate(folder_.Path("sink.pem")));
  std::string app = ReadAll(program_ / "app.json");
  const std::string closed = R"("sls_log_end_point":"https://127.0.0.1:9",)";
  app.replace(app.find(closed), closed.size(),
              R"("sls_log_end_point":")" + sink.Endpoint() + R"(","ca_bundle":")" +
                  folder_.Path("sink.pem") + "\",");
  folder_.WriteFile("program/app.json", app);
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:classroom=zarn://classroom/index.html", "Resource init success!"});
  // The loading page's load began: reported once. (The classroom page here
  // closes before its load ends; the cloud configuration's run sees that
  // report.)
  WaitForEventContent(sink, "homepage_load_begin", [](const Json::Value&) { return true; });
  std::vector<std::string> begins;
  for (const Json::Value& content : EventContents(sink, "homepage_load_begin"))
    begins.push_back(content["url"].asString());
  EXPECT_EQ(std::vector<std::string>{"file://" + (program_ / "resources" / "loading.html").string()},
            begins);
  EXPECT_TRUE(fs::exists(data_ / "localpages" / "e2e" / "default_version.json"));
  EXPECT_TRUE(fs::exists(data_ / "localpages" / "e2e" / "a" / "2.js"));
  // The loading page may be gone before it heard anything; what it heard rises.
  const std::string log = ClientLog();
  for (size_t at = log.find("seen:progress="); at != std::string::npos;
       at = log.find("seen:progress=", at + 1)) {
    std::istringstream values(log.substr(at + 14, log.find_first_of(" \"\n", at + 14) - at - 14));
    int last = -1;
    for (std::string value; std::getline(values, value, ',');) {
      const int progress = std::atoi(value.c_str());
      EXPECT_GT(progress, last) << log.substr(at, 80);
      EXPECT_TRUE(progress <= 99 || progress == 100) << log.substr(at, 80);
      EXPECT_TRUE(last < 100) << "nothing after 100";
      last = progress;
    }
  }
}

// A broken shipped version file fails the check with 1015: the shipped error
// page opens with the code in its query and has EM.
TEST_F(BrowserEndToEnd, ABrokenShippedVersionOpensTheErrorPage) {
  ASSERT_TRUE(zarn_testing::InstallShippedPages(program_.string(), "",
                                           {{"index.html", kShippedClassroomPage},
                                            {"default_version.json", "{\"default_version\": 1}"}},
                                           {{"error.html", kErrorPage}}));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:error=?error_code=1015", "Resource init failed, error_code = 1015"});
}

// Window operations from the page, and close requests over the window channel
// that the page answers while it controls the close.
TEST_F(BrowserEndToEnd, WindowOperationsAndAPageControlledClose) {
  InstallUpdater();
  WritePage("index.html", kWindowOpsPage);
  ASSERT_EQ(0, RunClient(90, kCloseRequestsScript))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:asked=1 0 {\"ret\":true}", "seen:asked=2 0 {\"ret\":true}",
              "seen:released"});
  const std::string log = ClientLog();
  auto info = [&log](const std::string& name, Json::Value* value) {
    const std::string marker = "seen:" + name + "=0 ";
    const size_t at = log.find(marker);
    if (at == std::string::npos)
      return false;
    const size_t start = at + marker.size();
    return platform::base::ParseJsonObject(log.substr(start, log.find(", event_id", start) - start),
                                           value);
  };
  Json::Value sized;
  Json::Value limited;
  ASSERT_TRUE(info("info", &sized)) << log;
  ASSERT_TRUE(info("limited", &limited)) << log;
  const double scale = sized["screen_dpi"].asDouble();
  EXPECT_EQ(static_cast<int>(std::ceil(700 * scale)), sized["window_width"].asInt());
  EXPECT_EQ(static_cast<int>(std::ceil(500 * scale)), sized["window_heigth"].asInt());
  EXPECT_EQ(static_cast<int>(std::ceil(300 * scale)), limited["window_width"].asInt());
  EXPECT_EQ(static_cast<int>(std::ceil(200 * scale)), limited["window_heigth"].asInt());
}

// A navigation to a closed port ends in the built-in error page, named after
// what Chromium's own error page showed.
TEST_F(BrowserEndToEnd, AFailedLoadShowsTheBuiltInErrorPage) {
  // A port that was just free: nothing listens there any more.
  std::string closed_url;
  {
    zarn_testing::HttpTestServer server;
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
    closed_url = server.Url("/");
  }
  std::string page = kLoadErrorPage;
  page.replace(page.find("CLOSED_URL"), 10, closed_url);
  WritePage("index.html", page);
  ASSERT_EQ(0, RunClient(90, AnnounceLogLineScript("error page: ERR_CONNECTION_REFUSED (-102)",
                                                   "error-page.txt")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:error-page=true",
              "[ClientHandler::OnLoadError] error page: ERR_CONNECTION_REFUSED (-102), url = " +
                  closed_url});
}

// HttpDNS: the name api.zarn.test resolves to 127.0.0.1 in the browser, and
// the resolver's cache maps it to 127.0.0.2. Qt WebEngine cannot send a
// request to an address with the "Host" of the name, so every request keeps
// its name (.1), with the service referrer, and is reported as not using
// HttpDNS, "disable-httpdns" or not.
TEST_F(BrowserEndToEnd, PageRequestsKeepTheirNameAndAreReported) {
  zarn_testing::HttpTestServer by_name;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_name.Start());
  zarn_testing::HttpTestServer by_address;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(by_name.port(), "127.0.0.2"));
  for (auto* server : {&by_name, &by_address}) {
    const std::string body = server == &by_name ? "name" : "address";
    for (const char* path : {"/dns/get", "/dns/kept", "/dns/post", "/dns/fetch",
                             "/dns/fetch-kept"}) {
      for (const char* method : {"GET", "POST"}) {
        zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, body);
        answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
        server->Serve(method, path, answer);
      }
      zarn_testing::HttpResponse preflight = zarn_testing::HttpResponse::Text(204, "");
      preflight.headers.push_back({"Access-Control-Allow-Origin", "*"});
      preflight.headers.push_back({"Access-Control-Allow-Headers", "disable-httpdns"});
      server->Serve("OPTIONS", path, preflight);
    }
  }
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, sink.WriteCaCertificate(folder_.Path("sink.pem")));
  std::string app = ReadAll(program_ / "app.json");
  const std::string closed = R"("sls_log_end_point":"https://127.0.0.1:9",)";
  // An http referrer: the engine sends no https one to an http server.
  app.replace(app.find(closed), closed.size(),
              R"("sls_log_end_point":")" + sink.Endpoint() + R"(","ca_bundle":")" +
                  folder_.Path("sink.pem") + R"(","local_page_referrer":"http://www.zarn.test/",)");
  folder_.WriteFile("program/app.json", app);
  folder_.WriteFile("data/e2e_http_cache.json",
                    R"({"api.zarn.test":"127.0.0.2","enable":true,"time":)" +
                        std::to_string(std::time(nullptr)) + "}");
  std::string page = kHttpDnsPage;
  const std::string port = std::to_string(by_name.port());
  page.replace(page.find("PORT"), 4, port);
  WritePage("index.html", page);
  ASSERT_EQ(0, RunClient(90, std::string(),
                         "QTWEBENGINE_CHROMIUM_FLAGS='--host-resolver-rules=\"MAP api.zarn.test "
                         "127.0.0.1\"'"))
      << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  ExpectSeen({"seen:dns-get=200:name", "seen:dns-kept=200:name", "seen:dns-post=200:name",
              "seen:dns-fetch=200:name", "seen:dns-fetch-kept=200:name"});
  const auto requests = by_name.RequestsTo("/dns/get");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("http://www.zarn.test/", requests[0].Header("Referer"));
  EXPECT_FALSE(requests[0].HasHeader("Vorla-Origin-URL"));
  const auto reported = [&](const std::string& path, const std::string& use_httpdns) {
    const std::string url = "http://api.zarn.test:" + port + path;
    return !WaitForEventContent(sink, "network_request", [&](const Json::Value& content) {
              return content["url"].asString() == url &&
                     content["use_httpdns"].asString() == use_httpdns &&
                     content["code"].asString() == "200" &&
                     content["result"].asString() == "success";
            }).isNull();
  };
  for (const char* path : {"/dns/get", "/dns/kept", "/dns/post", "/dns/fetch",
                           "/dns/fetch-kept"}) {
    EXPECT_TRUE(reported(path, "0")) << path;
    EXPECT_EQ(0u, by_address.RequestCount(path)) << path;
  }
}

// Mouse input over the page reaches the teacher edition's page as pointer
// events, and no other edition's (the drag that follows shows that the input
// was handled); in both, a drag of the borderless window's corner resizes it.
TEST_F(BrowserEndToEnd, PointerEventsForTheTeacherEditionAndAResizeFromTheEdge) {
  struct Case {
    std::string tn;
    std::string pointer;
  } const kCases[] = {
      {"derezarodo", "PointerDown,PointerEnter,PointerLeave,PointerMove,PointerUp"},
      {"e2e", ""},
  };
  const std::string app = ReadAll(program_ / "app.json");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tn);
    std::string edition = app;
    edition.replace(edition.find(R"("tn":"e2e")"), 10, R"("tn":")" + c.tn + "\"");
    folder_.WriteFile("program/app.json", edition);
    const std::string pages = "data/zarnclient/tarvolesk/localpages/" + c.tn + "/";
    folder_.WriteFile(pages + "helpers.js", kPageHelpers);
    folder_.WriteFile(pages + "index.html", kPointerPage);
    std::string script = kPointerScript;
    for (size_t at = script.find("TN"); at != std::string::npos; at = script.find("TN"))
      script.replace(at, 2, c.tn);
    script.replace(script.find("LEAVE_HEARD"), 11, c.pointer.empty() ? "" : "yes");
    ASSERT_EQ(0, RunClient(90, script, "QT_FONT_DPI=96", "1280x1024x24"))
        << ReadAll(fs::path(folder_.path()) / "client.out");
    std::string log;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_ / "logs" / c.tn, error))
      log += ReadAll(entry.path());
    EXPECT_NE(std::string::npos, log.find("seen:info=0 {\"screen_dpi\":1.0,"
                                          "\"window_heigth\":700,\"window_width\":900}"))
        << log;
    EXPECT_NE(std::string::npos, log.find("seen:pointer=" + c.pointer + ",")) << log;
    if (!c.pointer.empty()) {
      EXPECT_NE(std::string::npos, log.find("seen:down-at=410,310 in 800x600")) << log;
      // Each of the two presses (the click and the corner's drag) once.
      EXPECT_NE(std::string::npos, log.find("seen:downs=2,")) << log;
    }
  }
}

// While the page keeps its window on top with the keyboard locked, another X
// client cannot grab Alt+Tab; once it lets go, it can.
TEST_F(BrowserEndToEnd, TheKeyboardLockHoldsTheSwitchingKeys) {
  WritePage("index.html", kKeyboardLockPage);
  std::string script = kKeyboardLockScript;
  script.replace(script.find("PROBE"), 5, "'" + (fs::path(BIN_DIR) / "key_grab_probe").string() +
                                              "'");
  ASSERT_EQ(0, RunClient(90, script)) << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_EQ("locked refused\nunlocked grabbed\n", ReadAll(fs::path(folder_.path()) / "probe.txt"));
  ExpectSeen({"seen:probe-locked=true", "seen:probe-unlocked=true"});
}

// Injects a script for unnamed frames, then loads a same-origin unnamed frame,
// a named one and a srcdoc frame (an origin of its own), and moves on to
// second.html, a new main-frame page. The frames' flags are read once each
// frame has loaded, so a frame that did not run the script shows 0.
constexpr char kInjectPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
function loadFrame(attributes) { return new Promise(function(resolve) {
  var frame = document.createElement('iframe');
  for (var name in attributes)
    frame.setAttribute(name, attributes[name]);
  frame.onload = function() { resolve(frame); };
  document.body.appendChild(frame); }); }
async function framesRun() {
  var frames = await Promise.all([loadFrame({src: 'blank.html'}),
      loadFrame({src: 'blank.html', name: 'side'}), loadFrame({srcdoc: '<p>own</p>'})]);
  return frames.map(function(frame) {
    return frame.contentWindow.zarnInjected || 0; }).join(',');
}
async function run() {
  console.error('zarn-console-probe');
  note('pdf=' + !!navigator.mimeTypes['application/pdf']);
  note('inject=' + await call(function(cb) {
    EM.InjectJs('window.zarnInjected = (window.zarnInjected || 0) + 1;', '', cb); }));
  note('top-now=' + (window.zarnInjected || 0));
  note('unnamed-frames=' + await framesRun());
  location.href = 'second.html';
}
run();
</script></body></html>)HTML";

constexpr char kInjectSecondPage[] = R"HTML(<!DOCTYPE html><html><body><script src="helpers.js">
</script><script>
INJECT_FRAMES
async function run() {
  note('second-top=' + (window.zarnInjected || 0));
  note('inject-side=' + await call(function(cb) {
    EM.InjectJs('window.zarnInjected = 1;', 'side', cb); }));
  note('named-frames=' + await framesRun());
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// An injected script runs in new contexts of the frames it names: with no
// name, the main frame's next page and every unnamed subframe of the
// classroom's origin, never a frame of another origin. The page's console
// error reaches the browser's own log file, and PDF files have their viewer.
TEST_F(BrowserEndToEnd, InjectedScriptsRunInTheFramesTheyName) {
  std::string page = kInjectPage;
  WritePage("index.html", page);
  const size_t start = page.find("function loadFrame");
  const std::string frames = page.substr(start, page.find("async function run") - start);
  std::string second = kInjectSecondPage;
  second.replace(second.find("INJECT_FRAMES"), 13, frames);
  WritePage("second.html", second);
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:pdf=true",
      "seen:inject=0 {\"ret\":true}",
      "seen:top-now=0",
      "seen:unnamed-frames=1,0,0",
      "seen:second-top=1",
      "seen:inject-side=0 {\"ret\":true}",
      "seen:named-frames=0,1,0",
      "quiting message loop",
  });
  std::string debug_log;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error)) {
    if (entry.path().filename().string().find("_zarn_debug.log") != std::string::npos)
      debug_log += ReadAll(entry.path());
  }
  EXPECT_NE(std::string::npos, debug_log.find("zarn-console-probe")) << debug_log;
}

}  // namespace
