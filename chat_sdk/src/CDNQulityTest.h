// The CDN quality probe: for each request, every attempt at every URL runs at
// once on one libcurl multi handle on a thread of the request's own, and the
// answer (per URL: averages of the successful attempts, the success rate, the
// last IP and a code per failed attempt) reaches the listener once.
#ifndef QUILLET_CDNQULITYTEST_H_
#define QUILLET_CDNQULITYTEST_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JWCallBack.h"
#include "JWTaskCallBack.h"

typedef void CURL;

namespace jw_chat {

// The probe code of a failed attempt from its libcurl result.
int32_t CdnProbeCode(int curlResult);

// The queued answer of one probe request.
class JWTaskCDNQulityTestResp : public JWTaskRespBase {
 public:
  void OnCallback(JWCallBack& callBack) override { callBack.OnCDNQulityTestResult(results); }

  std::map<std::string, CDNQulityTestResult> results;
};

class CDNQulityTestTask {
 public:
  CDNQulityTestTask(const std::vector<std::string>& urls, uint32_t times, uint32_t timeoutMs);
  // Joins the task's thread; never runs on that thread (the owner moves the
  // task to its ended list, and only the cleaner or the owner destroys it).
  ~CDNQulityTestTask();
  CDNQulityTestTask(const CDNQulityTestTask&) = delete;
  CDNQulityTestTask& operator=(const CDNQulityTestTask&) = delete;

  void Start();
  void threadFunc();
  // Ends the task's transfers at their next progress call and wakes its run
  // loop; the owner calls it before it destroys a running task.
  void Abort();
  bool IsAborting() const { return aborting_.load(); }

  // Test seam: turns of every run loop so far.
  static std::atomic<int64_t> runLoopTurnsForTesting;

 private:
  CURL* InitCurl(const std::string& url, const uint32_t& timeoutMs);

  const std::vector<std::string> urls_;
  const uint32_t times_;
  const uint32_t timeoutMs_;
  std::thread thread_;
  std::atomic<bool> aborting_{false};
  // The run loop's multi handle while it exists, for Abort's wake-up.
  std::mutex multiLock_;
  void* multi_ = nullptr;
};

class CDNQulityTest {
 public:
  // The process-wide probe owner, created on first use. Callers hold the
  // reference they get for as long as they use it.
  static std::shared_ptr<CDNQulityTest> GetInstance();
  // Drops the process-wide reference; when it was the last one, running
  // probes are aborted and their threads joined before this returns.
  static void ReleaseInstance();
  // libcurl's progress function (its data is the task): aborts the transfer
  // once the owner is gone or stopping, or the task is aborted.
  static int OnProgress(void* data, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);
  // Benchmark seam: while set, the time OnProgress spends taking and holding
  // its mutex is added up here, with the number of calls.
  static std::atomic<bool> timeProgressForTesting;
  static std::atomic<int64_t> progressLockNs;
  static std::atomic<int64_t> progressCalls;

  virtual ~CDNQulityTest();
  CDNQulityTest(const CDNQulityTest&) = delete;
  CDNQulityTest& operator=(const CDNQulityTest&) = delete;

  int32_t AddTask(const std::vector<std::string>& urls, uint32_t times, uint32_t timeoutMs);
  // Called by a task's own thread as it ends: the owning pointer moves from
  // the running list to the ended list, which the cleaner empties.
  void FinishTask(CDNQulityTestTask* task);
  void ClearEndedTasks();

 private:
  CDNQulityTest() = default;

  std::mutex lock_;
  std::list<std::unique_ptr<CDNQulityTestTask>> running_;
  std::list<std::unique_ptr<CDNQulityTestTask>> ended_;
  std::thread cleaner_;
  std::atomic<bool> cleanerRunning_{false};
  std::atomic<bool> stopping_{false};
};

// Reads the timings, the IP and the URL of a finished attempt.
void GetCurlInfo(CURL* curl,
                 double& dnsTime,
                 double& connectTime,
                 double& totalTime,
                 std::string& ip,
                 std::string& url);

}  // namespace jw_chat

#endif  // QUILLET_CDNQULITYTEST_H_
