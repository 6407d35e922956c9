// The kit's short-link channel and the small pieces a short link is built
// from: a handler queue on the kit's I/O thread, a socket breaker, a name
// lookup that can be cancelled, and the connection profile. The application
// supplies the link itself through a factory hook installed at load.
#ifndef PLATFORM_LONGLINK_SHORT_LINK_H_
#define PLATFORM_LONGLINK_SHORT_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "longlink/auto_buffer.h"
#include "longlink/stn.h"

namespace base_chat {
namespace stn {

// A task whose channel_select is this goes to a short link, not the long link.
constexpr int kChannelShortLink = 1;

struct ConnectProfile {
  std::string net_label;       // "wifi" with a network, "none" without
  uint64_t start_tick_ms = 0;  // CLOCK_MONOTONIC
  uint64_t thread_id = 0;      // of the thread that worked the link
  int ip_stack = 0;            // 1: IPv4 only
};
std::string CurrentNetLabel();
uint64_t MonotonicTickMs();
int LocalIpStack();
uint64_t CurrentThreadId();

// Handlers that run posted work on the kit's I/O thread.
class MessageQueue {
 public:
  using HandlerId = uint64_t;
  static HandlerId RegisterHandler();
  // Runs `work` on the I/O thread unless the handler is cancelled by then;
  // false when it is cancelled already.
  static bool Post(HandlerId id, std::function<void()> work);
  // No posted work of the handler runs after this returns; off the I/O
  // thread, it waits for a run in progress.
  static void CancelAndWait(HandlerId id);
  static bool OnQueueThread();
};

// An eventfd that wakes a worker blocked on its sockets.
class SocketBreaker {
 public:
  SocketBreaker();
  ~SocketBreaker();
  SocketBreaker(const SocketBreaker&) = delete;
  SocketBreaker& operator=(const SocketBreaker&) = delete;
  bool IsCreateSuc() const { return fd_ >= 0; }
  bool Break();
  bool Clear();
  void Close();
  int fd() const { return fd_; }
  // Test seam: breakers made while set fail to be created.
  static void FailCreationForTesting(bool fail);

 private:
  int fd_ = -1;
};

// A name lookup a link may run; Cancel makes a running one give up.
class NameLookup {
 public:
  void Cancel() { cancelled_ = true; }
  bool IsCancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

class ShortLinkInterface {
 public:
  virtual ~ShortLinkInterface() = default;
  virtual void SendRequest(AutoBuffer& request, AutoBuffer& extension) = 0;
  virtual ConnectProfile GetProfile() const { return ConnectProfile(); }

  // Set by the kit before SendRequest.
  std::function<void(int err_type, int err_code, const AutoBuffer& body)> on_response;
  std::function<void(int64_t sent, int64_t total)> on_send_progress;
  // Called by the link's worker, with the link, as it starts its work.
  std::function<void(ShortLinkInterface* link)> on_worker_start;
  std::function<void(ShortLinkInterface* link)> on_worker_end;
};

using ShortLinkFactory = std::unique_ptr<ShortLinkInterface> (*)(const Task& task, bool use_proxy);
void SetShortLinkFactory(ShortLinkFactory factory);

}  // namespace stn
}  // namespace base_chat

#endif  // PLATFORM_LONGLINK_SHORT_LINK_H_
