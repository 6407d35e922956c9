#ifndef SRC_BROWSER_RESOURCE_UPDATER_H_
#define SRC_BROWSER_RESOURCE_UPDATER_H_

#include <functional>
#include <string>

namespace Corvane {

// The hand-off to the updater program. Implementations keep no state, so one
// object may serve the start-up and every page handler.
class ResourceUpdater {
 public:
  // (code, data) as a page reply gets them.
  using Reply = std::function<void(int code, const std::string& data)>;
  static constexpr int kUpdaterNotStarted = 1016;

  virtual ~ResourceUpdater() = default;
  // The automatic check; no result.
  virtual void AutoCheckUpdate() = 0;
  // A check whose result the page waits for: answered here only when the
  // updater cannot start; otherwise the updater's notice answers it.
  virtual void AutoCheckUpdateForResult(const Reply& reply) = 0;
  // The direct update; answers at once and is true when the updater started.
  virtual bool DirectCheckUpdateForResult(const Reply& reply) = 0;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_RESOURCE_UPDATER_H_
