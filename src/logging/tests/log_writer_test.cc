/*
 * Takes one LogWriter through refusal before Start, ordered delivery of 1000 lines, refusal after
 * Stop and a second Start.
 */
#include "src/logging/log_writer.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace logging {
namespace {

TEST(LogWriter, StopWritesEverythingPostedInOrder) {
  std::vector<std::string> written;
  std::atomic<bool> on_writer{true};
  LogWriter* self = nullptr;
  LogWriter writer([&](const LogWriter::Line& line) {
    written.push_back(line.text);
    on_writer = on_writer && self->IsOnWriterThread();
  });
  self = &writer;
  EXPECT_FALSE(writer.Post({1, "before start", "s", "l"}));
  writer.Start();
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(writer.Post({1, std::to_string(i), "s", "l"}));
  EXPECT_FALSE(writer.IsOnWriterThread());
  writer.Stop();
  writer.Stop();
  // Reading the vector needs no lock, since Stop has joined the thread that filled it. The exact
  // count also shows that the line refused before Start was not kept.
  ASSERT_EQ(1000u, written.size());
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(std::to_string(i), written[i]);
  EXPECT_TRUE(on_writer);
  EXPECT_FALSE(writer.Post({1, "after stop", "s", "l"}));
  writer.Start();  // restartable
  EXPECT_TRUE(writer.Post({1, "again", "s", "l"}));
  writer.Stop();
  EXPECT_EQ("again", written.back());
}

}  // namespace
}  // namespace logging
