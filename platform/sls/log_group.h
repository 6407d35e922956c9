// The log service's LogGroup message in protocol-buffer wire form, written by
// hand: the producer encodes it, the test sink decodes it.
//
//   LogGroup { repeated Log logs = 1; string topic = 3; string source = 4;
//              repeated LogTag tags = 6; }
//   Log      { uint32 time = 1; repeated Content contents = 2; }
//   Content / LogTag { string key = 1; string value = 2; }
#ifndef PLATFORM_SLS_LOG_GROUP_H_
#define PLATFORM_SLS_LOG_GROUP_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace sls {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct LogRecord {
  uint32_t time = 0;  // seconds since 1970
  KeyValues contents;
};

struct LogGroup {
  std::vector<LogRecord> logs;
  std::string topic;
  std::string source;
  KeyValues tags;
};

std::string EncodeLogGroup(const LogGroup& group);
// false when the bytes are not a well-formed LogGroup.
bool DecodeLogGroup(const std::string& bytes, LogGroup* group);

}  // namespace sls
}  // namespace platform

#endif  // PLATFORM_SLS_LOG_GROUP_H_
