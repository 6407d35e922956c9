/*
 * Gives plug-ins a checked way into the client's own services: arguments are tested or replaced
 * first, then one call goes to the logger, device id, file collector, client configuration or
 * report manager. Nothing is cached between calls, and the two pointers from the constructor are
 * the only state. Bad log input is dropped without a result, since those methods return void.
 */
#include "src/extension/delegates/extension_api_delegate_impl.h"

#include "platform/cef/task_runner.h"
#include "src/browser/client_context.h"
#include "src/device_id/machine_guid.h"
#include "src/file_collector/app_file_collector.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"

namespace Corvane {
namespace {

// Both ends count as valid, so debug and critical messages pass and a level outside them is
// dropped.
bool IsLevel(int level) {
  return level >= zarn::extension::kExtensionLogDebug &&
         level <= zarn::extension::kExtensionLogCritical;
}

}  // namespace

ExtensionApiDelegateImpl::ExtensionApiDelegateImpl(ReportManager* reports, ClientContext* context)
    : reports_(reports), context_(context) {}

int ExtensionApiDelegateImpl::GetDeviceId(char* buffer, int size) {
  // The smallest accepted size is 33, which leaves room for 32 hex digits and a NUL; 32 gives 0
  // and the buffer stays untouched.
  if (!buffer || size <= 32)
    return 0;
  return base::guid::ToHexString(buffer, static_cast<size_t>(size));
}

void ExtensionApiDelegateImpl::WriteLog(int level, const char* text) {
  if (!IsLevel(level) || !text)
    return;
  logging::WriteLog(level, text, false, "zarn_client", "message-handler");
}

void ExtensionApiDelegateImpl::WriteLogTo(int level, const char* text, const char* logger) {
  if (!IsLevel(level) || !text || !logger || !settings::IsPlainName(logger))
    return;
  logging::WriteLog(level, text, false, logger, logger);
}

void ExtensionApiDelegateImpl::WriteThirdLogDir(const char* folder) {
  if (folder && *folder)
    AppFileCollector::WriteThirdLogDir(folder);
}

void ExtensionApiDelegateImpl::SetProxyData(const char* proxy_list,
                                            const char* request_parameters) {
  // The fallback is looked up at each call, so building the delegate with null does not touch the
  // shared instance.
  ClientContext* context = context_ ? context_ : ClientContext::GetInstance();
  context->ParseProxyData(proxy_list ? proxy_list : "");
  context->SetRequestParameters(request_parameters ? request_parameters : "");
}

int64_t ExtensionApiDelegateImpl::GetServerTimeDiff() {
  ReportManager* reports = reports_ ? reports_ : ReportManager::GetInstance();
  // The UI and IO threads must never block on the time service.
  if (platform::cef::CurrentlyOn(platform::cef::TID_UI) ||
      platform::cef::CurrentlyOn(platform::cef::TID_IO)) {
    return reports->GetServerTimeDiffNonBlocking();
  }
  return reports->GetServerTimeDiff();
}

}  // namespace Corvane
