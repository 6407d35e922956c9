// The HTTP queries that yield the long link's access addresses: the
// configuration query (the dispatch servers and the settings) and the dispatch
// query (the access lists and the access token), with their signed headers,
// server rotation, parsers and reports; or, in their place, a query installed
// with SetInstalled. The answers go to the access table.
#ifndef QUILLET_ENGINE_ACCESSQUERIES_H_
#define QUILLET_ENGINE_ACCESSQUERIES_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AccessTable.h"

namespace Json {
class Value;
}

namespace jw_chat {

class CURLMHandle;
class ChatDevice;
class ChatProfile;
class ReportLog;

// One dispatch server from the configuration answer.
struct GslbServerInfo {
  std::string hostname;
  std::string ipaddr;
  int32_t port = 0;
  std::string protocol;
  std::string url;
};

// A query that yields the access addresses in place of the configuration and
// dispatch queries.
class AccessQuery {
 public:
  static constexpr int32_t kStopped = -999;
  static constexpr int32_t kFailed = -9999;

  virtual ~AccessQuery() {}
  // Answers 0 with the normal access list and the access token, kStopped when
  // `stop` was raised, kFailed with `errText` set; any other value asks for
  // another attempt. Must return soon after `stop` is raised.
  virtual int32_t Query(const std::atomic<bool>& stop,
                        std::vector<AccessAddr>& normalList,
                        std::string& accessToken,
                        std::string& errText) = 0;
};

// The engine's query handle: one GET at a time. Once stopped, a running
// transfer or wait ends with kStopped within one wait step, and later ones
// answer kStopped until the stop is cleared.
class QueryTransfer {
 public:
  QueryTransfer();
  ~QueryTransfer();
  int32_t Get(const std::string& url,
              const std::map<std::string, std::string>& headers,
              double& lookupSeconds,
              std::string& body);
  void Stop();
  void ClearStop();
  bool IsStopped() const;

 private:
  std::unique_ptr<CURLMHandle> multi_;
  std::mutex lock_;
};

class AccessQueries {
 public:
  static constexpr int32_t kStopped = AccessQuery::kStopped;
  static constexpr int32_t kFailed = AccessQuery::kFailed;

  // Query timings; the defaults are the shipped values, tests shorten them.
  static std::atomic<int64_t> attemptSpacingMs;  // 10000
  static std::atomic<int64_t> waitStepMs;        // 100

  // Takes the settings record of a configuration answer.
  using SdkConfigFn = std::function<void(const Json::Value& sdkconfig)>;

  AccessQueries(const ChatProfile& profile,
                AccessTable& access,
                ReportLog& reports,
                std::shared_ptr<ChatDevice> device,
                SdkConfigFn onSdkConfig);

  void SetInstalled(std::shared_ptr<AccessQuery> query);
  QueryTransfer& Transfer() { return transfer_; }

  // The queries before a login, retried until they yield the access lists:
  // 0, kStopped (`stop` raised or the transfer stopped) or kFailed with `err`.
  int32_t RunForLogin(const std::atomic<bool>& stop, std::string& err);
  // One background refresh of the access lists; ends early once `stop` is
  // raised.
  void RunRefresh(const std::atomic<bool>& stop);

  // The configuration query: 0, kStopped, kFailed (with `errMsg`) or the last
  // attempt's transfer result.
  int32_t UpdateConfig(std::string& errMsg);
  // The dispatch query over the known servers, each by name and then by IP;
  // its waits also end once `alsoStop` (when given) is raised.
  int32_t GetAccessAddrs(std::string& errMsg, const std::atomic<bool>* alsoStop = nullptr);
  int32_t ParseDispatchData(const std::string& jsonStr, std::string& errMsg);
  int32_t ParseConfigData(const std::string& jsonStr, std::string& errMsg);
  void FillDispatchHeaders(std::map<std::string, std::string>& headers);
  void FillAuthHeaders(std::map<std::string, std::string>& headers);
  int32_t GslbServerCount();
  // The dispatch URL of server `index` (advanced; past the end it wraps and
  // flips `useIp`); by IP, `host` is the name for the Host header.
  void GetGslbUrl(std::string& url, unsigned& index, bool& useIp, std::string& host);
  void GetConfigUrl(std::string& url, bool useIp, std::string& host);

 private:
  int32_t RunConfigAndDispatch(std::string& err);
  int32_t RunInstalled(AccessQuery& query, const std::atomic<bool>& stop, std::string& err);
  std::shared_ptr<AccessQuery> Installed();
  // Stores a query's normal list and token (each only when not empty).
  void StoreAnswer(const std::vector<AccessAddr>& normalList, const std::string& token);
  std::string ConfigUrl(bool useIp, std::string& host);
  // Waits until the attempt spacing has passed since `attemptStart`, in wait
  // steps; kStopped as soon as the transfer or `alsoStop` is stopped, else 0.
  int32_t WaitForNextAttempt(int64_t attemptStart, const std::atomic<bool>* alsoStop);

  const ChatProfile& profile_;
  AccessTable& access_;
  ReportLog& reports_;
  const std::shared_ptr<ChatDevice> device_;
  const SdkConfigFn onSdkConfig_;
  QueryTransfer transfer_;

  std::mutex lock_;  // guards the two below
  std::vector<GslbServerInfo> servers_;
  std::shared_ptr<AccessQuery> installed_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_ACCESSQUERIES_H_
