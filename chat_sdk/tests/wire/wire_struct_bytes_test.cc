// Every message struct of the wire, filled three ways, is encoded byte for byte as the stream
// codec encodes it: the writer unrolled per struct runs first on every encode, so a difference
// in one struct's table (a tag of 15 or more, a default, a nested list) would change what peers
// receive. Each encoding also decodes back to the object it came from.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "proto/ChatV2Pro.h"
#include "tars/tars_struct.h"

namespace jw_chat {
namespace {

using platform::tars::IsMap;
using platform::tars::IsTarsStruct;
using platform::tars::IsVector;

// How a struct is filled: all defaults; small values (one-byte integers, short strings, one
// element); large values (eight-byte and negative integers, strings of over 255 bytes, several
// elements, every byte value).
enum Fill { kDefaults, kSmall, kLarge };

// Declared ahead of its body because FillValue and FillStruct call each other: a struct fills its
// members, and a member may itself be a struct.
template <typename S>
void FillStruct(S& s, Fill fill, uint32_t seed);

// Chooses a branch at compile time from the member's type. The order matters: bool also counts as
// integral, and a byte vector also counts as a vector, so each special case must stand before its
// general one. Only kSmall and kLarge arrive here, since FillStruct handles kDefaults itself and
// returns.
template <typename T>
void FillValue(T& value, Fill fill, uint32_t seed) {
  if constexpr (std::is_same_v<T, bool>) {
    value = fill == kLarge || (seed & 1) != 0;
  } else if constexpr (std::is_enum_v<T>) {
    value = static_cast<T>(fill == kSmall ? 1 : 2);
  } else if constexpr (std::is_integral_v<T>) {
    if (fill == kSmall) {
      // Stays within 1 to 100, so it fits the narrowest signed integer and is never zero. Seed 5
      // gives 6.
      value = static_cast<T>(seed % 100 + 1);
    } else if constexpr (std::is_signed_v<T>) {
      // Odd seeds land just above the minimum and even seeds just below the maximum, so both signs
      // are covered. Seed 5 gives min + 5, seed 6 gives max - 6.
      value = static_cast<T>(seed % 2 ? std::numeric_limits<T>::min() + static_cast<T>(seed % 7)
                                      : std::numeric_limits<T>::max() - static_cast<T>(seed % 7));
    } else {
      value = std::numeric_limits<T>::max() - static_cast<T>(seed % 7);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    value = fill == kSmall ? static_cast<T>(0.5) : static_cast<T>(-1e30);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The large string has 300 to 316 characters, too long for the TARS string form with a
    // one-byte length, so the form with a four-byte length is exercised.
    value = fill == kSmall ? "v" + std::to_string(seed) : std::string(300 + seed % 17, 'x');
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    value.clear();
    // The cast wraps at 256, so 300 consecutive values cover every byte value whatever the seed.
    for (int i = 0; i < (fill == kSmall ? 3 : 300); ++i)
      value.push_back(static_cast<uint8_t>(i + seed));
  } else if constexpr (IsVector<T>::value) {
    value.clear();
    for (uint32_t i = 0; i < (fill == kSmall ? 1u : 3u); ++i) {
      value.emplace_back();
      // Each element gets its own seed so that reordered elements would show. Seed 5 gives 155,
      // 156 and 157, which for large signed integers become min + 1, max - 2 and min + 3.
      FillValue(value.back(), fill, seed * 31 + i);
    }
  } else if constexpr (IsMap<T>::value) {
    value.clear();
    for (uint32_t i = 0; i < (fill == kSmall ? 1u : 3u); ++i) {
      typename T::key_type key{};
      typename T::mapped_type mapped{};
      // Consecutive seeds keep string and integer keys distinct, so a large map really holds three
      // entries. Seed 5 gives string keys of 302, 303 and 304 characters. The value uses another
      // multiplier, so key and value normally differ too.
      FillValue(key, fill, seed * 31 + i);
      FillValue(mapped, fill, seed * 17 + i);
      value[key] = mapped;
    }
  } else if constexpr (IsTarsStruct<T>::value) {
    FillStruct(value, fill, seed);
  } else {
    // The condition depends on T, so it fires only when a member of an unhandled type reaches this
    // branch. A new kind of field therefore stops the build instead of being left unfilled.
    static_assert(sizeof(T) == 0, "a field type the filler does not know");
  }
}

template <typename S>
void FillStruct(S& s, Fill fill, uint32_t seed) {
  if (fill == kDefaults) {
    platform::tars::ResetToDefaults(s);
    return;
  }
  // TarsFields() supplies a tuple of descriptors, each with a member pointer and a tag, and the
  // comma fold fills the members one by one. Adding the tag to the seed gives neighbouring integer
  // fields different values, so exchanging two of them would change the bytes.
  std::apply([&](const auto&... f) { (FillValue(s.*(f.member), fill, seed + f.tag), ...); },
             S::TarsFields());
}

// Encodes the same object through the stream writer, the straight writer and Encode, taking the
// stream's bytes as the reference. A failed ASSERT leaves only this function: the struct's
// remaining fills are skipped, but the other structs still run.
template <typename S>
void ExpectSameBytesAsStream(const char* name) {
  for (Fill fill : {kDefaults, kSmall, kLarge}) {
    SCOPED_TRACE(std::string(name) + " fill " + std::to_string(fill));
    S s;
    FillStruct(s, fill, 5);
    std::string stream_bytes;
    {
      platform::tars::OutputStream stream(&stream_bytes);
      platform::tars::WriteFields(stream, s);
      ASSERT_FALSE(stream.failed()) << stream.error();
    }
    // Starts non-empty on purpose: the comparison below holds only if Write replaces the old
    // content instead of appending to it.
    std::string straight_bytes = "left over from an earlier message";
    ASSERT_TRUE(platform::tars::straight::Write(s, &straight_bytes));
    EXPECT_EQ(straight_bytes, stream_bytes);
    std::string encoded, error;
    ASSERT_EQ(platform::tars::Encode(s, &encoded, &error), 0) << error;
    EXPECT_EQ(encoded, stream_bytes);
    // A fresh object, so any value that differs from the defaults must have come out of the
    // encoded bytes.
    S decoded;
    ASSERT_EQ(platform::tars::Decode(reinterpret_cast<const uint8_t*>(encoded.data()),
                                     encoded.size(), &decoded, &error),
              0)
        << error;
    EXPECT_TRUE(platform::tars::Equal(decoded, s));
  }
}

// An empty type that only carries a list of types, letting ExpectAll deduce S from an ordinary
// argument.
template <typename... S>
struct StructList {};

template <typename... S>
void ExpectAll(StructList<S...>, const char* names) {
  // The names are only for the failure message: the list as written below, one after another.
  std::vector<std::string> each;
  std::string rest = names;
  // Cuts the text at each comma. "A, B, C" yields "A" and " B" here and leaves " C" for the push
  // after the loop. The space after a comma stays in the name, which matters only to the trace
  // text.
  for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest = rest.substr(comma + 1))
    each.push_back(rest.substr(0, comma));
  each.push_back(rest);
  // The comma fold runs from left to right, so i stays in step with the types. This relies on no
  // listed type containing a comma itself, as a template with two arguments would.
  size_t i = 0;
  (ExpectSameBytesAsStream<S>(each[i++].c_str()), ...);
}

// One argument list produces both the types and their printed names, so the two cannot drift
// apart.
#define WIRE_STRUCTS(...) ExpectAll(StructList<__VA_ARGS__>(), #__VA_ARGS__)

TEST(WireStructBytesTest, EveryMessageStructEncodesAsTheStreamCodec) {
  // The list is kept by hand: a struct added to the protocol is covered only once it is named
  // here.
  WIRE_STRUCTS(
      ChatV2Pro::BatchRoomDataItem,
      ChatV2Pro::GetPeerMissingMessage,
      ChatV2Pro::GetRoomBatchHistoryBinMessage,
      ChatV2Pro::GetRoomBatchHistoryBinMessageNotice,
      ChatV2Pro::GetRoomBatchHistoryBinMessageResp,
      ChatV2Pro::GetRoomBatchHistoryBinMessageRespBody,
      ChatV2Pro::GetRoomData,
      ChatV2Pro::GetRoomDataResp,
      ChatV2Pro::GetRoomDataRespBody,
      ChatV2Pro::GetRoomHistoryBinMessage,
      ChatV2Pro::GetRoomHistoryBinMessageNotice,
      ChatV2Pro::GetRoomHistoryBinMessageResp,
      ChatV2Pro::GetRoomHistoryBinMessageRespBody,
      ChatV2Pro::GetRoomHistoryMessage,
      ChatV2Pro::GetRoomHistoryMessageResp,
      ChatV2Pro::GetRoomHistoryMessageRespBody,
      ChatV2Pro::GetRoomMissingBinMessage,
      ChatV2Pro::GetRoomMissingMessage,
      ChatV2Pro::GetRoomUserList,
      ChatV2Pro::GetRoomUserListResp,
      ChatV2Pro::GetRoomUserListRespBody,
      ChatV2Pro::GetStatistics,
      ChatV2Pro::GetStatisticsNotice,
      ChatV2Pro::GetStatisticsResp,
      ChatV2Pro::GetStatisticsRespBody,
      ChatV2Pro::IdEntity,
      ChatV2Pro::JoinRoom,
      ChatV2Pro::JoinRoomInfoNotice,
      ChatV2Pro::JoinRoomNotice,
      ChatV2Pro::JoinRoomResp,
      ChatV2Pro::JoinRoomRespBody,
      ChatV2Pro::JoinRoomUserListNotice,
      ChatV2Pro::Kickout,
      ChatV2Pro::KickoutInfo,
      ChatV2Pro::LeaveRoom,
      ChatV2Pro::LeaveRoomResp,
      ChatV2Pro::Login,
      ChatV2Pro::LoginResp,
      ChatV2Pro::LoginRespBody,
      ChatV2Pro::LogoutNotice,
      ChatV2Pro::MuteRoom,
      ChatV2Pro::MuteRoomNotice,
      ChatV2Pro::MuteRoomResp,
      ChatV2Pro::MuteRoomRespBody,
      ChatV2Pro::PeerResult,
      ChatV2Pro::RecoverPeer,
      ChatV2Pro::RecoverPeerMessageNotice,
      ChatV2Pro::RecoverRoomBinMessageNotice,
      ChatV2Pro::RecoverRoomMessageNotice,
      ChatV2Pro::RecvPeerMessage,
      ChatV2Pro::RecvRoomBinMessage,
      ChatV2Pro::RecvRoomBinMessageResp,
      ChatV2Pro::RecvRoomMessage,
      ChatV2Pro::RecvRoomMessageResp,
      ChatV2Pro::RoomDataItem,
      ChatV2Pro::RoomDataNotice,
      ChatV2Pro::RoomDataNoticeResp,
      ChatV2Pro::RoomInfo,
      ChatV2Pro::RoomMuteState,
      ChatV2Pro::RoomMuteStatus,
      ChatV2Pro::RoomMuteStatusResp,
      ChatV2Pro::RoomMuteStatusRespBody,
      ChatV2Pro::RoomResult,
      ChatV2Pro::RoomUserCountNotice,
      ChatV2Pro::SendPeerMessage,
      ChatV2Pro::SendPeerMessageResp,
      ChatV2Pro::SendPeerMessageRespBody,
      ChatV2Pro::SendRoomBinMessage,
      ChatV2Pro::SendRoomBinMessageResp,
      ChatV2Pro::SendRoomBinMessageRespBody,
      ChatV2Pro::SendRoomMessage,
      ChatV2Pro::SendRoomMessageResp,
      ChatV2Pro::SendRoomMessageRespBody,
      ChatV2Pro::SetBatchRoomData,
      ChatV2Pro::SetBatchRoomDataResp,
      ChatV2Pro::SetBatchRoomDataRespBody,
      ChatV2Pro::SetRoomData,
      ChatV2Pro::SetRoomDataResp,
      ChatV2Pro::SetRoomDataRespBody,
      ChatV2Pro::StatisticsData
  );
}

}  // namespace
}  // namespace jw_chat
