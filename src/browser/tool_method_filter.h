/*
 * Declares a filter whose table maps a pair of strings to a pointer to one of its own member
 * functions. A new method therefore needs one more handler and table entry rather than another
 * branch.
 */
#ifndef SRC_BROWSER_TOOL_METHOD_FILTER_H_
#define SRC_BROWSER_TOOL_METHOD_FILTER_H_

#include <map>
#include <string>
#include <utility>

#include "src/browser/extension_method_filter.h"

namespace Corvane {

class RootWindowManager;

// Serves "tool" CaptureSnapshot and UploadLog in the browser process, in
// either extension mode; no plug-in ever sees them.
class ToolMethodFilter : public ExtensionMethodFilter {
 public:
  explicit ToolMethodFilter(RootWindowManager* window_manager);

  void InitMethods();
  bool OnCallMethod(const std::string& name,
                    const Json::Value& items,
                    const std::shared_ptr<platform::cef::Browser>& browser) override;

 private:
  using Handler = void (ToolMethodFilter::*)(const std::string& name,
                                             const Json::Value& items,
                                             const std::shared_ptr<platform::cef::Browser>&);
  // Both handlers have to keep the exact signature of Handler, or their addresses cannot be stored
  // in methods_.
  void OnCaptureSnapshot(const std::string& name,
                         const Json::Value& items,
                         const std::shared_ptr<platform::cef::Browser>& browser);
  void OnUploadLog(const std::string& name,
                   const Json::Value& items,
                   const std::shared_ptr<platform::cef::Browser>& browser);

  // This class declares no destructor, so the manager is not deleted with the filter and has to
  // outlive the calls that use it.
  RootWindowManager* window_manager_;
  std::map<std::pair<std::string, std::string>, Handler> methods_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_TOOL_METHOD_FILTER_H_
