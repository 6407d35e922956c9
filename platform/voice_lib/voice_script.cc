/*
 * Holds the library's one shared state and, when VANTOR_VOICE_SCRIPTING is defined, lets a test
 * steer the library and read back what it was asked to do. A script comes from SetScript in
 * process, or from a JSON file that CurrentScript reads anew on each call until a script is set.
 * Calls gather in state.record, which GetCallRecord copies out and WriteRecordFile turns into JSON
 * for another process. Without the macro no file is read and WriteRecordFile does nothing, so its
 * callers need no conditionals of their own.
 */
#include "platform/voice_lib/voice_script.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/voice_lib/voice_state.h"

namespace platform {
namespace voice_lib {

// Built on the first call; threads that arrive together wait for the one construction, as the
// language guarantees for a local static.
VoiceState& State() {
  // Destroyed when the library unloads, by which time no session (and so no
  // thread of the library) is left.
  static VoiceState state;
  return state;
}

#ifdef VANTOR_VOICE_SCRIPTING
namespace {

// A file that cannot be opened gives the same empty text as an empty file, so callers cannot tell
// the two apart.
std::string ReadFileText(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Leaves *out alone when the key is absent or holds another type; this is how a partial script
// keeps the defaults of Script.
void ReadText(const Json::Value& object, const char* key, std::string* out) {
  if (object.isMember(key) && object[key].isString())
    *out = object[key].asString();
}

// A number with a fraction or outside the range of int counts as absent: 20.5 leaves *out as it
// was.
void ReadInt(const Json::Value& object, const char* key, int* out) {
  if (object.isMember(key) && object[key].isInt())
    *out = object[key].asInt();
}

}  // namespace
#endif

// The caller must hold state.mutex, both for the call and while it uses the returned reference:
// SetScript and ClearScript rewrite the same fields under that lock.
const script::Script& CurrentScript(VoiceState& state) {
  if (!state.script_set) {
    // Back to the defaults before the file is read, so that a file that has vanished or no longer
    // parses does not leave the values of an earlier read in force.
    state.script = script::Script();
#ifdef VANTOR_VOICE_SCRIPTING
    const char* path = std::getenv(script::kScriptFileVariable);
    if (path && *path)
      script::ParseScript(ReadFileText(path), &state.script);
#endif
  }
  return state.script;
}

#ifndef VANTOR_VOICE_SCRIPTING

void WriteRecordFile(const VoiceState&) {}

#else

// Reads state.record without locking, so the caller must hold state.mutex.
void WriteRecordFile(const VoiceState& state) {
  const char* path = std::getenv(script::kRecordFileVariable);
  if (!path || !*path)
    return;
  // Read by a test while the library goes on: always a whole record.
  platform::base::WriteWholeFile(path, script::CallRecordJson(state.record));
}

namespace script {

void SetScript(const Script& script) {
  VoiceState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.script = script;
  state.script_set = true;
  state.evaluations_started = 0;
}

void ClearScript() {
  VoiceState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.script = Script();
  state.script_set = false;
  state.evaluations_started = 0;
}

// Fills a local Script and copies it out only at the end, so a false return leaves *script
// untouched. keep_record is not read from the JSON and therefore stays true in a parsed script.
bool ParseScript(const std::string& json, Script* script) {
  Json::Value root;
  if (!platform::base::ParseJson(json, &root) || !root.isObject())
    return false;
  Script parsed;
  ReadText(root, "source", &parsed.source);
  ReadText(root, "source_file", &parsed.source_file);
  if (root.isMember("tone_hz") && root["tone_hz"].isNumeric())
    parsed.tone_hz = root["tone_hz"].asDouble();
  ReadInt(root, "tone_amplitude", &parsed.tone_amplitude);
  ReadInt(root, "max_record_ms", &parsed.max_record_ms);
  ReadText(root, "audio_backend", &parsed.audio_backend);
  ReadText(root, "audio_device", &parsed.audio_device);
  ReadText(root, "default_result", &parsed.default_result);
  const Json::Value& evaluations = root["evaluations"];
  if (evaluations.isArray()) {
    for (const Json::Value& evaluation : evaluations) {
      std::vector<ScriptedResult> results;
      if (evaluation.isArray()) {
        for (const Json::Value& result : evaluation) {
          ScriptedResult scripted;
          ReadText(result, "text", &scripted.text);
          ReadInt(result, "delay_ms", &scripted.delay_ms);
          if (result.isObject())
            results.push_back(scripted);
        }
      }
      // Pushed even when the entry is no array, so that later lists keep their place: an array,
      // then the number 5, then another array gives three entries, the middle one empty.
      parsed.evaluations.push_back(results);
    }
  }
  const Json::Value& failures = root["failures"];
  if (failures.isObject()) {
    for (const std::string& name : failures.getMemberNames()) {
      ScriptedFailure failure;
      ReadInt(failures[name], "code", &failure.code);
      ReadText(failures[name], "text", &failure.text);
      // An entry without a code keeps the default -1 and counts as a failure; 0 or more would mean
      // success, so such an entry is dropped.
      if (failure.code < 0)
        parsed.failures[name] = failure;
    }
  }
  *script = parsed;
  return true;
}

CallRecord GetCallRecord() {
  VoiceState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CallRecord record = state.record;
  // The live figures are worked out on the copy, at the moment of the call. held_samples() reads
  // an atomic, so no session's own lock is taken while state.mutex is held.
  record.live_sessions = static_cast<int>(state.sessions.size());
  for (const auto& session : state.sessions)
    record.held_samples += session.second->held_samples();
  return record;
}

void ClearCallRecord() {
  VoiceState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Sessions still alive stay in state.sessions, so the next GetCallRecord counts them again.
  state.record = CallRecord();
}

std::string CallRecordJson(const CallRecord& record) {
  Json::Value root(Json::objectValue);
  // Set as an empty array first, so that a record without calls still has the member; sessions,
  // starts and stops do the same.
  root["calls"] = Json::Value(Json::arrayValue);
  for (const std::string& call : record.calls)
    root["calls"].append(call);
  root["sessions"] = Json::Value(Json::arrayValue);
  for (const RecordedSession& s : record.sessions) {
    Json::Value session(Json::objectValue);
    session["session"] = s.session;
    session["cloud"] = s.cloud;
    session["app_key"] = s.app_key;
    session["secret_key_given"] = !s.secret_key.empty();
    session["service_url"] = s.service_url;
    session["log_path"] = s.log_path;
    session["resources"] = Json::Value(Json::objectValue);
    for (const auto& resource : s.resources)
      session["resources"][resource.first] = resource.second;
    root["sessions"].append(session);
  }
  root["starts"] = Json::Value(Json::arrayValue);
  for (const RecordedStart& s : record.starts) {
    Json::Value start(Json::objectValue);
    start["session"] = s.session;
    start["core_type"] = s.core_type;
    start["user_id"] = s.user_id;
    start["ref_text"] = s.ref_text;
    start["stems"] = Json::Value(Json::arrayValue);
    for (const std::string& stem : s.stems)
      start["stems"].append(stem);
    start["rate_scale"] = s.rate_scale;
    root["starts"].append(start);
  }
  root["stops"] = Json::Value(Json::arrayValue);
  for (const RecordedStop& s : record.stops) {
    Json::Value stop(Json::objectValue);
    stop["session"] = s.session;
    // null tells a stop that was given no path from one that was given an empty path.
    stop["path"] = s.has_path ? Json::Value(s.path) : Json::Value(Json::nullValue);
    root["stops"].append(stop);
  }
  // Only the count goes out: fed audio is raw bytes and need not be valid text for a JSON string.
  root["fed_byte_count"] = static_cast<Json::UInt64>(record.fed_bytes.size());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

}  // namespace script

#endif  // VANTOR_VOICE_SCRIPTING
}  // namespace voice_lib
}  // namespace platform
