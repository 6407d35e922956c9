// What tests tell the voice library and read back from it: the capture source,
// the result texts of each evaluation, failures of single operations, and a
// record of every call the library received.
//
// A child process gets its script from the JSON file named by
// VANTOR_VOICE_SCRIPT (read at every session_new while no script was set in
// process), and has its record written to the file named by
// VANTOR_VOICE_RECORD after every call.
#ifndef PLATFORM_VOICE_LIB_VOICE_SCRIPT_H_
#define PLATFORM_VOICE_LIB_VOICE_SCRIPT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace platform {
namespace voice_lib {
namespace script {

constexpr char kScriptFileVariable[] = "VANTOR_VOICE_SCRIPT";
constexpr char kRecordFileVariable[] = "VANTOR_VOICE_RECORD";

struct ScriptedResult {
  std::string text;
  int delay_ms = 0;  // after the previous result (or the stop / feed end)
};

struct ScriptedFailure {
  int code = -1;
  std::string text;
};

struct Script {
  // "device" (the microphone), "file" (a 16-bit WAV), "tone" or "silence".
  std::string source = "device";
  std::string source_file;
  double tone_hz = 440.0;
  int tone_amplitude = 8000;
  // The capture keeps at most this much audio.
  int max_record_ms = 60000;
  // The device source's capture system ("auto", "pulse", "alsa") and device.
  std::string audio_backend = "auto";
  std::string audio_device;
  // Results of the library's evaluations in the order they are started;
  // evaluations past the list report |default_result| when it is set, else
  // they are scored as without a script.
  std::vector<std::vector<ScriptedResult>> evaluations;
  std::string default_result;
  // Operation name ("session_new", "start_record", ...) -> its failure.
  std::map<std::string, ScriptedFailure> failures;
  // False: calls leave no record. The record copies every text it is given, so a test of
  // thousands of calls with long texts that reads none would spend its time there.
  bool keep_record = true;
};

// Replaces the script and restarts the evaluation count.
void SetScript(const Script& script);
// Back to no script (the environment's file, else the defaults).
void ClearScript();
// Parses a script from JSON text; false for text that is no object.
bool ParseScript(const std::string& json, Script* script);

struct RecordedSession {
  int session = -1;
  bool cloud = false;
  std::string app_key;
  std::string secret_key;
  std::string service_url;
  std::string log_path;
  std::map<std::string, std::string> resources;
};

struct RecordedStart {
  int session = -1;
  int core_type = -1;
  std::string user_id;
  std::string ref_text;
  std::vector<std::string> stems;
  float rate_scale = 1.0f;
};

struct RecordedStop {
  int session = -1;
  bool has_path = false;
  std::string path;
};

struct CallRecord {
  std::vector<std::string> calls;  // operation names in call order
  std::vector<RecordedSession> sessions;
  std::vector<RecordedStart> starts;
  std::vector<RecordedStop> stops;
  std::string fed_bytes;
  int live_sessions = 0;
  // Samples the live sessions' current evaluations hold (captured or fed).
  int64_t held_samples = 0;
};

CallRecord GetCallRecord();
void ClearCallRecord();
// The record as the library writes it to its file (the secret left out).
std::string CallRecordJson(const CallRecord& record);

}  // namespace script
}  // namespace voice_lib
}  // namespace platform

#pragma GCC visibility pop

#endif  // PLATFORM_VOICE_LIB_VOICE_SCRIPT_H_
