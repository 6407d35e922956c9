/*
 * Gathers report messages and records and hands them to an upload thread. PushMsg appends texts to
 * messages_; the batch thread packs them into records when enough have gathered or a period has
 * passed. MakeLogRecord turns a report into a line of JSON, and QueueRecord puts a heap copy into
 * queue_, from which the upload thread passes it to PostLogData. Start creates the curl handles
 * before the threads, and Stop joins both threads before freeing them. Message list, wake flag and
 * recorder each have their own mutex.
 */
#include "task/LogHandle.h"

#include <json/json.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "CURLHandle.h"
#include "ChatUtils.h"
#include "SdkVersion.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "longlink/stn.h"
#include "platform/base/json.h"
#include "task/ReportRecorder.h"
#include "task/ShownText.h"

namespace jw_chat {

namespace {


// Zero, negative values and values past INT32_MAX give the fallback: 2147483648 would not survive
// the narrowing cast, so it counts as unset.
int32_t PositiveOr(int64_t value, int32_t fallback) {
  if (value <= 0 || value > INT32_MAX)
    return fallback;
  return static_cast<int32_t>(value);
}

}  // namespace

std::atomic<int64_t> LogHandle::batchPollMs{100};
std::atomic<int64_t> LogHandle::keepAlivePeriodMs{15000};

int GetNetType() {
  return base_chat::stn::HasNetwork() ? 5 : -1;
}

LogHandle::LogHandle() : queue_(kQueueCapacity) {}

// Stop joins both threads first, so nothing else takes from the queue here. The queue holds raw
// pointers, and records that were not uploaded have to be deleted by hand.
LogHandle::~LogHandle() {
  Stop();
  while (auto record = queue_.TryPop())
    delete *record;
}

void LogHandle::Start() {
  if (running_)
    return;
  multi_ = std::make_unique<CURLMHandle>();
  easy_ = std::make_unique<CURLHandle>();
  multi_->ClearStop();
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    wakeRequested_ = false;
  }
  // Must be set before the threads start, because both loops test it first and would end at once.
  running_ = true;
  uploadThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "::LogHandle");
    UploadLoop();
  });
  batchThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "::popMsg");
    BatchLoop();
  });
}

// The order matters. The batch thread is joined first, as it still produces records; then the
// transfer handle is stopped, and a null entry wakes an upload thread blocked in Pop. Only after
// that thread has ended may the handles go. Records still queued stay there for a later Start or
// the destructor.
void LogHandle::Stop() {
  if (!running_)
    return;
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    wakeRequested_ = true;
  }
  wake_.notify_all();
  if (batchThread_.joinable())
    batchThread_.join();
  multi_->Stop();
  // The wake-up may overfill the queue: it must never wait for a place.
  queue_.Push(nullptr, 0, [] { return true; });
  if (uploadThread_.joinable())
    uploadThread_.join();
  easy_.reset();
  multi_.reset();
}

void LogHandle::UploadLoop() {
  while (running_) {
    std::unique_ptr<LogReport> record(queue_.Pop());
    // A null entry is the wake-up from Stop; going round again lets the loop see that running_ is
    // false.
    if (!record)
      continue;
    PostLogData(record->body, *record);
  }
}

void LogHandle::BatchLoop() {
  // Moves of a test's chat clock wake the loop, so a keep-alive period
  // passed on that clock is seen without waiting a real poll step.
  const int64_t waiter = AddChatClockWaiter([this] {
    {
      std::lock_guard<std::mutex> lock(wakeLock_);
      wakeRequested_ = true;
    }
    wake_.notify_all();
  });
  int64_t last = static_cast<int64_t>(GetCurrentTimeMs());
  while (running_) {
    size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(messageLock_);
      count = messages_.size();
    }
    const bool periodPassed =
        static_cast<int64_t>(GetCurrentTimeMs()) - last > keepAlivePeriodMs.load();
    // A pass needs either reason. With the defaults, 50 messages start one at once, while 49 wait
    // until more than 15000 ms have gone by since the last pass.
    if (!periodPassed && count < static_cast<size_t>(batchCount_.load())) {
      std::unique_lock<std::mutex> lock(wakeLock_);
      // The flag keeps a wake-up that came before the wait began; a bare notify would be lost and
      // cost a full poll step.
      wake_.wait_for(lock, std::chrono::milliseconds(batchPollMs.load()),
                     [this] { return wakeRequested_; });
      wakeRequested_ = false;
      continue;
    }
    BatchPass();
    last = static_cast<int64_t>(GetCurrentTimeMs());
    ++batchPasses_;
  }
  // The waiter captures this, so it must not stay registered after the loop ends.
  RemoveChatClockWaiter(waiter);
}

// Empties the whole message list, not just one batch: 120 messages with a batch count of 50 give
// records of 50, 50 and 20. With no messages, a logged-in engine sends a keep-alive record with
// code 1, and otherwise nothing is sent.
void LogHandle::BatchPass() {
  // The identity fields come from the engine before the message list is
  // locked: under that lock the pass only moves messages and queues records.
  LogReport report;
  Json::Value base(Json::objectValue);
  bool loggedIn = false;
  if (ZariWrapper* engine = ZariWrapper::GetExistingInstance()) {
    engine->Reports().FillUpLog(report);
    base["chatUid"] = engine->Profile().GetLiveInfo().nickname;
    base["businessId"] = engine->Profile().GetLiveInfo().businessId;
    base["roomId"] = engine->Rooms().JoinedText();
    loggedIn = engine->Session().State() == ZariWrapper::kLoggedIn;
  } else {
    base["chatUid"] = "";
    base["businessId"] = "";
    base["roomId"] = "";
  }
  base["url"] = report.url;

  std::vector<std::string> taken;
  // Stays locked while MakeLogRecord takes recorderLock_, so code holding recorderLock_ must not
  // take messageLock_. PushMsg keeps to this by releasing the one before taking the other.
  std::lock_guard<std::mutex> lock(messageLock_);
  if (messages_.empty()) {
    if (!loggedIn)
      return;
    Json::Value privateData = base;
    privateData["code"] = 1;
    LogReport keepAlive = report;
    MakeLogRecord(keepAlive, privateData, kBatchRecordKind);
    return;
  }
  const size_t batch = static_cast<size_t>(std::max<int32_t>(batchCount_.load(), 1));
  while (!messages_.empty()) {
    Json::Value privateData = base;
    privateData["code"] = 0;
    Json::Value packed(Json::arrayValue);
    for (size_t i = 0; i < batch && !messages_.empty(); ++i) {
      const std::string& text = messages_.front();
      Json::Value message;
      if (platform::base::ParseJsonObject(text, &message))
        packed.append(message);
      // Runs for texts that fail to parse too, so they are dropped and the loop always moves on.
      messages_.pop_front();
    }
    if (!packed.empty())
      privateData["messages"] = packed;
    // A fresh copy for each record, since MakeLogRecord writes body and kind into the report it is
    // given.
    LogReport record = report;
    MakeLogRecord(record, privateData, kBatchRecordKind);
  }
}

void LogHandle::ApplyConfig() {
  ApplyConfig(g_zedaZUVConfig.accu_log_buf_size.load(), g_zedaZUVConfig.accu_log_count.load(),
              g_zedaZUVConfig.instant_log_buf_size.load());
}

void LogHandle::ApplyConfig(int64_t accuLogBufSize, int64_t accuLogCount,
                            int64_t instantLogBufSize) {
  messageLimit_ = PositiveOr(accuLogBufSize, kDefaultMessageLimit);
  batchCount_ = PositiveOr(accuLogCount, kDefaultBatchCount);
  // The queue never holds more than its construction capacity; a larger soft
  // limit would only make producers wait.
  queue_.capacity = std::min(PositiveOr(instantLogBufSize, kQueueCapacity), kQueueCapacity);
}

int LogHandle::MakeLogRecord(LogReport& report, Json::Value& privateData, int kind) {
  char tid[64];
  snprintf(tid, sizeof(tid), "%s_%" PRIx64, report.nickname.c_str(),
           static_cast<uint64_t>(GetCurrentTimeMs()));
  Json::Value record(Json::objectValue);
  record["ver"] = 1;
  record["serv"] = 620;
  record["pri"] = kind;
  record["ts"] = Json::Int64(report.timeStamp);
  record["appId"] = report.appId;
  record["jwId"] = report.jwId;
  record["agent"] = report.agent + " (" + kSdkVersionText + ")";
  record["os"] = report.os;
  record["dev"] = report.device;
  record["arch"] = report.arch;
  record["ram"] = report.ram;
  record["net"] = GetNetType();
  record["cpu"] = report.cpu;
  record["mem"] = report.mem;
  record["cip"] = report.clientIp;
  record["lip"] = report.localIp;
  record["sip"] = report.serverIp;
  record["tid"] = std::string(tid);
  if (!privateData.isObject())
    privateData = Json::Value(Json::objectValue);
  privateData["liveId"] = report.liveId;
  record["pridata"] = privateData;
  ShowTexts(record);

  Json::StreamWriterBuilder builder;
  // Empty indentation puts the JSON on one line, so the newline added below marks the end of the
  // record.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  report.body = Json::writeString(builder, record) + "\n";
  report.kind = kind;
  {
    std::lock_guard<std::mutex> lock(recorderLock_);
    if (recorder_)
      recorder_->Add(ReportRecorder::Kind::kRecord, report.body);
  }
  QueueRecord(report);
  return 0;
}

void LogHandle::QueueRecord(const LogReport& report) {
  const size_t bytes = report.body.size();
  // Must come before the loop below: the size_t subtraction there would wrap round to a huge limit
  // for a larger record.
  if (bytes > kMaxQueuedRecordBytes) {
    ZLOG_WARN("report record of %_ bytes dropped", bytes);
    return;
  }
  int32_t soft = queue_.SoftCapacity();
  size_t droppedForBytes = 0;
  while (queue_.Size() * 2 > soft || queue_.Weight() > kMaxQueuedRecordBytes - bytes) {
    // True when only the byte limit forces this drop; drops made for the count are not logged.
    const bool forBytes = queue_.Size() * 2 <= soft;
    auto oldest = queue_.TryPop();
    if (!oldest)
      break;
    delete *oldest;
    droppedForBytes += forBytes ? 1 : 0;
  }
  if (droppedForBytes > 0)
    ZLOG_WARN("%_ report records dropped: queued records past %_ bytes", droppedForBytes,
              kMaxQueuedRecordBytes);
  // Never waits: what is queued was made room for above.
  queue_.Push(new LogReport(report), bytes, [] { return true; });
}

void LogHandle::SetRecorderForTesting(ReportRecorder* recorder) {
  // Add is called under the same lock, so once this returns the previous recorder is no longer in
  // use.
  std::lock_guard<std::mutex> lock(recorderLock_);
  recorder_ = recorder;
}

void LogHandle::PushMsg(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(recorderLock_);
    if (recorder_)
      recorder_->Add(ReportRecorder::Kind::kMessage, text);
  }
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(messageLock_);
    while (static_cast<int64_t>(messages_.size()) > messageLimit_)
      messages_.pop_front();
    messages_.push_back(text);
    full = static_cast<int64_t>(messages_.size()) >= batchCount_;
  }
  // The wake flag is set after messageLock_ is released, so the two locks are never held together.
  if (full) {
    {
      std::lock_guard<std::mutex> lock(wakeLock_);
      wakeRequested_ = true;
    }
    wake_.notify_all();
  }
}

// Ownership passes to the caller, who must delete the record; null means the queue was empty.
LogReport* LogHandle::TakeRecord() {
  auto record = queue_.TryPop();
  return record ? *record : nullptr;
}

std::deque<std::string> LogHandle::CopyMessages() {
  std::lock_guard<std::mutex> lock(messageLock_);
  return messages_;
}

}  // namespace jw_chat
