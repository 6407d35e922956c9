#include "platform/cef/qt/page_shim.h"

#include <QFile>

#include <json/json.h>

#include "platform/base/json.h"

namespace platform {
namespace cef {

namespace {

std::string QWebChannelSource() {
  QFile file(":/qtwebchannel/qwebchannel.js");
  if (!file.open(QIODevice::ReadOnly))
    return std::string();
  return file.readAll().toStdString();
}

std::string JsString(const std::string& text) {
  return platform::base::WriteCompactJson(Json::Value(text));
}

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

}  // namespace

std::string BuildPageShim(const std::string& em_source,
                          const std::vector<std::string>& admitted_files) {
  Json::Value files(Json::arrayValue);
  for (const std::string& file : admitted_files)
    files.append(file);
  // EM is a global of the page, so its source runs outside the shim's scope.
  return QWebChannelSource() + "(function() {\nvar zarnAdmittedFiles = " +
         platform::base::WriteCompactJson(files) + ";\n" + kShimStart +
         "})();\n})();\nif (window.__zarnNative) {\n" + em_source + "\n}\n";
}

std::string GuardInjectedScript(const std::string& script, const std::string& frame_name) {
  return "(function() {\n  var frameName = " + JsString(frame_name) +
         ";\n  if (location.protocol !== 'zarn:' || location.hostname !== 'classroom') return;\n"
         "  if (frameName === '' ? window !== window.top : window.name !== frameName) return;\n" +
         script + "\n})();\n";
}

}  // namespace cef
}  // namespace platform
