/*
 * Checks the helpers behind the recovery records with literal inputs and without starting the
 * plugin: the key suffix and the id check made from a call's parameters, the name filters, the
 * error texts and the log record. The tests share no state, so their order does not matter.
 */
#include "plugins/lumeth/recovery_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An id wins over a renderid when both are given. A number is written as an integer whatever its
// spelling, so 7.0 gives _7 and 1e3 gives _1000. Parameters that are no object, or have neither
// member, give an empty suffix and not an error.
TEST(RecoveryRecords, KeySuffixFromIdOrRenderId) {
  struct Case {
    const char* params;
    const char* suffix;
  } const kCases[] = {
      {R"({"renderid": "r1"})", "_r1"},
      {R"({"id": 7})", "_7"},
      {R"({"id": "a"})", "_a"},
      {R"({"id": 7, "renderid": "r1"})", "_7"},
      {R"({"renderid": 5})", "_5\n"},  // no quotes: the styled text as it is
      {R"({"other": 1})", ""},
      {"[1, 2]", ""},
      {"not json", ""},
      {R"({"renderid": "a:b"})", "_a:b"},
      {R"({"id": 7.0})", "_7"},
      {R"({"id": 1e3})", "_1000"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(lumeth::RecoveryKeySuffix(c.params), c.suffix) << c.params;
}

// An id that is neither number nor text names no object: the call is
// refused, where it once got a clock-keyed record of its own every time.
TEST(RecoveryRecords, OnlyNumberAndTextIdsAreUsable) {
  struct Case {
    const char* params;
    bool usable;
  } const kCases[] = {
      {R"({"id": 7})", true},   {R"({"id": 7.5})", true},   {R"({"id": "a"})", true},
      {R"({"other": 1})", true}, {"not json", true},         {R"({"id": [1]})", false},
      {R"({"id": {}})", false},  {R"({"id": null})", false}, {R"({"id": true})", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(lumeth::HasUsableId(c.params), c.usable) << c.params;
}

TEST(RecoveryRecords, FiltersMessagesAndLogRecord) {
  const lumeth::BackupFilters filters = lumeth::InitBackupFilters();
  EXPECT_EQ(filters.live_capture_names.size(), 20u);
  EXPECT_EQ(filters.live_player_names.size(), 5u);
  EXPECT_EQ(filters.query_names.size(), 11u);
  // A name that reads something is in the set and one that changes something is not.
  EXPECT_TRUE(filters.query_names.count("GetCameraDevice"));
  EXPECT_FALSE(filters.query_names.count("SetLivePlayerUrl"));

  EXPECT_EQ(lumeth::RecoveryErrorMessage(3), "live恢复时，id异常");
  EXPECT_EQ(lumeth::RecoveryErrorMessage(0), "");
  EXPECT_EQ(lumeth::RecoveryErrorMessage(5), "");

  const Json::Value record = lumeth::BuildLiveLogRecord("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(record["guid"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(record["st"], 6);
  EXPECT_EQ(record["ft"], 100);
  EXPECT_EQ(record["tid"], "-");
  // The bound is too large for 32 bits, hence asInt64.
  EXPECT_GT(record["stime"].asInt64(), 1600000000000LL);
  EXPECT_EQ(record["lc"]["live_sdk_type"], "live");
  EXPECT_EQ(record["lc"].size(), 6u);
}

}  // namespace
