// The classroom page's frame: panels, the EM helpers every panel uses, and the
// report of each panel's outcome to the demo runner. DEMO_SERVICES comes from
// services.js, written by the runner with the loopback services' addresses.
'use strict';

var Classroom = (function() {
  var panels = [];
  var listeners = {};
  // Every bound on time is multiplied by the runner's time scale: 1 for a
  // normal build; a sanitizer build runs the client and its plug-ins several
  // times slower, so it waits longer for the same things to happen.
  var TIME_SCALE = (typeof DEMO_SERVICES !== 'undefined' && DEMO_SERVICES.timeScale) || 1;
  function bound(ms) { return ms * TIME_SCALE; }
  // Bounds: a call's first answer, an awaited event, a whole panel.
  var CALL_MS = bound(15000);
  var PANEL_MS = bound(90000);

  function oneLine(text) { return String(text).replace(/\s+/g, ' ').trim(); }
  function parse(text) { try { return JSON.parse(text); } catch (e) { return null; } }

  function post(path, body) {
    return fetch(DEMO_SERVICES.control + path, {method: 'POST', body: body})
        .then(function() {}, function() {});
  }

  // One listener per plug-in, shared by every handler of that plug-in.
  function listen(extension, handler) {
    if (!listeners[extension]) {
      listeners[extension] = [];
      EM.AddListener(extension, function(event, data) {
        var name = event;
        var styled = parse(event);
        // Plug-ins name their events plainly or in a JSON text.
        if (styled && styled.event_name) name = styled.event_name;
        else if (styled && styled.eventName) name = styled.eventName;
        listeners[extension].slice().forEach(function(h) { h(name, data, parse(data)); });
      });
    }
    listeners[extension].push(handler);
    return function() {
      var list = listeners[extension];
      list.splice(list.indexOf(handler), 1);
    };
  }

  // Resolves with the first event of |extension| named |name| whose parsed
  // data passes |test|; rejects after |ms|.
  function waitEvent(extension, name, test, ms) {
    var limit = ms ? bound(ms) : CALL_MS;
    return new Promise(function(resolve, reject) {
      var stop;
      var timer = setTimeout(function() {
        stop();
        reject(new Error('no ' + name + ' event within ' + limit / 1000 + ' s'));
      }, limit);
      stop = listen(extension, function(event, data, value) {
        if (event === name && (!test || test(value))) {
          clearTimeout(timer);
          stop();
          resolve(value);
        }
      });
    });
  }

  function CallError(method, code, data) {
    this.message = method + ' failed: code ' + code + ' ' + oneLine(data);
  }

  // EM.CallMethod's first answer; a code other than 0 rejects.
  function call(extension, method, params) {
    return new Promise(function(resolve, reject) {
      var timer = setTimeout(function() {
        reject(new Error(method + ': no answer within ' + CALL_MS / 1000 + ' s'));
      }, CALL_MS);
      var answered = false;
      EM.CallMethod(extension, method,
                    typeof params === 'string' ? params : JSON.stringify(params || {}),
                    function(code, data) {
                      if (answered) return;
                      answered = true;
                      clearTimeout(timer);
                      if (code === 0) resolve({code: code, data: data, value: parse(data)});
                      else reject(new CallError(method, code, data));
                    });
    });
  }

  // Every answer of a call that answers more than once goes to |onAnswer|
  // until it returns true; a code other than 0 rejects. |ms| bounds the whole.
  function callMany(extension, method, params, onAnswer, ms) {
    ms = bound(ms);
    return new Promise(function(resolve, reject) {
      var over = false;
      var timer = setTimeout(function() {
        over = true;
        reject(new Error(method + ': not finished within ' + ms / 1000 + ' s'));
      }, ms);
      EM.CallMethod(extension, method,
                    typeof params === 'string' ? params : JSON.stringify(params || {}),
                    function(code, data) {
                      if (over) return;
                      if (code !== 0) {
                        over = true;
                        clearTimeout(timer);
                        reject(new CallError(method, code, data));
                      } else if (onAnswer(parse(data), data)) {
                        over = true;
                        clearTimeout(timer);
                        resolve();
                      }
                    });
    });
  }

  var loaded = [];

  function load(extension, version) {
    if (loaded.indexOf(extension) < 0) loaded.push(extension);
    return new Promise(function(resolve, reject) {
      var timer = setTimeout(function() {
        reject(new Error('Load ' + extension + ': no answer'));
      }, CALL_MS);
      EM.Load(extension, version || '1.0.0', false, function(code, data) {
        clearTimeout(timer);
        if (code === 0) resolve(data);
        else reject(new CallError('Load ' + extension, code, data));
      });
    });
  }

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function Panel(name, title) {
    this.name = name;
    this.node = element('section', 'panel');
    this.node.id = 'panel-' + name;
    var heading = element('h2');
    heading.appendChild(element('span', '', title));
    this.badge = element('span', 'badge', 'starting');
    heading.appendChild(this.badge);
    this.node.appendChild(heading);
    this.stateNode = element('div', 'state', '');
    this.node.appendChild(this.stateNode);
    this.body = element('div', 'body');
    this.node.appendChild(this.body);
    this.lines = element('div', 'lines');
    this.node.appendChild(this.lines);
    this.finished = false;
  }
  Panel.prototype.state = function(text) { this.stateNode.textContent = text; };
  Panel.prototype.line = function(text, kind) {
    var node = element('div', kind || '', oneLine(text));
    this.lines.appendChild(node);
    while (this.lines.childNodes.length > 12) this.lines.removeChild(this.lines.firstChild);
  };
  Panel.prototype.add = function(node) { this.body.appendChild(node); return node; };
  Panel.prototype.bar = function(label) {
    var row = element('div', 'row');
    row.appendChild(element('span', '', label));
    var bar = element('div', 'bar');
    var fill = element('div');
    bar.appendChild(fill);
    row.appendChild(bar);
    var text = element('span', '', '');
    row.appendChild(text);
    this.add(row);
    return {
      set: function(fraction, caption) {
        fill.style.width = Math.max(0, Math.min(1, fraction)) * 100 + '%';
        text.textContent = caption || Math.round(fraction * 100) + '%';
      }
    };
  };
  Panel.prototype.finish = function(ok, text) {
    if (this.finished) return;
    this.finished = true;
    this.node.classList.add(ok ? 'ok' : 'fail');
    this.badge.textContent = ok ? 'done' : 'failed';
    this.stateNode.textContent = text;
    if (!ok) this.stateNode.classList.add('fail');
    post('/panel', this.name + '\n' + (ok ? 'ok' : 'fail') + '\n' + oneLine(text));
    updateSummary();
  };

  function updateSummary() {
    var done = panels.filter(function(p) { return p.panel.finished; }).length;
    document.getElementById('summary').textContent = done + ' of ' + panels.length +
        ' panels done';
  }

  // |run(panel)| resolves with the panel's closing text or rejects with the
  // failure (shown in red, with the call's code and text).
  function add(name, title, run) { panels.push({panel: new Panel(name, title), run: run}); }

  function withBound(promise, ms, what) {
    return Promise.race([promise, new Promise(function(resolve, reject) {
      setTimeout(function() { reject(new Error(what + ' did not finish within ' +
                                               ms / 1000 + ' s')); }, ms);
    })]);
  }

  // A video tile: the page media stream of |provider| and |path|, one picture
  // a request, the next asked for when one has loaded; each picture replaces
  // the one before only once it has loaded, so when the stream ends the tile
  // keeps its last picture. Until the first picture loads (or when none
  // does), the tile keeps |words|. Resolves with true once the first
  // picture shows, or false when the first request fails. The tile's
  // |picturesReceived| counts the pictures that loaded.
  function streamTile(tile, provider, path, words) {
    tile.textContent = words;
    tile.picturesReceived = 0;
    var address = 'zarn://ems/' + encodeURIComponent(provider) + '/' + encodeURIComponent(path) +
                  '?view=' + encodeURIComponent('tile-' + provider + '-' + path) + '&n=';
    var count = 0;
    var shownOnce = false;
    var settle;
    var shown = new Promise(function(resolve) { settle = resolve; });
    function next() {
      var picture = new Image();
      picture.onload = function() {
        ++tile.picturesReceived;
        tile.textContent = '';
        tile.appendChild(picture);
        if (!shownOnce) settle(shownOnce = true);
        next();
      };
      picture.onerror = function() {
        if (shownOnce) tile.title = 'the stream ended';
        settle(false);
      };
      picture.src = address + (++count);
    }
    next();
    return shown;
  }

  // Pictures whose place on the page the runner gets once every panel has
  // finished (and the layout no longer moves), to find them in the screenshot.
  var tiles = {};
  function reportTile(name, tile) { tiles[name] = tile; }
  function postTiles() {
    return Promise.all(Object.keys(tiles).map(function(name) {
      var picture = tiles[name].querySelector('img');
      if (!picture) return Promise.resolve();
      var box = picture.getBoundingClientRect();
      return post('/tile', name + '\n' + [box.left, box.top, box.width, box.height].map(
          function(v) { return Math.round(v); }).join(' '));
    }));
  }

  function sleep(ms) { return new Promise(function(resolve) { setTimeout(resolve, ms); }); }

  async function closeWhenAsked() {
    for (;;) {
      await sleep(300);
      try {
        var answer = await fetch(DEMO_SERVICES.control + '/close', {cache: 'no-store'});
        if ((await answer.text()) === 'close') break;
      } catch (e) {}
    }
    // Leaving the classroom: every plug-in is unloaded first, so capturers
    // stop before the window goes and no frame is in flight when the
    // extension children end.
    await Promise.all(loaded.map(function(extension) {
      return withBound(new Promise(function(resolve) { EM.UnLoad(extension, resolve); }),
                       CALL_MS, 'UnLoad ' + extension).catch(function() {});
    }));
    EM.window.CloseWindow(1, function() {});
  }

  async function start() {
    var grid = document.getElementById('panels');
    panels.forEach(function(p) { grid.appendChild(p.panel.node); });
    updateSummary();
    await post('/expected', panels.map(function(p) { return p.panel.name; }).join('\n'));
    await Promise.all(panels.map(function(p) {
      p.panel.badge.textContent = 'running';
      return withBound(Promise.resolve().then(function() { return p.run(p.panel); }), PANEL_MS,
                       p.panel.name)
          .then(function(text) { p.panel.finish(true, text); },
                function(error) { p.panel.finish(false, error.message || String(error)); });
    }));
    await postTiles();
    await post('/settled', '');
    if (DEMO_SERVICES.headless) closeWhenAsked();
  }

  return {add: add, start: start, call: call, callMany: callMany, load: load, listen: listen,
          waitEvent: waitEvent, element: element, sleep: sleep, bound: bound, streamTile: streamTile,
          reportTile: reportTile,
          parse: parse, oneLine: oneLine};
})();
