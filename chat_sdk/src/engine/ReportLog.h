// The engine's report records: the identity, device and address values every
// record carries, the name reports go under, the link-end reason the next
// disconnect report takes, and the records the engine itself writes (action
// reports of requests, the access queries' results, the access failure and
// the logout).
#ifndef QUILLET_ENGINE_REPORTLOG_H_
#define QUILLET_ENGINE_REPORTLOG_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Json {
class Value;
}

namespace jw_chat {

class AccessTable;
class ChatDevice;
class ChatProfile;
class LogReport;

class ReportLog {
 public:
  // The query record kinds.
  static constexpr int kDispatchQuery = 0;
  static constexpr int kConfigQuery = 2;

  ReportLog(const ChatProfile& profile, AccessTable& access, std::shared_ptr<ChatDevice> device)
      : profile_(profile), access_(access), device_(std::move(device)) {}

  // The nickname records go under (the live information's, when it is set).
  void SetReportName(const std::string& name);
  // The long-link glue's link-end reason; the disconnect report takes it and
  // clears it.
  void SetLastError(const std::string& text);
  std::string TakeLastError();

  // Fills the identity, device and address values of a record.
  void FillUpLog(LogReport& report);
  // A record of `kind` with `pridata` as its body, through the log handle.
  void MakeLogRecord(const Json::Value& pridata, int32_t kind);

  // The action report of a request (code 610); `extra`'s members come first.
  void PushAction(const std::string& action, const std::string& to, const Json::Value* extra);
  // A query attempt's end: `curlCode` 0 is success.
  void QueryResult(int kind,
                   int64_t attemptStart,
                   int64_t queryStart,
                   int dns,
                   const std::string& url,
                   int curlCode,
                   const std::string& body);
  // A query answered with something it could not use.
  void QueryError(int kind,
                  int64_t attemptStart,
                  int64_t queryStart,
                  int code,
                  const std::string& msg,
                  const std::string& url,
                  const std::string& body);
  // No access address could be had: the login answer 100 as a report (611).
  void AccessFailure(const std::string& nick);
  // A logout of a logged-in client (605, kind 621).
  void Logout(int state, int64_t lifetimeSeconds, const std::string& rooms);

 private:
  void FillQueryReport(LogReport& report,
                       int64_t attemptStart,
                       int64_t queryStart,
                       const std::string& url);

  const ChatProfile& profile_;
  AccessTable& access_;
  const std::shared_ptr<ChatDevice> device_;

  std::mutex lock_;
  std::string reportName_;
  std::string lastError_;
};

// The dispatch answer as it may be logged or reported: its access token shows
// only as its length. A text that is not JSON carries no token and passes as
// it is.
std::string RedactDispatchBody(const std::string& body);

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_REPORTLOG_H_
