// The numbered parameters of the assessment and keyword-spotting instances.
#include <gtest/gtest.h>

#include <string>

#include "base/counted_alloc.h"
#include "lexicon/assess.h"
#include "lexicon/kws.h"
#include "test_util.h"

namespace mirabel {
namespace {

// A string of 200 bytes, longer than the engine's own reader takes.
const char* const kLongString =
    "{\"s\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxx\"}";

// Each row sends one value for one parameter to decoder 5, then checks both the return code and
// the record that params hands back. The two have to be read together: parameter 7 accepts "5" and
// "0" as mode 1, while "6" and "-1" both give mode 2, which is also the default.
TEST(AssessParams, DecoderRecordTable) {
  // 255 bytes, and one more.
  const std::string long_info =
      "{\"a\":\"" + std::string(120, 'x') + "\",\"b\":\"" + std::string(120, 'y') + "\"}";
  // The fixed parts take 6 + 7 + 2 = 15 bytes, so two runs of 120 give 255. One more y here makes
  // 256, still well-formed JSON, so length is the only reason to refuse it.
  const std::string too_long =
      "{\"a\":\"" + std::string(120, 'x') + "\",\"b\":\"" + std::string(121, 'y') + "\"}";
  // The checks are lambdas without captures, since only those convert to a plain function pointer.
  // They can use kLongString because it is at namespace scope; a local such as long_info would
  // need a capture, so it is tested after the loop.
  const struct Case {
    int id;
    // Must not be null, because the loop appends it to a std::string for the trace. The null case
    // has its own call at the end of the test.
    const char* value;
    int result;
    // What the decoder's record holds afterwards.
    bool (*check)(const AssessParams&);
  } kCases[] = {
      {7, "5", 0, [](const AssessParams& p) { return p.filler_mode == 1; }},
      {7, "0", 0, [](const AssessParams& p) { return p.filler_mode == 1; }},
      {7, "6", 0, [](const AssessParams& p) { return p.filler_mode == 2; }},
      {7, "-1", 0, [](const AssessParams& p) { return p.filler_mode == 2; }},
      {3, "12.5", 0, [](const AssessParams& p) { return p.max_len == 12.5f && !p.segmented; }},
      {3, "-1", 0, [](const AssessParams& p) { return p.max_len == 30.0f && p.segmented; }},
      {4, "2.5", 0, [](const AssessParams& p) { return p.end_sil == 2.5f; }},
      {4, "-3", 0, [](const AssessParams& p) { return p.end_sil == 5.0f; }},
      {4, "", -1, [](const AssessParams& p) { return p.end_sil == 5.0f; }},
      {8, "-1", 0, [](const AssessParams& p) { return p.end_wait == 5.0f; }},
      {11, "3", 0, [](const AssessParams& p) { return p.lead_sil == 3.0f; }},
      {11, "-1", 0, [](const AssessParams& p) { return p.lead_sil == 10.0f; }},
      {12, "40", 0, [](const AssessParams& p) { return p.end_wait_short == 40; }},
      {12, "-2", 0, [](const AssessParams& p) { return p.end_wait_short == 80; }},
      {13, "0.5", 0, [](const AssessParams& p) { return p.sil_tip_frames == 50; }},
      {13, "-1", 0, [](const AssessParams& p) { return p.sil_tip_frames == 100; }},
      {9, "1", 0, [](const AssessParams& p) { return p.recite == 1; }},
      {9, "2", 0, [](const AssessParams& p) { return p.recite == 0; }},
      {14, "1", 0, [](const AssessParams& p) { return p.strict == 1; }},
      {15, "1", 0, [](const AssessParams& p) { return p.list_extra == 1; }},
      {16, "1", 0, [](const AssessParams& p) { return p.choice == 1; }},
      {17, "1", 0, [](const AssessParams& p) { return p.word_times == 1; }},
      {18, "1", 0, [](const AssessParams& p) { return p.phone_scores == 1; }},
      {19, "1", 0, [](const AssessParams& p) { return p.all_extra_frames == 1; }},
      {20, "0", 0, [](const AssessParams& p) { return p.completion == 0; }},
      {20, "yes", 0, [](const AssessParams& p) { return p.completion == 0; }},
      {21, "{\"user\":\"u1\",\"tags\":[\"a\"]}", 0,
       [](const AssessParams& p) { return std::string(p.info) == "{\"user\":\"u1\",\"tags\":[\"a\"]}"; }},
      {21, "{\"n\":-1.5e3,\"t\":true,\"f\":false,\"z\":null,\"e\":\"a\\\"b\\u00e9\"}", 0,
       [](const AssessParams& p) {
         return std::string(p.info) ==
                "{\"n\":-1.5e3,\"t\":true,\"f\":false,\"z\":null,\"e\":\"a\\\"b\\u00e9\"}";
       }},
      {21, "42", 0, [](const AssessParams& p) { return std::string(p.info) == "42"; }},
      {21, kLongString, 0, [](const AssessParams& p) { return std::string(p.info) == kLongString; }},
      {21, "not json", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "1],[2", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "{}//", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "1,2", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "{} {}", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "{\"a\":\"b\\\"}", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "{\"a\":\"\tb\"}", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {21, "{\n\t\"a\" :\r\n [1,\t2]\n}", 0,
       [](const AssessParams& p) { return std::string(p.info) == "{\n\t\"a\" :\r\n [1,\t2]\n}"; }},
      {21, "{\"a\":\x01 1}", -1, [](const AssessParams& p) { return p.info[0] == '\0'; }},
      {22, "1", -1, [](const AssessParams& p) { return p.filler_mode == 2; }},
      {-1, "1", -1, [](const AssessParams& p) { return p.filler_mode == 2; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.id) + " <" + c.value + ">");
    // A new instance for each row keeps rows independent. The rows expecting -1 rely on this,
    // since they compare with the defaults, such as 5.0 for end_sil after an empty string.
    Assess assess;
    EXPECT_EQ(assess.SetParam(5, c.id, c.value), c.result);
    // This also runs when the call was refused, so a parser that writes first and validates later
    // would fail here.
    EXPECT_TRUE(c.check(assess.params(5)));
    // Other decoders keep the defaults.
    EXPECT_EQ(assess.params(4).filler_mode, 2);
    // The default is 1, so the rows that set completion to 0 on decoder 5 would show up here if
    // the records were shared.
    EXPECT_EQ(assess.params(4).completion, 1);
    EXPECT_EQ(assess.params(4).info[0], '\0');
  }
  // The info text holds 255 bytes and no more.
  Assess assess;
  EXPECT_EQ(assess.SetParam(0, 21, long_info.c_str()), 0);
  EXPECT_EQ(assess.SetParam(0, 21, too_long.c_str()), -1);
  // Read after the refused call, so it shows that a text that is too long neither clears nor
  // truncates the one already stored.
  EXPECT_EQ(std::string(assess.params(0).info), long_info);
  EXPECT_EQ(assess.SetParam(0, 21, nullptr), -1);
}

// The decoder argument varies from 0 to 1000 while the instance starts with two decoders. These
// parameters must succeed whatever the number is and must leave the decoder records alone.
TEST(AssessParams, InstanceSettingsIgnoreTheDecoder) {
  mirabel_test::TempDir dir;
  // Two lines holding one three-byte UTF-8 character each, which is where the hanzi count of 2
  // comes from.
  mirabel_test::WriteAll(dir.File("hanzi"), "\xE4\xBD\xA0\n\xE5\xA5\xBD\n");
  // Counting has to start before the instance exists, or the comparison of allocations and frees
  // at the end would not balance.
  ResetAllocStats();
  Assess assess;
  EXPECT_EQ(assess.decoder_count(), 2);
  EXPECT_EQ(assess.language(), 1);
  EXPECT_EQ(assess.SetParam(1000, 0, "3"), 0);
  EXPECT_EQ(assess.SetParam(7, 1, "0"), 0);
  EXPECT_EQ(assess.SetParam(9, 2, dir.File("hanzi").c_str()), 0);
  EXPECT_EQ(assess.SetParam(0, 5, "anything"), 0);
  EXPECT_EQ(assess.SetParam(0, 6, "pack:f_1_assess"), 0);
  EXPECT_EQ(assess.SetParam(0, 10, "pack:user"), 0);
  EXPECT_EQ(assess.SetParam(0, 10, std::string(512, 'p').c_str()), -1) << "past the area";
  EXPECT_EQ(assess.decoder_count(), 3);
  EXPECT_EQ(assess.language(), 0);
  EXPECT_EQ(assess.hanzi().count, 2);
  EXPECT_STREQ(assess.text5(), "anything");
  EXPECT_STREQ(assess.filler_path(), "pack:f_1_assess");
  // Still the earlier path, because the refused 512-byte value must not overwrite it.
  EXPECT_STREQ(assess.user_path(), "pack:user");
  // These are decoder numbers used in the calls above. Even 1000, far past the count of 3, must
  // yield a record with the default mode.
  for (int d : {0, 7, 9, 1000})
    EXPECT_EQ(assess.params(d).filler_mode, 2) << d;
  // A missing hanzi file keeps the list.
  mirabel_test::StdoutCapture quiet;
  // The result is 0 although the file does not exist, so only the count tells whether a list was
  // replaced.
  EXPECT_EQ(assess.SetParam(0, 2, dir.File("none").c_str()), 0);
  EXPECT_EQ(assess.hanzi().count, 2);
  // Free releases the list and the user path; the rest stays.
  assess.Free();
  EXPECT_EQ(assess.hanzi().count, 0);
  EXPECT_STREQ(assess.user_path(), "");
  EXPECT_STREQ(assess.filler_path(), "pack:f_1_assess");
  EXPECT_EQ(assess.decoder_count(), 3);
  // Taken while the instance is still alive, so the balance must come from Free and not from the
  // destructor.
  const AllocStats s = GetAllocStats();
  EXPECT_EQ(s.alloc_count, s.free_count);
}

// One instance goes through the whole table, so the later checks depend on the values set first.
// Unlike the assessment call, SetParam takes no decoder number here.
TEST(KwsParams, Table) {
  Kws kws;
  EXPECT_EQ(kws.SetParam(0, "4"), 0);
  EXPECT_EQ(kws.SetParam(1, "12.5"), 0);
  EXPECT_EQ(kws.SetParam(2, "1.5"), 0);
  EXPECT_EQ(kws.SetParam(3, "pack:f_1_kws"), 0);
  EXPECT_EQ(kws.SetParam(4, "7"), 0);
  EXPECT_EQ(kws.decoder_count(), 4);
  // 12.5 and 1.5 are exact in binary, so plain equality works for these floats.
  EXPECT_EQ(kws.span(), 12.5f);
  EXPECT_EQ(kws.end_sil(), 1.5f);
  EXPECT_STREQ(kws.filler_path(), "pack:f_1_kws");
  EXPECT_TRUE(kws.vad());
  // Spans of 0 or less are ignored; 0 turns the VAD off.
  EXPECT_EQ(kws.SetParam(1, "0"), 0);
  // Ignored values still return 0, so a caller cannot tell from the result whether the span was
  // taken.
  EXPECT_EQ(kws.SetParam(2, "-1"), 0);
  EXPECT_EQ(kws.SetParam(4, "0"), 0);
  EXPECT_EQ(kws.span(), 12.5f);
  EXPECT_EQ(kws.end_sil(), 1.5f);
  EXPECT_FALSE(kws.vad());
  // Valid ids run from 0 to 4; this call and the next try the neighbours on either side.
  EXPECT_EQ(kws.SetParam(5, "1"), -1);
  EXPECT_EQ(kws.SetParam(-1, "1"), -1);
  EXPECT_EQ(kws.SetParam(0, ""), -1);
  EXPECT_EQ(kws.SetParam(0, nullptr), -1);
  EXPECT_EQ(kws.SetParam(3, std::string(512, 'p').c_str()), -1);
  // The empty and null values were refused instead of being read as 0, so the count from the first
  // call survives.
  EXPECT_EQ(kws.decoder_count(), 4);
}

}  // namespace
}  // namespace mirabel
