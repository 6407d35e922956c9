// The library's process-wide state: the script, the record of calls, the last
// error text, the sessions and the evaluation started last.
#ifndef PLATFORM_VOICE_LIB_VOICE_STATE_H_
#define PLATFORM_VOICE_LIB_VOICE_STATE_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/voice_lib/voice_script.h"
#include "platform/voice_lib/voice_session.h"

namespace platform {
namespace voice_lib {

// Only the scripted build (tests and the demo) takes a script and keeps a record of calls;
// the shipped build does neither.
#ifdef VANTOR_VOICE_SCRIPTING
constexpr bool kScripting = true;
#else
constexpr bool kScripting = false;
#endif

struct VoiceState {
  std::mutex mutex;
  bool script_set = false;  // set in process; else read from the environment
  script::Script script;
  int evaluations_started = 0;
  script::CallRecord record;
  std::string last_error;
  int next_session_id = 0;
  std::map<int, std::shared_ptr<VoiceSession>> sessions;
  int last_started_session = -1;
};

VoiceState& State();

// Under State().mutex: the script in force, reloading the environment's file
// when no script was set in process; in the shipped build always the defaults.
const script::Script& CurrentScript(VoiceState& state);
// Under State().mutex: writes the record to the environment's file, if named (scripted build
// only).
void WriteRecordFile(const VoiceState& state);
// Under State().mutex: the record of calls to add to, or null in the shipped build and when
// the script keeps none.
inline script::CallRecord* Record(VoiceState& state) {
  return kScripting && state.script.keep_record ? &state.record : nullptr;
}

}  // namespace voice_lib
}  // namespace platform

#endif  // PLATFORM_VOICE_LIB_VOICE_STATE_H_
