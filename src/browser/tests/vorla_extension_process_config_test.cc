/*
 * Checks how a JSON array of extension processes becomes process names, heartbeat settings and
 * items per extension. Every test loads the same text, kConfig, into a fresh set, so a change to
 * one entry can alter the expectations of all of them. An extension id leads to a process name
 * starting with vorla_, and that full name is the key for the heartbeat lookups.
 */
#include "src/browser/vorla_extension_process_config.h"
#include "platform/base/json.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

namespace Corvane {
namespace {

// A parse failure is recorded with its text, but the test goes on with whatever the root then
// holds.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  EXPECT_TRUE(platform::base::ParseJson(text, &root)) << text;
  return root;
}

// The extension live stands twice under media, with intervals 5 and 9, and again under
// vorla_tools, so the first entry has to win across processes as well as within one. The process
// typed has a valid id and wrong-typed values, which must fall back to defaults without losing the
// entry.
const char kConfig[] = R"([
  {"extension_process_id": "media", "heartbeat_interval": 7,
   "heartbeat_monitor_type": "monitor_extension",
   "extension_config": [
     {"extension_id": "live", "enable_heartbeat_monitor": true, "heartbeat_interval": 5},
     {"extension_id": "live", "heartbeat_interval": 9},
     {"heartbeat_interval": 3},
     {"extension_id": 42},
     "not an object"]},
  {"extension_process_id": "vorla_tools", "heartbeat_monitor_type": "something",
   "extension_config": [{"extension_id": "board"}, {"extension_id": "live"}]},
  {"extension_process_id": "noitems"},
  {"extension_process_id": "notarray", "extension_config": {"extension_id": "pen"}},
  {"extension_config": [{"extension_id": "orphan"}]},
  {"extension_process_id": {}, "extension_config": [{"extension_id": "typed"}]},
  {"extension_process_id": "typed", "heartbeat_interval": "abc",
   "extension_config": [{"extension_id": "chat", "enable_heartbeat_monitor": "yes",
                         "heartbeat_interval": []}]}
])";

TEST(VorlaExtensionProcessConfigSet, ProcessNamesOfExtensions) {
  VorlaExtensionProcessConfigSet set;
  set.Load(Parse(kConfig));
  struct Case {
    const char* extension_id;
    const char* process_name;
  } const kCases[] = {
      {"live", "vorla_media"},          // listed twice: the first configuration counts
      {"board", "vorla_tools"},         // already prefixed: unchanged
      {"pen", "invalid_process_id"},    // extension_config not an array
      {"orphan", "invalid_process_id"}, // no process id
      {"typed", "invalid_process_id"},  // process id of the wrong type
      {"chat", "vorla_typed"},
      {"unknown", "invalid_process_id"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.process_name, set.GetProcessIdForExtension(c.extension_id)) << c.extension_id;
}

// An unknown name is no error: it gets interval 2 and monitor type 1. The bare id media gets them
// too, although 7 and monitor_extension, type 0, are configured for it.
TEST(VorlaExtensionProcessConfigSet, HeartbeatLookupsUseTheProcessName) {
  VorlaExtensionProcessConfigSet set;
  set.Load(Parse(kConfig));
  struct Case {
    const char* process_name;
    int interval;
    int monitor_type;
  } const kCases[] = {
      // Configured as "media": its values apply under the name its child runs as.
      {"vorla_media", 7, 0},
      {"media", 2, 1},
      {"vorla_tools", 2, 1},  // unknown monitor type counts as monitor_process
      {"vorla_typed", 2, 1},  // wrong-typed interval keeps the default
      {"vorla_none", 2, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.interval, set.GetHeartbeatInterval(c.process_name)) << c.process_name;
    EXPECT_EQ(c.monitor_type, set.GetHeartbeatMonitorType(c.process_name)) << c.process_name;
  }
}

TEST(VorlaExtensionProcessConfigSet, ItemsKeepTheFirstEntryAndOutliveTheList) {
  VorlaExtensionProcessConfigSet set;
  set.Load(Parse(kConfig));
  auto live = set.GetExtensionConfigItem("live");
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->enable_heartbeat_monitor);
  EXPECT_EQ(5, live->heartbeat_interval);
  auto chat = set.GetExtensionConfigItem("chat");
  ASSERT_TRUE(chat);
  // Neither the text "yes" nor an empty array is converted; both members keep their defaults.
  EXPECT_FALSE(chat->enable_heartbeat_monitor);
  EXPECT_EQ(2, chat->heartbeat_interval);
  EXPECT_FALSE(set.GetExtensionConfigItem("unknown"));
  EXPECT_EQ(3u, set.configs().size());

  // Loading anything but an array empties the set instead of keeping the old contents. The item
  // fetched before must stay readable, so it cannot be a bare pointer into the list.
  set.Load(Parse(R"({"not": "an array"})"));
  EXPECT_TRUE(set.configs().empty());
  EXPECT_EQ("live", live->extension_id);
}

}  // namespace
}  // namespace Corvane
