/*
 * Pins down how JSON parameters become C++ values, for scalars, ports, text arrays, byte arrays
 * and decimal texts. The tables of JSON snippets are wrapped in brackets, parsed, and element 0 is
 * handed to the reader, so that a bare scalar arrives inside an array document. Each loop shares
 * its EXPECT lines between cases, and SCOPED_TRACE names the case that failed.
 */
#include "plugins/gimbrel/zari_params.h"

#include <gtest/gtest.h>

#include <climits>

#include "plugins/gimbrel/tests/engine_fixture.h"

namespace gimbrel {
namespace {

Json::Value Parse(const std::string& text) {
  return gimbrel_test::ParseJsonText(text);
}

TEST(GimbrelParams, ScalarReadersTakeOnlyWhatConverts) {
  struct Case {
    const char* json;
    bool text_ok;
    const char* text;
    bool int_ok;
    int32_t int_value;
    bool uint_ok;
    bool int64_ok;
    int64_t int64_value;
    bool bool_ok;
  };
  // A number without a fraction passes as an integer, so 2.0 reads as 2, while 1.5 gives only a
  // text and a bool. 1099511627776 is 2^40, too large for 32 bits but not for 64;
  // 18446744073709551615 is 2^64 - 1 and fits no integer type tried here. Null reads as an empty
  // text or 0, whereas arrays and objects convert to nothing.
  const Case kCases[] = {
      {"\"abc\"", true, "abc", false, 0, false, false, 0, false},
      {"12", true, "12", true, 12, true, true, 12, true},
      {"-1", true, "-1", true, -1, false, true, -1, true},
      {"1.5", true, "1.5", false, 0, false, false, 0, true},
      {"2.0", true, "2.0", true, 2, true, true, 2, true},
      {"1099511627776", true, "1099511627776", false, 0, false, true, 1099511627776LL, true},
      {"true", true, "true", true, 1, true, true, 1, true},
      {"null", true, "", true, 0, true, true, 0, true},
      {"[]", false, "", false, 0, false, false, 0, false},
      {"{}", false, "", false, 0, false, false, 0, false},
      {"9223372036854775807", true, "9223372036854775807", false, 0, false, true, INT64_MAX, true},
      {"18446744073709551615", true, "18446744073709551615", false, 0, false, false, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const Json::Value value = Parse(std::string("[") + c.json + "]")[0];
    std::string text = "unchanged";
    EXPECT_EQ(c.text_ok, ReadText(value, &text));
    if (c.text_ok) {
      EXPECT_EQ(c.text, text);
    }
    // No case yields 77, so finding it again after a refused read shows that the reader left its
    // output alone.
    int32_t int_value = 77;
    EXPECT_EQ(c.int_ok, ReadInt(value, &int_value));
    EXPECT_EQ(c.int_ok ? c.int_value : 77, int_value);
    uint32_t uint_value = 0;
    EXPECT_EQ(c.uint_ok, ReadUint(value, &uint_value));
    int64_t int64_value = 77;
    EXPECT_EQ(c.int64_ok, ReadInt64(value, &int64_value));
    EXPECT_EQ(c.int64_ok ? c.int64_value : 77, int64_value);
    bool bool_value = false;
    EXPECT_EQ(c.bool_ok, ReadBool(value, &bool_value));
  }
}

TEST(GimbrelParams, PortsAreCutTo16Bits) {
  struct Case {
    const char* json;
    bool ok;
    uint16_t port;
  };
  // The port is the number modulo 65536: 70000 - 65536 = 4464, and 65536 gives 0 yet still counts
  // as read. A negative number, a fraction and digits in quotes are refused.
  const Case kCases[] = {
      {"8080", true, 8080}, {"70000", true, 4464}, {"65536", true, 0},
      {"-1", false, 0},     {"\"80\"", false, 0},  {"80.5", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    uint16_t port = 0;
    EXPECT_EQ(c.ok, ReadPort(Parse(std::string("[") + c.json + "]")[0], &port));
    EXPECT_EQ(c.port, port);
  }
}

TEST(GimbrelParams, ArraysMustBeJsonArrays) {
  std::vector<std::string> texts;
  EXPECT_TRUE(ReadTextArray(Parse("[\"a\", null, 5, true]"), &texts));
  EXPECT_EQ((std::vector<std::string>{"a", "", "5", "true"}), texts);
  // Null does not pass for an empty array, and the last two are arrays whose one element has no
  // text form.
  for (const char* bad : {"\"x\"", "{}", "5", "null", "[[1]]", "[{}]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ReadTextArray(Parse(std::string("[") + bad + "]")[0], &texts));
  }
}

TEST(GimbrelParams, ContentElementsKeepTheirLow8Bits) {
  struct Case {
    const char* json;
    bool ok;
    std::string bytes;
  };
  // 256 is 0x100 and leaves 0x00; 300 is 0x12C and leaves 0x2C. The explicit length 3 keeps the
  // zero byte, at which the literal would otherwise end. Unlike in a text array, a null element is
  // refused.
  const Case kCases[] = {
      {"[65, 256, 300]", true, std::string("\x41\x00\x2C", 3)},
      {"[-1]", true, "\xFF"},
      {"[-128, 127]", true, "\x80\x7F"},
      {"[18446744073709551615]", true, "\xFF"},
      {"[]", true, ""},
      {"\"abc\"", false, ""},
      {"[\"a\"]", false, ""},
      {"[1.5]", false, ""},
      {"[null]", false, ""},
      {"null", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    std::vector<char> bytes;
    EXPECT_EQ(c.ok, ReadByteArray(Parse(std::string("[") + c.json + "]")[0], &bytes));
    EXPECT_EQ(c.bytes, std::string(bytes.begin(), bytes.end()));
  }
}

TEST(GimbrelParams, DecimalTextsReadLikeASigned64BitNumber) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Leading blanks and a sign are taken, reading stops at the first character that is no digit, a
  // text without digits gives 0, and a number out of range becomes the nearest limit.
  const Case kCases[] = {
      {"123abc", 123},
      {"abc", 0},
      {"", 0},
      {"  -42", -42},
      {"+7", 7},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"12 34", 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, DecimalTextToInt64(c.text));
  }
  int64_t value = 0;
  EXPECT_TRUE(ReadDecimalInt64(Json::Value(Json::Int64(123)), &value));
  EXPECT_EQ(123, value);
  EXPECT_FALSE(ReadDecimalInt64(Json::Value(Json::arrayValue), &value));
}

}  // namespace
}  // namespace gimbrel
