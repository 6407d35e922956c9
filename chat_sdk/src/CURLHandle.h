// Thin classes over libcurl for the engine's queries and the report uploads:
// CURLHandle prepares one GET or form POST on an easy handle, CURLMHandle
// drives it to its end in a bounded wait loop that another thread can stop.
#ifndef QUILLET_CURLHANDLE_H_
#define QUILLET_CURLHANDLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace jw_chat {

// The most an answer may hold. The queries' answers are a few KiB of JSON;
// the cap keeps a broken or hostile server from making the client allocate
// without bound within the transfer time-out.
constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// The libcurl write callback of both prepare calls. An answer that would grow
// past kMaxAnswerBytes is dropped and a short count returned, so the transfer
// ends with libcurl's write error (23) and fails like any other transfer.
size_t WriteToString(const void* data, size_t size, size_t count, std::string* target);

// Transfer settings; the defaults are the shipped values, tests shorten them.
struct CurlSettings {
  static std::atomic<int64_t> getTimeoutMs;   // 10000
  static std::atomic<int64_t> postTimeoutMs;  // 30000
  // CA bundle for verification; empty uses the system's store.
  static void SetCaBundle(const std::string& path);
  static std::string GetCaBundle();
  // Test seam: a request to this host name fails as libcurl's "could not
  // resolve" (code 6) before any name lookup starts; empty (the default)
  // leaves every name to the resolver. Tests thus fail a name without a
  // DNS query.
  static void SetUnresolvableHostForTesting(const std::string& host);
  static std::string GetUnresolvableHost();
};

class CURLHandle {
 public:
  CURLHandle();
  ~CURLHandle();
  CURLHandle(const CURLHandle&) = delete;
  CURLHandle& operator=(const CURLHandle&) = delete;

  // Prepare one request; -1 when there is no easy handle (or libcurl refused
  // an option), else 0. The body is collected into `response`, which must
  // outlive the transfer.
  int GetData(std::string& response,
              const std::string& url,
              std::map<std::string, std::string>& headers);
  int PostData(std::string& response,
               const std::string& url,
               const std::string& body,
               std::map<std::string, std::string>& headers);

  CURL* Easy() const { return easy_; }
  // The easy handles that exist in the process.
  static int32_t LiveCount() { return liveCount_.load(); }

 private:
  int Prepare(std::string& response,
              const std::string& url,
              std::map<std::string, std::string>& headers,
              int64_t timeoutMs);

  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  curl_slist* resolveList_ = nullptr;
  static std::atomic<int32_t> liveCount_;
};

class CURLMHandle {
 public:
  static constexpr int kStopped = -999;
  // libcurl's "HTTP returned error" code, for a POST answered outside 2xx.
  static constexpr int kHttpStatusError = 22;

  CURLMHandle();
  virtual ~CURLMHandle();
  CURLMHandle(const CURLMHandle&) = delete;
  CURLMHandle& operator=(const CURLMHandle&) = delete;

  int AddHandle(CURL* easy);
  int RemoveHandle(CURL* easy);
  // Returns once no wait loop runs; later waits answer -999 until ClearStop.
  void Stop();
  void ClearStop() { stop_ = false; }
  bool IsStopped() const { return stop_.load(); }

  // Drive the added transfer to its end. 0 on success, libcurl's code on a
  // transfer failure, -1 when waiting failed or no transfer finished, -999
  // when stopped.
  int StartGET(double& nameLookupSeconds);
  int StartPOST(bool& ok);

 private:
  int RunWaitLoop(bool post, double* nameLookupSeconds, bool* ok);

  CURLM* multi_ = nullptr;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace jw_chat

#endif  // QUILLET_CURLHANDLE_H_
