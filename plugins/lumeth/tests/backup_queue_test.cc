#include "plugins/lumeth/backup_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumeth {
namespace {

std::vector<std::pair<std::string, std::string>> Keys(const std::deque<BackupRecord>& records) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const BackupRecord& record : records)
    keys.emplace_back(record.key, record.params);
  return keys;
}

// A newer call of a waiting key takes its place; calls the replay keeps in
// order do not, and a destroy is a barrier a later call does not cross.
TEST(BackupQueue, ANewerCallOfAWaitingKeyTakesItsPlace) {
  BackupQueue queue;
  ASSERT_TRUE(queue.Push("SetMicrophoneVolume", R"({"volume": 1})"));
  ASSERT_TRUE(queue.Push("StartPreview", R"({"id": 101})"));
  ASSERT_TRUE(queue.Push("SetCaptureStreamId", R"({"id": 101, "streamid": "a"})"));
  for (int i = 2; i < 200; ++i)
    ASSERT_TRUE(queue.Push("SetMicrophoneVolume", "{\"volume\": " + std::to_string(i) + "}"));
  ASSERT_TRUE(queue.Push("StartPreview", R"({"id": 101})"));
  ASSERT_TRUE(queue.Push("CaptureDestroy", R"({"id": 102})"));
  ASSERT_TRUE(queue.Push("SetCaptureStreamId", R"({"id": 101, "streamid": "b"})"));
  EXPECT_EQ(Keys(queue.TakeAll()),
            (std::vector<std::pair<std::string, std::string>>{
                {"vmExt_SetMicrophoneVolume", R"({"volume": 199})"},
                {"vmExt_StartPreview_101", R"({"id": 101})"},
                {"vmExt_SetCaptureStreamId_101", R"({"id": 101, "streamid": "a"})"},
                {"vmExt_StartPreview_101", R"({"id": 101})"},
                {"vmExt_CaptureDestroy_102", R"({"id": 102})"},
                {"vmExt_SetCaptureStreamId_101", R"({"id": 101, "streamid": "b"})"}}));
  EXPECT_EQ(0u, queue.size());
  // After a pass, a key waits again at the back.
  ASSERT_TRUE(queue.Push("SetMicrophoneVolume", R"({"volume": 3})"));
  EXPECT_EQ(1u, queue.TakeAll().size());
}

// The waiting bytes stay within the bound: one record past it is refused,
// and once the writer took the queue there is room again.
TEST(BackupQueue, RecordsPastTheByteBoundAreRefused) {
  const std::string params(1000, 'x');
  BackupQueue queue;
  size_t queued = 0;
  while (queue.Push("StartPreview", params))
    ++queued;
  EXPECT_LE(queue.bytes(), kMaxBackupBytes);
  EXPECT_GT(queue.bytes() + params.size(), kMaxBackupBytes - 100);
  EXPECT_EQ(queued, queue.size());
  // A waiting key may not grow past the bound either.
  BackupQueue one;
  ASSERT_TRUE(one.Push("SetAppId", "{}"));
  EXPECT_FALSE(one.Push("SetAppId", std::string(kMaxBackupBytes, 'y')));
  queue.TakeAll();
  EXPECT_TRUE(queue.Push("StartPreview", params));
}

}  // namespace
}  // namespace lumeth
