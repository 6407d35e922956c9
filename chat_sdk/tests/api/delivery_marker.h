// A marker sent through the delivery queue: once it has run, every callback
// queued before it has reached the listener. A test that checks that a
// callback did not come waits for the marker instead of sleeping.
#ifndef QUILLET_TESTS_API_DELIVERY_MARKER_H_
#define QUILLET_TESTS_API_DELIVERY_MARKER_H_

#include <chrono>
#include <future>
#include <memory>

#include "JWTaskCallBack.h"

namespace jw_chat {
namespace testing_support {

// True once everything `delivery` held when called has been delivered;
// false when the marker was refused or did not run within `bound`.
inline bool DeliveredEverythingQueued(const std::shared_ptr<JWTaskCallBack>& delivery,
                                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  class Marker : public JWTaskRespBase {
   public:
    void OnCallback(JWCallBack&) override { ran.set_value(); }
    std::promise<void> ran;
  };
  if (!delivery)
    return false;
  auto marker = std::make_shared<Marker>();
  std::future<void> ran = marker->ran.get_future();
  if (delivery->PostTask(marker) != 0)
    return false;
  return ran.wait_for(bound) == std::future_status::ready;
}

}  // namespace testing_support
}  // namespace jw_chat

#endif  // QUILLET_TESTS_API_DELIVERY_MARKER_H_
