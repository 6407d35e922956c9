#ifndef SRC_EXTENSION_DELEGATES_EXTENSION_REPORT_DELEGATE_IMPL_H_
#define SRC_EXTENSION_DELEGATES_EXTENSION_REPORT_DELEGATE_IMPL_H_

#include "zarn/extension/extension_report_delegate.h"

namespace sls_helper {
class SLSHelper;
}

namespace Corvane {

class ClientContext;

// Report records of plug-ins through the log-service helper. Owned by the
// host.
class ExtensionReportDelegateImpl : public zarn::extension::IExtensionReportDelegate {
 public:
  // Sets the helper's endpoint and project from the client configuration
  // (empty values are ignored). Null arguments use the process's helper and
  // configuration.
  explicit ExtensionReportDelegateImpl(sls_helper::SLSHelper* sls = nullptr,
                                       ClientContext* context = nullptr);

  // 0 queued; the helper's set-up error as it comes; 1 empty logstore or text;
  // 2 no producer.
  int Report(const char* logstore, const char* json) override;
  int AddSendCallback(zarn::extension::SendDoneFunction function) override;
  void RemoveSendCallback(int id) override;

 private:
  sls_helper::SLSHelper* sls_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_DELEGATES_EXTENSION_REPORT_DELEGATE_IMPL_H_
