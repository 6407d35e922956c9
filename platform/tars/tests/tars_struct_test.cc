#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tars/tars_stream.h"
#include "tars/tars_struct.h"
#include "roomy_structs.h"
#include "tars_test_structs.h"

namespace {

using tars_test::Bytes;
using tars_test::DecodeString;
using tars_test::EncodeOrDie;
using tars_test::Inner;
using tars_test::Outer;
using platform::tars::Optional;
using platform::tars::Required;

TEST(TarsStream, IntegersTakeTheSmallestType) {
  struct Case {
    int64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0x0C}},
      {1, {0x00, 0x01}},
      {-1, {0x00, 0xFF}},
      {127, {0x00, 0x7F}},
      {128, {0x01, 0x00, 0x80}},
      {-32768, {0x01, 0x80, 0x00}},
      {32768, {0x02, 0x00, 0x00, 0x80, 0x00}},
      {int64_t{1} << 40, {0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    platform::tars::OutputStream out;
    out.WriteInt(0, c.value);
    EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), out.data()) << c.value;
  }
}

TEST(TarsStream, TagsOfFifteenAndAboveTakeASecondByte) {
  platform::tars::OutputStream out;
  out.WriteInt(14, 0);
  out.WriteInt(15, 0);
  out.WriteInt(200, 1);
  EXPECT_EQ(std::string("\xEC\xFC\x0F\xF0\xC8\x01", 6), out.data());
}

// A failed stream keeps its first reason and reads nothing after it: each
// read, the one-step ones that check no flag included, refuses what it would
// have read from a sound stream and leaves its value alone.
TEST(TarsStream, AFailedStreamReadsNothingMore) {
  using platform::tars::HeadType;
  using platform::tars::InputStream;
  const std::string text("\x06\x01t", 3), number("\x13\x00\x00\x00\x00\x00\x00\x00\x05", 9);
  // Each read is of a value its case's bytes hold; some come after the head.
  struct Case {
    const char* name;
    const std::string& bytes;
    bool after_head;
    bool (*read)(InputStream& in, HeadType type, std::string* text, int64_t* number);
  } cases[] = {
      {"short string", text, false,
       [](InputStream& in, HeadType, std::string* s, int64_t*) {
         return in.ReadShortString(0x06, s);
       }},
      {"string", text, true,
       [](InputStream& in, HeadType type, std::string* s, int64_t*) {
         return in.ReadString(type, s);
       }},
      {"field head", text, false,
       [](InputStream& in, HeadType, std::string*, int64_t*) {
         HeadType type;
         return in.SkipToTag(0, &type);
       }},
      {"short integer", number, false,
       [](InputStream& in, HeadType, std::string*, int64_t* n) { return in.ReadShortInt(1, n); }},
      {"integer", number, true,
       [](InputStream& in, HeadType type, std::string*, int64_t* n) {
         return in.ReadInt(type, n);
       }},
  };
  for (const auto& c : cases) {
    for (bool fail : {false, true}) {
      std::string s = "kept";
      int64_t n = 7;
      InputStream in(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
      uint32_t tag;
      HeadType type = platform::tars::kZero;
      if (c.after_head) {
        ASSERT_TRUE(in.ReadHead(&tag, &type)) << c.name;
      }
      if (fail)
        in.Fail("first reason");
      EXPECT_EQ(!fail, c.read(in, type, &s, &n)) << c.name << " fail " << fail;
      if (fail) {
        EXPECT_EQ("kept", s) << c.name;
        EXPECT_EQ(7, n) << c.name;
        EXPECT_EQ("first reason", in.error()) << c.name;
      }
    }
  }
}

TEST(TarsStruct, RoundTripKeepsEveryField) {
  Outer o;
  o.flag = true;
  o.small = -5;
  o.medium = 3000;
  o.big = -(int64_t{1} << 50);
  o.ratio = 1.5f;
  o.precise = -2.25;
  o.text = std::string(300, 'x');
  o.bytes = Bytes(std::string("\0\1\2", 3));
  Inner i1;
  i1.a = 1;
  Inner i2;
  i2.a = 70000;
  i2.b = "";
  o.inners = {i1, i2};
  o.counts = {{"a", 1}, {"b", -2}};
  o.nested.a = 9;
  o.nested.b = "n";
  o.unsignedValue = 4000000000u;
  o.highTag = "high";
  o.secret = "pw";

  Outer back;
  std::string error;
  ASSERT_EQ(0, DecodeString(EncodeOrDie(o), &back, &error)) << error;
  EXPECT_TRUE(platform::tars::Equal(o, back));
  EXPECT_EQ("", back.inners[1].b);
  EXPECT_EQ("dflt", back.inners[0].b);
}

TEST(TarsStruct, OptionalFieldsAtTheirDefaultsAreLeftOut) {
  Outer o;
  o.text = "t";
  // flag (required, false) is the zero type; text is the only other field.
  EXPECT_EQ(std::string("\x0C\x66\x01t", 4), EncodeOrDie(o));
}

TEST(TarsStruct, AbsentOptionalFieldsGetTheirDefaults) {
  Outer o;
  o.text = "t";
  Outer back;
  back.big = 1;
  back.nested.b = "changed";
  std::string error;
  ASSERT_EQ(0, DecodeString(EncodeOrDie(o), &back, &error)) << error;
  EXPECT_EQ(7, back.big);
  EXPECT_EQ("dflt", back.nested.b);
}

// An object decoded into again must read exactly as a fresh one would, what
// it held before (longer or shorter lists, fields now left out) gone.
TEST(TarsStruct, DecodingInPlaceOverAUsedObjectMatchesAFreshDecode) {
  auto with_inners = [](std::vector<std::string> texts) {
    Outer o;
    o.text = "t" + std::to_string(texts.size());
    for (const std::string& text : texts) {
      Inner inner;
      inner.a = static_cast<int32_t>(text.size());
      inner.b = text;
      o.inners.push_back(inner);
    }
    return o;
  };
  Outer full = with_inners({"a much longer text than fits inline", "two", "three"});
  full.nested.b = "changed";
  full.counts = {{"k", 1}};
  struct Case {
    const char* label;
    Outer before;
    Outer message;
  } cases[] = {
      {"fewer elements", full, with_inners({"one"})},
      {"more elements", with_inners({"one"}), full},
      {"element fields back at their defaults", full, with_inners({"dflt", "dflt", "dflt"})},
      {"no list at all", full, with_inners({})},
  };
  for (Case& c : cases) {
    const std::string bytes = EncodeOrDie(c.message);
    Outer fresh;
    std::string error;
    ASSERT_EQ(0, DecodeString(bytes, &fresh, &error)) << c.label << error;
    Outer reused = c.before;
    ASSERT_EQ(0, platform::tars::DecodeInPlace(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size(), &reused, &error))
        << c.label << error;
    EXPECT_TRUE(platform::tars::Equal(fresh, reused)) << c.label;
    EXPECT_EQ(platform::tars::Display(fresh), platform::tars::Display(reused)) << c.label;
    // No element keeps the storage of one the object held before.
    for (size_t i = 0; i < fresh.inners.size(); ++i)
      EXPECT_EQ(fresh.inners[i].b.capacity(), reused.inners[i].b.capacity()) << c.label << i;
  }
}

TEST(TarsStruct, FailedDecodeInPlaceLeavesTheDefaults) {
  Outer out;
  out.text = "old";
  out.inners.resize(2);
  std::string error;
  const std::string bytes("\x00\x01", 2);  // the flag and no text
  EXPECT_EQ(-1, platform::tars::DecodeInPlace(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), &out, &error));
  EXPECT_NE(std::string::npos, error.find("require field not exist")) << error;
  EXPECT_TRUE(platform::tars::Equal(out, Outer()));
}

TEST(TarsStruct, EncodingReplacesWhatTheBufferHeld) {
  Outer o;
  o.text = "t";
  std::string out(1000, 'z');
  std::string error;
  ASSERT_EQ(0, platform::tars::Encode(o, &out, &error)) << error;
  EXPECT_EQ(std::string("\x0C\x66\x01t", 4), out);
  o.text = std::string(300, 'x');
  ASSERT_EQ(0, platform::tars::Encode(o, &out, &error)) << error;
  EXPECT_EQ(out.size(), 1u + 5u + 300u);  // the flag, then a long string head
}

TEST(TarsStruct, MissingRequiredFieldFailsAndLeavesTheStructUnchanged) {
  // Only the flag, no text (tag 6).
  std::string bytes("\x00\x01", 2);
  Outer out;
  out.text = "kept";
  std::string error;
  EXPECT_EQ(-1, DecodeString(bytes, &out, &error));
  EXPECT_NE(std::string::npos, error.find("require field not exist")) << error;
  EXPECT_EQ("kept", out.text);
}

// A new object is read into straight: after a decode that fails once it has
// filled a long text and a list, it holds its defaults again and none of the
// storage the failed read allocated.
TEST(TarsStruct, AFailedDecodeLeavesANewObjectNew) {
  Outer message;
  message.text = std::string(300, 't');
  message.inners.resize(2);
  // A nested struct (tag 10) without its required field ends the encoding.
  const std::string bytes = EncodeOrDie(message) + "\xAA";
  Outer out;
  std::string error;
  EXPECT_EQ(-1, DecodeString(bytes, &out, &error));
  EXPECT_NE(std::string::npos, error.find("require field not exist")) << error;
  const Outer fresh;
  EXPECT_TRUE(platform::tars::Equal(fresh, out));
  EXPECT_EQ(fresh.text.capacity(), out.text.capacity());
  EXPECT_EQ(0u, out.inners.capacity());
}

TEST(TarsStruct, UnknownTagsOfEveryTypeAreSkipped) {
  platform::tars::OutputStream s;
  s.WriteInt(0, 1);                       // flag
  s.WriteString(6, "text");
  s.WriteString(12, "unknown string");
  s.WriteContainerHead(13, platform::tars::kList, 2);
  s.WriteInt(0, 1);
  s.WriteString(0, "x");
  s.WriteStructBegin(14);  // unknown nested struct holding a nested struct
  s.WriteStructBegin(0);
  s.WriteInt(3, 99);
  s.WriteStructEnd();
  s.WriteStructEnd();
  s.WriteBytes(15, reinterpret_cast<const uint8_t*>("abc"), 3);
  s.WriteContainerHead(16, platform::tars::kMap, 1);
  s.WriteString(0, "k");
  s.WriteDouble(1, 2.5);
  s.WriteString(20, "high");
  s.WriteInt(30, 5);  // unknown tag after the last known one
  Outer out;
  std::string error;
  ASSERT_EQ(0, DecodeString(s.data(), &out, &error)) << error;
  EXPECT_TRUE(out.flag);
  EXPECT_EQ("text", out.text);
  EXPECT_EQ("high", out.highTag);
}

TEST(TarsStruct, UnknownFieldsInsideANestedStructAreSkipped) {
  platform::tars::OutputStream s;
  s.WriteInt(0, 0);
  s.WriteString(6, "t");
  s.WriteStructBegin(10);
  s.WriteInt(0, 4);
  s.WriteString(1, "b");
  s.WriteString(2, "extra inner field");
  s.WriteStructEnd();
  s.WriteInt(11, 3);
  Outer out;
  std::string error;
  ASSERT_EQ(0, DecodeString(s.data(), &out, &error)) << error;
  EXPECT_EQ(4, out.nested.a);
  EXPECT_EQ(3u, out.unsignedValue);
}

TEST(TarsStruct, BadInputIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"type mismatch", std::string("\x00\x01\x60\x05", 4), "type mismatch"},
      {"value too big for int8", std::string("\x0C\x11\x01\x00\x66\x01t", 7), "does not fit"},
      {"negative for unsigned", std::string("\x0C\x66\x01t\xB0\xFF", 6), "does not fit"},
      {"truncated string", std::string("\x0C\x66\x05t", 4), "beyond"},
      {"string4 length huge", std::string("\x0C\x67\x7F\xFF\xFF\xFFt", 7), "above the maximum"},
      {"string4 past the end", std::string("\x0C\x67\x00\x00\x10\x00t", 7), "beyond"},
      {"negative list length", std::string("\x0C\x66\x01t\x89\x00\xFF", 7), "negative"},
      {"list longer than the data", std::string("\x0C\x66\x01t\x89\x01\x10\x00", 8), "beyond"},
      {"byte list longer than the data", std::string("\x0C\x66\x01t\x7D\x00\x00\x20", 8),
       "beyond"},
      {"byte list of int16", std::string("\x0C\x66\x01t\x7D\x01\x00\x01", 8), "elements"},
      {"truncated int32", std::string("\x02\x00\x01", 3), "overflow"},
      {"unknown head type", std::string("\x0E", 1), "unknown head type"},
      {"unterminated nested struct", std::string("\x0C\x66\x01t\xAA\x00\x01", 7), "overflow"},
  };
  for (const auto& c : cases) {
    Outer out;
    std::string error;
    EXPECT_EQ(-1, DecodeString(c.bytes, &out, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.name << ": " << error;
  }
}

// What peers send that a strict reader would refuse: a bool of any non-zero value, and bytes
// as a generic list of one-byte integers.
TEST(TarsStruct, PeerFormsOfBoolsAndByteListsAreRead) {
  const std::string head("\x00\x02\x66\x01t", 5);  // flag = 2, text = "t"
  Outer out;
  std::string error;
  ASSERT_EQ(0, DecodeString(head, &out, &error)) << error;
  EXPECT_TRUE(out.flag);
  // Field 7 as a list of three elements: 0x41, -1 (0xff) and a zero head.
  const std::string generic = head + std::string("\x79\x00\x03\x00\x41\x00\xFF\x0C", 8);
  ASSERT_EQ(0, DecodeString(generic, &out, &error)) << error;
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x41, 0xFF, 0x00}));
  // An element beyond a byte's range is refused.
  const std::string wide = head + std::string("\x79\x00\x01\x11\x01\x2C", 6);
  EXPECT_EQ(-1, DecodeString(wide, &out, &error));
  EXPECT_NE(std::string::npos, error.find("does not fit a byte")) << error;
}

// 64 KiB in memory, two bytes on the wire.
struct Wide {
  std::string s0;
  char pad[64 * 1024] = {};
  Wide() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    static const auto fields = std::make_tuple(Optional(0, "s0", &Wide::s0));
    return fields;
  }
};

struct WideList {
  std::vector<Wide> items;
  WideList() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    static const auto fields = std::make_tuple(Optional(0, "items", &WideList::items));
    return fields;
  }
};

// A legal count of 16 Mi elements, each 64 KiB in memory: reserving the count would ask for
// 1 TiB before the first element is read. The frame fails at its first element instead, and
// no exception leaves Decode.
TEST(TarsStruct, AListCountNeverReservesMoreThanTheBytesCanHold) {
  constexpr uint32_t kCount = 16u << 20;
  std::string bytes("\x09\x02", 2);  // field 0: list, then its count as an int32
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((kCount >> shift) & 0xFF));
  bytes.append(kCount, '\0');  // int8 elements where structs belong
  WideList out;
  std::string error;
  EXPECT_EQ(-1, DecodeString(bytes, &out, &error));
  EXPECT_NE(std::string::npos, error.find("type mismatch")) << error;
}

using tars_test::Roomy;
using tars_test::RoomyLists;

// Empty 200-byte structs take two bytes each on the wire, a hundred times as
// much in memory; map entries of empty strings a little less. What a decode
// may allocate is bounded by the input's size: a few thousand such elements
// decode, half a million are refused as a decode error.
TEST(TarsStruct, ElementsPastTheDecodeBudgetAreRefused) {
  auto list_of = [](uint32_t count) {
    std::string bytes("\x09\x02", 2);  // field 0: list, then its count as an int32
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
    for (uint32_t i = 0; i < count; ++i)
      bytes.append("\x0a\x0b", 2);  // an empty struct: its begin and end heads
    return bytes;
  };
  auto map_of = [](uint32_t count) {
    std::string bytes("\x18\x02", 2);  // field 1: map, then its count as an int32
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
    for (uint32_t i = 0; i < count; ++i)
      bytes.append("\x06\x00\x16\x00", 4);  // two empty strings, tags 0 and 1
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  } const kCases[] = {
      {"a thousand structs", list_of(1000), true},
      {"half a million structs", list_of(500000), false},
      {"a thousand map entries", map_of(1000), true},
      {"a million map entries", map_of(1000000), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RoomyLists out;
    std::string error;
    EXPECT_EQ(DecodeString(c.bytes, &out, &error), c.decodes ? 0 : -1) << error;
    if (!c.decodes) {
      EXPECT_NE(std::string::npos, error.find("more memory")) << error;
    }
  }
}

// A caller that refuses a value past a bound of its own lowers the budget to
// it: what the input's size alone would let through fails while it is read.
// A thousand 200-byte structs ask for some 200,000 bytes (the list's buffers
// as it grows), a thousand map entries of empty strings for 96 bytes each;
// both fit the budget of their input's size (over 1 MiB).
TEST(TarsStruct, ACallersBudgetBelowTheInputsIsKept) {
  std::string list("\x09\x02\x00\x00\x03\xe8", 6);  // field 0: a list of 1000
  for (int i = 0; i < 1000; ++i)
    list.append("\x0a\x0b", 2);
  std::string map("\x18\x02\x00\x00\x03\xe8", 6);  // field 1: a map of 1000
  for (int i = 0; i < 1000; ++i)
    map.append("\x06\x00\x16\x00", 4);
  const size_t entry = 2 * sizeof(std::string) + 4 * sizeof(void*);
  struct Case {
    const char* name;
    const std::string& bytes;
    size_t budget;
    bool decodes;
  } const kCases[] = {
      {"structs within the budget", list, 2 * 1000 * sizeof(tars_test::Roomy), true},
      {"structs past it", list, 1000 * sizeof(tars_test::Roomy) / 2, false},
      {"map entries at the budget", map, 1000 * entry, true},
      {"map entries one byte past it", map, 1000 * entry - 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RoomyLists out;
    std::string error;
    EXPECT_EQ(platform::tars::Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                     c.bytes.size(), &out, &error, c.budget),
              c.decodes ? 0 : -1)
        << error;
    if (!c.decodes) {
      EXPECT_NE(std::string::npos, error.find("more memory")) << error;
    }
  }
}

TEST(TarsStruct, DeepNestingIsCappedWhenSkipping) {
  std::string bytes;
  for (int i = 0; i < 100; ++i)
    bytes.push_back('\x3A');  // tag 3 struct begin, never ended
  std::string error;
  EXPECT_FALSE(platform::tars::SkipAll(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size(), &error));
  EXPECT_NE(std::string::npos, error.find("nesting")) << error;
}

TEST(TarsStruct, DisplayRedactsSecretFields) {
  Outer o;
  o.text = "visible";
  o.secret = "hunter2";
  std::string shown = platform::tars::Display(o);
  EXPECT_NE(std::string::npos, shown.find("text=visible"));
  EXPECT_NE(std::string::npos, shown.find("secret=<redacted 7 bytes>"));
  EXPECT_EQ(std::string::npos, shown.find("hunter2"));
}

}  // namespace
