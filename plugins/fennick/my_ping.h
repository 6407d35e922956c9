// Loss and delay measurements: ICMP echo series to the stream server of a
// pull address or to a public web host, reported to the pages as events.
#ifndef PLUGINS_FENNICK_MY_PING_H_
#define PLUGINS_FENNICK_MY_PING_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/base/clock.h"
#include "src/settings/builtin_settings.h"
#include "zarn/extension/extension_api_delegate.h"

class ExtensionContext;

namespace fennick {

class OwnedThreads;

// One echo: answered with its round trip, or not (status non-zero); a send
// that failed outright has send_failed set.
struct EchoResult {
  bool answered = false;
  uint32_t round_trip_ms = 0;
  int status = 0;
  bool send_failed = false;
};
using EchoFunction = std::function<EchoResult(const std::string& ipv4, int64_t timeout_ms)>;
using ResolveFunction = std::function<std::string(const std::string& host, int64_t timeout_ms)>;

// The echo and the name lookup every measurement uses: ICMP with the payload
// "Data Buffer" and its NUL, and getaddrinfo for IPv4. Tests replace them;
// null restores the real ones.
EchoResult SendEcho(const std::string& ipv4, int64_t timeout_ms);
// Ends early (empty) once |abort| (when given) becomes true.
std::string ResolveHost(const std::string& host,
                        int64_t timeout_ms,
                        const std::atomic<bool>* abort = nullptr);
void SetEchoForTesting(EchoFunction echo);
void SetResolveForTesting(ResolveFunction resolve);

// The result of an echo series.
struct EchoSeries {
  int sent = 0;
  int answered = 0;
  uint64_t round_trip_sum = 0;
};

struct PingRequest {
  std::string url;
  std::string web_type;
  std::string lineid;
  std::string uid;
  int32_t generation = -1;
  int32_t duration = 30000;
  std::string pingType;
};

class myPing {
 public:
  // |waits| is the engine's thread set: its stop ends every pause at once.
  myPing(ExtensionContext* context,
         zarn::extension::IExtensionApiDelegate* logger,
         const settings::FennickSettings& values,
         platform::base::Clock* clock,
         OwnedThreads* waits);
  ~myPing();

  // The thread body of one measurement.
  void parse_url(const PingRequest& request);
  void ping(int32_t generation,
            int32_t duration,
            const std::string& url,
            const std::string& host,
            const std::string& lineid,
            const std::string& uid,
            const std::string& pingType);

  void set_generation(int32_t generation) { current_generation_ = generation; }
  // The engine's stop: no echo and no event after this.
  void Stop();

  // Echoes sent by every measurement so far (tests).
  int echoes_sent() const { return echoes_sent_.load(); }

 private:
  void Log(const std::string& text);
  bool MaySend(int32_t generation) const;
  void SendEvent(const std::string& name, const std::string& data);
  // The stored url, lineid and uid of the last stream-server request.
  void Remember(const std::string& url, const std::string& lineid, const std::string& uid);
  void Recall(std::string* url, std::string* lineid, std::string* uid);

  ExtensionContext* context_;
  zarn::extension::IExtensionApiDelegate* logger_;
  settings::FennickSettings values_;
  platform::base::Clock* clock_;
  OwnedThreads* waits_;
  std::mutex stored_mutex_;
  std::string url_;
  std::string lineid_;
  std::string uid_;
  std::atomic<int32_t> current_generation_{0};
  std::atomic<bool> running_{true};
  std::atomic<int> echoes_sent_{0};
};

// Up to 40 echoes within 5000 ms to |host|: the average round trip (or -1)
// and the loss percent. false, and nothing written, when the host does not
// resolve.
bool PingHost(const std::string& host,
              const settings::FennickSettings& values,
              platform::base::Clock* clock,
              OwnedThreads* waits,
              int* delay,
              int* loss);

}  // namespace fennick

#endif  // PLUGINS_FENNICK_MY_PING_H_
