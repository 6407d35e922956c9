/*
 * Turns the text of an HTTP Range field into inclusive byte offsets within a body of known size.
 * The text is trimmed, its unit matched, and the single range split at its first dash; an empty
 * left part selects the suffix form. Text that cannot be read as one range gives kWholeBody, while
 * a readable range that covers no byte gives kUnsatisfiable. |range| is written only when the
 * result is kPartial.
 */
#include "testing/http/byte_range.h"

#include <limits>

namespace zarn_testing {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Digits only; fails on empty text and on overflow.
bool ParseOffset(std::string_view text, std::uint64_t* value) {
  if (text.empty())
    return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With result
    // 1844674407370955161, digit 5 still gives the 64-bit maximum, while digit 6 is refused.
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

}  // namespace

ByteRangeResult ParseByteRange(std::string_view value, std::uint64_t size, ByteRange* range) {
  value = Trim(value);
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size())
    return ByteRangeResult::kWholeBody;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = value[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kUnit[i])
      return ByteRangeResult::kWholeBody;
  }
  const std::string_view spec = Trim(value.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos)
    return ByteRangeResult::kWholeBody;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos)
    return ByteRangeResult::kWholeBody;
  const std::string_view first_text = Trim(spec.substr(0, dash));
  const std::string_view last_text = Trim(spec.substr(dash + 1));

  if (first_text.empty()) {
    // Suffix form: the last n bytes.
    std::uint64_t length = 0;
    if (!ParseOffset(last_text, &length))
      return ByteRangeResult::kWholeBody;
    // The test for an empty body also keeps size - 1 below from wrapping.
    if (length == 0 || size == 0)
      return ByteRangeResult::kUnsatisfiable;
    // For 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives 0 to 999.
    range->first = length >= size ? 0 : size - length;
    range->last = size - 1;
    return ByteRangeResult::kPartial;
  }

  std::uint64_t first = 0;
  if (!ParseOffset(first_text, &first))
    return ByteRangeResult::kWholeBody;
  // An open end such as "500-" keeps this maximum, which the cut to size - 1 below turns into the
  // last byte.
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!last_text.empty()) {
    if (!ParseOffset(last_text, &last) || last < first)
      return ByteRangeResult::kWholeBody;
  }
  if (first >= size)
    return ByteRangeResult::kUnsatisfiable;
  range->first = first;
  range->last = last >= size ? size - 1 : last;
  return ByteRangeResult::kPartial;
}

}  // namespace zarn_testing
