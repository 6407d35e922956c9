// The queue of calls waiting for the recovery store: in call order, within
// its bounds in count and in bytes, a call that would pass one refused.
#include "plugins/orvath/record_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecordQueue, KeepsCallsInOrderWithinItsBounds) {
  RecordQueue queue;
  ASSERT_TRUE(queue.Push("Init", "a"));
  ASSERT_TRUE(queue.Push("Play", "b"));
  auto calls = queue.TakeAll();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (RecordQueue::Call{"Init", "a"}));
  EXPECT_EQ(calls[1], (RecordQueue::Call{"Play", "b"}));
  EXPECT_TRUE(queue.empty());

  // The count: the call after the last that fits is refused, the queue kept.
  for (size_t i = 0; i < kMaxQueuedRecordCalls; ++i)
    ASSERT_TRUE(queue.Push("SeekTo", std::to_string(i)));
  EXPECT_FALSE(queue.Push("SeekTo", "late"));
  calls = queue.TakeAll();
  ASSERT_EQ(calls.size(), kMaxQueuedRecordCalls);
  EXPECT_EQ(calls.back().second, std::to_string(kMaxQueuedRecordCalls - 1));

  // The bytes: what the queue holds and a call alone larger than the bound.
  const std::string half(kMaxQueuedRecordBytes / 2, 'p');
  EXPECT_TRUE(queue.Push("PlayFiles", half));
  EXPECT_FALSE(queue.Push("PlayFiles", half));
  EXPECT_TRUE(queue.Push("Play", "{}"));
  queue.Clear();
  EXPECT_FALSE(queue.Push("PlayFiles", std::string(kMaxQueuedRecordBytes, 'p')));
  EXPECT_TRUE(queue.Push("PlayFiles", half));
}

}  // namespace
