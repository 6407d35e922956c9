#ifndef SRC_BROWSER_RESOURCE_UPDATER_WIN_H_
#define SRC_BROWSER_RESOURCE_UPDATER_WIN_H_

#include <string>
#include <vector>

#include "src/browser/resource_updater.h"

namespace Corvane {

class ClientContext;

// Starts <program folder>/Prandel, detached, with one argv element per
// switch: "--mode=…", "--action=…", "--path=<data folder>".
class ResourceUpdaterWin : public ResourceUpdater {
 public:
  // |context| holds the upgrade-check flag and the data folder; an empty
  // |program_folder| is the folder of the running executable.
  explicit ResourceUpdaterWin(ClientContext* context, std::string program_folder = std::string());

  void AutoCheckUpdate() override;
  void AutoCheckUpdateForResult(const Reply& reply) override;
  bool DirectCheckUpdateForResult(const Reply& reply) override;

  // <data folder>/tmp/update.json; creates tmp/ when missing. Empty without
  // a data folder.
  std::string GetUpdateFilePath() const;
  std::string ProgramPath() const;
  std::vector<std::string> Argv(const char* mode, const char* action) const;

 private:
  ClientContext* context_;
  std::string program_folder_;
};

// The text "cmdline = " logs for |argv| (its elements joined by blanks, the
// program left out).
std::string JoinArguments(const std::vector<std::string>& argv);

}  // namespace Corvane

#endif  // SRC_BROWSER_RESOURCE_UPDATER_WIN_H_
