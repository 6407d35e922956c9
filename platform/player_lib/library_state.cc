/*
 * Keeps one process-wide record that steers the player library and, in the test build, notes what
 * it was asked. The settings come from files on first need: app.json beside the program, then in
 * the test build a script file, and calls in the script namespace change them afterwards. Callers
 * get copies made under one mutex, so a later change does not reach a copy already taken. The same
 * mutex covers the call log, the diagnostics and the captured sound, while the counters are
 * atomics read without it.
 */
#include "platform/player_lib/library_state.h"

#include <cstdio>
#include <cstdlib>

#include <json/value.h>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "platform/player_lib/kxplayer_script.h"
#include "src/settings/builtin_settings.h"

namespace kxplayer {

namespace {

#if KXPLAYER_SCRIPTING
constexpr const char* kScriptVariable = "KXPLAYER_SCRIPT";
#endif
constexpr size_t kMaxScriptBytes = 1 << 20;

// The size is checked after the read, so |text| may be filled even when this answers false. A file
// of exactly 1048576 bytes still passes.
bool ReadSmallFile(const std::string& path, std::string* text) {
  return platform::base::ReadWholeFile(path, text) && text->size() <= kMaxScriptBytes;
}

#if KXPLAYER_SCRIPTING
// A missing member reads as null, so it gets the fallback just as text or a number outside int's
// range does.
int IntMember(const Json::Value& object, const char* name, int fallback) {
  const Json::Value& value = object[name];
  return value.isInt() ? value.asInt() : fallback;
}

// Lays a script over what |scripts| already holds: absent or mistyped members keep their value,
// and url entries are added to the maps, replacing only those with the same url.
void ApplyScript(const Json::Value& root, Scripts* scripts) {
  // A scale below 1 is ignored, not raised: with 4 in force, a file saying 0.5 leaves 4.
  if (root["clock_scale"].isNumeric() && root["clock_scale"].asDouble() >= 1.0)
    scripts->clock_scale = root["clock_scale"].asDouble();
  if (root["ca_bundle"].isString())
    scripts->ca_bundle = root["ca_bundle"].asString();
  if (root["ca_folder"].isString())
    scripts->ca_folder = root["ca_folder"].asString();
  if (root["fetch_timeout_ms"].isInt() && root["fetch_timeout_ms"].asInt() > 0)
    scripts->fetch_timeout_ms = root["fetch_timeout_ms"].asInt();
  scripts->login_result = IntMember(root, "login_result", scripts->login_result);
  scripts->login_state = IntMember(root, "login_state", scripts->login_state);
  if (root["login_state_before_return"].isBool())
    scripts->login_state_before_return = root["login_state_before_return"].asBool();
  if (root["synchronous_stop"].isBool())
    scripts->synchronous_stop = root["synchronous_stop"].asBool();
  const Json::Value& failures = root["url_failures"];
  if (failures.isArray()) {
    for (const Json::Value& entry : failures) {
      // The object test must come first, because looking up a member by name in a number or text
      // is an error in JsonCpp.
      if (!entry.isObject() || !entry["url"].isString())
        continue;
      UrlFailure failure;
      failure.error_type = IntMember(entry, "error_type", 0);
      failure.error_code = IntMember(entry, "error_code", 0);
      scripts->url_failures[entry["url"].asString()] = failure;
    }
  }
  const Json::Value& delays = root["segment_delays"];
  if (delays.isArray()) {
    for (const Json::Value& entry : delays) {
      // An entry without an int delay is skipped whole, whereas a failure entry without its
      // numbers is kept with zeros.
      if (entry.isObject() && entry["url"].isString() && entry["delay_ms"].isInt())
        scripts->url_delays[entry["url"].asString()] = entry["delay_ms"].asInt();
    }
  }
}

#endif  // KXPLAYER_SCRIPTING

}  // namespace

LibraryState& LibraryState::Get() {
  // Never destroyed: player threads may still read it while the process ends.
  static LibraryState* state = new LibraryState();
  return *state;
}

// Must be called without mutex_ held, since it locks it twice and std::mutex is not recursive. The
// flag is set before reading, so missing or unreadable files are not tried again.
void LibraryState::EnsureLoaded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_)
      return;
    loaded_ = true;
  }
  // Filled in order of rising priority: defaults, app.json, script. A script's ca_bundle therefore
  // replaces the one from app.json.
  Scripts loaded;
  // The tree's trust settings, from the app.json beside the program.
  std::string app_json_text;
  const std::string folder = platform::os::GetProgramFolder();
  Json::Value app_json;
  if (!folder.empty() &&
      ReadSmallFile(folder + "/app.json", &app_json_text) &&
      platform::base::ParseJsonObject(app_json_text, &app_json)) {
    // The built-in values count only once app.json has parsed; without it both trust settings stay
    // empty.
    settings::BuiltinSettings values;
    settings::ApplyAppJsonOverrides(app_json, &values);
    loaded.ca_bundle = values.ca_bundle;
    loaded.ca_folder = values.ca_folder;
  }
#if KXPLAYER_SCRIPTING
  // Test builds only: the shipped library reads nothing from the environment.
  const char* script_path = std::getenv(kScriptVariable);
  std::string script_text;
  Json::Value script;
  // A variable set to empty text counts as unset.
  if (script_path && *script_path &&
      ReadSmallFile(script_path, &script_text) &&
      platform::base::ParseJsonObject(script_text, &script)) {
    ApplyScript(script, &loaded);
  }
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_ = loaded;
}

Scripts LibraryState::scripts() {
  EnsureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  return scripts_;
}

void LibraryState::ResetScripts() {
  // Loading first matters even though the result is discarded: otherwise a later first use would
  // put the files' settings over these defaults. The trust settings from app.json are dropped too.
  EnsureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_ = Scripts();
  call_log_.clear();
}

#if KXPLAYER_SCRIPTING
// Turning it off also drops the kept sound, so take it first.
void LibraryState::ListenToSound(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  listening_ = on;
  sound_.clear();
  sound_samples_ = 0;
  stretch_ended_ = false;
}

void LibraryState::HeardSound(const std::vector<int16_t>& samples) {
  // A minute of sound at most: a test listens to seconds.
  constexpr size_t kMaxHeardSamples = 48000 * 2 * 60;
  std::lock_guard<std::mutex> lock(mutex_);
  // A batch that would pass the limit of 5,760,000 samples is dropped whole. With 5,759,000 kept,
  // 1,920 more are refused, yet a later 500 still fit.
  if (!listening_ || sound_samples_ + samples.size() > kMaxHeardSamples)
    return;
  // A stretch is opened when sound arrives, not at the flush, so two flushes in a row leave no
  // empty stretch between them.
  if (sound_.empty() || stretch_ended_)
    sound_.emplace_back();
  stretch_ended_ = false;
  sound_.back().insert(sound_.back().end(), samples.begin(), samples.end());
  sound_samples_ += samples.size();
}

void LibraryState::SoundFlushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  stretch_ended_ = true;
}

std::vector<int16_t> LibraryState::TakeSound() {
  std::vector<int16_t> taken;
  // No lock is taken here because TakeSoundStretches takes it; holding it across that call would
  // deadlock.
  for (const std::vector<int16_t>& stretch : TakeSoundStretches())
    taken.insert(taken.end(), stretch.begin(), stretch.end());
  return taken;
}

std::vector<std::vector<int16_t>> LibraryState::TakeSoundStretches() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::vector<int16_t>> taken;
  // The swap empties the store without copying samples. Listening stays on, so sound arriving next
  // starts a fresh stretch.
  taken.swap(sound_);
  sound_samples_ = 0;
  stretch_ended_ = false;
  return taken;
}

bool LibraryState::LoadScriptFile(const std::string& path) {
  std::string text;
  Json::Value script;
  // Both steps finish before any state is touched, so a failed load leaves the current scripts as
  // they were.
  if (!ReadSmallFile(path, &text) ||
      !platform::base::ParseJsonObject(text, &script))
    return false;
  // The first load assigns scripts_ as a whole, so it has to happen before this file is applied or
  // it would wipe it out.
  EnsureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyScript(script, &scripts_);
  return true;
}

#endif  // KXPLAYER_SCRIPTING

void LibraryState::Log(const std::string& line) {
#if KXPLAYER_SCRIPTING
  std::lock_guard<std::mutex> lock(mutex_);
  call_log_.push_back(line);
#else
  // The shipped library keeps no record of its calls: it would grow with
  // every call for the life of the process, and no one reads it there.
  (void)line;
#endif
}

void LibraryState::Diagnostic(const std::string& line) {
  constexpr size_t kKeptLines = 200;
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping half at once avoids shifting the vector on each new line: at 200 lines the oldest 100
  // go, and 101 remain after the push.
  if (diagnostics_.size() >= kKeptLines)
    diagnostics_.erase(diagnostics_.begin(), diagnostics_.begin() + kKeptLines / 2);
  diagnostics_.push_back(line);
}

std::vector<std::string> LibraryState::diagnostics() {
  std::lock_guard<std::mutex> lock(mutex_);
  return diagnostics_;
}

std::vector<std::string> LibraryState::call_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return call_log_;
}

void LibraryState::ClearCallLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  call_log_.clear();
}

// Three decimals are always written, so 1.5 gives "1.500"; tests comparing log lines must match
// that.
std::string FormatNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f", value);
  return text;
}

#if KXPLAYER_SCRIPTING
namespace script {

void Reset() {
  LibraryState::Get().ResetScripts();
}
bool LoadScriptFile(const std::string& path) {
  return LibraryState::Get().LoadScriptFile(path);
}
void SetClockScale(double scale) {
  // The change runs with the state's mutex held, so these lambdas must not call back into
  // LibraryState. Here a scale below 1 becomes 1.
  LibraryState::Get().UpdateScripts([&](Scripts* s) { s->clock_scale = scale < 1.0 ? 1.0 : scale; });
}
void SetCaSettings(const std::string& bundle, const std::string& folder) {
  LibraryState::Get().UpdateScripts([&](Scripts* s) {
    s->ca_bundle = bundle;
    s->ca_folder = folder;
  });
}
void SetFetchTimeoutMs(int64_t ms) {
  // Zero or less becomes 1 ms; it does not mean unlimited.
  LibraryState::Get().UpdateScripts([&](Scripts* s) { s->fetch_timeout_ms = ms > 0 ? ms : 1; });
}
void SetOpenResult(int result) {
  // The script file has no member for this, so only this call sets it.
  LibraryState::Get().UpdateScripts([&](Scripts* s) { s->open_result = result; });
}
void SetUrlFailure(const std::string& url, int error_type, int error_code) {
  LibraryState::Get().UpdateScripts(
      [&](Scripts* s) { s->url_failures[url] = UrlFailure{error_type, error_code}; });
}
void SetUrlDelay(const std::string& url, int64_t delay_ms) {
  LibraryState::Get().UpdateScripts([&](Scripts* s) { s->url_delays[url] = delay_ms; });
}
void SetSynchronousStop(bool synchronous) {
  LibraryState::Get().UpdateScripts([&](Scripts* s) { s->synchronous_stop = synchronous; });
}
void SetLogin(int result, int state, bool before_return) {
  // All three fields change under one lock, so a copy taken meanwhile never mixes an old result
  // with a new state.
  LibraryState::Get().UpdateScripts([&](Scripts* s) {
    s->login_result = result;
    s->login_state = state;
    s->login_state_before_return = before_return;
  });
}
void ListenToSound(bool on) {
  LibraryState::Get().ListenToSound(on);
}
std::vector<int16_t> TakeSound() {
  return LibraryState::Get().TakeSound();
}
std::vector<std::vector<int16_t>> TakeSoundStretches() {
  return LibraryState::Get().TakeSoundStretches();
}
std::vector<std::string> CallLog() {
  return LibraryState::Get().call_log();
}
void ClearCallLog() {
  LibraryState::Get().ClearCallLog();
}
int LiveThreadCount() {
  return LibraryState::Get().live_threads();
}
int64_t NetworkFetchCount() {
  return LibraryState::Get().network_fetches();
}

}  // namespace script
#endif  // KXPLAYER_SCRIPTING
}  // namespace kxplayer
