/*
 * Runs tables of texts through the JSON parse functions, checking both the result and what is left
 * in the output value, then has the compact writer's text parsed back. In the tables the outputs
 * start as a non-null string, so a null after a refusal proves that the function cleared them. The
 * bool functions come first, then the status functions, with limits passed in or left at their
 * default.
 */
#include "platform/base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::base::ParseJson;
using platform::base::ParseJsonObject;

TEST(Json, ParseAcceptsDocumentsAndRefusesDamagedOnesWithoutThrowing) {
  const std::string deep_array = std::string(2000, '[') + std::string(2000, ']');
  // 2000 nested objects around a single 1, every brace closed. The text is well formed, so only
  // its depth can get it refused.
  const std::string deep_object = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i)
      text += "{\"a\":";
    text += "1";
    return text + std::string(2000, '}');
  }();
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    bool is_object;
  } const kCases[] = {
      {"object", "{\"a\": [1, 2], \"b\": \"c\"}", true, true},
      {"array", "[1, 2]", true, false},
      {"number", "7", true, false},
      {"comment kept out", "// note\n{\"a\": 1}", true, true},
      {"empty", "", false, false},
      {"unterminated", "{\"a\": ", false, false},
      {"nested past the parser's limit", deep_array, false, false},
      {"objects nested past the limit", deep_object, false, false},
  };
  for (const Case& c : kCases) {
    Json::Value value = "untouched";
    EXPECT_EQ(ParseJson(c.text, &value), c.parses) << c.name;
    if (!c.parses) {
      EXPECT_TRUE(value.isNull()) << c.name;
    }
    Json::Value object = "untouched";
    EXPECT_EQ(ParseJsonObject(c.text, &object), c.is_object) << c.name;
    // "[1, 2]" and "7" parse but are no objects: ParseJson accepts them, while ParseJsonObject
    // returns false and leaves null.
    EXPECT_EQ(object.isObject(), c.is_object) << c.name;
    if (!c.is_object) {
      EXPECT_TRUE(object.isNull()) << c.name;
    }
  }
}

TEST(Json, StatusNamesTheBoundThatRefusedTheText) {
  using platform::base::JsonLimits;
  using platform::base::JsonStatus;
  // At most 16 bytes and 3 levels. The rows for nesting stay within 16 bytes, so the size bound
  // cannot answer for the depth bound. The unclosed row opens four levels and must report the
  // depth, not the syntax.
  const JsonLimits small{16, 3};
  struct Case {
    const char* name;
    std::string text;
    JsonStatus status;
  } const kCases[] = {
      {"within both bounds", "[[[1]]]", platform::base::kJsonOk},
      {"one level too deep", "[[[[1]]]]", platform::base::kJsonTooDeep},
      {"brackets inside strings do not count", "[\"[[[[\\\"[[\"]", platform::base::kJsonOk},
      {"deep but unclosed", "{\"a\":{\"b\":[[", platform::base::kJsonTooDeep},
      {"a comment cannot hide the nesting from the parser", "// \"\n[[[[1]]]]",
       platform::base::kJsonTooDeep},
      {"one byte too many", std::string(17, ' '), platform::base::kJsonTooLarge},
      {"damaged", "[1,", platform::base::kJsonSyntax},
  };
  for (const Case& c : kCases) {
    Json::Value value = "untouched";
    EXPECT_EQ(platform::base::ParseJsonStatus(c.text, &value, small), c.status) << c.name;
    if (c.status != platform::base::kJsonOk) {
      EXPECT_TRUE(value.isNull()) << c.name;
    }
  }
  Json::Value value;
  EXPECT_EQ(platform::base::ParseJsonObjectStatus("[1]", &value), platform::base::kJsonNotObject);
  EXPECT_TRUE(value.isNull());
  platform::base::JsonLimits whole;
  // With this set, white space may still follow the value but a stray "{" is a syntax error. The
  // default limits accept that same text.
  whole.refuse_trailing_text = true;
  EXPECT_EQ(platform::base::ParseJsonStatus("{\"a\":1} \n", &value, whole), platform::base::kJsonOk);
  EXPECT_EQ(platform::base::ParseJsonStatus("{\"a\":1}{", &value, whole),
            platform::base::kJsonSyntax);
  EXPECT_EQ(platform::base::ParseJsonStatus("{\"a\":1}{", &value), platform::base::kJsonOk);
  // The default bound refuses what the parser itself would throw on.
  EXPECT_EQ(platform::base::ParseJsonStatus(std::string(1100, '['), &value),
            platform::base::kJsonTooDeep);
}

TEST(Json, CompactWriterWritesOneLineThatParsesBack) {
  Json::Value value(Json::objectValue);
  value["name"] = "a \"quoted\" text";
  value["list"].append(1);
  value["list"].append(Json::Value(Json::objectValue));
  value["unicode"] = "\xc3\xa9";
  const std::string text = platform::base::WriteCompactJson(value);
  EXPECT_EQ(text,
            "{\"list\":[1,{}],\"name\":\"a \\\"quoted\\\" text\",\"unicode\":\"\\u00e9\"}");
  Json::Value back;
  ASSERT_TRUE(ParseJson(text, &back));
  EXPECT_EQ(back, value);
}

}  // namespace
