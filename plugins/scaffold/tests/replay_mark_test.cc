#include "plugins/scaffold/replay_mark.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extension/crash_recovery/recovery_record_format.h"

namespace {

// A store in memory. A stuck one takes every row and never shows it, as a
// store whose writer cannot write (a full disk) does; a refusing one answers
// every save false and keeps its rows, as the host's store does for a record
// it cannot frame or a replace whose statement fails.
class MemoryStore : public scaffold::ReplayMark::Store {
 public:
  explicit MemoryStore(bool stuck) : stuck_(stuck) {}
  bool Save(const char* key, int key_length, const char* data, int data_length) override {
    if (refuse)
      return false;
    ++saves;
    if (!stuck_)
      rows_.emplace_back(std::string(key, key_length), std::string(data, data_length));
    return true;
  }
  bool Remove(const char* key, int key_length) override {
    const std::string name(key, key_length);
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& row : rows_)
      if (row.first != name)
        kept.push_back(row);
    rows_ = kept;
    return true;
  }
  bool Replace(const char* key, int key_length, const char* data, int data_length) override {
    if (refuse)
      return false;
    return Remove(key, key_length) && Save(key, key_length, data, data_length);
  }
  bool LoadAll(char** records, int* length) override {
    std::string text;
    for (auto& row : rows_)
      text += extension_recovery::kRecordOpen + row.first + ":" + row.second +
              extension_recovery::kRecordClose;
    *length = static_cast<int>(text.size());
    *records = nullptr;
    if (!text.empty()) {
      *records = new char[text.size() + 1];
      std::memcpy(*records, text.c_str(), text.size() + 1);
    }
    return true;
  }
  bool Clear() override {
    rows_.clear();
    return true;
  }
  bool ClearAgain() override { return Clear(); }

  std::string Text() {
    char* records = nullptr;
    int length = 0;
    LoadAll(&records, &length);
    std::string text = records ? std::string(records, static_cast<size_t>(length)) : "";
    delete[] records;
    return text;
  }

  int saves = 0;
  bool refuse = false;

 private:
  const bool stuck_;
  std::vector<std::pair<std::string, std::string>> rows_;
};

// A mark the store cannot hold costs the replay one wait, not one a record:
// the records after it are replayed unmarked at once.
TEST(ReplayMark, AMarkNotStoredInTimeLeavesTheRestUnmarked) {
  MemoryStore records(false);
  MemoryStore marks(true);
  std::vector<std::string> logs;
  scaffold::ReplayMark mark(
      "plugin", "p_",
      [&](const std::string& name) -> scaffold::ReplayMark::Store* {
        return name == "plugin" ? &records : &marks;
      },
      [&](const std::string& text) { logs.push_back(text); }, nullptr);
  for (const char* key : {"p_one", "p_two", "p_three"})
    mark.Mark(key);
  EXPECT_EQ(marks.saves, 1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("p_one"), std::string::npos);
  mark.End();
}

// A mark the store refuses leaves the one before it in the store (a save is
// one step, never a removal then a save), and that earlier mark no longer
// counts: a death in the record being replayed is blamed on no record,
// least of all the one already replayed.
TEST(ReplayMark, ARefusedMarkKeepsTheMarkBeforeItAndVoidsIt) {
  MemoryStore records(false);
  MemoryStore marks(false);
  auto stores = [&](const std::string& name) -> scaffold::ReplayMark::Store* {
    return name == "plugin" ? &records : &marks;
  };
  std::vector<std::string> logs;
  scaffold::ReplayMark dying(
      "plugin", "p_", stores, [&](const std::string& text) { logs.push_back(text); }, nullptr);
  dying.Mark("p_one");
  const std::string before = marks.Text();
  ASSERT_NE(before.find(" p_one"), std::string::npos);
  marks.refuse = true;
  dying.Mark("p_two");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("p_two"), std::string::npos);
  EXPECT_EQ(marks.Text(), before);
  // The process dies replaying p_two; the next one reads the stores.
  marks.refuse = false;
  scaffold::ReplayMark next(
      "plugin", "p_", stores, [](const std::string&) {}, nullptr);
  std::string text = records.Text() + extension_recovery::kRecordOpen + "p_one:1" +
                     extension_recovery::kRecordClose + extension_recovery::kRecordOpen +
                     "p_two:2" + extension_recovery::kRecordClose;
  EXPECT_EQ(next.TakeEndedRecord(&text), "");
  EXPECT_NE(text.find("p_one:1"), std::string::npos);
}

}  // namespace
