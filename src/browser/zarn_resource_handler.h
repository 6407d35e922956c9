#ifndef SRC_BROWSER_ZARN_RESOURCE_HANDLER_H_
#define SRC_BROWSER_ZARN_RESOURCE_HANDLER_H_

#include <memory>
#include <string>

#include "platform/cef/resource_handler.h"
#include "src/browser/custom_scheme.h"

namespace Corvane {

// One zarn request served by the scheme handler for the browser's adapter.
class ZarnResourceHandler : public platform::cef::ResourceHandler {
 public:
  ZarnResourceHandler(const std::string& data_folder, const std::string& tn);

  bool Open(const platform::cef::ResourceRequest& request) override;
  void GetResponse(platform::cef::ResourceResponse* response) override;
  bool Read(char* data, int size, int* bytes_read) override;
  void Cancel() override;

 private:
  custom_scheme::ClientSchemeHandler handler_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_ZARN_RESOURCE_HANDLER_H_
