// Chat: log in through the loopback chat services, join the class room, see
// the member list, send a message and see two classmates answer it.
Classroom.add('chat', 'Chat', async function(panel) {
  var C = Classroom;
  var settings = DEMO_SERVICES.chat;
  var room = 'class-1';
  var members = panel.add(C.element('div', 'members', 'Members: -'));
  var log = panel.add(C.element('div', 'chat-log'));
  var names = {};
  var answers = 0;
  function showMembers() { members.textContent = 'Members: ' + Object.keys(names).join(', '); }
  function say(who, text, mine) {
    log.appendChild(C.element('div', mine ? 'me' : '', who + ': ' + text));
  }
  var gotAnswers = new Promise(function(resolve) {
    C.listen('chat', function(event, data, value) {
      if (!value) return;
      if (event === 'onRecvRoomUserList') {
        (value.userList || []).forEach(function(u) { names[u.nickname || u.jwid] = true; });
        showMembers();
      } else if (event === 'onJoinRoomNotice' && value.userInfo) {
        names[value.userInfo.nickname] = true;
        showMembers();
        panel.line(value.userInfo.nickname + ' joined ' + value.roomId, 'event');
      } else if (event === 'onRecvRoomMessage') {
        say(value.fromUserInfo ? value.fromUserInfo.nickname : '?', value.content, false);
        if (++answers === 2) resolve();
      }
    });
  });

  panel.state('loading the chat plug-in');
  await C.load('chat');
  var init = await C.call('chat', 'Init', {appID: settings.appID, appKey: settings.appKey});
  panel.line('Init -> ' + init.value.chat_result_code);
  var port = settings.servicesPort;
  await C.call('chat', 'SetSDKProperty', {
    configServerHostname: '127.0.0.1', configServerBackupIp: '127.0.0.1',
    configServerProtocol: 'http', configServerUrl: '/config', configServerPort: port,
    logServerHostname: '127.0.0.1', logServerBackupIp: '127.0.0.1',
    logServerProtocol: 'http', logServerUrl: '/log', logServerPort: port});
  await C.call('chat', 'SetLiveInfo', {nickname: 'Ann', liveId: 'demo-live', businessId: 'demo',
                                       classId: 'class-1', location: 'demo'});
  panel.state('logging in as Ann');
  var loggedIn = C.waitEvent('chat', 'onLoginResponse');
  await C.call('chat', 'Login', {userId: 'ann', password: settings.password});
  var login = await loggedIn;
  if (login.code !== 0) throw new Error('login answered code ' + login.code);
  panel.line('logged in as ' + login.userInfor.nickname, 'event');
  names[login.userInfor.nickname] = true;
  showMembers();

  panel.state('joining room ' + room);
  var joined = C.waitEvent('chat', 'onJoinRoomResponse', function(v) { return v.roomId === room; });
  await C.call('chat', 'JoinChatRooms', {roomIds: [room]});
  var join = await joined;
  if (join.code !== 0) throw new Error('join answered code ' + join.code);

  panel.state('sending a message');
  var sent = C.waitEvent('chat', 'onSendRoomMessageResponse');
  var text = 'Hello class, page 12 please';
  await C.call('chat', 'SendRoomMessage', {roomIds: [room], msgPriority: 1, content: text});
  var ack = await sent;
  if (ack.code !== 0) throw new Error('send answered code ' + ack.code);
  say('Ann', text, true);
  await Promise.race([gotAnswers, C.sleep(C.bound(15000)).then(function() {
    throw new Error('the classmates did not answer within 15 s');
  })]);
  return 'logged in, joined ' + room + ' with ' + Object.keys(names).length +
         ' members, message sent and ' + answers + ' answers received';
});
