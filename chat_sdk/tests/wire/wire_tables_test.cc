/*
 * Checks the parts around the chat connection against fixed expected values: struct encoding,
 * frame packing, ciphers, the blocking queue, small helpers, device data, log formatting and the
 * receive buffer. Three helpers convert between hex text, byte vectors and AutoBuffer, so that
 * expectations can be written as the bytes on the wire. The tests use no common fixture, but the
 * log sink and the task id counter are set through free functions and outlive the objects of a
 * single test. Some tests start real threads, and one runs the openssl command, which must be
 * installed.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BlockingQueue.h"
#include "longlink/auto_buffer.h"
#include "ChatDevice.h"
#include "ChatUtils.h"
#include "component/JWEncry.h"
#include "component/longlink_packer.h"
#include "longlink/kit_log.h"
#include "proto/ChatV2Pro.h"
#include "task/CGITask.h"
#include "task/TaskBase.h"
#include "testing/support/wait_until.h"
#include "src/system_info/system_info.h"

namespace jw_chat {
namespace {

using base_chat::AutoBuffer;

AutoBuffer Buffer(const std::vector<uint8_t>& bytes) {
  AutoBuffer b;
  b.Append(bytes.data(), bytes.size());
  return b;
}

// Copies the content out so that EXPECT_EQ compares the bytes themselves and prints them on a
// mismatch.
std::vector<uint8_t> Bytes(const AutoBuffer& b) {
  return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
}

// Reads two digits at a time, so "0602" gives 06 and 02. A lone last digit is dropped, and
// std::stoi throws if a pair does not start with a hex digit. Writing the bound as i + 1 keeps an
// empty string from underflowing size().
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// --- TARS golden bytes of the wire structs ---

TEST(ChatV2Pro, GoldenBytes) {
  ChatV2Pro::IdEntity id;
  id.jwId = "u1";
  id.nickname = "n";
  AutoBuffer out;
  ASSERT_TRUE(Tars2Buf(id, out));
  // In a TARS head byte the high half is the tag and the low half the type. 06 is tag 0 as a short
  // string, 02 its length and 75 31 the text "u1"; 16 01 6E is the same for tag 1 and "n".
  EXPECT_EQ(Hex("06027531" "16016E"), Bytes(out));

  ChatV2Pro::LoginResp expired;
  expired.code = 205;
  out.Reset();
  ASSERT_TRUE(Tars2Buf(expired, out));
  // 205 exceeds 127, the largest signed byte, so it takes type 1, a two-byte integer in big-endian
  // order: 00 CD. The untouched body adds no bytes.
  EXPECT_EQ(Hex("0100CD"), Bytes(out));

  ChatV2Pro::LoginResp ok;
  out.Reset();
  ASSERT_TRUE(Tars2Buf(ok, out));
  // 0C is tag 0 with the zero type, which has no payload. The code is written even at its default
  // because decoding requires the field, as the next test shows.
  EXPECT_EQ(Hex("0C"), Bytes(out));
}

TEST(ChatV2Pro, Buf2TarsLeavesTheStructUnchangedOnFailure) {
  std::vector<std::string> lines;
  base_chat::log::SetCaptureSink([&](int, const std::string& line) { lines.push_back(line); });
  ChatV2Pro::LoginResp resp;
  // A value other than the default, so that a struct reset by a failed decode would be told apart
  // from one left alone.
  resp.code = 7;
  AutoBuffer empty;
  // Empty input is refused without a log line, whereas the missing field below fails with exactly
  // one.
  EXPECT_EQ(-1, Buf2Tars(resp, empty));
  EXPECT_TRUE(lines.empty());
  AutoBuffer missing = Buffer({0x16, 0x01, 0x6E});  // tag 1 only, no code
  EXPECT_EQ(-1, Buf2Tars(resp, missing));
  EXPECT_EQ(7, resp.code);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("exception: require field not exist"));
  base_chat::log::SetCaptureSink(nullptr);
}

TEST(ChatV2Pro, RecvRoomBinMessageDefaultsAndRoundTrip) {
  ChatV2Pro::RecvRoomBinMessage m;
  EXPECT_TRUE(m.needAck);
  m.msgId = "-5";
  m.timestamp = 1700000000000;
  m.roomId = "r";
  m.unitSeqId = 7;
  m.unitPrevSeqId = 6;
  // The opposite of the default checked above: if the field were lost on the way, it would come
  // back as true.
  m.needAck = false;
  AutoBuffer out;
  ASSERT_TRUE(Tars2Buf(m, out));
  ChatV2Pro::RecvRoomBinMessage back;
  ASSERT_EQ(0, Buf2Tars(back, out));
  EXPECT_EQ(7, back.unitSeqId);
  EXPECT_EQ(6, back.unitPrevSeqId);
  EXPECT_FALSE(back.needAck);
}

TEST(ChatV2Pro, SecretsAreRedactedInTheDisplayForm) {
  ChatV2Pro::Login login;
  login.token = "0123456789abcdef0123456789abcdef";
  login.accessToken = "access-secret";
  ChatV2Pro::LoginResp resp;
  resp.body.maskedKey = std::vector<uint8_t>(16, 0x41);
  std::string shown = Tars2String(login) + Tars2String(resp);
  EXPECT_EQ(std::string::npos, shown.find("0123456789abcdef"));
  EXPECT_EQ(std::string::npos, shown.find("access-secret"));
  // The key is sixteen bytes of 0x41, so a hex dump of it would contain this run of digits.
  EXPECT_EQ(std::string::npos, shown.find("41414141"));
  EXPECT_NE(std::string::npos, shown.find("token=<redacted 32 bytes>"));
  EXPECT_NE(std::string::npos, shown.find("maskedKey=<redacted 16 bytes>"));
}

TEST(ChatV2Pro, ResultCodeNames) {
  // Besides known codes, the table holds values with no name, both between known codes and beyond
  // them. They must give an empty string.
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {{0, "CodeSuccess"},       {399, "CodeErrKickoutException"},
               {510, "CodeErrMuteOpen"}, {205, "CodeErrTokenExpire"},
               {304, ""},                {-1, ""},
               {511, ""},                {250, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(c.name, ChatV2Pro::ResultCodeName(c.code)) << c.code;
}

TEST(ChatV2Pro, CmdNamesCoverEveryCommand) {
  int named = 0;
  // The range starts below zero and runs past the named commands, so gaps are probed too. Adding
  // or removing a named command in this range means changing the count of 69.
  for (int id = -10; id < 1100; ++id) {
    if (!ChatV2Pro::CmdName(id).empty())
      ++named;
  }
  EXPECT_EQ(69, named);
  EXPECT_EQ("CmdLogin", ChatV2Pro::CmdName(10));
  EXPECT_EQ("CmdUnkown", ChatV2Pro::CmdName(999));
  EXPECT_EQ("CmdSetBatchRoomDataResp", ChatV2Pro::CmdName(302));
  // 65546 cut to 16 bits would be 10 and wrongly give "CmdLogin", so the lookup must use the whole
  // number.
  EXPECT_EQ("", ChatV2Pro::CmdName(65536 + 10));
}

// --- packer ---

TEST(LongLinkPacker, FrameTable) {
  AutoBuffer packed;
  longlink_pack(20, 0, AutoBuffer(), AutoBuffer(), packed, nullptr);
  // The header is 12 bytes, big-endian: version 04, a reserved byte, the command in two bytes
  // (0014 is 20), then sequence and body length in four bytes each.
  EXPECT_EQ(Hex("040000140000000000000000"), Bytes(packed));

  AutoBuffer high;
  // The command field is 16 bits wide, so 65567 is sent as 001F, which is 31.
  longlink_pack(65536 + 31, 9, Buffer({1, 2}), AutoBuffer(), high, nullptr);
  EXPECT_EQ(Hex("0400001F0000000900000002" "0102"), Bytes(high));

  // Result 0 is a complete frame, -2 means more bytes are needed and -1 is a refusal. In the first
  // row command 21 with sequence 300 comes back as command 20 with sequence 0, while a real
  // command 20 keeps its sequence 5. Length FFFFFFF8 plus the 12 header bytes would wrap to 4 in
  // 32 bits, and 06400001 is one byte over 100 MiB; both must be refused.
  struct Case {
    const char* name;
    std::string hex;
    int result;
    uint32_t cmd;
    uint32_t seq;
    size_t packageLen;
  } cases[] = {
      {"pong read as heartbeat", "04000015" "0000012C" "00000000", 0, 20, 0, 12},
      {"heartbeat keeps its sequence", "04000014" "00000005" "00000000", 0, 20, 5, 12},
      {"reserved byte ignored", "04FF000A" "00000001" "00000000", 0, 10, 1, 12},
      {"short header", "0400", -2, 0, 0, 0},
      {"header without its body", "0400000A" "00000001" "00000014" "0000000000000000", -2, 10, 1,
       32},
      {"version 5", "0500000A" "00000001" "00000014", -1, 0, 0, 0},
      {"length near 2^32", "0400000A" "00000001" "FFFFFFF8", -1, 0, 0, 0},
      {"length above the maximum", "0400000A" "00000001" "06400001", -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    AutoBuffer in = Buffer(Hex(c.hex));
    uint32_t cmd = 0, seq = 0;
    size_t packageLen = 0;
    AutoBuffer body, ext;
    EXPECT_EQ(c.result, longlink_unpack(in, cmd, seq, packageLen, body, ext, nullptr)) << c.name;
    // An incomplete frame also reports a length: 0 while the header is short, otherwise the full
    // size to wait for, such as 12 + 20 = 32.
    if (c.result != -1) {
      EXPECT_EQ(c.packageLen, packageLen) << c.name;
    }
    // Command and sequence are compared for complete frames only; the values listed in the other
    // rows are not checked.
    if (c.result == 0) {
      EXPECT_EQ(c.cmd, cmd) << c.name;
      EXPECT_EQ(c.seq, seq) << c.name;
    }
  }
}

TEST(LongLinkPacker, CompleteFramesBackToBack) {
  std::vector<uint8_t> stream = Hex("0400000A" "00000001" "00000014");
  for (int i = 0; i < 20; ++i)
    stream.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> second = Hex("0400000B" "00000002" "00000001" "AA");
  stream.insert(stream.end(), second.begin(), second.end());
  AutoBuffer in = Buffer(stream);
  uint32_t cmd, seq;
  size_t packageLen;
  AutoBuffer body, ext;
  ASSERT_EQ(0, longlink_unpack(in, cmd, seq, packageLen, body, ext, nullptr));
  EXPECT_EQ(32u, packageLen);
  EXPECT_EQ(20u, body.Length());
  // Unpacking leaves the input in place, so the caller must drop packageLen bytes before reading
  // the next frame. Here 32 bytes go, and the second frame of 12 + 1 = 13 remains.
  in.Consume(packageLen);
  AutoBuffer body2;
  ASSERT_EQ(0, longlink_unpack(in, cmd, seq, packageLen, body2, ext, nullptr));
  EXPECT_EQ(13u, packageLen);
  EXPECT_EQ(11u, cmd);
  EXPECT_EQ(std::vector<uint8_t>{0xAA}, Bytes(body2));
}

// --- ciphers ---

TEST(JWEncry, AesMatchesTheFips197Vector) {
  std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f");
  JWAesEncry aes(key);
  AutoBuffer out;
  ASSERT_EQ(0, aes.Encrypt(out, Buffer(Hex("00112233445566778899aabbccddeeff"))));
  // A plaintext of exactly one block still gains a whole block of padding, hence 32 bytes. The
  // published vector covers only the first 16.
  ASSERT_EQ(32u, out.Length());
  EXPECT_EQ(Hex("69c4e0d86a7b0430d8cdb78070b4c55a"),
            std::vector<uint8_t>(out.Data(), out.Data() + 16));
  AutoBuffer back;
  ASSERT_EQ(0, aes.Decrypt(back, out));
  EXPECT_EQ(Hex("00112233445566778899aabbccddeeff"), Bytes(back));
}

TEST(JWEncry, AesSizesAndBadInput) {
  JWAesEncry aes(std::vector<uint8_t>(16, 7));
  AutoBuffer one;
  ASSERT_EQ(0, aes.Encrypt(one, Buffer({0x42})));
  EXPECT_EQ(16u, one.Length());
  AutoBuffer plain;
  ASSERT_EQ(0, aes.Decrypt(plain, one));
  EXPECT_EQ(std::vector<uint8_t>{0x42}, Bytes(plain));

  AutoBuffer untouched = Buffer({9, 9, 9});
  // 17 bytes is not a whole number of 16-byte blocks, so decryption fails and must leave the
  // output as it was.
  EXPECT_EQ(-1, aes.Decrypt(untouched, Buffer(std::vector<uint8_t>(17, 1))));
  EXPECT_EQ((std::vector<uint8_t>{9, 9, 9}), Bytes(untouched));

  // Empty input is a success that clears the old output and adds no padding block, unlike the
  // one-byte input above, which grows to 16 bytes.
  AutoBuffer empty = Buffer({1});
  EXPECT_EQ(0, aes.Encrypt(empty, AutoBuffer()));
  EXPECT_TRUE(empty.Empty());

  // The constructor takes a key of the wrong length; the error appears only when Encrypt is
  // called, and the output stays unchanged.
  JWAesEncry shortKey(std::vector<uint8_t>(15, 7));
  AutoBuffer refused = Buffer({5});
  EXPECT_EQ(-1, shortKey.Encrypt(refused, Buffer({1, 2, 3})));
  EXPECT_EQ(std::vector<uint8_t>{5}, Bytes(refused));
}

TEST(JWEncry, AesAgreesWithTheOpensslTool) {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char dir[] = "/tmp/quillet_aes_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  std::string input = std::string(dir) + "/in";
  std::string output = std::string(dir) + "/out";
  std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o', ' ', 'q', 'u', 'i', 'l', 'l', 'e',
                               't', ' ', 'w', 'i', 'r', 'e', '!'};
  FILE* f = fopen(input.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  // ECB needs no initialization vector, and -K passes the raw key, so the tool derives nothing
  // from a password and writes no salt header. Its output can then be compared byte for byte.
  std::string command = "openssl enc -aes-128-ecb -K 000102030405060708090a0b0c0d0e0f -in " +
                        input + " -out " + output + " 2>/dev/null";
  ASSERT_EQ(0, system(command.c_str()));
  // Room to spare: 19 bytes of input are padded to 32. The vector is then cut to the number of
  // bytes actually read.
  std::vector<uint8_t> expected(64);
  f = fopen(output.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  expected.resize(fread(expected.data(), 1, expected.size(), f));
  fclose(f);
  JWAesEncry aes(Hex("000102030405060708090a0b0c0d0e0f"));
  AutoBuffer out;
  ASSERT_EQ(0, aes.Encrypt(out, Buffer(data)));
  EXPECT_EQ(expected, Bytes(out));
  // The files go first, since rmdir removes only an empty directory.
  remove(input.c_str());
  remove(output.c_str());
  rmdir(dir);
}

TEST(JWEncry, XorRepeatsTheKeyAndInvertsItself) {
  JWXorEncry x(std::vector<uint8_t>{1, 2, 3});
  AutoBuffer once;
  ASSERT_EQ(0, x.Crypt(once, Buffer({0, 0, 0, 0, 0, 0, 0})));
  // Zero XOR a key byte is that key byte, so the output shows the key itself, starting over after
  // every third byte.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1}), Bytes(once));
  AutoBuffer twice;
  ASSERT_EQ(0, x.Crypt(twice, once));
  EXPECT_EQ(std::vector<uint8_t>(7, 0), Bytes(twice));
  // The braces matter: with parentheses this line would declare a function instead of an object.
  JWXorEncry noKey{std::vector<uint8_t>()};
  AutoBuffer out;
  EXPECT_EQ(-1, noKey.Crypt(out, Buffer({1})));
}

// --- utilities ---

TEST(BlockingQueue, BoundOrderTryPopAndClose) {
  BlockingQueue<int> q(2);
  q.Push(1);
  q.Push(2);
  std::atomic<bool> third{false};
  std::thread producer([&] {
    q.Push(3);
    third = true;
  });
  // Waits until the producer is counted as blocked. Without this, third could be false merely
  // because the thread had not started yet.
  EXPECT_TRUE(::zarn_testing::WaitUntil([&] { return q.WaitingProducers() == 1; }));
  EXPECT_FALSE(third);
  // Takes the oldest item and frees a slot, which lets the blocked Push finish; the join below
  // would otherwise wait forever.
  EXPECT_EQ(1, q.Pop());
  producer.join();
  EXPECT_TRUE(third);
  EXPECT_EQ(2, q.Pop());
  EXPECT_EQ(3, *q.TryPop());
  EXPECT_FALSE(q.TryPop().has_value());

  std::atomic<bool> popped{false};
  std::thread waiter([&] {
    // A Pop ended by Close on an empty queue returns 0, so the result alone cannot be told from a
    // pushed zero.
    EXPECT_EQ(0, q.Pop());
    popped = true;
  });
  // Close must wake a Pop that already waits, not only answer a later one.
  EXPECT_TRUE(::zarn_testing::WaitUntil([&] { return q.WaitingConsumers() == 1; }));
  EXPECT_FALSE(popped);
  q.Close();
  waiter.join();
  EXPECT_FALSE(q.Push(4));
  EXPECT_TRUE(q.Empty());
}

TEST(BlockingQueue, SoftCapacityIsClamped) {
  BlockingQueue<int> q(500);
  // capacity can be changed from outside, but SoftCapacity keeps the result between 1 and the
  // bound given to the constructor: 0 becomes 1 and 5000 becomes 500.
  q.capacity = 0;
  EXPECT_EQ(1, q.SoftCapacity());
  q.capacity = 5000;
  EXPECT_EQ(500, q.SoftCapacity());
}

TEST(ChatUtils, GenTaskIdWrapsAndStaysDistinct) {
  // Seeds the counter with the last id before the wrap. The id after it is 1, so 0 is skipped.
  SeedTaskIdCounterForTesting(1999999999);
  EXPECT_EQ(1999999999u, GenTaskId());
  EXPECT_EQ(1u, GenTaskId());
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread appends only to its own vector, so no lock is
  // needed here.
  std::vector<std::vector<uint32_t>> ids(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i)
        ids[t].push_back(GenTaskId());
    });
  for (auto& t : threads)
    t.join();
  std::set<uint32_t> all;
  for (const auto& v : ids)
    all.insert(v.begin(), v.end());
  // The set drops duplicates, so 8 threads with 1000 ids each reach 8000 only if no id was handed
  // out twice.
  EXPECT_EQ(8000u, all.size());
}

TEST(ChatUtils, UrlEncodeAndTimeText) {
  EXPECT_EQ("a+b%26c~", UrlEncode("a b&c~"));
  // One two-byte UTF-8 character, escaped byte by byte. Both bytes are above 127, so they must be
  // treated as unsigned before becoming hex digits.
  EXPECT_EQ("%C3%A9", UrlEncode("\xC3\xA9"));
  std::string now = GetCurrentTimeString();
  // 19 characters of date and time, a dot at index 19 and three more characters make 23.
  EXPECT_EQ(23u, now.size()) << now;
  EXPECT_EQ('.', now[19]);
}

TEST(CGITask, FailureTextKeepsTheSign) {
  // Printed as an unsigned 32-bit number, this code would read 4294956792.
  EXPECT_EQ("errorType: 6 errorCode: -10504", TaskFailureText(6, -10504));
}

// --- device ---

TEST(ChatDevice, OsNamesRamAndFixedValues) {
  struct Case {
    int major, minor;
    const char* name;
  } cases[] = {{10, 0, "Windows 10"}, {6, 3, "Windows 8.1"}, {6, 1, "Windows 7"},
               {5, 1, "Windows XP"},  {6, 4, "Windows-Unknown"}};
  for (const auto& c : cases) {
    // Version and memory come from callbacks, so each row can pose as another system without
    // depending on the machine.
    ChatWindowsDevice device(
        [&](int& major, int& minor) {
          major = c.major;
          minor = c.minor;
          return true;
        },
        [](uint64_t& total) {
          // One byte short of 3 MiB, so the expected 2 shows that the size is rounded down to
          // whole MiB.
          total = 3 * 1048576ull - 1;
          return true;
        });
    EXPECT_EQ(c.name, device.GetOsName());
    EXPECT_EQ(2, device.GetRam());
  }
  // Without a Windows version the name is the system's own, and without
  // that the table's answer.
  ChatWindowsDevice named([](int&, int&) { return false; }, [](uint64_t&) { return false; },
                          [] { return std::string("Debian GNU/Linux 12 (bookworm) 6.1.0-18"); });
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm) 6.1.0-18", named.GetOsName());
  ChatWindowsDevice unnamed([](int&, int&) { return false; }, [](uint64_t&) { return false; },
                            [] { return std::string(); });
  EXPECT_EQ("Windows-Unknown", unnamed.GetOsName());
  // This machine: the client's own system description.
  ChatWindowsDevice real;
  EXPECT_EQ(util::GetOsVersion(), real.GetOsName());
  EXPECT_NE("Windows-Unknown", real.GetOsName());
  EXPECT_EQ("ZedaZuv Windows", real.GetAgent());
  EXPECT_EQ("test", real.GetLabel());
  EXPECT_EQ("", real.GetArch());
  EXPECT_EQ(0, real.GetCpu());
  EXPECT_GT(real.GetRam(), 0);
}

TEST(ChatDevice, FirstFillsRaceSafely) {
  ChatWindowsDevice device;
  std::vector<std::thread> threads;
  std::vector<std::string> names(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // All threads ask the same new device at once, so the first reads of its values compete. A
      // half-filled value seen by one thread would make its text differ from the others.
      names[i] = device.GetDeviceName() + device.GetOsName() + device.GetLocalIp() +
                 std::to_string(device.GetRam());
    });
  for (auto& t : threads)
    t.join();
  for (const auto& n : names)
    EXPECT_EQ(names[0], n);
}

// --- logger ---

TEST(KitLog, PlaceholdersOfEveryKind) {
  // "%_" takes the next argument in turn, whereas "%0" and "%1" below pick an argument by its
  // index. The printf forms keep their width and precision, so 7 becomes "07" and 3 becomes "003".
  EXPECT_EQ("a 1 b x", base_chat::log::Format("a %_ b %_", 1, "x"));
  EXPECT_EQ("07-003.5", base_chat::log::Format("%02d-%.3d.%s", 7, 3, std::string("5")));
  EXPECT_EQ("task:9, cmd:2", base_chat::log::Format("task:%0, cmd:%1", 9, 2));
  EXPECT_EQ("100%", base_chat::log::Format("100%%"));
}

// A 32 MiB frame arriving in 64 KiB reads: the buffer grows geometrically, so it moves a
// handful of times, not once per read (which made receiving quadratic).
TEST(AutoBuffer, GrowsGeometricallyWhileAFrameArrives) {
  base_chat::AutoBuffer buffer;
  const std::string piece(64 * 1024, 'x');
  int moves = 0;
  const uint8_t* last = nullptr;
  for (int i = 0; i < 512; ++i) {
    buffer.Append(piece);
    // A changed address counts as a move. The first append counts as well, because last starts as
    // null.
    if (buffer.Data() != last)
      ++moves;
    last = buffer.Data();
  }
  EXPECT_EQ(buffer.Length(), 32u * 1024 * 1024);
  // Doubling from 64 KiB to 32 MiB takes 9 steps, and growth by half about 16, so 24 leaves room
  // for either. Moving on every read would give up to 512.
  EXPECT_LE(moves, 24);
  EXPECT_EQ(buffer.Data()[buffer.Length() - 1], 'x');
}

}  // namespace
}  // namespace jw_chat
