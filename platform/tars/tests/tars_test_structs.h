// The structs and helpers the codec's tests share: every field kind of the
// encoding, a nested struct, tags of 15 and above and a secret field.
#ifndef PLATFORM_TARS_TESTS_TARS_TEST_STRUCTS_H_
#define PLATFORM_TARS_TESTS_TARS_TEST_STRUCTS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tars/tars_stream.h"
#include "tars/tars_struct.h"

namespace tars_test {

using platform::tars::Optional;
using platform::tars::Required;

// An element of Outer's list and also its nested struct. The constructor sets the defaults because
// a has no initializer of its own. The default of b is not empty, so a test can tell a field left
// out, read back as "dflt", from an empty string that was really sent.
struct Inner {
  int32_t a;
  std::string b;
  Inner() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    static const auto fields =
        std::make_tuple(Required(0, "a", &Inner::a, 0), Optional(1, "b", &Inner::b, "dflt"));
    return fields;
  }
};

// Tags 0 to 11 need one head byte, while 20 and 21 are past 14 and need a second. The default of
// big is 7, not zero, so a decode that merely zeroed an absent field would show up.
struct Outer {
  bool flag;
  int8_t small;
  int16_t medium;
  int64_t big;
  float ratio;
  double precise;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<Inner> inners;
  std::map<std::string, int32_t> counts;
  Inner nested;
  uint32_t unsignedValue;
  std::string highTag;
  std::string secret;

  // The plain members have no initializers, so without this call flag, the numbers and ratio would
  // start indeterminate.
  Outer() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    // Built on the first call and shared by later ones. With flag and text required, the shortest
    // valid encoding holds those two.
    static const auto fields = std::make_tuple(
        Required(0, "flag", &Outer::flag, false), Optional(1, "small", &Outer::small, 0),
        Optional(2, "medium", &Outer::medium, 0), Optional(3, "big", &Outer::big, 7),
        Optional(4, "ratio", &Outer::ratio, 0.0f), Optional(5, "precise", &Outer::precise, 0.0),
        Required(6, "text", &Outer::text), Optional(7, "bytes", &Outer::bytes),
        Optional(8, "inners", &Outer::inners), Optional(9, "counts", &Outer::counts),
        Optional(10, "nested", &Outer::nested),
        Optional(11, "unsignedValue", &Outer::unsignedValue, 0u),
        Optional(20, "highTag", &Outer::highTag),
        Optional(21, "secret", &Outer::secret, "", platform::tars::kSecret));
    return fields;
  }
};

inline std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

template <typename S>
std::string EncodeOrDie(const S& s) {
  // A failed encode is recorded as a test failure but does not stop the test: the caller still
  // gets whatever out holds.
  std::string out, error;
  EXPECT_EQ(0, platform::tars::Encode(s, &out, &error)) << error;
  return out;
}

template <typename S>
int DecodeString(const std::string& bytes, S* out, std::string* error) {
  // The result goes back unchecked, so tests of refused input can expect -1 and look at the error.
  return platform::tars::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out,
                                error);
}

}  // namespace tars_test

#endif  // PLATFORM_TARS_TESTS_TARS_TEST_STRUCTS_H_
