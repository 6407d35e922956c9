#ifndef SRC_EXTENSION_DELEGATES_EXTENSION_API_DELEGATE_IMPL_H_
#define SRC_EXTENSION_DELEGATES_EXTENSION_API_DELEGATE_IMPL_H_

#include "zarn/extension/extension_api_delegate.h"

class ReportManager;

namespace Corvane {

class ClientContext;

// The client's logs, device id, log upload folders, proxy list and server time
// for plug-ins. Owned by the host.
class ExtensionApiDelegateImpl : public zarn::extension::IExtensionApiDelegate {
 public:
  // Null arguments use the process's report manager and client configuration.
  explicit ExtensionApiDelegateImpl(ReportManager* reports = nullptr,
                                    ClientContext* context = nullptr);

  int GetDeviceId(char* buffer, int size) override;
  void WriteLog(int level, const char* text) override;
  void Reserved3(int, int, int) override {}
  void Reserved4(int) override {}
  void WriteThirdLogDir(const char* folder) override;
  // The proxy list holds passwords: it never reaches a log line.
  void SetProxyData(const char* proxy_list, const char* request_parameters) override;
  // The logger name is also a file name: names that are not plain are refused.
  void WriteLogTo(int level, const char* text, const char* logger) override;
  // On the UI or IO thread: the current value at once, with a request posted;
  // elsewhere it waits for the first request (at most 5 s).
  int64_t GetServerTimeDiff() override;

 private:
  ReportManager* reports_;
  ClientContext* context_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_DELEGATES_EXTENSION_API_DELEGATE_IMPL_H_
