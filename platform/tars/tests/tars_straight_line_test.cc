// The straight-line writer and reader against the stream: the same bytes,
// the same objects, the same reading of damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tars/tars_stream.h"
#include "tars/tars_struct.h"
#include "tars_test_structs.h"

namespace {

using tars_test::Bytes;
using tars_test::DecodeString;
using tars_test::EncodeOrDie;
using tars_test::Inner;
using tars_test::Outer;
using platform::tars::Optional;
using platform::tars::Required;

namespace straight_and_stream {

// Encodes with the stream writer alone.
template <typename S>
std::string StreamEncode(const S& s) {
  std::string out;
  {
    platform::tars::OutputStream stream(&out);
    platform::tars::WriteFields(stream, s);
  }
  return out;
}

// Decodes in place over `out`, which holds what an earlier decode left: 0 or
// -1, and the reason.
template <typename S>
int InPlaceDecode(const std::string& bytes, S* out, std::string* error) {
  return platform::tars::DecodeInPlace(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size(), out, error);
}

Outer Filled(int variant) {
  Outer o;
  o.flag = variant % 2 == 0;
  o.small = static_cast<int8_t>(variant * 37 - 100);
  o.medium = static_cast<int16_t>(variant * 9000 - 20000);
  o.big = variant % 3 == 0 ? -(int64_t{1} << (10 * variant)) : variant;
  o.ratio = variant % 2 ? 0.5f * static_cast<float>(variant) : 0.0f;
  o.precise = variant % 3 ? -1.25 * variant : 0.0;
  o.text = std::string(static_cast<size_t>(variant) * 70, 't');
  o.bytes = std::vector<uint8_t>(static_cast<size_t>(variant) * 50, 0xAB);
  for (int i = 0; i < variant; ++i) {
    Inner inner;
    inner.a = i * 100000;
    inner.b = i % 2 ? "" : std::string(static_cast<size_t>(i) * 90, 'b');
    o.inners.push_back(inner);
  }
  if (variant % 2)
    o.counts = {{"k", variant}, {"l", -variant}};
  o.nested.a = -variant;
  o.unsignedValue = variant % 2 ? 4000000000u : 0u;
  o.highTag = variant % 2 ? "high" : "";
  o.secret = std::string(static_cast<size_t>(variant), 's');
  return o;
}

// The straight-line writer that Encode tries first gives the stream's bytes, and Decode and
// DecodeInPlace give back the object: strings on both sides of 255 bytes, integers of every
// width, floats, byte lists, lists of structs, maps, nested structs, tags of 15 and above,
// optional fields at and off their defaults.
TEST(TarsStraightLine, EncodesAndDecodesAsTheStreamDoes) {
  for (int variant = 0; variant < 7; ++variant) {
    SCOPED_TRACE(variant);
    const Outer o = Filled(variant);
    const std::string bytes = EncodeOrDie(o);
    EXPECT_EQ(StreamEncode(o), bytes);
    // A reused buffer, longer and shorter than the encoding, holds exactly its bytes after.
    for (size_t held : {size_t{0}, bytes.size() / 2, bytes.size() + 100}) {
      std::string reused(held, 'z'), error;
      ASSERT_EQ(0, platform::tars::Encode(o, &reused, &error));
      EXPECT_EQ(bytes, reused);
    }
    Outer decoded, inPlace = Filled(6 - variant);
    std::string error;
    ASSERT_EQ(0, DecodeString(bytes, &decoded, &error)) << error;
    ASSERT_EQ(0, InPlaceDecode(bytes, &inPlace, &error)) << error;
    EXPECT_TRUE(platform::tars::Equal(o, decoded));
    EXPECT_TRUE(platform::tars::Equal(decoded, inPlace));
  }
}

// Lists, nested structs and small integers, without Outer's byte list and map.
struct Listed {
  int64_t id;
  std::vector<Inner> inners;
  Inner nested;
  std::vector<std::string> names;
  bool on;
  uint16_t port;
  Listed() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    static const auto fields = std::make_tuple(
        Required(0, "id", &Listed::id, 0), Optional(1, "inners", &Listed::inners),
        Required(2, "nested", &Listed::nested), Optional(3, "names", &Listed::names),
        Optional(4, "on", &Listed::on, false), Optional(5, "port", &Listed::port, 0));
    return fields;
  }
};

// Every cut and every changed byte of an encoding is read the same way by Decode and by
// DecodeInPlace over a used object: the same result, the same object, the same reason.
template <typename S>
void ExpectDamageReadAlikeInPlace(const std::string& bytes, const S& used) {
  std::vector<std::string> inputs;
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    inputs.push_back(bytes.substr(0, cut));
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int delta : {1, 0x10, 0x80}) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] + delta);
      inputs.push_back(changed);
    }
  }
  for (const std::string& input : inputs) {
    S viaDecode, viaStream = used;
    std::string decodeError, streamError;
    const int decoded = DecodeString(input, &viaDecode, &decodeError);
    const int streamed = InPlaceDecode(input, &viaStream, &streamError);
    ASSERT_EQ(streamed, decoded);
    if (decoded == 0)
      EXPECT_TRUE(platform::tars::Equal(viaStream, viaDecode));
    else
      EXPECT_EQ(streamError, decodeError);
  }
}

TEST(TarsStraightLine, DamagedInputReadsAlikeInPlace) {
  Inner inner;
  inner.a = 5;
  inner.b = "bee";
  Outer o = Filled(3);
  o.inners.push_back(inner);
  ExpectDamageReadAlikeInPlace<Outer>(EncodeOrDie(o), Filled(5));

  Listed l;
  l.id = -(int64_t{1} << 40);
  l.inners = {inner, Inner(), inner};
  l.nested.a = 300;
  l.names = {"x", std::string(260, 'n'), ""};
  l.on = true;
  l.port = 65535;
  const std::string bytes = EncodeOrDie(l);
  EXPECT_EQ(StreamEncode(l), bytes);
  Listed back;
  std::string error;
  ASSERT_EQ(0, DecodeString(bytes, &back, &error)) << error;
  EXPECT_TRUE(platform::tars::Equal(l, back));
  ExpectDamageReadAlikeInPlace<Listed>(bytes, Listed());

  // Read in place over a used object, the optional fields the encoding leaves out take their
  // defaults and the lists their new lengths.
  Listed sparse;
  sparse.id = 1;
  sparse.nested.a = 2;
  sparse.inners = {Inner()};
  const std::string sparseBytes = EncodeOrDie(sparse);
  Listed used = l;
  ASSERT_EQ(0, platform::tars::DecodeInPlace(reinterpret_cast<const uint8_t*>(sparseBytes.data()),
                                             sparseBytes.size(), &used, &error))
      << error;
  EXPECT_TRUE(platform::tars::Equal(sparse, used));
}

}  // namespace straight_and_stream

}  // namespace
