/*
 * Answers every upgrade check at once with kUpdaterNotStarted, starting no updater; the automatic
 * check only logs.
 */
#include "src/browser/resource_updater.h"

#include "src/logging/logging.h"
#include "src/browser/client_context.h"

namespace Corvane {

namespace {

void AnswerNotStarted(const ResourceUpdater::Reply& reply) {
  // Cleared before the null test, so a check without a callback also ends with the flag down.
  ClientContext::GetInstance()->set_upgrade_check_running(false);
  if (reply)
    reply(ResourceUpdater::kUpdaterNotStarted, R"({"ret": false})");
}

}  // namespace

void ResourceUpdater::AutoCheckUpdate() {
  LOG(INFO) << "[ResourceUpdater::AutoCheckUpdate] the updater is not available";
}

void ResourceUpdater::CheckAppUpgrade(const Reply& reply) {
  AnswerNotStarted(reply);
}

void ResourceUpdater::DirectCheckAppUpgrade(const Reply& reply) {
  AnswerNotStarted(reply);
}

}  // namespace Corvane
