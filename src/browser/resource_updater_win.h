#ifndef SRC_BROWSER_RESOURCE_UPDATER_WIN_H_
#define SRC_BROWSER_RESOURCE_UPDATER_WIN_H_

#include <memory>
#include <string>
#include <vector>

#include "src/browser/resource_updater.h"

namespace Corvane {

class ClientContext;

// Starts <program folder>/Prandel, detached, with one argv element per
// switch: "--mode=…", "--action=…", "--path=<data folder>".
//
// Only one updater runs at a time: a second one ends at once ("process
// already exists") without a notice. So a page's check waits until every
// updater this object started has ended (the notice of the running one may
// answer it), then starts its own; and when the updater of a page's check
// ends without its notice having answered the page, the page gets 1016.
class ResourceUpdaterWin : public ResourceUpdater {
 public:
  // |context| holds the upgrade-check flag and the data folder; an empty
  // |program_folder| is the folder of the running executable.
  explicit ResourceUpdaterWin(ClientContext* context, std::string program_folder = std::string());
  ~ResourceUpdaterWin() override;

  // Stops watching the updaters; a page check still waiting is dropped.
  // Before the UI thread's task runner goes.
  void Stop();

  void AutoCheckUpdate() override;
  void AutoCheckUpdateForResult(const Reply& reply) override;
  bool DirectCheckUpdateForResult(const Reply& reply) override;

  // <data folder>/tmp/update.json; creates tmp/ when missing. Empty without
  // a data folder.
  std::string GetUpdateFilePath() const;
  std::string ProgramPath() const;
  std::vector<std::string> Argv(const char* mode, const char* action) const;

 private:
  class CheckRuns;

  ClientContext* context_;
  std::string program_folder_;
  std::shared_ptr<CheckRuns> runs_;
};

// The text "cmdline = " logs for |argv| (its elements joined by blanks, the
// program left out).
std::string JoinArguments(const std::vector<std::string>& argv);

}  // namespace Corvane

#endif  // SRC_BROWSER_RESOURCE_UPDATER_WIN_H_
