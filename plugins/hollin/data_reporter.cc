/*
 * Turns the downloader's events into numbered JSON records and hands them to the host. Each
 * builder collects its facts in a Json::Value and ends in DoDataReport, which adds the ids, the
 * time and the running number. The host pointers, ids, clock and counter are shared between
 * threads behind one mutex. SetHost has to run before a record can leave; records built earlier
 * are dropped but still use up a number.
 */
#include "plugins/hollin/data_reporter.h"

#include <memory>

#include "platform/base/clock.h"
#include "plugins/scaffold/extension_context.h"

namespace {

Json::Value Event(const char* name) {
  Json::Value event(Json::objectValue);
  event["event_name"] = name;
  return event;
}

// desc is a fact only of failures.
void AddDesc(Json::Value* content, const std::string& code, const std::string& desc) {
  // Only the exact text "fail" keeps the description; with any other code it is left out.
  // ReportTaskFinished does not go through here and sends its description in both cases.
  if (code == "fail")
    (*content)["desc"] = desc;
}

std::string WriteStyled(const Json::Value& value) {
  // The builder's default settings indent the text but do not end it with a newline, so one is
  // added.
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value) + "\n";
}

}  // namespace

data_reporter::data_reporter() : m_clock(platform::base::SystemClock()) {}

data_reporter* data_reporter::GetInstance() {
  // A static of the library, so that unloading the plug-in frees it; the
  // engine's Uninitialize drains the pool before the host unloads it.
  static data_reporter instance;
  return &instance;
}

// Both pointers are borrowed and change under one lock, so the sending part of DoDataReport sees
// them as a pair.
void data_reporter::SetHost(ExtensionContext* context,
                            zarn::extension::IExtensionReportDelegate* delegate) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_context = context;
  m_reportDelegate = delegate;
}

void data_reporter::SetGuid(const std::string& guid) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_guid = guid;
}

void data_reporter::SetUid(const std::string& uid) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_uid = uid;
}

void data_reporter::SetTid(const std::string& tid) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_tid = tid;
}

void data_reporter::SetClockForTesting(platform::base::Clock* clock) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_clock = clock ? clock : platform::base::SystemClock();
}

// The clock is left as it is; SetClockForTesting(nullptr) puts the system's back.
void data_reporter::ResetForTesting() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_lid = 0;
  m_uid = "-";
  m_tid = "-";
  m_guid.clear();
  m_context = nullptr;
  m_reportDelegate = nullptr;
}

// Only the pointer is read under the lock; the clock itself is asked outside it. The mutex is not
// recursive, so this must not be called with m_mutex held, which is why DoDataReport calls it
// before locking.
int64_t data_reporter::CurrentTimeMs() {
  platform::base::Clock* clock;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    clock = m_clock;
  }
  return clock->NowMs();
}

void data_reporter::DoDataReport(const Json::Value& event) {
  // The host may wait for its first server-time measurement, so the
  // difference is read before the lock that orders the records.
  int64_t time_diff = 0;
  ExtensionContext* context;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    context = m_context;
  }
  if (context) {
    // Without a host or its API delegate the difference stays 0 and the record carries the local
    // time.
    if (auto* host = context->host()) {
      if (auto* api = host->GetApiDelegate())
        time_diff = api->GetServerTimeDiff();
    }
  }
  const int64_t now = CurrentTimeMs();

  // Numbering and hand-over are one step, so records leave in lid order. The
  // host's Report only queues and never calls back into the plug-in.
  std::lock_guard<std::mutex> guard(m_mutex);
  // Counted before the delegate is checked, so a dropped record leaves a gap in the numbers that
  // do go out.
  ++m_lid;
  Json::Value record(Json::objectValue);
  record["bl"] = "1";
  record["bt"] = "4";
  record["ft"] = "4";
  record["st"] = "2";
  record["lid"] = m_lid;
  record["tid"] = m_tid;
  record["uid"] = m_uid;
  record["pid"] = "-";
  record["guid"] = m_guid;
  // Local time moved by the host's difference and sent as text: 1000 with a difference of -250
  // becomes "750".
  record["stime"] = std::to_string(now + time_diff);
  record["log_ver"] = "1";
  record["lc"] = event;
  if (!m_reportDelegate)
    return;
  const std::string text = WriteStyled(record);
  int result = m_reportDelegate->Report("vorla_log", text.c_str());
  // This still runs under m_mutex, so nothing reached from WriteLog may call back into the
  // reporter, or the thread would block on itself.
  if (m_context)
    m_context->WriteLog(0, "[data_reporter::DoDataReport]report log res: " + std::to_string(result));
}

void data_reporter::ReportSetDownloadConfig(const std::string& code,
                                            const std::string& download_dir,
                                            const std::string& unzip_dir,
                                            const std::string& limit_rate,
                                            const std::string& thread_number,
                                            const std::string& desc) {
  Json::Value event = Event("1");
  Json::Value content(Json::objectValue);
  content["code"] = code;
  content["download_dir"] = download_dir;
  content["unzip_dir"] = unzip_dir;
  content["limit_rate"] = limit_rate;
  content["thread_number"] = thread_number;
  AddDesc(&content, code, desc);
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportAddDownloadTask(const std::string& code,
                                          const std::string& worklist,
                                          const std::string& desc) {
  Json::Value event = Event("2");
  Json::Value content(Json::objectValue);
  content["code"] = code;
  content["worklist"] = worklist;
  AddDesc(&content, code, desc);
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportStartDownload(const std::string& code, const std::string& desc) {
  Json::Value event = Event("3");
  Json::Value content(Json::objectValue);
  content["code"] = code;
  AddDesc(&content, code, desc);
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportTaskStart(const std::string& file_name) {
  Json::Value event = Event("4");
  Json::Value content(Json::objectValue);
  content["file_name"] = file_name;
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportTaskFinished(const std::string& code,
                                       const std::string& file_name,
                                       const std::string& desc) {
  Json::Value event = Event("5");
  Json::Value content(Json::objectValue);
  content["code"] = code;
  content["file_name"] = file_name;
  // Set directly and not through AddDesc, so a successful task carries its description too.
  content["desc"] = desc;
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportResumeDownload(const std::string& code, const std::string& desc) {
  Json::Value event = Event("7");
  Json::Value content(Json::objectValue);
  content["code"] = code;
  AddDesc(&content, code, desc);
  // The service reads this event's facts under this key.
  event["event_contet"] = content;
  DoDataReport(event);
}

void data_reporter::ReportPatchResult(const std::string& code, const std::string& desc) {
  Json::Value event = Event("8");
  Json::Value content(Json::objectValue);
  content["code"] = code;
  AddDesc(&content, code, desc);
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportDownloaderStatus(const std::string& downloader_status) {
  Json::Value event = Event("9");
  Json::Value content(Json::objectValue);
  content["downloader_status"] = downloader_status;
  event["event_content"] = content;
  DoDataReport(event);
}

void data_reporter::ReportCrashRecovery() {
  // Sent without any content; the event's name is the whole message.
  DoDataReport(Event("10"));
}
