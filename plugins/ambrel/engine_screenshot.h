// Screenshot of a top-level window into the page's snapshot folder.
#ifndef PLUGINS_AMBREL_ENGINE_SCREENSHOT_H_
#define PLUGINS_AMBREL_ENGINE_SCREENSHOT_H_

#include <string>

#include "plugins/ambrel/engine_services.h"

namespace ems {

class Screenshot {
 public:
  explicit Screenshot(EngineServices* services) : services_(services) {}

  void AddMethods(MethodTable* table);

 private:
  void Capture(const std::string& params, Callback* callback);

  EngineServices* services_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_SCREENSHOT_H_
