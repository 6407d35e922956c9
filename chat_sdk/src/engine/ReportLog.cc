/*
 * Builds the client's log records and passes them to the log handle of the network service. Most
 * records start from FillUpLog, which gathers the user, device and current access address; the
 * query reports then replace its time and url with those of the query. AccessFailure takes a
 * shorter way and pushes a finished line directly. The object's lock covers only the report name
 * and the last error, while the rest is read through the profile, device and access table.
 */
#include "engine/ReportLog.h"

#include <json/json.h>

#include "ChatDevice.h"
#include "ChatUtils.h"
#include "NetworkService.h"
#include "engine/AccessTable.h"
#include "engine/ChatProfile.h"
#include "longlink/kit_log.h"
#include "platform/base/json.h"
#include "task/CGITask.h"
#include "task/LogHandle.h"
#include "task/LogReport.h"

namespace jw_chat {
namespace {

// Has the value of libcurl's CURLE_COULDNT_RESOLVE_HOST and is compared with the curlCode given to
// QueryResult.
const int kCouldNotResolveHost = 6;

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

LogHandle& Handle() {
  return NetworkService::GetInstance()->GetLogHandle();
}

}  // namespace

// Replaces content.token by a note of its length, so a token "abcd" becomes "<redacted 4 bytes>"
// and one that is not a string counts as 0 bytes. A body that does not parse as an object, or has
// no such member, comes back unchanged.
std::string RedactDispatchBody(const std::string& body) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(body, &root))
    return body;
  Json::Value* content = root.isMember("content") ? &root["content"] : nullptr;
  if (!content || !content->isObject() || !content->isMember("token"))
    return body;
  // A reference into root, so the assignment below changes the document that is written out. The
  // length has to be read before that.
  Json::Value& token = (*content)["token"];
  const size_t length = token.isString() ? token.asString().size() : 0;
  token = "<redacted " + std::to_string(length) + " bytes>";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

void ReportLog::SetReportName(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  reportName_ = name;
}

void ReportLog::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  lastError_ = text;
}

// Swapping with an empty string reads and clears in one step under the lock, so each error is
// taken once; another call gets an empty string until the next SetLastError.
std::string ReportLog::TakeLastError() {
  std::lock_guard<std::mutex> guard(lock_);
  std::string taken;
  taken.swap(lastError_);
  return taken;
}

// An exception is logged and swallowed here, so that a failed report does not disturb the caller.
// The fields set before it stay, and the caller goes on with a partly filled report.
void ReportLog::FillUpLog(LogReport& report) {
  try {
    const JWLiveInfo info = profile_.GetLiveInfo();
    report.appId = profile_.GetAppId();
    report.jwId = profile_.GetJwId();
    {
      // Held for this one copy only, so the profile, device and access table are never called with
      // lock_ held.
      std::lock_guard<std::mutex> guard(lock_);
      report.nickname = reportName_;
    }
    report.liveId = info.liveId;
    // Without a device object these fields keep the values the report was created with.
    if (device_) {
      report.agent = device_->GetAgent();
      report.device = device_->GetDeviceName();
      report.arch = device_->GetArch();
      report.label = device_->GetLabel();
      report.os = device_->GetOsName();
      report.localIp = device_->GetLocalIp();
      report.cpu = device_->GetCpu();
      report.ram = device_->GetRam();
      report.mem = device_->GetMem();
    }
    report.clientIp.clear();
    report.timeStamp = NowMs();
    const AccessAddr current = access_.Current();
    report.serverIp = current.host;
    // The cast keeps the low 16 bits as an unsigned number: a port that arrives as -25536 is
    // printed as 40000.
    report.url =
        "tcp://" + current.host + ":" + std::to_string(static_cast<uint16_t>(current.port));
  } catch (...) {
    ZLOG_WARN("Catch exception.");
  }
}

void ReportLog::MakeLogRecord(const Json::Value& pridata, int32_t kind) {
  LogReport report;
  FillUpLog(report);
  // The log handle works on this copy, so the caller's value stays as it was.
  Json::Value data = pridata;
  Handle().MakeLogRecord(report, data, kind);
}

void ReportLog::PushAction(const std::string& action,
                           const std::string& to,
                           const Json::Value* extra) {
  Json::Value record(Json::objectValue);
  // A null or non-object extra is ignored; member names can only be asked of an object.
  if (extra && extra->isObject()) {
    for (const auto& key : extra->getMemberNames())
      record[key] = (*extra)[key];
  }
  // Set after the extra members are copied, so these fixed fields win over members of the same
  // name: an extra "code" of 5 still ends as 610.
  record["priority"] = -1;
  record["from"] = profile_.GetLiveInfo().nickname;
  record["to"] = to;
  record["action"] = action;
  record["snd_time"] = GetCurrentTimeString();
  record["code"] = 610;
  PushReportLine(record);
}

void ReportLog::FillQueryReport(LogReport& report,
                                int64_t attemptStart,
                                int64_t queryStart,
                                const std::string& url) {
  // Has to come first, because it also sets timeStamp and url, which the lines below replace with
  // the query's own.
  FillUpLog(report);
  report.reqStartTime = attemptStart;
  report.timeStamp = queryStart;
  // Measured from the start of this attempt, not of the whole query: an attempt begun at 1000 and
  // reported at 1250 gives 250 ms.
  report.respDelay = static_cast<int32_t>(NowMs() - attemptStart);
  report.url = url;
}

void ReportLog::QueryResult(int kind,
                            int64_t attemptStart,
                            int64_t queryStart,
                            int dns,
                            const std::string& url,
                            int curlCode,
                            const std::string& body) {
  LogReport report;
  FillQueryReport(report, attemptStart, queryStart, url);
  // The default for every curl failure other than an unresolved host. A curlCode of 0 is reported
  // as 0, 6 as 1, and 28, for example, as 15; the original number is kept in curl_code.
  int code = 15;
  std::string message = "connect gslb server timeout.";
  if (curlCode == 0) {
    code = 0;
    message = "Get access addr success.";
  } else if (curlCode == kCouldNotResolveHost) {
    code = 1;
    message = "Could not resolve host.";
  }
  report.msg = message;
  const JWLiveInfo info = profile_.GetLiveInfo();
  Json::Value pridata(Json::objectValue);
  pridata["chatUid"] = info.nickname;
  pridata["businessId"] = info.businessId;
  pridata["url"] = url;
  pridata["code"] = code;
  pridata["msg"] = message;
  pridata["dns"] = dns;
  pridata["delay"] = static_cast<Json::Int64>(NowMs() - attemptStart);
  pridata["curl_code"] = curlCode;
  // Redaction goes first, as it needs the body in the form it was received to parse it as JSON.
  pridata["recv_msg"] = ShownText(RedactDispatchBody(body));
  Handle().MakeLogRecord(report, pridata, kind);
}

// For failures the caller has already classified: its code and message are recorded as given, with
// no mapping from a curl code, and dns is always 0.
void ReportLog::QueryError(int kind,
                           int64_t attemptStart,
                           int64_t queryStart,
                           int code,
                           const std::string& msg,
                           const std::string& url,
                           const std::string& body) {
  LogReport report;
  FillQueryReport(report, attemptStart, queryStart, url);
  report.msg = msg;
  const JWLiveInfo info = profile_.GetLiveInfo();
  Json::Value pridata(Json::objectValue);
  pridata["chatUid"] = info.nickname;
  pridata["businessId"] = info.businessId;
  pridata["url"] = url;
  pridata["code"] = code;
  pridata["msg"] = msg;
  pridata["dns"] = 0;
  pridata["delay"] = static_cast<Json::Int64>(NowMs() - attemptStart);
  pridata["recv_msg"] = ShownText(RedactDispatchBody(body));
  Handle().MakeLogRecord(report, pridata, kind);
}

// Bypasses FillUpLog and MakeLogRecord, so the record holds just the fields set here, with no
// device, user or address data.
void ReportLog::AccessFailure(const std::string& nick) {
  Json::Value report(Json::objectValue);
  report["priority"] = -1;
  report["from"] = "";
  report["to"] = "";
  report["nick"] = nick;
  report["callback"] = "OnLoginResponse";
  report["login_code"] = 100;
  report["rcv_time"] = GetCurrentTimeString();
  report["code"] = 611;
  // Written without the UTF-8 setting of the request reports: non-ASCII
  // text goes as escapes, as this record always went.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // The writer adds no line end of its own, so the newline that closes the record is appended
  // here.
  Handle().PushMsg(Json::writeString(builder, report) + "\n");
}

// Two numbers travel with this record: 605 is the code inside it, 621 the kind handed to the log
// handle.
void ReportLog::Logout(int state, int64_t lifetimeSeconds, const std::string& rooms) {
  const JWLiveInfo info = profile_.GetLiveInfo();
  Json::Value report(Json::objectValue);
  const AccessAddr current = access_.Current();
  report["url"] =
      "tcp://" + current.host + ":" + std::to_string(static_cast<uint16_t>(current.port));
  report["code"] = 605;
  report["msg"] = "Logout.";
  report["chatUid"] = info.nickname;
  report["businessId"] = info.businessId;
  report["state"] = state;
  report["lifetime"] = static_cast<Json::Int64>(lifetimeSeconds);
  report["roomId"] = rooms;
  MakeLogRecord(report, 621);
}

}  // namespace jw_chat
