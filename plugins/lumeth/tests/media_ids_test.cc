#include "plugins/lumeth/media_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// The counter is process-wide: this one test owns it.
TEST(MediaIds, CounterStartsAt101AndRestoredIdsMoveIt) {
  EXPECT_EQ(lumeth::NextMediaObjectId(), 101);
  EXPECT_EQ(lumeth::NextMediaObjectId(), 102);
  lumeth::RaiseMediaObjectId(150);  // a restored object
  EXPECT_EQ(lumeth::NextMediaObjectId(), 151);
  lumeth::RaiseMediaObjectId(120);  // lower: the counter stays
  EXPECT_EQ(lumeth::NextMediaObjectId(), 152);

  // Threads creating and restoring at once never share an id.
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (t == 0 && i % 10 == 0)
          lumeth::RaiseMediaObjectId(152 + i);
        ids[t].push_back(lumeth::NextMediaObjectId());
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::set<int> unique;
  for (const auto& list : ids)
    unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), 2000u);
}

TEST(MediaIds, RegistryRows) {
  lumeth::MediaIdRegistry registry;
  EXPECT_EQ(registry.KindOf(1), "player");
  EXPECT_EQ(registry.KindOf(2), "capturer");
  registry.Add(101, "capturer");
  EXPECT_EQ(registry.KindOf(101), "capturer");
  registry.Remove(101);
  EXPECT_EQ(registry.KindOf(101), "");
}

}  // namespace
