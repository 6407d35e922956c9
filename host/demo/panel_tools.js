// Tools: the tool plug-in describes the machine and measures loss and delay
// to the loopback address.
Classroom.add('tools', 'Tools', async function(panel) {
  var C = Classroom;
  var id = 'tool';
  var table = panel.add(C.element('div'));
  function row(label, value) { table.appendChild(C.element('div', '', label + ': ' + value)); }

  panel.state('loading the tool plug-in');
  await C.load(id);
  await C.call(id, 'StartEngine', {appId: 'demo'});
  panel.state('sampling the machine');
  var sampled = C.waitEvent(id, 'sysBaseInformation', null, 20000);
  await C.call(id, 'GetSysBaseInformation', {status: true});
  var info = await sampled;
  await C.call(id, 'GetSysBaseInformation', {status: false});
  row('system', info.osv);
  row('processor', info.cpu);
  row('memory', info.mem + ' GB, ' + info.memratio + '% in use');
  row('CPU load', info.cpu_usage + '%');
  row('screen', info.res);

  panel.state('measuring loss and delay to 127.0.0.1');
  var measured = C.waitEvent(id, 'LossdelayEvent', null, 20000);
  await C.call(id, 'GetLossDelayInfo', {pullUrl: 'rtmp://127.0.0.1/live/lesson', lineid: 'demo',
                                        uid: 'ann', duration: 1500, pingType: 'pull'});
  var loss = await measured;
  row('loopback', loss.loss + '% loss, ' + loss.delay + ' ms delay');
  if (loss.loss !== '0') throw new Error('loopback measurement lost ' + loss.loss + '%');
  return 'system described; loopback ' + loss.loss + '% loss, ' + loss.delay + ' ms delay';
});
