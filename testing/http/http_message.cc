/*
 * Looks up header fields by scanning the list from the front, ignoring case, and builds a
 * ready-made answer from a status, a body and a content type.
 */
#include "testing/http/http_message.h"

#include <strings.h>

namespace zarn_testing {

namespace {

bool SameName(const std::string& a, std::string_view b) {
  // The lengths must match first: strncasecmp is bounded by a.size(), and a string_view need not
  // end in a NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string FindHttpHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& field : headers) {
    if (SameName(field.first, name))
      return field.second;
  }
  return std::string();
}

bool HasHttpHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& field : headers) {
    if (SameName(field.first, name))
      return true;
  }
  return false;
}

HttpResponse HttpResponse::Text(int status, std::string body, std::string content_type) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace zarn_testing
