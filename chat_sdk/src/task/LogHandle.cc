#include "task/LogHandle.h"

#include <json/json.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "ChatUtils.h"
#include "SdkVersion.h"
#include "ZedaZUVConfig.h"
#include "longlink/stn.h"
#include "task/ReportRecorder.h"

namespace jw_chat {

namespace {


int32_t PositiveOr(int64_t value, int32_t fallback) {
  if (value <= 0 || value > INT32_MAX)
    return fallback;
  return static_cast<int32_t>(value);
}

}  // namespace

int GetNetType() {
  return base_chat::stn::HasNetwork() ? 5 : -1;
}

LogHandle::LogHandle() : queue_(kQueueCapacity) {}

LogHandle::~LogHandle() {
  Stop();
  while (auto record = queue_.TryPop())
    delete *record;
}

void LogHandle::Start() {
  running_ = true;
}

void LogHandle::Stop() {
  running_ = false;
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

  Json::StreamWriterBuilder builder;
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
  int32_t soft = queue_.SoftCapacity();
  while (queue_.Size() * 2 > soft) {
    auto oldest = queue_.TryPop();
    if (!oldest)
      break;
    delete *oldest;
  }
  queue_.Push(new LogReport(report));
}

void LogHandle::SetRecorderForTesting(ReportRecorder* recorder) {
  std::lock_guard<std::mutex> lock(recorderLock_);
  recorder_ = recorder;
}

void LogHandle::PushMsg(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(recorderLock_);
    if (recorder_)
      recorder_->Add(ReportRecorder::Kind::kMessage, text);
  }
  std::lock_guard<std::mutex> lock(messageLock_);
  while (static_cast<int64_t>(messages_.size()) > messageLimit_)
    messages_.pop_front();
  messages_.push_back(text);
}

LogReport* LogHandle::TakeRecord() {
  auto record = queue_.TryPop();
  return record ? *record : nullptr;
}

std::deque<std::string> LogHandle::CopyMessages() {
  std::lock_guard<std::mutex> lock(messageLock_);
  return messages_;
}

}  // namespace jw_chat
