/*
 * Implements a speech evaluation API over one process-wide VoiceState whose mutex guards the
 * session map, the last error and the call record. Calls that return an int lock that state, go
 * through BeginCall for recording and scripted failures, and leave through Fail when refused. A
 * session is made, given an evaluation by session_start, and then gets audio either from a device
 * (start_record, stop_record_eval) or from the caller (session_feed, session_feed_end). Both ways
 * end in QueueResults. Stopping a recording and deleting a session finish their work after
 * releasing the lock.
 */
#include "platform/voice_lib/vantor_voice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/base/wav_file.h"
#include "platform/voice_lib/voice_state.h"

namespace VANTORVoice {
namespace {

using platform::voice_lib::VoiceSession;
using platform::voice_lib::VoiceState;
namespace script = platform::voice_lib::script;

// Negative, because session_new returns either a session id or one of these codes in the same int.
constexpr int kBadParameter = -1;
constexpr int kNoSession = -2;
constexpr int kDeviceFailed = -3;
constexpr int kWriteFailed = -4;
constexpr int kNotStarted = -5;

// A local session must supply a file for each of these names, although session_start itself only
// picks between the sentence and the word model.
const char* const kLocalResources[] = {"en.word.score", "en.sent.score", "en.pred.score",
                                       "en.pcha.score"};

// Building a std::string from a null pointer is undefined, so null becomes empty here. Afterwards
// the two look the same; code that must tell them apart has to test the pointer itself.
std::string Text(const char* text) {
  return text ? text : "";
}

bool IsFile(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The record of calls (scripted build only) keeps the latest entries of each kind - between
// 1,000 and 1,999, cut in blocks - and the first fed bytes, so that a test process that runs
// long does not grow with it.
constexpr size_t kRecordedEntries = 1000;
constexpr size_t kRecordedFedBytes = 1 << 20;

// Callers trim before they push: a list found at 2,000 entries loses its oldest 1,000 and then
// grows to 1,001, while one at 1,999 is left alone. The order of the survivors is kept.
template <typename T>
void KeepLatest(std::vector<T>* entries) {
  // Cut in blocks: each entry is moved a bounded number of times.
  if (entries->size() >= 2 * kRecordedEntries)
    entries->erase(entries->begin(), entries->end() - kRecordedEntries);
}

// Runs at the start of a call, ahead of its own pushes, so an entry added later in the same call
// is still the last one when session_new fills in its id. The fed bytes are capped in session_feed
// instead.
void KeepRecordBounded(script::CallRecord* record) {
  KeepLatest(&record->calls);
  KeepLatest(&record->sessions);
  KeepLatest(&record->starts);
  KeepLatest(&record->stops);
}

// Under the state lock: notes the call (scripted build) and answers the scripted failure of
// |operation| (or 0 when there is none).
int BeginCall(VoiceState& state, const char* operation) {
  if (script::CallRecord* record = platform::voice_lib::Record(state)) {
    KeepRecordBounded(record);
    record->calls.push_back(operation);
  }
  // The call is on record before this lookup, so a call scripted to fail is noted too. A scripted
  // code of 0 changes last_error but lets the call go on, since callers test for non-zero.
  const script::Script& current = platform::voice_lib::CurrentScript(state);
  auto failure = current.failures.find(operation);
  if (failure == current.failures.end())
    return 0;
  state.last_error = failure->second.text;
  return failure->second.code;
}

// Needs the state lock held. The text is shared by all sessions and is not cleared by a later
// success, so it describes the latest failure, not necessarily the latest call.
int Fail(VoiceState& state, int code, const std::string& text) {
  state.last_error = text;
  platform::voice_lib::WriteRecordFile(state);
  return code;
}

// Call with the state lock held. The returned shared_ptr keeps the session alive after the lock is
// dropped, even if another thread erases it from the map meanwhile.
std::shared_ptr<VoiceSession> FindSession(VoiceState& state, int session) {
  auto found = state.sessions.find(session);
  return found == state.sessions.end() ? nullptr : found->second;
}

}  // namespace

int session_new(_SDKNEWPARA* params) {
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // BeginCall has already stored the scripted text, so it is handed back unchanged; going through
  // Fail gets the record file written for the refused call as well.
  if (int failure = BeginCall(state, "session_new"))
    return Fail(state, failure, state.last_error);
  if (!params)
    return Fail(state, kBadParameter, "no session parameters");
  script::RecordedSession recorded;
  recorded.cloud = params->cloud;
  recorded.app_key = Text(params->app_key);
  recorded.secret_key = Text(params->secret_key);
  recorded.service_url = Text(params->service_url);
  recorded.log_path = Text(params->log_path);
  for (const auto& resource : params->resources)
    recorded.resources[resource.first] = resource.second;
  script::CallRecord* record = platform::voice_lib::Record(state);
  // Pushed before the checks below, so refused parameters can be seen in the record too; such an
  // entry never gets a session id.
  if (record)
    record->sessions.push_back(recorded);
  if (params->cloud) {
    if (recorded.app_key.empty() || recorded.secret_key.empty() || recorded.service_url.empty())
      return Fail(state, kBadParameter,
                  "a cloud session needs an app key, a secret key and a service address");
  } else {
    for (const char* name : kLocalResources) {
      auto found = params->resources.find(name);
      if (found == params->resources.end() || !IsFile(found->second))
        return Fail(state, kBadParameter, std::string("missing local resource ") + name);
    }
  }
  // Taken only once the parameters have passed, so a refused call uses up no id. The counter just
  // goes up here, which keeps a deleted session's id from being handed to a new one.
  const int id = state.next_session_id++;
  auto session = std::make_shared<VoiceSession>(id, recorded.log_path, recorded.resources);
  state.sessions[id] = session;
  if (record)
    record->sessions.back().session = id;
  session->Log(std::string("session_new ") + (params->cloud ? "cloud" : "local") +
               " app_key=" + recorded.app_key + " service=" + recorded.service_url);
  platform::voice_lib::WriteRecordFile(state);
  return id;
}

int session_set_notify(int session, void* context, NotifyCallback callback) {
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (int failure = BeginCall(state, "session_set_notify"))
    return Fail(state, failure, state.last_error);
  std::shared_ptr<VoiceSession> found = FindSession(state, session);
  if (!found)
    return Fail(state, kNoSession, "no such session");
  found->SetNotify(context, callback);
  platform::voice_lib::WriteRecordFile(state);
  return 0;
}

int session_start(int session, _SDKSTARTPARA* params) {
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (int failure = BeginCall(state, "session_start"))
    return Fail(state, failure, state.last_error);
  std::shared_ptr<VoiceSession> found = FindSession(state, session);
  if (!found)
    return Fail(state, kNoSession, "no such session");
  if (!params)
    return Fail(state, kBadParameter, "no evaluation parameters");
  script::RecordedStart recorded;
  recorded.session = session;
  recorded.core_type = params->core_type;
  recorded.user_id = Text(params->user_id);
  recorded.ref_text = Text(params->ref_text);
  for (const char* stem : params->stems)
    recorded.stems.push_back(Text(stem));
  recorded.rate_scale = params->rate_scale;
  if (script::CallRecord* record = platform::voice_lib::Record(state))
    record->starts.push_back(recorded);
  // Types 8 and 9 evaluate a sentence and need ref_text; 14 and 15 evaluate a word list and need
  // stems. With nothing scripted, 8 and 14 are scored with a local model, while 9 and 15 get the
  // error result below.
  const int type = params->core_type;
  if (type != 8 && type != 9 && type != 14 && type != 15)
    return Fail(state, kBadParameter, "unknown core type " + std::to_string(type));
  if ((type == 8 || type == 9) && recorded.ref_text.empty())
    return Fail(state, kBadParameter, "a sentence evaluation needs its text");
  if ((type == 14 || type == 15) && recorded.stems.empty())
    return Fail(state, kBadParameter, "a word-list evaluation needs its words");
  const script::Script& current = platform::voice_lib::CurrentScript(state);
  // Counts accepted starts over all sessions, so scripted evaluations are used up in start order
  // whichever session asks. With two scripted, the third start has index 2 and falls through to
  // the default result or the cases after it. Starts refused above do not advance it.
  const size_t index = static_cast<size_t>(state.evaluations_started++);
  VoiceSession::Evaluation evaluation;
  if (index < current.evaluations.size()) {
    evaluation.is_scripted = true;
    evaluation.scripted = current.evaluations[index];
  } else if (!current.default_result.empty()) {
    evaluation.is_scripted = true;
    evaluation.scripted = {{current.default_result, 0}};
  } else if (type == 8 || type == 14) {
    // Scored on the session's thread once the audio is complete, with the model the session
    // was made with.
    evaluation.pack = found->resource(type == 8 ? "en.sent.score" : "en.word.score");
    evaluation.text = recorded.ref_text;
    // A word list is scored against its stems joined by single spaces, replacing ref_text: "cat"
    // and "dog" give "cat dog". No space is added while the text is still empty, so leading empty
    // stems leave no gap.
    if (type == 14) {
      evaluation.text.clear();
      for (const std::string& stem : recorded.stems)
        evaluation.text += (evaluation.text.empty() ? "" : " ") + stem;
    }
  } else {
    // The start still succeeds and returns 0; the error travels inside the evaluation instead of
    // being this call's answer.
    evaluation.error = "{\"errId\": 60001, \"error\": \"no cloud evaluation service\"}";
  }
  found->BeginEvaluation(std::move(evaluation));
  // start_record takes no session argument and finds its session through this field, so after
  // starting A and then B the recording goes to B.
  state.last_started_session = session;
  found->Log("session_start core_type=" + std::to_string(type));
  platform::voice_lib::WriteRecordFile(state);
  return 0;
}

int start_record() {
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (int failure = BeginCall(state, "start_record"))
    return Fail(state, failure, state.last_error);
  std::shared_ptr<VoiceSession> found = FindSession(state, state.last_started_session);
  if (!found)
    return Fail(state, kNotStarted, "no evaluation was started");
  const script::Script& current = platform::voice_lib::CurrentScript(state);
  std::string error;
  std::unique_ptr<platform::voice_lib::AudioSource> source =
      platform::voice_lib::OpenAudioSource(current, &error);
  // A failed open leaves the session and last_started_session as they were, so start_record can be
  // called again without a new session_start.
  if (!source) {
    found->Log("start_record failed: " + error);
    return Fail(state, kDeviceFailed, error);
  }
  // A negative limit is raised to 0 before the cast, which would otherwise wrap it to a huge
  // count. Multiplying before dividing keeps fractions of a second: 1,500 ms at 16,000 samples a
  // second gives 24,000.
  const size_t max_samples =
      static_cast<size_t>(std::max(0, current.max_record_ms)) * platform::voice_lib::kSampleRate /
      1000;
  found->StartCapture(std::move(source), max_samples);
  platform::voice_lib::WriteRecordFile(state);
  return 0;
}

int stop_record_eval(int session, const char* wav_path) {
  VoiceState& state = platform::voice_lib::State();
  // Declared outside the locked block so that this reference holds the session through the
  // unlocked work below, even if it is deleted from another thread.
  std::shared_ptr<VoiceSession> found;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (int failure = BeginCall(state, "stop_record_eval"))
      return Fail(state, failure, state.last_error);
    // The null test is recorded separately because Text turns a null path into an empty one.
    if (script::CallRecord* record = platform::voice_lib::Record(state))
      record->stops.push_back({session, wav_path != nullptr, Text(wav_path)});
    found = FindSession(state, session);
    if (!found)
      return Fail(state, kNoSession, "no such session");
    platform::voice_lib::WriteRecordFile(state);
  }
  // The capture thread is joined outside the state lock.
  std::vector<int16_t> audio = found->EndCapture();
  std::string error;
  // A null path means no copy is wanted and counts as saved.
  const bool saved = !wav_path || platform::base::WriteWav(wav_path, audio, &error);
  found->Log("stop_record_eval samples=" + std::to_string(audio.size()));
  // The recording is scored whether or not its copy reached the disk: a failed save is told by
  // the answer, and the pupil's score still comes.
  found->QueueResults();
  if (!saved) {
    // Taken again because Fail writes last_error and the record file, both shared state.
    std::lock_guard<std::mutex> lock(state.mutex);
    found->Log("stop_record_eval: " + error);
    return Fail(state, kWriteFailed, error);
  }
  return 0;
}

int session_feed(int session, const void* data, int bytes) {
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (int failure = BeginCall(state, "session_feed"))
    return Fail(state, failure, state.last_error);
  std::shared_ptr<VoiceSession> found = FindSession(state, session);
  if (!found)
    return Fail(state, kNoSession, "no such session");
  // A null buffer is accepted only with a length of 0; a negative length would become huge in the
  // casts to size_t below.
  if (bytes < 0 || (bytes > 0 && !data))
    return Fail(state, kBadParameter, "bad audio buffer");
  if (script::CallRecord* record = platform::voice_lib::Record(state)) {
    // The inner min keeps the unsigned subtraction from wrapping. With 1,048,000 bytes already
    // recorded, room is 576, so a feed of 3,200 adds 576 to the record while the session still
    // gets all 3,200.
    const size_t room = kRecordedFedBytes - std::min(kRecordedFedBytes, record->fed_bytes.size());
    record->fed_bytes.append(static_cast<const char*>(data),
                             std::min(room, static_cast<size_t>(bytes)));
  }
  found->Feed(static_cast<const char*>(data), static_cast<size_t>(bytes));
  platform::voice_lib::WriteRecordFile(state);
  return 0;
}

int session_feed_end(int session) {
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (int failure = BeginCall(state, "session_feed_end"))
    return Fail(state, failure, state.last_error);
  std::shared_ptr<VoiceSession> found = FindSession(state, session);
  if (!found)
    return Fail(state, kNoSession, "no such session");
  // The counterpart of stop_record_eval for fed audio: no capture to end and no file to save, just
  // the results to queue.
  found->QueueResults();
  platform::voice_lib::WriteRecordFile(state);
  return 0;
}

int session_delete(int session) {
  VoiceState& state = platform::voice_lib::State();
  std::shared_ptr<VoiceSession> found;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (int failure = BeginCall(state, "session_delete"))
      return Fail(state, failure, state.last_error);
    found = FindSession(state, session);
    if (!found)
      return Fail(state, kNoSession, "no such session");
    // Erased before the shutdown, so from here on other calls with this id, a second delete
    // included, answer kNoSession.
    state.sessions.erase(session);
    if (state.last_started_session == session)
      state.last_started_session = -1;
    platform::voice_lib::WriteRecordFile(state);
  }
  // Joined outside the state lock: a callback running now may call in.
  found->Log("session_delete");
  found->Shutdown();
  return 0;
}

// Copies the latest failure text without clearing it. It skips BeginCall, so it is neither
// recorded nor open to scripted failure.
void get_error_str(char* buffer, int size) {
  if (!buffer || size <= 0)
    return;
  VoiceState& state = platform::voice_lib::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // One byte is kept for the terminator and the total is capped at 260: a size of 10 gives at most
  // 9 characters, 1,000 gives 259, and 1 gives an empty string. The early return ensures size is
  // at least 1, so the subtraction cannot wrap.
  const size_t limit = static_cast<size_t>(std::min(size, 260)) - 1;
  const size_t n = std::min(limit, state.last_error.size());
  std::memcpy(buffer, state.last_error.data(), n);
  buffer[n] = '\0';
}

}  // namespace VANTORVoice
