#ifndef SRC_BROWSER_RESOURCE_UPDATER_H_
#define SRC_BROWSER_RESOURCE_UPDATER_H_

#include <functional>
#include <string>

namespace Corvane {

// The hand-off to the updater. Until the updater program can be started from
// here, the automatic check only logs, and the page's result operations answer
// as for an updater that cannot start: 1016 with {"ret": false}, and the
// upgrade-check flag cleared.
class ResourceUpdater {
 public:
  // (code, data) as a page reply gets them.
  using Reply = std::function<void(int code, const std::string& data)>;
  static constexpr int kUpdaterNotStarted = 1016;

  virtual ~ResourceUpdater() = default;
  virtual void AutoCheckUpdate();
  virtual void CheckAppUpgrade(const Reply& reply);
  virtual void DirectCheckAppUpgrade(const Reply& reply);
};

}  // namespace Corvane

#endif  // SRC_BROWSER_RESOURCE_UPDATER_H_
