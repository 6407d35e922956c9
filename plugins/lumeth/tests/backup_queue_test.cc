#include "plugins/lumeth/backup_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/lumeth/recovery_records.h"

namespace lumeth {
namespace {

BackupRecord Record(const std::string& method, const std::string& params) {
  BackupRecord record;
  record.method = method;
  record.params = params;
  record.key = kRecoveryKeyPrefix + method + RecoveryKeySuffix(params);
  return record;
}

std::vector<std::pair<std::string, std::string>> Keys(const std::deque<BackupRecord>& records) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const BackupRecord& record : records)
    keys.emplace_back(record.key, record.params);
  return keys;
}

// A newer call of a waiting key takes the waiting one out and goes to the
// back, as the store's replace puts it: a preview stopped and started again
// ends started.
TEST(BackupQueue, ANewerCallOfAWaitingKeyGoesToTheBack) {
  BackupQueue queue;
  ASSERT_TRUE(queue.Push(Record("SetMicrophoneVolume", R"({"volume": 1})")));
  ASSERT_TRUE(queue.Push(Record("StartPreview", R"({"id": 101})")));
  ASSERT_TRUE(queue.Push(Record("SetCaptureStreamId", R"({"id": 101, "streamid": "a"})")));
  ASSERT_TRUE(queue.Push(Record("StopPreview", R"({"id": 101})")));
  for (int i = 2; i < 200; ++i)
    ASSERT_TRUE(queue.Push(Record("SetMicrophoneVolume", "{\"volume\": " + std::to_string(i) + "}")));
  ASSERT_TRUE(queue.Push(Record("StartPreview", R"({"id": 101})")));
  EXPECT_EQ(Keys(queue.TakeAll()),
            (std::vector<std::pair<std::string, std::string>>{
                {"vmExt_SetCaptureStreamId_101", R"({"id": 101, "streamid": "a"})"},
                {"vmExt_StopPreview_101", R"({"id": 101})"},
                {"vmExt_SetMicrophoneVolume", R"({"volume": 199})"},
                {"vmExt_StartPreview_101", R"({"id": 101})"}}));
  EXPECT_EQ(0u, queue.size());
  EXPECT_EQ(0u, queue.bytes());
  // After a pass, a key waits again.
  ASSERT_TRUE(queue.Push(Record("SetMicrophoneVolume", R"({"volume": 3})")));
  EXPECT_EQ(1u, queue.TakeAll().size());
}

// The waiting bytes stay within the bound: one record past it is refused,
// and once the writer took the queue there is room again.
TEST(BackupQueue, RecordsPastTheByteBoundAreRefused) {
  const std::string params(1000, 'x');
  BackupQueue queue;
  size_t queued = 0;
  while (queue.Push(Record("StartPreview" + std::to_string(queued), params)))
    ++queued;
  EXPECT_LE(queue.bytes(), kMaxBackupBytes);
  EXPECT_GT(queue.bytes() + params.size() + 40, kMaxBackupBytes);
  EXPECT_EQ(queued, queue.size());
  // A waiting key may not grow past the bound either, and keeps its record.
  BackupQueue one;
  ASSERT_TRUE(one.Push(Record("SetAppId", "{}")));
  EXPECT_FALSE(one.Push(Record("SetAppId", std::string(kMaxBackupBytes, 'y'))));
  EXPECT_EQ(Keys(one.TakeAll()),
            (std::vector<std::pair<std::string, std::string>>{{"vmExt_SetAppId", "{}"}}));
  queue.TakeAll();
  EXPECT_TRUE(queue.Push(Record("StartPreview", params)));
}

}  // namespace
}  // namespace lumeth
