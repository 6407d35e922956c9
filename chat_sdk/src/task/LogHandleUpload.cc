// The report log's uploads: one record to the log server's host name, then to
// its backup address with the host name in a Host header.
#include <map>
#include <string>

#include "CURLHandle.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "task/LogHandle.h"
#include "task/ShownText.h"

namespace jw_chat {

namespace {

JWServerInfo LogServer() {
  ZariWrapper* engine = ZariWrapper::GetExistingInstance();
  return engine ? engine->Profile().GetLogServerInfo() : JWServerInfo();
}

bool HasWorkFolder() {
  ZariWrapper* engine = ZariWrapper::GetExistingInstance();
  return engine && !engine->Profile().GetWorkFolder().empty();
}

std::string ServerUrl(const JWServerInfo& server, const std::string& host) {
  std::string url = server.protocol + "://" + host;
  if (server.port != 0)
    url += ":" + std::to_string(server.port);
  return url + server.url;
}

}  // namespace

std::string LogHandle::GetHostUrl() {
  const JWServerInfo server = LogServer();
  return ServerUrl(server, server.hostname);
}

// Fills hostName as well, because a URL built on the backup address no longer names the host, and
// Post has to send that name in a header.
std::string LogHandle::GetAddrsUrl(std::string& hostName) {
  const JWServerInfo server = LogServer();
  hostName = server.hostname;
  return ServerUrl(server, server.backupIp);
}

int LogHandle::Post(const std::string& url,
                    const std::string& hostName,
                    const std::string& body,
                    std::string& response) {
  if (!easy_ || !multi_)
    return -1;
  std::map<std::string, std::string> headers;
  if (!hostName.empty())
    headers["Host"] = hostName;
  if (easy_->PostData(response, url, body, headers) != 0)
    return -1;
  multi_->AddHandle(easy_->Easy());
  bool ok = false;
  const int result = multi_->StartPOST(ok);
  // The one easy handle serves every post, so it leaves the multi handle whatever the result was,
  // before the next Post sets it up and adds it again.
  multi_->RemoveHandle(easy_->Easy());
  return result;
}

// True means one of the two addresses took the body. A stop at the first returns at once without
// trying the second, and stopped tells a stop from a real failure.
bool LogHandle::PostToEither(const std::string& body, bool& stopped) {
  stopped = false;
  std::string hostName;
  const std::string hostUrl = GetHostUrl();
  const std::string backupUrl = GetAddrsUrl(hostName);
  std::string response;
  int result = Post(hostUrl, std::string(), body, response);
  if (result == 0)
    return true;
  if (result == CURLMHandle::kStopped) {
    ZLOG_INFO("curl: code[%_], result[%_]", result, ShownText(response));
    stopped = true;
    return false;
  }
  ZLOG_ERROR("curl: host_url[%_], host_code[%_], host_result[%_] addrs_url[%_]", hostUrl, result,
             ShownText(response), backupUrl);
  result = Post(backupUrl, hostName, body, response);
  stopped = result == CURLMHandle::kStopped;
  ZLOG_INFO("curl: code[%_], result[%_]", result, ShownText(response));
  return result == 0;
}

// Only a failure at both addresses stores the report, and only a success at the host name, not at
// the backup, sends the stored ones. A stop does neither, and the result is 0 in every case.
int LogHandle::PostLogData(const std::string& body, const LogReport& report) {
  std::string hostName;
  const std::string hostUrl = GetHostUrl();
  const std::string backupUrl = GetAddrsUrl(hostName);
  std::string response;
  const int hostResult = Post(hostUrl, std::string(), body, response);
  if (hostResult == CURLMHandle::kStopped)
    return 0;
  if (hostResult != 0) {
    ZLOG_ERROR("curl: host_url[%_], host_code[%_], host_result[%_] addrs_url[%_]", hostUrl,
               hostResult, ShownText(response), backupUrl);
    const int backupResult = Post(backupUrl, hostName, body, response);
    if (backupResult == CURLMHandle::kStopped)
      return 0;
    if (backupResult != 0 && HasWorkFolder())
      saveLogFile(report);
  } else if (HasWorkFolder()) {
    // Stored records go out through PostToEither and not through this method, so one that fails
    // again is not stored a second time.
    uploadStoredLogs();
  }
  ZLOG_INFO("curl: code[%_], result[%_]", hostResult, ShownText(response));
  return 0;
}

}  // namespace jw_chat
