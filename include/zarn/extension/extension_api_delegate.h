#ifndef ZARN_EXTENSION_EXTENSION_API_DELEGATE_H_
#define ZARN_EXTENSION_EXTENSION_API_DELEGATE_H_

#include <cstdint>

namespace zarn {
namespace extension {

// Log levels of WriteLog and WriteLogTo.
enum ExtensionLogLevel {
  kExtensionLogDebug = 0,
  kExtensionLogInfo = 1,
  kExtensionLogWarning = 2,
  kExtensionLogError = 3,
  kExtensionLogCritical = 4,
};

// Logging, device data and settings of the client.
class IExtensionApiDelegate {
 public:
  virtual ~IExtensionApiDelegate() {}
  // Writes 32 lowercase hexadecimal digits and a NUL. 1 on success, 0 when
  // size is 32 or less or no id is available (buffer untouched).
  virtual int GetDeviceId(char* buffer, int size) = 0;
  // One line in the client's main log.
  virtual void WriteLog(int level, const char* text) = 0;
  // Reserved slots; the host does nothing.
  virtual void Reserved3(int a, int b, int c) = 0;
  virtual void Reserved4(int a) = 0;
  // Adds a folder of the plug-in's own logs to the client's log upload.
  virtual void WriteThirdLogDir(const char* folder) = 0;
  // The proxy list JSON a plug-in fetched, with its request parameters.
  virtual void SetProxyData(const char* proxy_list, const char* request_parameters) = 0;
  // One line in the log file of the named logger.
  virtual void WriteLogTo(int level, const char* text, const char* logger) = 0;
  // Server time minus local time, in milliseconds.
  virtual int64_t GetServerTimeDiff() = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_API_DELEGATE_H_
