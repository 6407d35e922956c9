// What waits for a child in the browser's link to it is bounded in bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/vorla_extension_system/ipc/child_channel_link.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

namespace vorla_extension {
namespace ipc {
namespace {

IPCMessage Request(size_t size) {
  IPCMessage message;
  message.message_class = kMessageClassRequest;
  message.message_id = kCallMethod;
  message.payload.assign(size, 'r');
  return message;
}

// Not started and not connected: every message taken waits.
TEST(ChildChannelLink, WhatWaitsForAChildIsBoundedButOneLargeCallStillGoes) {
  auto messager = std::make_shared<IPCMessagerImpl>();
  {
    ChildChannelLink link(messager, 1, 0);
    // Alone, a message larger than the share is taken; nothing joins it.
    EXPECT_TRUE(link.Send(Request(ChildChannelLink::kMaxQueuedBytes + 1)));
    EXPECT_FALSE(link.Send(Request(1)));
    EXPECT_EQ(1u, link.Disconnect());
  }
  ChildChannelLink link(messager, 1, 0);
  // Small ones up to the share: the one that would pass it is refused.
  const IPCMessage small = Request(64 * 1024);
  size_t taken = 0;
  while (taken < 1000 && link.Send(small))
    ++taken;
  EXPECT_LT(taken, 1000u);
  EXPECT_LE(link.queued_bytes(), ChildChannelLink::kMaxQueuedBytes);
  EXPECT_GT(link.queued_bytes() + small.payload.size(), ChildChannelLink::kMaxQueuedBytes);
  EXPECT_EQ(taken, link.Disconnect());
  EXPECT_TRUE(link.Send(small));
}

}  // namespace
}  // namespace ipc
}  // namespace vorla_extension
