#ifndef QUILLET_TASK_LOG_REPORT_H_
#define QUILLET_TASK_LOG_REPORT_H_

#include <cstdint>
#include <string>

namespace jw_chat {

// The report record every task holds; ZariWrapper::FillUpLog fills the
// identity and device values, the network service the timings, and
// LogHandle::MakeLogRecord the body and kind.
class LogReport {
 public:
  std::string appId;
  std::string jwId;
  std::string nickname;
  std::string liveId;
  std::string agent;
  std::string device;
  std::string arch;
  std::string label;
  std::string os;
  // The long-link address text: "tcp://host:port".
  std::string url;
  std::string serverIp;
  std::string clientIp;
  std::string localIp;
  int64_t timeStamp = -1;
  int32_t cpu = 0;
  int32_t ram = 0;
  int32_t mem = 0;
  std::string msg = "get no resp";
  int64_t reqStartTime = -1;
  int32_t respDelay = -1;
  int32_t pendingTasks = -1;
  // The record's JSON text and kind.
  std::string body;
  int32_t kind = 0;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_LOG_REPORT_H_
