#include "src/browser/resource_updater.h"

#include "src/browser/browser_log.h"
#include "src/browser/client_context.h"

namespace Corvane {

namespace {

void AnswerNotStarted(const ResourceUpdater::Reply& reply) {
  ClientContext::GetInstance()->set_upgrade_check_running(false);
  if (reply)
    reply(ResourceUpdater::kUpdaterNotStarted, R"({"ret": false})");
}

}  // namespace

void ResourceUpdater::AutoCheckUpdate() {
  CORVANE_LOG(INFO) << "[ResourceUpdater::AutoCheckUpdate] the updater is not available";
}

void ResourceUpdater::CheckAppUpgrade(const Reply& reply) {
  AnswerNotStarted(reply);
}

void ResourceUpdater::DirectCheckAppUpgrade(const Reply& reply) {
  AnswerNotStarted(reply);
}

}  // namespace Corvane
