// The names of Lumeth's page methods and how the engine serves each.
#ifndef PLUGINS_LUMETH_METHOD_TABLE_H_
#define PLUGINS_LUMETH_METHOD_TABLE_H_

#include <vector>

namespace lumeth {

struct MethodEntry {
  enum class Family {
    kMediaWrap,     // the media SDK's set-up and devices
    kEngine,        // served by the engine itself
    kLivePlayer,    // the live players' manager
    kLiveCapture,   // the live capturers' manager
    kVideoShare,    // the camera-head combination
    kRtcCapture,    // the RTC capturers' manager
    kRtcPlayer,     // the RTC players' manager
  };
  const char* name;
  // The common "params:" prefix of the handler's log line, or null.
  const char* params_line;
  Family family;
  // Without its manager the handler does nothing and gives no answer.
  bool needs_manager;
};

// All 224 entries, in the order the table is filled.
const std::vector<MethodEntry>& MethodEntries();

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_METHOD_TABLE_H_
