// The kit's short link as Quillet provides it: it keeps its request and runs
// a worker that opens and releases a transfer handle around a transfer step
// that does nothing. It opens no connection and never answers; a task sent
// this way ends only by the kit's own time-outs.
#ifndef QUILLET_SHORTLINK_H_
#define QUILLET_SHORTLINK_H_

#include <memory>
#include <mutex>
#include <thread>

#include "longlink/short_link.h"

typedef void CURL;

namespace base_chat {
namespace stn {

class ShortLink : public ShortLinkInterface {
 public:
  ShortLink(MessageQueue::HandlerId queue, const Task& task, bool useProxy);
  ~ShortLink() override;
  ShortLink(const ShortLink&) = delete;
  ShortLink& operator=(const ShortLink&) = delete;

  void SendRequest(AutoBuffer& request, AutoBuffer& extension) override;
  ConnectProfile GetProfile() const override;

 private:
  void __WorkerMain();
  int __OpenConnection(ConnectProfile& profile);
  void __Transfer(CURL* curl, int& errType, int& errCode, ConnectProfile& profile);
  void __SetProfile(const ConnectProfile& profile);
  void __CancelAndWaitWorkerThread();

  const MessageQueue::HandlerId queue_;
  const Task task_;
  // Kept as the kit gives it; the link opens no connection to use it on.
  [[maybe_unused]] const bool useProxy_;
  std::thread worker_;
  SocketBreaker breaker_;
  NameLookup lookup_;
  mutable std::mutex profileLock_;
  ConnectProfile profile_;
  AutoBuffer request_{128};
  AutoBuffer extension_{128};
};

// The factory Quillet installs in the kit.
std::unique_ptr<ShortLinkInterface> MakeShortLink(const Task& task, bool useProxy);

}  // namespace stn
}  // namespace base_chat

#endif  // QUILLET_SHORTLINK_H_
