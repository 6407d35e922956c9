/*
 * Sends plug-in reports through an SLSHelper and passes its send results back to plug-in
 * functions. The constructor sets the endpoint and project on that helper before a report can go
 * out; with a null argument this changes the process-wide instance.
 */
#include "src/extension/delegates/extension_report_delegate_impl.h"

#include <string>

#include "src/browser/client_context.h"
#include "src/sls_helper/sls_helper.h"

namespace Corvane {

ExtensionReportDelegateImpl::ExtensionReportDelegateImpl(sls_helper::SLSHelper* sls,
                                                         ClientContext* context)
    : sls_(sls ? sls : sls_helper::SLSHelper::GetInstance()) {
  ClientContext* config = context ? context : ClientContext::GetInstance();
  sls_->SetEndpoint(config->sls_log_end_point());
  sls_->SetProject(config->sls_log_project_name());
}

int ExtensionReportDelegateImpl::Report(const char* logstore, const char* json) {
  // Runs before each send; a non-zero result goes back to the plug-in and nothing is sent.
  int result = sls_->InitEnv();
  if (result != 0)
    return result;
  return sls_->SendLog(logstore ? logstore : "", json ? json : "", false);
}

int ExtensionReportDelegateImpl::AddSendCallback(zarn::extension::SendDoneFunction function) {
  // Null registers nothing and returns 0.
  if (!function)
    return 0;
  return sls_->AddSendCallback(
      [function](const std::string& config_name, int result, size_t log_bytes,
                 size_t compressed_bytes, const std::string& request_id,
                 const std::string& error_message, const std::string& raw_buffer) {
        // The pointers borrow the helper's strings, so a plug-in must copy what it needs before
        // returning.
        function(config_name.c_str(), result, static_cast<unsigned int>(log_bytes),
                 static_cast<unsigned int>(compressed_bytes), request_id.c_str(),
                 error_message.c_str(),
                 reinterpret_cast<const unsigned char*>(raw_buffer.c_str()));
      });
}

void ExtensionReportDelegateImpl::RemoveSendCallback(int id) {
  sls_->RemoveSendCallback(id);
}

}  // namespace Corvane
