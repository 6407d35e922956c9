/*
 * Pins the byte layout of the message bodies and the way their readers treat bad input. Small
 * helpers assemble the expected bytes without the Build functions, so a change in a writer shows
 * up as a difference. One test compares built bodies with such bytes, one reads built bodies back,
 * and two feed ReadBody cut, altered or random bytes. An IPCMessage is the carrier throughout: a
 * Build function fills it, and its payload goes to the comparison or to ReadBody.
 */
#include "src/vorla_extension_system/ipc/ipc_content_io.h"

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace vorla_extension {
namespace ipc {
namespace {

using namespace content;

// Takes ints because a value above 0x7f in a list of char would be a narrowing error where char is
// signed.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

// Lowest byte first: 0x0102 gives 02 01 and six zero bytes.
std::string Le64(uint64_t v) {
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return bytes;
}

// The low half comes first in Le64, so its first four bytes are the 32-bit form.
std::string Le32(uint32_t v) {
  return Le64(v).substr(0, 4);
}

// "echo" becomes 12 bytes, the length 4 in eight bytes and then the letters; an empty string is
// still eight zero bytes.
std::string Text(const std::string& s) {
  return Le64(s.size()) + s;
}

// Built from a list because a plain literal of zero bytes would end at the first one and give an
// empty string.
const std::string kPreamble = Bytes({0, 0, 0, 0, 0});

// What this build writes: a 5-byte preamble, integers as their bytes, a
// string as its 8-byte length and its bytes.
TEST(IpcContent, GoldenBytesOfEveryBody) {
  IPCMessage m;
  struct Case {
    const char* what;
    bool built;
    int32_t message_class;
    int32_t message_id;
    std::string payload;
    std::string expected;
  };
  std::vector<Case> cases;
  // Reads |m| by reference. The Build call is an argument, so it has filled |m| before this body
  // runs. The reset afterwards keeps a field set by one case from showing up in the next.
  auto add = [&](const char* what, bool built, const std::string& expected) {
    cases.push_back({what, built, m.message_class, m.message_id, m.payload, expected});
    m = IPCMessage();
  };
  // Eight different bytes make the order visible: 08 is written first and 01 last.
  add("SYN", BuildSYN({0x0102030405060708ll, 9}, &m),
      kPreamble + Le64(0x0102030405060708ull) + Le32(9));
  add("SYN_ACK", BuildSYN_ACK({}, &m), kPreamble);
  add("FIN", BuildFIN({5, 6, "vorla_media"}, &m), kPreamble + Le64(5) + Le32(6) + Text("vorla_media"));
  add("Quit", BuildQuitProcess({}, &m), kPreamble + Bytes({1}));
  add("Load", BuildLoadExtension({"echo", "1.0", true, 7}, &m),
      kPreamble + Text("echo") + Text("1.0") + Bytes({1}) + Le32(7));
  // Same body layout as Load, so the two differ only in the message id checked below.
  add("Recover load", BuildRecoverLoadExtension({"echo", "", false, 7}, &m),
      kPreamble + Text("echo") + Text("") + Bytes({0}) + Le32(7));
  add("UnLoad", BuildUnLoadExtension({"echo", 3}, &m), kPreamble + Text("echo") + Le32(3));
  add("Status", BuildGetExtensionStatus({"echo", 4}, &m), kPreamble + Text("echo") + Le32(4));
  add("CallMethod", BuildCallMethod({"e", "m", "{}", 2}, &m),
      kPreamble + Text("e") + Text("m") + Text("{}") + Le32(2));
  add("FrameFree", BuildVideoFrameFree({"blk"}, &m), kPreamble + Text("blk"));
  // The float is expected as its IEEE bits, 0x3f800000 for 1.0f, and the 64-bit -1 as eight 0xff
  // bytes.
  add("FrameAvailable",
      BuildVideoFrameAvailable({"p", "path", 640, 480, 1.0f, -1, 2, "blk", "ext"}, &m),
      kPreamble + Text("p") + Text("path") + Le32(640) + Le32(480) + Le32(0x3f800000) +
          Le64(~0ull) + Le32(2) + Text("blk") + Text("ext"));
  // Field order in the struct and in the bytes differ: the extension id is given first here but
  // written last.
  add("MethodCallBack", BuildMethodCallBack({"ext", 11, 0, "ok"}, &m),
      kPreamble + Le32(11) + Le32(0) + Text("ok") + Text("ext"));
  add("OnEvent", BuildOnEvent({"ext", "ev", "{}"}, &m),
      kPreamble + Text("ext") + Text("ev") + Text("{}"));
  add("Ping", BuildPing({"ext", 5, true}, &m), kPreamble + Text("ext") + Le32(5) + Bytes({1}));
  add("Pong", BuildPong({"ext", 5, false}, &m), kPreamble + Text("ext") + Le32(5) + Bytes({0}));
  add("HeartBeatException", BuildHeartBeatException({"w"}, &m), kPreamble + Text("w"));
  add("CrashTest", BuildExtensionCrashTest({"ext"}, &m), kPreamble + Text("ext"));
  add("InitFinish", BuildExtensionInitFinish({"ext"}, &m), kPreamble + Text("ext"));
  add("Release", BuildRelaseLargeMessage({"blk"}, &m), kPreamble + Text("blk"));

  // Matched to the cases by position, so a new add call needs its id at the same place in this
  // list. The ids are not in ascending order.
  const int32_t kIds[] = {2001, 2019, 2020, 2021, 2002, 2003, 2004, 2005, 2006, 2007,
                          2008, 2009, 2010, 2012, 2013, 2014, 2015, 2016, 2017};
  // Fatal on purpose: with unequal counts the loop would pair ids with the wrong cases or read
  // past the array.
  ASSERT_EQ(std::size(kIds), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.built);
    EXPECT_EQ(kIds[i], c.message_id);
    EXPECT_TRUE(IsKnownMessage(c.message_class, c.message_id));
    EXPECT_EQ(c.expected, c.payload);
  }
  // Sizes worked out without the helpers: 5 + 8 + 4 = 17 for SYN, and for CallMethod the preamble,
  // three lengths, the four letters of "e", "m" and "{}", and a 4-byte integer, 37 in all.
  EXPECT_EQ(17u, cases[0].payload.size());
  EXPECT_EQ(5u + 3 * 8 + 4 + 4, cases[8].payload.size());
}

TEST(IpcContent, RoundTripsKeepEveryField) {
  IPCMessage m;
  // The numbers are picked to expose lost bits: 1ll << 40 does not fit in 32 bits, and -1080 and
  // -7 need their sign kept.
  ASSERT_TRUE(BuildVideoFrameAvailable(
      {"prov", "p\0th", 1920, -1080, 29.97f, 1ll << 40, -7, "blk", "ext"}, &m));
  ContentVideoFrameAvailable frame;
  ASSERT_TRUE(ReadBody(m.payload, &frame));
  EXPECT_EQ("prov", frame.provider_name);
  EXPECT_EQ(-1080, frame.height);
  EXPECT_FLOAT_EQ(29.97f, frame.frame_rate);
  EXPECT_EQ(1ll << 40, frame.reserved64);
  EXPECT_EQ(-7, frame.reserved32);
  EXPECT_EQ("ext", frame.extension_name);

  // The explicit length 4 keeps the zero byte inside the string; without it the text would stop
  // after "a".
  std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(BuildMethodCallBack({"ext", 42, 1006, binary}, &m));
  // The callback id is also set on the message itself, outside the payload.
  EXPECT_EQ(42, m.callback_id);
  ContentMethodCallBack answer;
  ASSERT_TRUE(ReadBody(m.payload, &answer));
  EXPECT_EQ(binary, answer.result);
  EXPECT_EQ(1006, answer.code);
  EXPECT_EQ("ext", answer.extension_id);

  ASSERT_TRUE(BuildPong({"ext", 1, true}, &m));
  EXPECT_EQ(1u, m.priority);
  ContentSYN_ACK ack;
  // A body without fields is complete with the preamble alone.
  EXPECT_TRUE(ReadBody(kPreamble, &ack));
}

TEST(IpcContent, ReadersRefuseEmptyTruncatedAndHugeLengths) {
  IPCMessage m;
  ASSERT_TRUE(BuildCallMethod({"ext", "method", "{\"a\":1}", 9}, &m));
  ContentCallMethod call;
  EXPECT_FALSE(ReadBody("", &call));
  // Tries each length from 0 to one byte short of the whole, so the cut falls inside every field
  // once, the last integer included.
  for (size_t cut = 0; cut < m.payload.size(); ++cut)
    EXPECT_FALSE(ReadBody(m.payload.substr(0, cut), &call)) << cut;
  // Bytes left over after the last field are refused as well.
  EXPECT_FALSE(ReadBody(m.payload + "x", &call));
  // Claims 2^63 - 1 bytes where three follow, a length that would overflow if added carelessly to
  // a position.
  const std::string huge = kPreamble + Le64(0x7fffffffffffffffull) + "abc";
  EXPECT_FALSE(ReadBody(huge, &call));
  ContentQuitProcess quit;
  // A boolean byte must be 0 or 1; 2 is refused.
  EXPECT_FALSE(ReadBody(kPreamble + Bytes({2}), &quit));
  EXPECT_FALSE(ReadBody(Bytes({1, 0, 0, 0, 0, 1}), &quit));  // a tracked object
  EXPECT_FALSE(ReadBody(Bytes({0, 1, 0, 0, 0, 1}), &quit));  // another class version
  EXPECT_EQ("", call.extension_id);  // a refused body is left as constructed
}

// Garbage, cut and mutated bodies never crash a reader or allocate much: a
// length larger than the bytes left is refused before the reader runs.
TEST(IpcContent, SeededGarbageNeverCrashesAReader) {
  // The fixed seed repeats the same inputs on every run, so a failing round can be reproduced.
  std::mt19937 random(6);
  std::vector<std::string> seeds;
  IPCMessage m;
  BuildCallMethod({"ext", "method", "{}", 1}, &m);
  seeds.push_back(m.payload);
  BuildVideoFrameAvailable({"p", "x", 1, 2, 3, 4, 5, "b", "e"}, &m);
  seeds.push_back(m.payload);
  BuildMethodCallBack({"e", 1, 2, "r"}, &m);
  seeds.push_back(m.payload);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = seeds[random() % seeds.size()];
    switch (random() % 3) {
      case 0:
        // The + 1 includes the full length, so a body may also stay whole or become empty.
        bytes.resize(random() % (bytes.size() + 1));
        break;
      case 1:
        // Overwrites one to four bytes. The seeds are never empty, so the modulo below has no zero
        // divisor.
        for (int flips = 1 + random() % 4; flips > 0; --flips)
          bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      default:
        // Purely random input of 0 to 63 bytes, not derived from a seed.
        bytes.assign(random() % 64, '\0');
        for (char& c : bytes)
          c = static_cast<char>(random());
    }
    ContentSYN syn;
    ContentFIN fin;
    ContentLoadExtension load;
    ContentCallMethod call;
    ContentMethodCallBack answer;
    ContentPingPong ping;
    ContentVideoFrameAvailable frame;
    ContentRelaseLargeMessage release;
    // Results are ignored because some altered bodies are still valid; the test asks only that
    // each reader returns. All eight types get the same bytes, so each reader also meets bodies
    // laid out for another type.
    ReadBody(bytes, &syn);
    ReadBody(bytes, &fin);
    ReadBody(bytes, &load);
    ReadBody(bytes, &call);
    ReadBody(bytes, &answer);
    ReadBody(bytes, &ping);
    ReadBody(bytes, &frame);
    ReadBody(bytes, &release);
  }
}

}  // namespace
}  // namespace ipc
}  // namespace vorla_extension
