// Live room: the live-room plug-in logs into a room of the simulated SDK,
// publishes its camera and plays the published stream back through the
// loopback registry, in a second tile; the snapshot plug-in, in the same
// extension child, takes a picture of the played stream.
Classroom.add('live-room', 'Live room', async function(panel) {
  var C = Classroom;
  var id = 'zego_ext';
  var stream = 'class-live';
  var row = panel.add(C.element('div', 'row'));
  var local = row.appendChild(C.element('div', 'tile'));
  var played = row.appendChild(C.element('div', 'tile'));
  local.style.flex = played.style.flex = '1';

  panel.state('loading the live-room plug-in');
  await C.load(id);
  await C.call(id, 'StartEngine', {appId: 4321, businessType: 2,
                                   appSignature: btoa('demo-live-room-app-signature-32b')});
  var loggedIn = C.waitEvent(id, 'OnLoginChannel', null, 15000);
  await C.call(id, 'LoginChannel', {pszUserID: 'ann', pszUserName: 'Ann',
                                    pszChannelID: 'class-1', nNetType: 0});
  await loggedIn;
  panel.state('publishing ' + stream);
  await C.call(id, 'StartPreview', {idx: 0});
  var published = C.waitEvent(id, 'OnPublishStateUpdate', function(v) {
    return v && v.pszStreamID === stream;
  }, 15000);
  await C.call(id, 'StartPublish2', {pszTitle: 'class', pszStreamID: stream, seq: 1, idx: 0,
                                     flag: 0});
  await published;
  var localShown = C.streamTile(local, 'zego', 'zegosim-local-main', 'published ' + stream);

  panel.state('playing ' + stream + ' back');
  var playing = C.waitEvent(id, 'OnRecvRemoteVideoFirstFrame', null, 15000);
  await C.call(id, 'PlayStream', {pszStreamID: stream, uiChnIndex: 0});
  await playing;
  var playedShown = C.streamTile(played, 'zego', stream, 'playing ' + stream + ' from the registry');
  // Both tiles must show their pictures: a panel whose video does not show has
  // failed, whatever its calls answered.
  var shown = await Promise.race([Promise.all([localShown, playedShown]),
                                  C.sleep(C.bound(15000)).then(function() { return [false, false]; })]);
  if (!shown[0]) throw new Error('the published picture did not show in its tile');
  if (!shown[1]) throw new Error('the played picture did not show in its tile');
  panel.state('taking a snapshot of the played stream');
  await C.load('teskin');
  var shot = await C.call('teskin', 'TakeSnapshot', {uiChnIndex: 'nosupport',
                                                      pszStreamID: stream});
  if (!shot.value || typeof shot.value.data !== 'string')
    throw new Error('the snapshot gave no picture');
  var picture = panel.add(C.element('img'));
  picture.style.cssText = 'max-width: 100%; max-height: 80px; border: 1px solid #c8cfdc;';
  picture.alt = 'snapshot of ' + stream;
  await new Promise(function(resolve, reject) {
    picture.onload = resolve;
    picture.onerror = function() { reject(new Error('the snapshot is no picture')); };
    picture.src = 'data:image/bmp;base64,' + shot.value.data;
  });
  return 'logged in, published ' + stream + ', played it back through the registry (' +
         played.picturesReceived + ' pictures received), snapshot ' + picture.naturalWidth + 'x' +
         picture.naturalHeight;
});
