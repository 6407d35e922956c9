/*
 * Adapts one browser resource request to the custom-scheme handler: Open copies the URL and
 * headers across, GetResponse copies the status, type and length back, and Read and Cancel pass
 * straight through.
 */
#include "src/browser/zarn_resource_handler.h"

namespace Corvane {

ZarnResourceHandler::ZarnResourceHandler(const std::string& data_folder, const std::string& tn)
    : handler_(data_folder, tn) {}

bool ZarnResourceHandler::Open(const platform::cef::ResourceRequest& request) {
  custom_scheme::SchemeRequest scheme_request;
  scheme_request.url = request.url;
  scheme_request.headers = request.headers;
  return handler_.Open(scheme_request);
}

void ZarnResourceHandler::GetResponse(platform::cef::ResourceResponse* response) {
  custom_scheme::SchemeResponse scheme_response;
  handler_.GetResponseHeaders(&scheme_response);
  response->status = scheme_response.status;
  response->mime_type = scheme_response.mime_type;
  response->length = scheme_response.length;
  // Only a 206 (Partial Content) answer carries a start offset; with other statuses it is reported
  // as 0.
  response->range_start = scheme_response.status == 206 ? handler_.range_start() : 0;
}

bool ZarnResourceHandler::Read(char* data, int size, int* bytes_read) {
  return handler_.Read(data, size, bytes_read);
}

void ZarnResourceHandler::Cancel() {
  handler_.Cancel();
}

}  // namespace Corvane
