/*
 * Times OPTIONS requests to a set of URLs and posts one answer per request. AddTask lists a task
 * and starts its thread, which runs the transfers on one multi handle, sums the outcomes per URL,
 * posts the averages and then reports to FinishTask. A task cannot join its own thread, so a
 * separate cleaner thread destroys the ended ones. g_probeLock guards the shared owner pointer and
 * is taken before lock_, which guards the owner's lists; multiLock_ guards the handle that Abort
 * wakes.
 */
#include "CDNQulityTest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "platform/http/http_transport.h"

namespace jw_chat {

namespace {

std::mutex g_probeLock;
std::shared_ptr<CDNQulityTest> g_probe;

// The run loop's longest wait. The attempts keep their own limits (0: none);
// the loop only needs to look again at the progress of its transfers, so a
// limit of 0 never makes it spin and a large one never overflows the wait.
int RunLoopStepMs(uint32_t timeoutMs) {
  // Widened to 64 bits before doubling, since a large uint32_t would wrap. The clamp turns 0 into
  // 100, 300 into 600 and 5000 into 1000 ms.
  const uint64_t twice = 2ull * timeoutMs;
  return static_cast<int>(std::clamp<uint64_t>(twice, 100, 1000));
}

// The probe reads no answer body: it is dropped here instead of reaching the
// host's standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
  // Claims the whole block as consumed; libcurl takes any smaller count for a write error and
  // fails the transfer.
  return size * count;
}

// Running sums for one URL, divided by the successes only once the transfers are over. The IP is
// overwritten by each attempt that reports one, failed attempts included.
struct UrlTally {
  double dnsMs = 0;
  double connectMs = 0;
  double totalMs = 0;
  std::vector<int32_t> errorCodes;
  int32_t successes = 0;
  std::string ip;
};

}  // namespace

std::atomic<int64_t> CDNQulityTestTask::runLoopTurnsForTesting{0};
std::atomic<bool> CDNQulityTest::timeProgressForTesting{false};
std::atomic<int64_t> CDNQulityTest::progressLockNs{0};
std::atomic<int64_t> CDNQulityTest::progressCalls{0};

// Results without a code of their own, such as a TLS failure or a transfer stopped by OnProgress,
// become 999.
int32_t CdnProbeCode(int curlResult) {
  switch (curlResult) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
      return 1;
    case CURLE_COULDNT_CONNECT:
      return 2;
    case CURLE_OPERATION_TIMEDOUT:
      return 3;
    default:
      return 999;
  }
}

// Times are in seconds. The times and the IP are reset first, so a failed query leaves 0 or empty
// text, but url keeps the caller's value unless the handle supplies one.
void GetCurlInfo(CURL* curl,
                 double& dnsTime,
                 double& connectTime,
                 double& totalTime,
                 std::string& ip,
                 std::string& url) {
  dnsTime = 0;
  connectTime = 0;
  totalTime = 0;
  ip.clear();
  if (!curl) {
    ZLOG_WARN("curl is nullptr!");
    return;
  }
  curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME, &dnsTime);
  // libcurl counts this from the start of the transfer, so it includes the name lookup: 20 ms of
  // lookup and 30 ms of connecting read as about 50 ms.
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME, &connectTime);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &totalTime);
  char* primaryIp = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primaryIp) == CURLE_OK && primaryIp)
    ip = primaryIp;
  char* privateUrl = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_PRIVATE, &privateUrl) == CURLE_OK && privateUrl)
    url = privateUrl;
  ZLOG_WARN("url: %_, ip: %_, dnsTime: %_, connectTime: %_, totalTime: %_", url, ip, dnsTime,
            connectTime, totalTime);
}

CDNQulityTestTask::CDNQulityTestTask(const std::vector<std::string>& urls,
                                     uint32_t times,
                                     uint32_t timeoutMs)
    : urls_(urls), times_(times), timeoutMs_(timeoutMs) {}

CDNQulityTestTask::~CDNQulityTestTask() {
  ZLOG_WARN("free task");
  if (thread_.joinable())
    thread_.join();
  ZLOG_WARN("free task end!");
}

void CDNQulityTestTask::Abort() {
  // Set before the handle is looked at: if the thread has not published multi_ yet, there is
  // nothing to wake, but its loop condition still sees the flag.
  aborting_ = true;
  // Held across the wake-up so that threadFunc, which clears multi_ under this lock before its
  // cleanup, cannot free the handle in between.
  std::lock_guard<std::mutex> guard(multiLock_);
  if (multi_)
    curl_multi_wakeup(multi_);
}

void CDNQulityTestTask::Start() {
  if (!thread_.joinable())
    thread_ = std::thread([this] { threadFunc(); });
}

CURL* CDNQulityTestTask::InitCurl(const std::string& url, const uint32_t& timeoutMs) {
  net::EnsureCurlInitialized();
  CURL* curl = curl_easy_init();
  if (!curl) {
    ZLOG_WARN("init curl error! url: %_, timeoutMs: %_", url, timeoutMs);
    return nullptr;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer without copying the text, so url must be an element of urls_, which
  // outlives the handle. It is also the tally key, and stays the requested URL even after
  // redirects.
  curl_easy_setopt(curl, CURLOPT_PRIVATE, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "OPTIONS");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps libcurl from using signals for timeouts, which is unsuitable with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  // Only OPTIONS timings are taken and nothing secret is sent, so the probe
  // keeps the certificate checks off; the schemes stay http and https.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  // Progress calls are off by default; without this OnProgress would not run and could not stop a
  // transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CDNQulityTest::OnProgress);
  return curl;
}

void CDNQulityTestTask::threadFunc() {
  auto answer = std::make_shared<JWTaskCDNQulityTestResp>();
  std::map<std::string, UrlTally> tallies;
  std::map<std::string, uint32_t> occurrences;
  for (const std::string& url : urls_)
    ++occurrences[url];
  CURLM* multi = curl_multi_init();
  {
    std::lock_guard<std::mutex> guard(multiLock_);
    multi_ = multi;
  }
  if (!multi) {
    // The listener still gets its answer, with an empty result map.
    ZariWrapper::PostToDelivery(answer);
    ZLOG_WARN("int curlmhandler error!");
  } else {
    std::vector<CURL*> handles;
    bool added = true;
    for (uint32_t pass = 0; pass < times_ && added; ++pass) {
      for (const std::string& url : urls_) {
        CURL* curl = InitCurl(url, timeoutMs_);
        if (!curl)
          continue;
        const CURLMcode res = curl_multi_add_handle(multi, curl);
        if (res != CURLM_OK) {
          ZLOG_WARN(" res: %_", static_cast<int>(res));
          curl_easy_cleanup(curl);
          // One refused handle gives up the whole request: no transfer is started, the handles
          // gathered so far are freed below, and the answer goes out empty.
          added = false;
          break;
        }
        handles.push_back(curl);
      }
    }
    ZLOG_WARN("threadFunc");
    if (added) {
      const int stepMs = RunLoopStepMs(timeoutMs_);
      int stillRunning = 0;
      // Starts the transfers and sets stillRunning; with no handles it stays 0 and the loop is
      // skipped.
      curl_multi_perform(multi, &stillRunning);
      while (stillRunning > 0 && !aborting_.load()) {
        ++runLoopTurnsForTesting;
        const CURLMcode res = curl_multi_poll(multi, nullptr, 0, stepMs, nullptr);
        if (res != CURLM_OK) {
          ZLOG_WARN("res: %_", static_cast<int>(res));
          break;
        }
        curl_multi_perform(multi, &stillRunning);
        if (stillRunning == 0)
          ZLOG_WARN("stillRunning: %_", stillRunning);
      }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE)
        continue;
      // Handle and result are copied out now, because msg is no longer valid once the handle is
      // removed below.
      CURL* curl = msg->easy_handle;
      const int result = static_cast<int>(msg->data.result);
      ZLOG_WARN("msg->data.result: %_", result);
      if (result != CURLE_OK) {
        char* privateUrl = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_PRIVATE, &privateUrl) == CURLE_OK && privateUrl) {
          UrlTally& tally = tallies[privateUrl];
          tally.errorCodes.push_back(CdnProbeCode(result));
          char* primaryIp = nullptr;
          if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primaryIp) == CURLE_OK && primaryIp)
            tally.ip = primaryIp;
        }
      } else {
        double dnsTime = 0, connectTime = 0, totalTime = 0;
        std::string ip;
        std::string url;
        GetCurlInfo(curl, dnsTime, connectTime, totalTime, ip, url);
        ZLOG_WARN("dnsTime: %_, connectTime: %_, totalTime: %_, ip: %_, url: %_", dnsTime,
                  connectTime, totalTime, ip, url);
        // An empty URL never gets this far: libcurl refuses it.
        if (!url.empty()) {
          UrlTally& tally = tallies[url];
          tally.dnsMs += dnsTime * 1000;
          tally.connectMs += connectTime * 1000;
          tally.totalMs += totalTime * 1000;
          ++tally.successes;
          tally.ip = ip;
        }
      }
      curl_multi_remove_handle(multi, curl);
      curl_easy_cleanup(curl);
      // Blanks the freed handle so that the loop below does not free it a second time.
      std::replace(handles.begin(), handles.end(), curl, static_cast<CURL*>(nullptr));
    }
    // Transfers an abort left unfinished.
    for (CURL* curl : handles) {
      if (!curl)
        continue;
      curl_multi_remove_handle(multi, curl);
      curl_easy_cleanup(curl);
    }
    {
      std::lock_guard<std::mutex> guard(multiLock_);
      multi_ = nullptr;
    }
    curl_multi_cleanup(multi);

    for (const auto& entry : tallies) {
      const UrlTally& tally = entry.second;
      CDNQulityTestResult& out = answer->results[entry.first];
      out.errorCodes = tally.errorCodes;
      // Without a success there is nothing to divide by, and the timings are left untouched.
      // Otherwise 12 ms and 19 ms average to 15, the fraction being cut off.
      if (tally.successes >= 1) {
        out.dnsTimeMs = static_cast<uint32_t>(tally.dnsMs / tally.successes);
        out.connectTimeMs = static_cast<uint32_t>(tally.connectMs / tally.successes);
        out.totalTimeMs = static_cast<uint32_t>(tally.totalMs / tally.successes);
      }
      // A URL listed twice had twice the attempts: the rate stays a share.
      const uint64_t attempts = static_cast<uint64_t>(times_) * occurrences[entry.first];
      // Attempts that never started or were cut short still count in the divisor: 3 passes over a
      // URL listed twice make 6 attempts, so 4 successes give about 0.67.
      out.successRate =
          attempts == 0 ? 0.0f : static_cast<float>(tally.successes) / static_cast<float>(attempts);
      out.ip = tally.ip;
    }
    ZariWrapper::PostToDelivery(answer);
  }
  // The lock keeps the owner in place during the call. No shared_ptr copy is taken, since dropping
  // the last one here would run the owner's destructor on a thread it has to join.
  std::lock_guard<std::mutex> guard(g_probeLock);
  if (g_probe)
    g_probe->FinishTask(this);
}

std::shared_ptr<CDNQulityTest> CDNQulityTest::GetInstance() {
  std::lock_guard<std::mutex> guard(g_probeLock);
  if (!g_probe)
    g_probe.reset(new CDNQulityTest());
  return g_probe;
}

void CDNQulityTest::ReleaseInstance() {
  // Outlives the guarded block so that the owner is destroyed with g_probeLock free: its
  // destructor joins task threads that take this lock in OnProgress and as they end.
  std::shared_ptr<CDNQulityTest> released;
  {
    std::lock_guard<std::mutex> guard(g_probeLock);
    released.swap(g_probe);
  }
}

int CDNQulityTest::OnProgress(void* data, int64_t, int64_t, int64_t, int64_t) {
  // The task's own flag is needed besides the owner check: after a release, g_probe may already
  // point to a new owner that is not stopping.
  if (data && static_cast<CDNQulityTestTask*>(data)->IsAborting())
    return -1;
  if (!timeProgressForTesting.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> guard(g_probeLock);
    return g_probe && !g_probe->stopping_.load() ? 0 : -1;
  }
  const auto start = std::chrono::steady_clock::now();
  int answer;
  {
    std::lock_guard<std::mutex> guard(g_probeLock);
    answer = g_probe && !g_probe->stopping_.load() ? 0 : -1;
  }
  progressLockNs +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  ++progressCalls;
  return answer;
}

CDNQulityTest::~CDNQulityTest() {
  stopping_ = true;
  std::list<std::unique_ptr<CDNQulityTestTask>> stillRunning;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stillRunning.swap(running_);
  }
  // Joined without lock_, which the cleaner needs for its pass.
  if (cleaner_.joinable())
    cleaner_.join();
  // Each task joins its thread, whose transfers end at their next progress
  // call.
  for (auto& task : stillRunning)
    task->Abort();
  // Joins the threads one by one; all were told to abort beforehand, so they wind down side by
  // side.
  stillRunning.clear();
  std::lock_guard<std::mutex> guard(lock_);
  ended_.clear();
}

int32_t CDNQulityTest::AddTask(const std::vector<std::string>& urls,
                               uint32_t times,
                               uint32_t timeoutMs) {
  // Held until Start returns, so even a task that ends at once finds itself in running_ when it
  // reaches FinishTask.
  std::lock_guard<std::mutex> guard(lock_);
  running_.push_back(std::make_unique<CDNQulityTestTask>(urls, times, timeoutMs));
  running_.back()->Start();
  return 0;
}

// Runs with g_probeLock held by the calling thread. A task missing from running_, such as one
// belonging to an earlier owner, moves nothing.
void CDNQulityTest::FinishTask(CDNQulityTestTask* task) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get() == task) {
      ended_.push_back(std::move(*it));
      running_.erase(it);
      break;
    }
  }
  if (!cleanerRunning_.load()) {
    // A cleaner that has finished its pass is joined before the next starts;
    // it takes no lock after its pass, so this join cannot wait for us.
    if (cleaner_.joinable())
      cleaner_.join();
    // Set before the thread exists; set afterwards, it could overwrite the false of a cleaner
    // already done and block later ones.
    cleanerRunning_ = true;
    cleaner_ = std::thread([this] { ClearEndedTasks(); });
  }
}

void CDNQulityTest::ClearEndedTasks() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Destroying a task joins its thread. That thread has already left FinishTask, or lock_ would
    // not be free, so the wait is short.
    ended_.clear();
  }
  cleanerRunning_ = false;
}

}  // namespace jw_chat
