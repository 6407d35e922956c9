// Downloads: the downloader plug-in fetches a queue of course files from the
// loopback HTTPS server; each file has its progress bar.
Classroom.add('downloads', 'Downloads', async function(panel) {
  var C = Classroom;
  var id = 'Hollin';
  var list = JSON.parse(DEMO_SERVICES.downloads);
  var bars = {};
  var sizes = {};
  var finished = {};
  list.forEach(function(item) {
    bars[item.taskId] = panel.bar(item.taskId);
    sizes[item.taskId] = item.fullInfo.resourceSize;
  });
  var allDone = new Promise(function(resolve, reject) {
    C.listen(id, function(event, data, value) {
      if (event !== 'WorkStatus' || !value) return;
      finished[value.id] = value.status;
      panel.line(value.id + ': ' + value.status, value.status === 'DownloadSuccess' ? 'event' : 'fail');
      if (bars[value.id] && value.status === 'DownloadSuccess') bars[value.id].set(1, 'done');
      if (value.status !== 'DownloadSuccess') reject(new Error(value.id + ': ' + value.status));
      if (Object.keys(finished).length === list.length) resolve();
    });
  });

  panel.state('loading the downloader plug-in');
  await C.load(id);
  await C.call(id, 'SetDownloadConfig', {downloadDir: 'courses', unzipDir: 'courses-unzipped',
                                         limitRate: 2000, threadNum: 2});
  await C.call(id, 'AddDownloadTask', {workList: JSON.stringify({list: list})});
  await C.call(id, 'StartDownload', {});
  panel.state('downloading ' + list.length + ' files');
  var polling = true;
  (async function() {
    while (polling) {
      try {
        var status = await C.call(id, 'GetCurrentTaskStatus', {});
        (status.value && status.value.currentTask || []).forEach(function(task) {
          var bar = bars[task.coursewareId];
          if (bar && !finished[task.coursewareId])
            bar.set(task.downloadSize / sizes[task.coursewareId]);
        });
      } catch (e) {}
      await C.sleep(150);
    }
  })();
  try {
    await Promise.race([allDone, C.sleep(C.bound(60000)).then(function() {
      throw new Error('the queue did not finish within 60 s');
    })]);
  } finally {
    polling = false;
  }
  return list.length + ' files downloaded and unpacked';
});
