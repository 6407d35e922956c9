// Unit tests never reach a real service: the time service is unset before the
// first reporter use, so the reporter makes no request at all.
#include <gtest/gtest.h>

#include "src/settings/core_settings.h"

namespace {

class UnitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    settings::CoreSettings core;
    core.builtins.time_stamp_server_url.clear();
    core.builtins.sls_endpoint = "https://127.0.0.1:9";
    settings::SetCoreSettings(core);
  }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new UnitEnvironment());

}  // namespace
