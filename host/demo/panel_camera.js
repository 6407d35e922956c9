// Camera and screen: the media plug-in previews the simulated camera (its
// test pattern) and pushes it to a loopback address, captures the screen, and
// switches its face effects on and off.
Classroom.add('camera', 'Camera and screen', async function(panel) {
  var C = Classroom;
  var id = 'live';
  var row = panel.add(C.element('div', 'row'));
  var camera = row.appendChild(C.element('div', 'tile'));
  var screen = row.appendChild(C.element('div', 'tile'));
  camera.style.flex = screen.style.flex = '1';
  camera.id = 'camera-tile';
  function ret(answer) { return answer.value && answer.value.id; }

  panel.state('loading the media plug-in');
  await C.load(id);
  await C.call(id, 'StartEngine', {appId: 'demo'});
  var cameras = await C.call(id, 'GetCameraDeviceCount', {});
  panel.line('cameras: ' + C.oneLine(cameras.data));

  panel.state('starting the camera');
  var cameraId = ret(await C.call(id, 'CreateLiveCapture', {source: 'camera', renderid: 'camera'}));
  if (typeof cameraId !== 'number') throw new Error('the camera capturer got no id');
  await C.call(id, 'LiveCapturePreviewStart', {id: cameraId});
  var url = 'rtmp://127.0.0.1/live/class';
  await C.call(id, 'SetLiveCapturePushUrls', {id: cameraId, url: [url]});
  await C.call(id, 'LiveCapturePushStart', {id: cameraId});
  var cameraShown = C.streamTile(camera, 'VM', 'camera', 'camera: previewing, pushing to ' + url);

  panel.state('capturing the screen');
  var screenId = ret(await C.call(id, 'CreateLiveCapture', {source: 'screen', renderid: 'screen'}));
  if (typeof screenId !== 'number') throw new Error('the screen capturer got no id');
  await C.call(id, 'LiveCapturePreviewStart', {id: screenId});
  var screenShown = C.streamTile(screen, 'VM', 'screen', 'screen: previewing');
  // The capturer's own window marks the shared region over the desktop; once
  // the screen has shown (or cannot show) in the page it is closed again, and
  // the tile keeps its last picture.
  var screenPicture = await Promise.race([screenShown, C.sleep(C.bound(15000)).then(function() {
    return false;
  })]);
  await C.call(id, 'DestroyLiveCapture', {id: screenId});
  if (!screenPicture) throw new Error('the screen picture did not show in its tile');
  // The runner checks the tile shows the classroom's screen.
  C.reportTile('screen', screen);
  // The camera's picture: the runner reads its test pattern from the
  // screenshot.
  var cameraPicture = await Promise.race([cameraShown, C.sleep(C.bound(15000)).then(function() {
    return false;
  })]);

  panel.state('switching the face effects on and off');
  await C.call(id, 'StartSenseMe', {});
  await C.call(id, 'SetBeautifyParam', {type: 2, value: 100});
  panel.line('face effects on: smoothing at 100');
  await C.call(id, 'EndSenseMe', {});
  panel.line('face effects off');
  var effects = 'face effects switched on and off';

  if (!cameraPicture) throw new Error('the camera picture did not show in its tile');
  // The stream goes on while the tile shows it: the count tells the runner
  // that pictures kept coming, not just the first.
  for (var i = 0; i < C.bound(100) && camera.picturesReceived < 10; ++i) await C.sleep(100);
  C.reportTile('camera', camera);
  return 'camera previewing and pushing, shown in the page (' + camera.picturesReceived +
         ' pictures received); screen captured and shown (' + screen.picturesReceived +
         ' pictures received); ' + effects;
});
