/*
 * Checks how VorlaExtensionProcess::ParseSwitches turns a command line into a Switches struct,
 * without starting a process. The queue and channel ids are required and must be whole numbers in
 * range, or parsing returns false. The other switches may be left out, and a recover value other
 * than "true" does not make parsing fail.
 */
#include <gtest/gtest.h>

#include "src/vorla_extension_system/process/vorla_extension_process.h"

namespace vorla_extension {
namespace {

using Switches = VorlaExtensionProcess::Switches;

TEST(VorlaExtensionProcessSwitches, BothFormsAreRead) {
  // Mixes "--name value" with "--name=value". The queue id is 2^32 + 1, which would come out as 1
  // if it were cut to 32 bits; the values with a space must stay whole.
  const std::vector<std::string> argv = {"zarnclient",
                                         "--type=vorla_media",
                                         "--vorla-ipc-mq-id",
                                         "4294967297",
                                         "--vorla-ipc-channel-id=3",
                                         "--vorla-extension-process-tn",
                                         "ed u",
                                         "--vorla-log-file=/tmp/a b/log.txt",
                                         "--vorla-recover=true",
                                         "--vorla-extension-process-name=vorla_media"};
  Switches switches;
  ASSERT_TRUE(VorlaExtensionProcess::ParseSwitches(argv, &switches));
  EXPECT_EQ("vorla_media", switches.process_type);
  EXPECT_EQ(4294967297LL, switches.browser_queue_id);
  EXPECT_EQ(3, switches.browser_channel_id);
  EXPECT_EQ("ed u", switches.tn);
  EXPECT_EQ("/tmp/a b/log.txt", switches.log_file);
  EXPECT_TRUE(switches.recover);
  EXPECT_EQ("vorla_media", switches.process_name);
}

TEST(VorlaExtensionProcessSwitches, RecoverIsOnlyTheExactTrue) {
  for (const char* value : {"TRUE", "1", "", "false"}) {
    Switches switches;
    // Parsing must succeed even for the empty value; the flag then just stays false. Channel 0 is
    // valid here, while queue 0 is refused below.
    ASSERT_TRUE(VorlaExtensionProcess::ParseSwitches(
        {"x", "--vorla-ipc-mq-id=5", "--vorla-ipc-channel-id=0",
         std::string("--vorla-recover=") + value},
        &switches));
    EXPECT_FALSE(switches.recover) << value;
  }
}

TEST(VorlaExtensionProcessSwitches, MissingOrMalformedIdsAreRefused) {
  // Each row breaks one id and, where it gives the other, keeps that one valid, so the refusal has
  // a single cause. The bounds differ: 2147483648 is one more than a signed 32-bit channel id can
  // hold, while the queue id has to exceed even 64 bits to overflow.
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  } const kCases[] = {
      {"nothing", {"x"}},
      {"no channel", {"x", "--vorla-ipc-mq-id=5"}},
      {"no queue", {"x", "--vorla-ipc-channel-id=1"}},
      {"queue not a number", {"x", "--vorla-ipc-mq-id=5x", "--vorla-ipc-channel-id=1"}},
      {"queue zero", {"x", "--vorla-ipc-mq-id=0", "--vorla-ipc-channel-id=1"}},
      {"queue negative", {"x", "--vorla-ipc-mq-id=-4", "--vorla-ipc-channel-id=1"}},
      {"queue overflows", {"x", "--vorla-ipc-mq-id=99999999999999999999", "--vorla-ipc-channel-id=1"}},
      {"channel too large", {"x", "--vorla-ipc-mq-id=5", "--vorla-ipc-channel-id=2147483648"}},
      {"channel empty", {"x", "--vorla-ipc-mq-id=5", "--vorla-ipc-channel-id="}},
      {"value is the next switch", {"x", "--vorla-ipc-mq-id", "--vorla-ipc-channel-id=1"}},
  };
  for (const Case& c : kCases) {
    Switches switches;
    EXPECT_FALSE(VorlaExtensionProcess::ParseSwitches(c.argv, &switches)) << c.name;
  }
}

}  // namespace
}  // namespace vorla_extension
