// Speaking practice: the voice plug-in scores a synthesised reading of the
// sentence with the toy pack (score and word marks); the audio test plug-in
// records the same reading and has it scored locally by the speech engine over
// the pack installed with the client. Either score missing fails the panel.
Classroom.add('speaking', 'Speaking practice', async function(panel) {
  var C = Classroom;
  var speech = DEMO_SERVICES.speech;
  var sentence = panel.add(C.element('div', '', 'Sentence: "' + speech.sentence + '"'));
  sentence.style.fontWeight = 'bold';
  var scoreBar = panel.bar('score');
  var marks = panel.add(C.element('div', 'members', 'Words: -'));
  var testBar = panel.bar('audio test');

  panel.state('loading the voice plug-in');
  await C.load('Tindle');
  await C.call('Tindle', 'ModuleInit', {token: 'token: demo', serverHost: 'https://127.0.0.1:9/sts'});
  panel.state('scoring the reading');
  var scored = C.waitEvent('Tindle', 'Evaluation', null, 40000);
  await C.call('Tindle', 'Evaluation', {buf: speech.reading, len: speech.readingBytes,
                                        text: speech.sentence, id: 'practice-1',
                                        fileName: 'practice/1.wav', language: 1});
  var result = await scored;
  if (!result || typeof result.total_score !== 'number')
    throw new Error('the evaluation gave no score');
  scoreBar.set(result.total_score / 100, String(result.total_score));
  var words = result.nbest && result.nbest.length ? String(result.nbest[0]) : '';
  marks.textContent = 'Words: ' + (words || '(none)') + ' · pronunciation ' +
                      result.pron_score + ', fluency ' + result.cont_score;

  panel.state('running the audio test');
  await C.load('rendle');
  var reported = C.waitEvent('rendle', 'speechDataReport',
                             function(v) { return v && v.context === 'audio-test'; }, 30000);
  await C.call('rendle', 'StartRecord', {context: 'audio-test', activityType: 'reading',
                                         audioEvalType: 'engSent', rendlettType: 'AIlabOffline',
                                         stems: [speech.sentence]});
  await C.sleep(1500);
  await C.call('rendle', 'StopRecord', {context: 'audio-test', isSaveFile: 'false'});
  var report = await reported;
  var answer = C.parse(report.answer);
  var overall = answer && answer.result ? answer.result.overall : undefined;
  // The engine's own result stands beside a score it made.
  if (typeof overall !== 'number' || !answer.result.details ||
      typeof answer.result.details.total_score !== 'number')
    throw new Error('the audio test gave no score from the engine: ' + report.answer);
  testBar.set(overall / 100, String(overall));
  return 'reading scored ' + result.total_score + ', audio test ' + overall;
});
