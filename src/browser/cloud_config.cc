#include "src/browser/cloud_config.h"

namespace Corvane {

bool CloudConfig::Load(const std::string& /*tn*/) {
  return false;
}

void CloudConfig::StartRequest(const std::string& /*request_url*/) {}

}  // namespace Corvane
