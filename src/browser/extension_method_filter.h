#ifndef SRC_BROWSER_EXTENSION_METHOD_FILTER_H_
#define SRC_BROWSER_EXTENSION_METHOD_FILTER_H_

#include <json/value.h>

#include <memory>
#include <string>

#include "platform/cef/browser.h"

namespace Corvane {

// Offered every page CallMethod before the extension system sees it. UI
// thread only.
class ExtensionMethodFilter {
 public:
  virtual ~ExtensionMethodFilter() = default;
  // True when the filter has taken the call; it then alone decides whether
  // and how the page is answered. |items|: request id, extension id, method,
  // parameter JSON text.
  virtual bool OnCallMethod(const std::string& name,
                            const Json::Value& items,
                            const std::shared_ptr<platform::cef::Browser>& browser) = 0;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_EXTENSION_METHOD_FILTER_H_
