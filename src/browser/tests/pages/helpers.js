// Shared by the pages: a note is a log line the test looks for; call turns an
// EM callback into a promise of "<code> <data without blanks>".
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
