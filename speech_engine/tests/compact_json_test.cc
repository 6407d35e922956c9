/*
 * Runs a small JSON reader over texts it must accept or refuse and uses the allocation counters to
 * show that parsed values are given back. Text goes through JsonParseValue into a JsonValue, which
 * is then read with the member and item lookups and released with JsonClearValue. The counters are
 * shared state, so a balance check resets them before parsing and compares them after the release.
 */
#include "base/compact_json.h"

#include <gtest/gtest.h>

#include <string>

#include "base/counted_alloc.h"

namespace mirabel {
namespace {

// Leaves a comma after the last item, as in ["x","x",] for n = 2, which the reader accepts; only
// the count therefore decides between 32 and 33 items.
std::string Items(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i)
    text += "\"x\",";
  return text + "]";
}

TEST(CompactJson, ParseCases) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case kCases[] = {
      {R"({"answer":"yes","options":[{"content":"a"},{"content":"b"}]})", true},
      {R"({"n":3})", false},
      {R"(["a" true])", false},
      {Items(32), true},
      {Items(33), false},
      {"{\"" + std::string(16, 'k') + "\":\"v\"}", true},
      {"{\"" + std::string(17, 'k') + "\":\"v\"}", false},
      {"\"" + std::string(127, 's') + "\"", true},
      {"\"" + std::string(128, 's') + "\"", false},
      {R"(["a" "b"])", true},
      {R"(["a",])", true},
      {R"(["a",,"b"])", false},
      {R"([,"a"])", false},
      {R"(["a")", false},
      {R"({"a" "b"})", false},
      {R"("open)", false},
      {"", false},
      // A nested failure deep inside: everything made so far is released.
      {R"({"a":[{"b":["c",{"d":[1]}]}]})", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ResetAllocStats();
    JsonValue value;
    const char* end = JsonParseValue(&value, c.text.c_str());
    EXPECT_EQ(end != nullptr, c.ok);
    if (end) {
      // The result points at the value's last character, not past it: offset 8 for the nine
      // characters of ["a" "b"].
      EXPECT_EQ(end, c.text.c_str() + c.text.size() - 1);
    } else {
      // Checked before JsonClearValue, so the parser itself must have released everything.
      EXPECT_EQ(value.kind, kJsonEmpty);
      EXPECT_EQ(GetAllocStats().alloc_count, GetAllocStats().free_count);
    }
    JsonClearValue(&value);
    EXPECT_EQ(GetAllocStats().alloc_count, GetAllocStats().free_count);
  }
}

// The array and object readers called on their own release what they made before a failure.
TEST(CompactJson, DirectReadersReleaseWhatTheyParsedBeforeAFailure) {
  ResetAllocStats();
  auto* array = CountedNew<JsonArray>(1);
  ASSERT_NE(array, nullptr);
  // Three items are complete when the doubled comma fails; the array block stays the caller's to
  // free.
  EXPECT_EQ(JsonParseArray(array, R"([["a"], {"k":"v"}, "b" ,, ])"), nullptr);
  EXPECT_EQ(array->count, 0);
  CountedFree(array);
  EXPECT_EQ(GetAllocStats().alloc_count, GetAllocStats().free_count);

  auto* object = CountedNew<JsonObject>(1);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(JsonParseObject(object, R"({"a":["x"], "b":{"c":"d"}, "e":7})"), nullptr);
  EXPECT_EQ(object->count, 0);
  CountedFree(object);
  EXPECT_EQ(GetAllocStats().alloc_count, GetAllocStats().free_count);
}

TEST(CompactJson, LookupAndItems) {
  JsonValue value;
  // With a repeated key the lookup returns the first member, "yes".
  ASSERT_NE(JsonParseValue(&value, R"( {"answer" : "yes", "options":["a" "b"], "answer":"no"} )"),
            nullptr);
  ASSERT_EQ(value.kind, kJsonObject);
  const JsonValue* answer = JsonFindMember(value.object, "answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer->text, "yes");
  EXPECT_EQ(JsonFindMember(value.object, "missing"), nullptr);
  const JsonValue* options = JsonFindMember(value.object, "options");
  ASSERT_EQ(options->kind, kJsonArray);
  EXPECT_EQ(JsonItemCount(options->array), 2);
  EXPECT_STREQ(JsonItem(options->array, 1)->text, "b");
  EXPECT_EQ(JsonItem(options->array, 2), nullptr);
  EXPECT_EQ(JsonItem(options->array, -1), nullptr);
  JsonClearValue(&value);
  EXPECT_EQ(JsonItemCount(nullptr), 0);
}

}  // namespace
}  // namespace mirabel
