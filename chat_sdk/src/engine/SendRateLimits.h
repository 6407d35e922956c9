// The send-rate limits of text messages, one limiter per priority, built from
// the settings' frequency table.
#ifndef QUILLET_ENGINE_SENDRATELIMITS_H_
#define QUILLET_ENGINE_SENDRATELIMITS_H_

#include <cstdint>
#include <map>
#include <mutex>

#include "JWMsgFrequencyLimit.h"

namespace jw_chat {

class SendRateLimits {
 public:
  // True when one more message of `priority` may go now (always, while the
  // settings turn the limits off or give none for the priority).
  bool Check(int32_t priority);
  // Rebuilds the limiters from the settings; the recorded send times start
  // over.
  void Rebuild();

 private:
  std::mutex lock_;
  std::map<int64_t, JWMsgFrequencyLimit> limits_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_SENDRATELIMITS_H_
