#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CALLBACK_IDS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CALLBACK_IDS_H_

#include <stdint.h>

#include <map>
#include <mutex>

namespace vorla_extension {

// The callback ids in use by every process host of the browser. A child's
// answer names only its callback id and every client host is offered it, so
// an id must not be held twice, by one host or by two.
//
// The readable id is R + B × 1,000,000 for request R of browser B (R alone
// without a browser). It overflows 32 bits from browser 2148 on and collides
// for R of 1,000,000 and more, so when it does not fit or is still held, a free
// id is drawn instead, counting down from the top of the range. The request id
// and the browser travel in the callback wrap, so the answer still finds its
// page whatever the id.
class VorlaExtensionCallbackIds {
 public:
  static constexpr int64_t kBrowserBlock = 1000000;

  // An id that is not in use now; the caller retains it before asking again.
  int32_t MakeCallbackId(int request_id, int browser_id);
  // An id for the browser's own requests, never the readable id of a page.
  int32_t MakeFreeId();

  // Counted holds: the client host's wrap and the pending request each hold
  // the id until they go.
  void Retain(int32_t id);
  void Release(int32_t id);
  bool InUse(int32_t id) const;

 private:
  int32_t MakeFreeIdLocked();

  mutable std::mutex lock_;
  std::map<int32_t, int> holds_;
  int32_t next_free_ = INT32_MAX;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CALLBACK_IDS_H_
