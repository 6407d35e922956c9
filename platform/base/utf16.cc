/*
 * Converts text between UTF-8 and UTF-16 in one forward pass, replacing malformed input with
 * U+FFFD instead of failing. Both directions go through a code point: one decodes bytes and emits
 * one or two units, the other joins surrogate pairs and hands the result to a shared byte encoder.
 * No state is kept between calls.
 */
#include "platform/base/utf16.h"

namespace platform {
namespace base {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr char16_t kReplacement = 0xFFFD;

// Does not check for surrogates or values past U+10FFFF, so callers must filter them. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t code = 0;
    size_t length = 0;
    if (c < 0x80) {
      code = c;
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      code = c & 0x1F;
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      code = c & 0x0F;
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      code = c & 0x07;
      length = 4;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Settled before the loop, so a sequence cut off by the end of the text is never read past it.
    bool valid = i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        valid = false;
      else
        code = (code << 6) | (next & 0x3F);
    }
    if (valid) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
          (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        valid = false;
    }
    if (!valid) {
      out.push_back(kReplacement);
      // Only the lead byte is skipped, so a bad sequence can give several replacements: E2 82 41
      // becomes U+FFFD, U+FFFD, "A".
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                        (static_cast<char32_t>(text[i + 1]) - 0xDC00);
        AppendUtf8(code, &out);
        // Steps over the low surrogate, so one reaching the branch below is always unpaired.
        ++i;
      } else {
        out += kReplacementUtf8;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += kReplacementUtf8;
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

}  // namespace base
}  // namespace platform
