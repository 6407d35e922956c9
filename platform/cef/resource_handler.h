#ifndef PLATFORM_CEF_RESOURCE_HANDLER_H_
#define PLATFORM_CEF_RESOURCE_HANDLER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {
namespace cef {

struct ResourceRequest {
  std::string url;
  std::map<std::string, std::string> headers;
};

struct ResourceResponse {
  int status = 0;
  std::string mime_type;
  // Bytes the body carries; -1 without a body.
  int64_t length = -1;
  // The first byte of the resource the body starts with (a range's start).
  int64_t range_start = 0;
};

// One request of a custom scheme. Open, GetResponse and Read run on the IO
// thread, one at a time; the handler has applied any range when it opened.
class ResourceHandler {
 public:
  virtual ~ResourceHandler() = default;
  virtual bool Open(const ResourceRequest& request) = 0;
  virtual void GetResponse(ResourceResponse* response) = 0;
  // False at the end of the body.
  virtual bool Read(char* data, int size, int* bytes_read) = 0;
  virtual void Cancel() = 0;
};

using ResourceHandlerFactory = std::function<std::unique_ptr<ResourceHandler>()>;

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_RESOURCE_HANDLER_H_
