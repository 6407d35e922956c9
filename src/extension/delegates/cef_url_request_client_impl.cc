/*
 * Passes the completion, data and progress of a request on to the plug-in's receiver while one is
 * attached. A null receiver, given at construction or left by Detach, turns each event into a
 * no-op, so the transfer code needs no check of its own.
 */
#include "src/extension/delegates/cef_url_request_client_impl.h"

namespace Corvane {

CefUrlRequestClientImpl::CefUrlRequestClientImpl(
    zarn::extension::IExtensionNetworkDelegate::RequestClient* client)
    : client_(client) {}

void CefUrlRequestClientImpl::Detach() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  client_ = nullptr;
}

// The text pointer borrows the caller's string, so it holds only for the call.
void CefUrlRequestClientImpl::OnComplete(int error_code, const std::string& headers) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (client_)
    client_->OnComplete(error_code, headers.c_str(), static_cast<int>(headers.size()));
}

void CefUrlRequestClientImpl::OnData(const void* data, int length) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (client_)
    client_->OnData(data, length);
}

void CefUrlRequestClientImpl::OnProgress(int64_t received, int64_t total) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (client_)
    client_->OnProgress(received, total);
}

}  // namespace Corvane
