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
  // The plug-in gives the memory in MiB ("%f" texts) and its load in percent.
  var mebibytes = parseFloat(info.mem);
  if (!(mebibytes > 0)) throw new Error('the machine description has no memory size: ' + info.mem);
  var memory = (mebibytes / 1024).toFixed(1) + ' GiB';
  if (!info.osv || !info.cpu || !info.res)
    throw new Error('the machine description is incomplete: ' + C.oneLine(JSON.stringify(info)));
  row('system', info.osv);
  row('processor', info.cpu);
  row('memory', memory + ', ' + info.memratio + '% in use');
  row('CPU load', info.cpu_usage + '%');
  row('screen', info.res);

  panel.state('measuring loss and delay to 127.0.0.1');
  var measured = C.waitEvent(id, 'LossdelayEvent', null, 20000);
  await C.call(id, 'GetLossDelayInfo', {pullUrl: 'rtmp://127.0.0.1/live/lesson', lineid: 'demo',
                                        uid: 'ann', duration: 1500, pingType: 'pull'});
  var loss = await measured;
  row('loopback', loss.loss + '% loss, ' + loss.delay + ' ms delay');
  if (loss.loss !== '0') throw new Error('loopback measurement lost ' + loss.loss + '%');
  return 'system described (memory ' + memory + ', screen ' + info.res + '); loopback ' +
         loss.loss + '% loss, ' + loss.delay + ' ms delay';
});
