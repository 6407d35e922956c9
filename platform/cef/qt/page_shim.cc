/*
 * Assembles the scripts that give a page its native call function. The channel library comes
 * first, then a private scope with the admitted file list, the request reporting and the shim, and
 * last the EM source, which runs only where the shim has defined window.__zarnNative. In the page,
 * calls are queued until the web channel connects and answers come back by function id. A separate
 * helper wraps a script so that it acts only in one named frame of the classroom.
 */
#include "platform/cef/qt/page_shim.h"

#include <QFile>

#include <json/json.h>

#include "platform/base/json.h"
#include "platform/cef/request_hook.h"

namespace platform {
namespace cef {

namespace {

// Reads the channel library from Qt's built-in resources; the result is empty when the resource
// cannot be opened.
std::string QWebChannelSource() {
  QFile file(":/qtwebchannel/qwebchannel.js");
  if (!file.open(QIODevice::ReadOnly))
    return std::string();
  return file.readAll().toStdString();
}

// JSON quoting makes the text a complete script literal: a quote or backslash inside it is escaped
// and cannot end the string early.
std::string JsString(const std::string& text) {
  return platform::base::WriteCompactJson(Json::Value(text));
}

// Defined inside the shim's scope, where __zarnNative exists. Only
// asynchronous requests are reported: a synchronous one ends before the shim
// could see it end.
// An XHR is reported before any handler of the page hears that it ended: a
// page may close its window as soon as it knows, and a report that left after
// that close request could reach a window already gone. The change to DONE
// (readystatechange) comes before load, error, abort, timeout and loadend,
// and the shim's readystatechange listener is added before any of the page's.
constexpr char kRequestWrappers[] = R"JS(
function wrapRequests() {
  function report(asked, finalUrl, status) {
    window.__zarnNative('REPORT_CALL', [asked, finalUrl || '', status | 0]);
  }
  function isHttp(url) { return /^https?:/i.test(url); }
  var proto = XMLHttpRequest.prototype;
  var open = proto.open, send = proto.send;
  var addListener = EventTarget.prototype.addEventListener;
  function onStateChange() {
    var request = this.__zarnPending;
    if (this.readyState !== 4 || !request)
      return;
    this.__zarnPending = null;
    report(request.url, this.responseURL, this.status);
  }
  function watchEnd(xhr) {
    if (xhr.__zarnWatched)
      return;
    xhr.__zarnWatched = true;
    addListener.call(xhr, 'readystatechange', onStateChange);
  }
  var stateHandler = Object.getOwnPropertyDescriptor(proto, 'onreadystatechange');
  if (stateHandler && stateHandler.set && stateHandler.configurable) {
    Object.defineProperty(proto, 'onreadystatechange', {
      get: stateHandler.get,
      set: function(handler) { watchEnd(this); stateHandler.set.call(this, handler); },
      enumerable: stateHandler.enumerable,
      configurable: true
    });
  }
  proto.addEventListener = function(type) {
    if (String(type) === 'readystatechange')
      watchEnd(this);
    return addListener.apply(this, arguments);
  };
  proto.open = function(method, url, async) {
    var absolute = '';
    try { absolute = new URL(url, location.href).href; } catch (e) {}
    this.__zarnRequest = {url: absolute, async: arguments.length < 3 || !!async};
    // open() cuts a request in flight short without events: the end that
    // comes next belongs to the request sent after this.
    this.__zarnPending = null;
    return open.apply(this, arguments);
  };
  proto.send = function() {
    var request = this.__zarnRequest;
    if (request && request.async && isHttp(request.url)) {
      watchEnd(this);
      this.__zarnPending = request;
    }
    return send.apply(this, arguments);
  };
  var innerFetch = window.fetch;
  if (!innerFetch)
    return;
  window.fetch = function(input) {
    var url = '';
    try {
      url = new URL(typeof input === 'string' ? input : (input && input.url) || String(input),
                    location.href).href;
    } catch (e) {}
    var result = innerFetch.apply(this, arguments);
    if (!isHttp(url))
      return result;
    return result.then(function(response) {
      report(url, response.url, response.status);
      return response;
    }, function(error) {
      report(url, '', 0);
      throw error;
    });
  };
}
)JS";

// Opens the shim's function, which BuildPageShim closes. Function arguments are kept under ids
// counted from 1, so [5, f] travels as [5, {"__zarn_function": 1}]; undefined becomes null. The
// transport may appear late, so connect() retries up to 2000 times, 5 ms apart, about ten seconds.
// ready() goes out before the queued calls, so the native side learns the document's token first,
// and the queue keeps their order. wrapRequests() must run before the last fetch wrapper, which
// takes zarn: addresses itself through XMLHttpRequest and passes the others on to the reporting
// one.
constexpr char kShimStart[] = R"JS(
(function() {
  var classroom = location.protocol === 'zarn:' && location.hostname === 'classroom';
  var admittedFile = false;
  if (location.protocol === 'file:') {
    try {
      admittedFile = zarnAdmittedFiles.indexOf(decodeURIComponent(location.pathname)) >= 0;
    } catch (e) {}
  }
  if (window.__zarnNative || !(classroom || admittedFile) || window !== window.top) {
    return;
  }
  var functions = {};
  var nextFunctionId = 1;
  // Answers meant for the document this view showed before can still be on
  // their way when this one connects; they carry that document's token.
  var documentToken = Date.now().toString(36) + '.' + Math.random().toString(36).slice(2);
  var queue = [];
  var bridge = null;
  function encode(args) {
    var list = [];
    for (var i = 0; i < args.length; ++i) {
      var value = args[i];
      if (typeof value === 'function') {
        var id = nextFunctionId++;
        functions[id] = value;
        list.push({'__zarn_function': id});
      } else {
        list.push(value === undefined ? null : value);
      }
    }
    return JSON.stringify(list);
  }
  window.__zarnNative = function(name, args) {
    var text = encode(args || []);
    if (bridge)
      bridge.call(name, text);
    else
      queue.push([name, text]);
  };
  function connect(attempt) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (attempt < 2000)
        setTimeout(function() { connect(attempt + 1); }, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function(channel) {
      var object = channel.objects.zarnBridge;
      object.pageCall.connect(function(id, text, document) {
        if (document !== documentToken)
          return;
        var callback = functions[id];
        if (!callback)
          return;
        var args = [];
        try { args = JSON.parse(text); } catch (e) {}
        try { callback.apply(null, args); } catch (e) { console.error(e); }
      });
      object.ready(documentToken);
      bridge = object;
      while (queue.length) {
        var call = queue.shift();
        bridge.call(call[0], call[1]);
      }
    });
  }
  connect(0);
  if (classroom)
    wrapRequests();
  var pageFetch = window.fetch;
  if (pageFetch) {
    window.fetch = function(input, init) {
      var url = typeof input === 'string' ? input : (input && input.url) || String(input);
      var absolute = new URL(url, location.href);
      if (absolute.protocol !== 'zarn:')
        return pageFetch.apply(this, arguments);
      return new Promise(function(resolve, reject) {
        var xhr = new XMLHttpRequest();
        xhr.open((init && init.method) || 'GET', absolute.href);
        xhr.responseType = 'arraybuffer';
        var headers = (init && init.headers) || (input && input.headers) || {};
        if (typeof Headers !== 'undefined' && headers instanceof Headers)
          headers.forEach(function(value, name) { xhr.setRequestHeader(name, value); });
        else
          for (var name in headers) xhr.setRequestHeader(name, headers[name]);
        xhr.onload = function() {
          resolve(new Response(xhr.response, {status: xhr.status || 200}));
        };
        xhr.onerror = function() { reject(new TypeError('Failed to fetch')); };
        xhr.send((init && init.body) || null);
      });
    };
  }
)JS";

// Puts the native function's name into the wrapper script in place of its marker.
std::string RequestWrappers() {
  std::string script = kRequestWrappers;
  const std::string mark = "REPORT_CALL";
  // Only the first marker is replaced, and the script has just one. If it were removed, find()
  // would return npos and replace() would throw. The name lands between single quotes unescaped,
  // so it must not contain one.
  script.replace(script.find(mark), mark.size(), kNetworkRequestCall);
  return script;
}

}  // namespace

// The shim sits in a function of its own inside the outer scope, so its early return for a page
// that is not admitted leaves only the shim; the EM block after it then finds no __zarnNative and
// does nothing. The file list and wrapRequests() are locals of the outer scope, visible to the
// shim but not to the page. The line break after the EM source keeps a trailing line comment there
// from swallowing the closing brace.
std::string BuildPageShim(const std::string& em_source,
                          const std::vector<std::string>& admitted_files) {
  // The explicit array type writes an empty list as [] instead of null, so the shim's indexOf()
  // still has a list to search.
  Json::Value files(Json::arrayValue);
  for (const std::string& file : admitted_files)
    files.append(file);
  // EM is a global of the page, so its source runs outside the shim's scope.
  return QWebChannelSource() + "(function() {\nvar zarnAdmittedFiles = " +
         platform::base::WriteCompactJson(files) + ";\n" + RequestWrappers() + kShimStart +
         "})();\n})();\nif (window.__zarnNative) {\n" + em_source + "\n}\n";
}

// The checks run inside the wrapping function, so a return ends the whole script in other
// documents, and the script's own var declarations stay out of the page's globals. The frame name
// is escaped as a literal, while the script is pasted in as it is and must be valid as a function
// body. window.name is compared once, when the script runs; a frame named later is not picked up.
std::string GuardInjectedScript(const std::string& script, const std::string& frame_name) {
  return "(function() {\n  var frameName = " + JsString(frame_name) +
         ";\n  if (location.protocol !== 'zarn:' || location.hostname !== 'classroom') return;\n"
         "  if (window.name !== frameName) return;\n" +
         script + "\n})();\n";
}

}  // namespace cef
}  // namespace platform
