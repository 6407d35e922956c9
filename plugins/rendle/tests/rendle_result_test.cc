/*
 * Checks, without an engine or a thread, how a result text is scored, whether it is held back as
 * an error, and how it is wrapped as JSON for the page. Scoring and the error check each read the
 * raw text on their own, so a text can have a score and still not be posted.
 */
#include "plugins/rendle/rendle_result.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "platform/base/json.h"

namespace rendle {
namespace {

TEST(RendleResult, ScoreAndWhetherTheResultIsPosted) {
  // Fractions are cut toward zero: 72.6 gives 72 and -3.9 gives -3. A score in quotes gives 0, not
  // kNoScore, even when a number follows under the same name; of two numbers the later counts. The
  // word error stops the posting as a value or as a member name.
  struct Case {
    const char* text;
    int score;
    bool posted;
  } cases[] = {
      {R"({"result": {"overall": 72.6}})", 72, true},
      {R"({"result": {"overall": 85}})", 85, true},
      {R"({"result": {}})", kNoScore, true},
      {"not json", kNoScore, true},
      {"", kNoScore, true},
      {R"({"result": {"overall": "90"}})", 0, true},
      {R"({"result": {"overall": "90", "overall": 50}})", 0, true},
      {R"({"result": {"overall": 40, "overall": 50}})", 50, true},
      {R"({"Result": {"overall": 72}})", kNoScore, true},
      {R"({"result": {"Overall": 72}})", kNoScore, true},
      {R"({"result": {"overall": -3.9}})", -3, true},
      {R"([{"result": {"overall": 72}}])", kNoScore, true},
      {R"({"result": {"overall": 72}, "note": "error"})", 72, false},
      {R"({"error": 1})", kNoScore, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.score, ScoreResultText(c.text)) << c.text;
    EXPECT_EQ(!c.posted, IsErrorResult(c.text)) << c.text;
  }
}

TEST(RendleResult, DeepAndLongTextsAreScoredWithoutHarm) {
  // Nesting this deep could exhaust the stack of a parser that recurses without a limit.
  std::string deep(100000, '[');
  EXPECT_EQ(kNoScore, ScoreResultText(deep));
  std::string long_text = R"({"result": {"overall": 61}, "pad": ")" + std::string(2000000, 'x') +
                          "\"}";
  EXPECT_EQ(61, ScoreResultText(long_text));
}

TEST(RendleResult, EventCarriesTheAnswerAsTextAndActivityTypeOnlyAboveZero) {
  const std::string answer = R"({"result": {"overall": 85}})";
  const std::string event = BuildSpeechDataReport("c1", "reading", 85, answer);
  EXPECT_NE(std::string::npos, event.find("\n\t\"context\""));  // tab-indented
  Json::Value parsed;
  ASSERT_TRUE(platform::base::ParseJsonObject(event, &parsed));
  EXPECT_EQ("c1", parsed["context"].asString());
  EXPECT_EQ("reading", parsed["activityType"].asString());
  EXPECT_EQ(answer, parsed["answer"].asString());
  for (int score : {0, kNoScore}) {
    ASSERT_TRUE(platform::base::ParseJsonObject(BuildSpeechDataReport("c1", "r", score, "x"),
                                                &parsed));
    // parsed held activityType from the event above, so this also relies on each parse replacing
    // the old members.
    EXPECT_FALSE(parsed.isMember("activityType")) << score;
  }
  EXPECT_EQ("{\"调用结果ret:\":\"开始录音\"}", BuildCallResult("开始录音"));
}

}  // namespace
}  // namespace rendle
