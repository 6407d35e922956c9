// Lesson video: the player plug-in plays the H.264/AAC HLS lesson that the
// demo services make at start, from the loopback server; the panel follows its
// position and seeks ahead once.
Classroom.add('lesson', 'Lesson video', async function(panel) {
  var C = Classroom;
  var id = 'ai_player_ext';
  var duration = DEMO_SERVICES.lessonSeconds * 1000;
  var seekTo = 5000;
  var tile = panel.add(C.element('div', 'tile', 'lesson video'));
  var caption = panel.add(C.element('div', 'members', 'lesson L1'));
  var bar = panel.bar('position');
  var states = ['idle', 'opening', 'buffering', 'playing', 'paused', 'stopped', 'finished',
                'error'];
  var position = 0;
  var seeked = false;
  var passedSeek = new Promise(function(resolve) {
    C.listen(id, function(event, data, value) {
      if (!value) return;
      if (event === 'OnCurrentPosition') {
        position = value.currentPosition;
        bar.set(position / duration, (position / 1000).toFixed(1) + ' / ' + duration / 1000 + ' s');
        if (seeked && position >= seekTo) resolve();
      } else if (event === 'OnPlayerState') {
        caption.textContent = 'lesson ' + value.curFileId + ': ' +
                              (states[value.playerState] || value.playerState);
        panel.line('player state ' + (states[value.playerState] || value.playerState), 'event');
        if (seeked && value.playerState === 6) resolve();
      }
    });
  });

  panel.state('loading the player plug-in');
  await C.load(id);
  await C.call(id, 'Init', {appId: 'demo', ak: 'demo-ak', jwId: 'ann', password: 'demo'});
  await C.call(id, 'SetCacheInfo', {cacheDir: 'lesson', cacheSize: 50});
  panel.state('playing ' + DEMO_SERVICES.lesson);
  var playing = C.waitEvent(id, 'OnCurrentPosition', function(v) {
    return v.currentPosition >= 1000;
  }, 20000);
  await C.call(id, 'PlayFiles', {fileInfoList: [{id: 'L1', hls: [DEMO_SERVICES.lesson],
                                                 duration: duration}]});
  var shown = C.streamTile(tile, 'ai_player_ext', '-1', 'lesson video from ' + DEMO_SERVICES.lesson);
  await playing;
  // The video must show in its tile, and keep coming: a panel whose picture
  // does not show has failed, whatever the player reported.
  if (!await Promise.race([shown, C.sleep(C.bound(15000)).then(function() { return false; })]))
    throw new Error('the lesson picture did not show in its tile');
  // A moving picture: a later one replaces the first while the lesson plays.
  for (var i = 0; i < C.bound(150) && tile.picturesReceived < 2; ++i) await C.sleep(100);
  if (tile.picturesReceived < 2)
    throw new Error('the lesson picture did not move (' + tile.picturesReceived + ' received)');
  panel.state('seeking to ' + seekTo / 1000 + ' s');
  seeked = true;
  await C.call(id, 'SeekTo', {fileId: 'L1', destTime: seekTo, isPause: false});
  panel.line('SeekTo ' + seekTo + ' ms');
  await Promise.race([passedSeek, C.sleep(C.bound(20000)).then(function() {
    throw new Error('the position did not pass ' + seekTo / 1000 + ' s after the seek');
  })]);
  // The runner reads the frame code of the picture the tile shows.
  C.reportTile('lesson', tile);
  return 'played from the loopback server and seeked to ' + seekTo / 1000 + ' s (at ' +
         (position / 1000).toFixed(1) + ' s), shown in the page (' + tile.picturesReceived +
         ' pictures received)';
});
