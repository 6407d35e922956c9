// The SDK's one connection to the registry, run by the thread "zegosim-net":
// a bounded outbox written as the socket allows, messages read and handed to
// the listener on that thread, and bounded reconnect attempts after a loss.
#ifndef PLATFORM_ZEGO_REGISTRY_LINK_H_
#define PLATFORM_ZEGO_REGISTRY_LINK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <json/value.h>

namespace platform {
namespace zego {

class RegistryLink {
 public:
  class Listener {
   public:
    virtual void OnLinkMessage(const Json::Value& message) = 0;
    // The link went down (first loss after being up).
    virtual void OnLinkLost() = 0;
    // Connected: |again| after a loss. What was sent while down is lost, so
    // the listener announces its state anew.
    virtual void OnLinkUp(bool again) = 0;

   protected:
    ~Listener() {}
  };

  static constexpr std::chrono::milliseconds kConnectTimeout{2000};

  RegistryLink(std::string host, uint16_t port, Listener* listener);
  ~RegistryLink();
  RegistryLink(const RegistryLink&) = delete;
  RegistryLink& operator=(const RegistryLink&) = delete;

  // Starts the thread; the first connect runs on it.
  void Start(int reconnect_attempts, std::chrono::milliseconds reconnect_period);
  void Stop();
  // Until the first connect has succeeded or failed; whether it is up.
  bool WaitConnected(std::chrono::milliseconds bound);
  bool connected() const { return connected_; }
  // Queues a message; false while not connected.
  bool Send(const Json::Value& message);

 private:
  void Run();
  int Connect();
  // Until the connection fails or Stop; false when stopping.
  bool Serve(int fd);
  void Wake();

  const std::string host_;
  const uint16_t port_;
  Listener* const listener_;
  int reconnect_attempts_ = 5;
  std::chrono::milliseconds reconnect_period_{500};
  std::mutex mutex_;
  std::condition_variable first_connect_;
  bool first_connect_done_ = false;
  std::deque<std::string> outbox_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_REGISTRY_LINK_H_
