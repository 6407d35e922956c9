// The most memory a decode holds at once, counted by this program's own
// operator new: a 10 MB frame of lists of structs, then a map or not, stays
// within the decode budget whether it decodes or is refused in the middle of
// a list.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "roomy_structs.h"
#include "tars/tars_struct.h"
#include "testing/support/allocation_peak.h"

namespace {

using tars_test::RoomyLists;

constexpr size_t kFrameBytes = 10u << 20;

// A list of `count` structs, each `element` on the wire, then (when asked)
// an empty map.
std::string Frame(size_t count, const std::string& element, bool map) {
  std::string bytes("\x09\x02", 2);  // field 0: list, then its count as an int32
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
  bytes.reserve(bytes.size() + count * element.size() + 2);
  for (size_t i = 0; i < count; ++i)
    bytes.append(element);
  if (map)
    bytes.append("\x18\x0c", 2);  // field 1: map, with a count of zero
  return bytes;
}

TEST(TarsDecodePeak, ATenMegabyteFrameHoldsNoMoreThanItsBudget) {
  const std::string empty("\x0a\x0b", 2);  // an empty struct: its begin and end heads
  // A struct with a text of 40 bytes: a head, its length, the text, the end.
  const std::string texted = std::string("\x0a\x06\x28", 3) + std::string(40, 't') + "\x0b";
  // One with a text of 100 bytes.
  const std::string roomy = std::string("\x0a\x06\x64", 3) + std::string(100, 't') + "\x0b";
  const size_t texted_count = kFrameBytes / texted.size() + 1;
  const size_t roomy_count = kFrameBytes / roomy.size() + 1;
  struct Case {
    const char* name;
    std::string frame;
    bool decodes;
    size_t items;
  } const kCases[] = {
      {"empty structs", Frame(kFrameBytes / 2, empty, false), false, 0},
      {"empty structs, then a map", Frame(kFrameBytes / 2, empty, true), false, 0},
      {"structs with texts, then a map", Frame(texted_count, texted, true), true, texted_count},
      {"structs with longer texts, then a map", Frame(roomy_count, roomy, true), true,
       roomy_count},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.frame.size(), kFrameBytes);
    RoomyLists out;
    std::string error;
    zarn_testing::ResetAllocationPeak();
    const int result = platform::tars::Decode(reinterpret_cast<const uint8_t*>(c.frame.data()),
                                              c.frame.size(), &out, &error);
    const size_t peak = zarn_testing::AllocationPeakSinceReset();
    // The lists within the budget; the texts within the input's own size,
    // twice over for the allocator's rounding.
    const size_t budget = platform::tars::InputStream::DecodeBudget(c.frame.size());
    EXPECT_LE(peak, budget + 2 * c.frame.size()) << error;
    EXPECT_EQ(c.decodes ? 0 : -1, result) << error;
    if (c.decodes) {
      EXPECT_EQ(c.items, out.items.size());
    }
    // The budget is no more than 16 bytes an input byte and a floor.
    EXPECT_LE(budget, platform::tars::kDecodeBudgetPerInputByte * c.frame.size() +
                          platform::tars::kDecodeBudgetFloor);
  }
}

}  // namespace
