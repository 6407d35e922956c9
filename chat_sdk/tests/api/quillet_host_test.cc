// A host program as the client links it: this file includes only the public
// header and links only libQuillet.so.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jw_chat/PMChatClient.h"
#include "testing/support/exported_symbols.h"
#include "testing/support/temp_folder.h"
#include "testing/support/process_probe.h"

namespace {

using jw_chat::PMChatClient;
using jw_chat::PMChatClientFactory;

using zarn_testing::ThreadCount;

// Asks for the version before this test has created a client, so the call must not depend on one.
TEST(QuilletHost, VersionWithoutAClient) {
  EXPECT_EQ(PMChatClientFactory::GetVersion(), "v2.1.9 2021.04.14");
}

TEST(QuilletHost, TwoThreadsGetTheSameClient) {
  // Both threads spin on this flag, so their first GetInstance calls fall as close together as
  // possible and compete to create the client.
  std::atomic<bool> go{false};
  PMChatClient* seen[2] = {nullptr, nullptr};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      while (!go) {
      }
      // Each thread writes its own element, and the elements are read only after the joins, so the
      // array needs no lock.
      seen[i] = PMChatClientFactory::GetInstance();
    });
  }
  go = true;
  for (std::thread& t : threads)
    t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(PMChatClientFactory::GetInstance(), seen[0]);
  PMChatClientFactory::ReleaseInstance();
}

TEST(QuilletHost, ReleaseTwiceIsHarmlessAndAFreshClientStartsUninitialised) {
  // Releases with no client made by this test, then twice in a row further down; each of these
  // calls must simply return.
  PMChatClientFactory::ReleaseInstance();
  zarn_testing::TempFolder work;
  PMChatClient* client = PMChatClientFactory::GetInstance();
  EXPECT_EQ(client->Init("app", "key", work.path(), 1), 0);
  // The log goes into the work folder given, never beside other programs' files.
  EXPECT_EQ(access(work.Path("ZedaZuvLog").c_str(), F_OK), 0);
  PMChatClientFactory::ReleaseInstance();
  PMChatClientFactory::ReleaseInstance();
  client = PMChatClientFactory::GetInstance();
  // UnInit answers 11 on a client that was never initialised. The earlier client had a successful
  // Init, so a 0 here would mean its state had survived the release.
  EXPECT_EQ(client->UnInit(), 11);
  PMChatClientFactory::ReleaseInstance();
}

TEST(QuilletHost, InitWithAnEmptyWorkPathIsRefused) {
  PMChatClient* client = PMChatClientFactory::GetInstance();
  EXPECT_EQ(client->Init("app", "key", "", 1), 1);
  // The same call without the fourth argument, so that the default is covered too.
  EXPECT_EQ(client->Init("app", "key", ""), 1);
  PMChatClientFactory::ReleaseInstance();
}

TEST(QuilletHost, ReleaseLeavesNoThreadOfTheClient) {
  // Must be read before the client exists, or its threads would be part of the baseline and a leak
  // would go unnoticed.
  const int before = ThreadCount();
  zarn_testing::TempFolder work;
  PMChatClient* client = PMChatClientFactory::GetInstance();
  ASSERT_EQ(client->Init("app", "key", work.path(), 2), 0);
  // Shows that the client does start threads; otherwise the comparison after the release would
  // prove nothing.
  EXPECT_GT(ThreadCount(), before);
  PMChatClientFactory::ReleaseInstance();
  EXPECT_EQ(zarn_testing::ThreadCountSettlesAt(before), before);
}

TEST(QuilletHost, ExportsOnlyTheFactoryAndTheClientClass) {
  const std::set<std::string> names = zarn_testing::ExportedSymbols(QUILLET_LIBRARY_PATH, true);
  // Each name is checked by substring, so the factory's symbols pass as well:
  // "PMChatClientFactory" begins with "PMChatClient".
  for (const std::string& name : names)
    EXPECT_NE(name.find("jw_chat::PMChatClient"), std::string::npos) << name;
  // An empty set would pass the loop without a single check, for example when no symbols could be
  // read.
  EXPECT_FALSE(names.empty());
}

}  // namespace
