// Updates: the page asks the client for an update check. The updater asks the
// demo's update service, which offers a newer version; its notice answers the
// page, then the update dialog shows (the runner declines it). A check asked
// while the start-up check still runs waits for it.
Classroom.add('updates', 'Updates', async function(panel) {
  var C = Classroom;
  var CHECK_MS = Classroom.bound(80000);
  panel.state('checking for a newer version');
  var answer = await new Promise(function(resolve, reject) {
    var timer = setTimeout(function() {
      reject(new Error('CheckAppUpgrade: no answer within ' + CHECK_MS / 1000 + ' s'));
    }, CHECK_MS);
    EM.CheckAppUpgrade(function(code, data) {
      clearTimeout(timer);
      resolve({code: code, data: data, value: C.parse(data)});
    });
  });
  if (answer.code !== 0)
    throw new Error('CheckAppUpgrade failed: code ' + answer.code + ' ' + C.oneLine(answer.data));
  panel.line('the updater answered ' + C.oneLine(answer.data));
  if (!answer.value || answer.value.ret !== true)
    throw new Error('the check found no newer version');
  return 'a newer version is offered; the update dialog shows';
});
