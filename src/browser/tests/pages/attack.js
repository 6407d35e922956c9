// What a foreign frame inside a classroom page tries, twice: before the page
// has loaded the echo plug-in and after. Each way either throws (blocked),
// finds nothing, or goes through; every call carries "<kind>-<round>" so the
// echo plug-in's call log tells which reached it. The frame tells the parent
// how each way went with postMessage, the one channel open across origins.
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
