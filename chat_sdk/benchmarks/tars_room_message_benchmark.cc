// The codec on one 283-byte room message (strings of 11, 17 and 200 bytes, an
// int64, an int32, a bool and a list of three 9-byte strings, every field
// written), encoded into a reused and a fresh buffer and decoded into a reused
// and a fresh object, each against its floor in the same run: a straight-line
// hand-written encoder or decoder of the same bytes. The ratio counter is the
// codec's time over the floor's; allocations are counted per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "tars/tars_struct.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compares a table-driven TARS codec with hand-written code that handles one fixed message layout.
// The struct describes its fields for the codec, while the hand encoder and decoder repeat the
// same tags, types and order in plain statements, so a layout change has to be made in both. Each
// benchmark first checks that the two sides agree and skips itself if they don't. It then passes
// both as callables to a shared runner, which times them in turn and derives the counters.
struct RoomMessage {
  std::string msgId;
  std::string roomId;
  std::string content;
  int64_t timestamp;
  int32_t seq;
  bool needAck;
  std::vector<std::string> atUsers;

  // The numeric and bool members have no initializers of their own; their starting values come
  // from the defaults in the field table.
  RoomMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomMessage;
    // Built once, on the first call, and shared by later ones. The first argument is the tag,
    // which the hand-written code repeats as a literal.
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId), Required(1, "roomId", &M::roomId),
        Required(2, "content", &M::content), Required(3, "timestamp", &M::timestamp, 0),
        Required(4, "seq", &M::seq, 0), Required(5, "needAck", &M::needAck, false),
        Required(6, "atUsers", &M::atUsers));
    return fields;
  }
};

// Strings take 13, 19 and 202 bytes with their two-byte prefixes, the timestamp 9, seq and needAck
// 2 each, the list head and count 3, and the three users 11 each: 234 + 9 + 4 + 3 + 33 = 283.
constexpr size_t kEncodedBytes = 283;

// The values fit the short forms the floor writes: strings below 256 bytes, and a seq of 100 that
// fits a signed byte.
RoomMessage Sample() {
  RoomMessage m;
  m.msgId = "16183728001";
  m.roomId = "room-42-lecture-7";
  m.content.assign(200, 'Q');
  m.timestamp = 1618372800123;
  m.seq = 100;
  m.needAck = true;
  m.atUsers = {"student-1", "student-2", "student-3"};
  return m;
}

bool SameMessage(const RoomMessage& a, const RoomMessage& b) {
  return platform::tars::Equal(a, b);
}

// --- the floor: this one message's bytes, written and read in a straight line ---

inline char* PutString(char* p, uint8_t tag, const std::string& s) {
  *p++ = static_cast<char>(tag << 4 | platform::tars::kString1);
  *p++ = static_cast<char>(s.size());
  // The tag sits in the high four bits of the head and the length in one byte, so this form holds
  // for tags up to 15 and strings up to 255 bytes. The caller must have made room already, as
  // nothing is checked here.
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

void HandEncode(const RoomMessage& m, std::string* out) {
  // Must match the writes below exactly, since they go through a raw pointer with no bounds check.
  // A string that already has this size needs no new storage.
  size_t size = 2 + m.msgId.size() + 2 + m.roomId.size() + 2 + m.content.size() + 9 + 2 + 2 + 3;
  for (const std::string& user : m.atUsers)
    size += 2 + user.size();
  out->resize(size);
  char* p = &(*out)[0];
  p = PutString(p, 0, m.msgId);
  p = PutString(p, 1, m.roomId);
  p = PutString(p, 2, m.content);
  *p++ = static_cast<char>(3 << 4 | platform::tars::kInt64);
  // Writes the most significant byte first. The sample timestamp 1618372800123 becomes 00 00 01 78
  // CE 89 2E 7B.
  for (int i = 7; i >= 0; --i)
    *p++ = static_cast<char>(static_cast<uint64_t>(m.timestamp) >> (8 * i));
  *p++ = static_cast<char>(4 << 4 | platform::tars::kInt8);
  *p++ = static_cast<char>(m.seq);
  *p++ = static_cast<char>(5 << 4 | platform::tars::kInt8);
  *p++ = static_cast<char>(m.needAck ? 1 : 0);
  *p++ = static_cast<char>(6 << 4 | platform::tars::kList);
  *p++ = static_cast<char>(platform::tars::kInt8);
  *p++ = static_cast<char>(m.atUsers.size());
  // List elements carry tag 0, whatever the tag of the list itself.
  for (const std::string& user : m.atUsers)
    p = PutString(p, 0, user);
}

// A forward cursor over bytes it doesn't own. A failed read may already have consumed its head
// byte, so the caller has to give up rather than try another type.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool Head(uint8_t expected) { return p < end && *p++ == expected; }
  bool String(uint8_t tag, std::string* s) {
    if (!Head(static_cast<uint8_t>(tag << 4 | platform::tars::kString1)) || p >= end)
      return false;
    size_t length = *p++;
    // Compares the length with what is left before touching the data, so a truncated string fails
    // instead of reading past the end.
    if (length > static_cast<size_t>(end - p))
      return false;
    s->assign(reinterpret_cast<const char*>(p), length);
    p += length;
    return true;
  }
  bool Byte(uint8_t head, uint8_t* value) {
    if (!Head(head) || p >= end)
      return false;
    *value = *p++;
    return true;
  }
};

// Accepts just the layout HandEncode writes, in that order. On failure the fields read so far keep
// their new values.
bool HandDecode(const uint8_t* data, size_t size, RoomMessage* m) {
  Reader r{data, data + size};
  if (!r.String(0, &m->msgId) || !r.String(1, &m->roomId) || !r.String(2, &m->content))
    return false;
  // The head is consumed first, so the remaining count covers the eight value bytes alone.
  if (!r.Head(3 << 4 | platform::tars::kInt64) || r.end - r.p < 8)
    return false;
  uint64_t timestamp = 0;
  for (int i = 0; i < 8; ++i)
    timestamp = timestamp << 8 | *r.p++;
  m->timestamp = static_cast<int64_t>(timestamp);
  uint8_t seq, ack, count;
  if (!r.Byte(4 << 4 | platform::tars::kInt8, &seq) ||
      !r.Byte(5 << 4 | platform::tars::kInt8, &ack) || !r.Head(6 << 4 | platform::tars::kList) ||
      !r.Byte(platform::tars::kInt8, &count))
    return false;
  // Going through a signed byte restores negative values: 0xFF becomes -1, while 100 stays 100.
  m->seq = static_cast<int8_t>(seq);
  m->needAck = ack != 0;
  // Resizing to the same count keeps the existing strings, so a reused object can refill them in
  // their old storage.
  m->atUsers.resize(count);
  for (std::string& user : m->atUsers) {
    if (!r.String(0, &user))
      return false;
  }
  // Bytes left over after the last field make the decode fail.
  return r.p == r.end;
}

// --- the runs ---

enum Buffer { kReused = 0, kFresh = 1 };

// Works on a copy, which nth_element reorders partially instead of sorting in full. An even count
// gives the upper of the two middle values: index 2 of 4.
double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}
// Spreads the cost of reading the clock over many calls, since a single one is very short.
constexpr int kOperationsPerRound = 256;

// Times `codec` and `floor` in alternating rounds of the same size, so both
// see the same machine state. The iteration time is one round of the codec;
// the counters give each side per operation as the median of its rounds, so a
// round that lost the processor to another program (a loaded machine) moves
// neither side.
template <typename Codec, typename Floor>
void RunAgainstFloor(benchmark::State& state, Codec codec, Floor floor) {
  std::vector<double> codec_rounds;
  std::vector<double> floor_rounds;
  // Room for 65536 rounds up front, so up to that number the bookkeeping causes no allocation
  // between rounds.
  codec_rounds.reserve(1 << 16);
  floor_rounds.reserve(1 << 16);
  int64_t codec_allocations = 0;
  for (auto _ : state) {
    const int64_t before = AllocationCount();
    auto start = Clock::now();
    for (int i = 0; i < kOperationsPerRound; ++i)
      codec();
    const auto middle = Clock::now();
    // Taken before the floor runs, so the count covers the codec's calls alone.
    codec_allocations += AllocationCount() - before;
    for (int i = 0; i < kOperationsPerRound; ++i)
      floor();
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(middle - start).count();
    codec_rounds.push_back(seconds);
    floor_rounds.push_back(std::chrono::duration<double>(end - middle).count());
    // Reports the codec's share as the iteration time; this needs the manual timing set at
    // registration.
    state.SetIterationTime(seconds);
  }
  const double operations = static_cast<double>(state.iterations()) * kOperationsPerRound;
  const double codec_median = Median(codec_rounds);
  const double floor_median = Median(floor_rounds);
  state.counters["median_of"] = static_cast<double>(codec_rounds.size());
  // Converts seconds per round to nanoseconds per call: a median round of 51.2 microseconds gives
  // 200 ns.
  state.counters["codec_ns"] = codec_median * 1e9 / kOperationsPerRound;
  state.counters["floor_ns"] = floor_median * 1e9 / kOperationsPerRound;
  // A ratio of 1 means the codec is as fast as the floor; a floor median of zero gives 0 rather
  // than a division by zero.
  state.counters["x_hand_written"] = floor_median > 0 ? codec_median / floor_median : 0;
  state.counters["allocs_per_op"] = static_cast<double>(codec_allocations) / operations;
}

void BM_TarsRoomMessageEncode(benchmark::State& state) {
  const RoomMessage message = Sample();
  std::string codec_bytes, floor_bytes, error;
  platform::tars::Encode(message, &codec_bytes, &error);
  HandEncode(message, &floor_bytes);
  // The ratio means something only if both sides do the same work, so the bytes must be identical
  // before timing starts.
  if (codec_bytes.size() != kEncodedBytes || codec_bytes != floor_bytes) {
    state.SkipWithError("the codec and the floor disagree on the bytes");
    return;
  }
  // Both strings were filled by the check above, so the reused case starts with storage already in
  // place.
  if (state.range(0) == kReused) {
    RunAgainstFloor(
        state,
        [&] {
          platform::tars::Encode(message, &codec_bytes, &error);
          benchmark::DoNotOptimize(codec_bytes.data());
        },
        [&] {
          HandEncode(message, &floor_bytes);
          benchmark::DoNotOptimize(floor_bytes.data());
        });
  } else {
    RunAgainstFloor(
        state,
        [&] {
          // Created inside the callable, so building, growing and freeing the string count on both
          // sides.
          std::string bytes;
          platform::tars::Encode(message, &bytes, &error);
          benchmark::DoNotOptimize(bytes.data());
        },
        [&] {
          std::string bytes;
          HandEncode(message, &bytes);
          benchmark::DoNotOptimize(bytes.data());
        });
  }
}
BENCHMARK(BM_TarsRoomMessageEncode)
    ->ArgName("fresh")
    ->Arg(kReused)
    ->Arg(kFresh)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMicrosecond);

void BM_TarsRoomMessageDecode(benchmark::State& state) {
  const RoomMessage message = Sample();
  std::string bytes, error;
  platform::tars::Encode(message, &bytes, &error);
  // Points into the encoded string, which must stay alive and unchanged while the callables run.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  RoomMessage codec_object, floor_object;
  // Besides verifying both decoders, this fills the two objects that the reused case decodes into
  // again.
  if (platform::tars::DecodeInPlace(data, bytes.size(), &codec_object, &error) != 0 ||
      !HandDecode(data, bytes.size(), &floor_object) || !SameMessage(codec_object, message) ||
      !SameMessage(floor_object, message)) {
    state.SkipWithError("the codec or the floor misread the message");
    return;
  }
  if (state.range(0) == kReused) {
    RunAgainstFloor(
        state,
        [&] {
          benchmark::DoNotOptimize(
              platform::tars::DecodeInPlace(data, bytes.size(), &codec_object, &error));
        },
        [&] { benchmark::DoNotOptimize(HandDecode(data, bytes.size(), &floor_object)); });
  } else {
    RunAgainstFloor(
        state,
        [&] {
          // Both sides construct and destroy a message per call, so setting the defaults and
          // freeing the strings weigh on each equally.
          RoomMessage decoded;
          benchmark::DoNotOptimize(platform::tars::Decode(data, bytes.size(), &decoded, &error));
          benchmark::DoNotOptimize(decoded.content.data());
        },
        [&] {
          RoomMessage decoded;
          benchmark::DoNotOptimize(HandDecode(data, bytes.size(), &decoded));
          benchmark::DoNotOptimize(decoded.content.data());
        });
  }
}
// With manual time the half-second minimum is measured in codec rounds, so the run takes longer
// than that in wall time.
BENCHMARK(BM_TarsRoomMessageDecode)
    ->ArgName("fresh")
    ->Arg(kReused)
    ->Arg(kFresh)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
