/*
 * Lays out styled JSON piece by piece, either appending it to a string or, without one, only
 * adding up its length. A value first lets BeforeValue put the comma and line break its position
 * calls for, then goes through Put or Quote. Both modes must advance the count equally, since a
 * counting run has to predict a written one. The stack of frames holds the open objects and
 * arrays, and its depth is the number of tabs. Callers pair every Begin with its End, use Key only
 * inside an object and call Finish last.
 */
#include "plugins/gimbrel/styled_text_writer.h"

#include <array>
#include <cstring>

namespace gimbrel {
namespace {

// The styled writer puts an array of plain values on one line when it has
// fewer than 25 elements and the line "[ a, b ]" stays under 74 characters.
constexpr size_t kRightMargin = 74;

const char kHex[] = "0123456789abcdef";

// The decimal text of each signed byte, by its unsigned value.
const std::array<std::string, 256>& ByteTexts() {
  // Built on first use; C++ runs the initialisation of a local static once even when threads race
  // for it. Byte 0xFE, at index 254, has the text "-2".
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> all;
    for (int i = 0; i < 256; ++i)
      all[i] = std::to_string(static_cast<int>(static_cast<signed char>(i)));
    return all;
  }();
  return texts;
}

// The code point of the UTF-8 sequence at |p| (before |end|) and its length;
// 0 for a byte that starts no valid sequence (overlong forms and surrogates
// included).
size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t* code_point) {
  const unsigned char lead = p[0];
  size_t length = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values past
  // U+10FFFF. For E2 82 AC the lead leaves 2, and the next two bytes turn it into 0x82 and then
  // 0x20AC.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Without this check the loop would read past the end of a text that is cut inside a sequence.
  if (static_cast<size_t>(end - p) < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *code_point = value;
  return length;
}

void AppendUnit(uint32_t unit, std::string* out) {
  const char text[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                        kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out->append(text, sizeof(text));
}

// Walks |text| as the styled writer quotes it; |out| null only counts.
size_t Quote(const char* text, size_t length, std::string* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  // Starts at 2 for the two quotes; a letter and a line break then come to 2 + 1 + 2 = 5.
  size_t size = 2;
  if (out)
    out->push_back('"');
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // A run of plain characters at once.
      const unsigned char* run = p;
      while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\')
        ++p;
      size += static_cast<size_t>(p - run);
      if (out)
        out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      continue;
    }
    const char* short_escape = nullptr;
    switch (c) {
      case '"': short_escape = "\\\""; break;
      case '\\': short_escape = "\\\\"; break;
      case '\b': short_escape = "\\b"; break;
      case '\f': short_escape = "\\f"; break;
      case '\n': short_escape = "\\n"; break;
      case '\r': short_escape = "\\r"; break;
      case '\t': short_escape = "\\t"; break;
      default: break;
    }
    if (short_escape) {
      size += 2;
      if (out)
        out->append(short_escape, 2);
      ++p;
      continue;
    }
    if (c < 0x20) {
      size += 6;
      if (out)
        AppendUnit(c, out);
      ++p;
      continue;
    }
    uint32_t code_point = 0;
    const size_t sequence = DecodeUtf8(p, end, &code_point);
    // Steps over one byte only, so that a valid character right behind is kept. E2 82 at the end
    // of a text becomes two replacement escapes, 12 characters.
    if (sequence == 0) {
      size += 6;
      if (out)
        AppendUnit(0xFFFD, out);
      ++p;
    } else if (code_point < 0x10000) {
      size += 6;
      if (out)
        AppendUnit(code_point, out);
      p += sequence;
    } else {
      size += 12;
      if (out) {
        const uint32_t offset = code_point - 0x10000;
        AppendUnit(0xD800 + (offset >> 10), out);
        AppendUnit(0xDC00 + (offset & 0x3FF), out);
      }
      p += sequence;
    }
  }
  if (out)
    out->push_back('"');
  return size;
}

}  // namespace

void StyledTextWriter::AppendQuoted(const char* text, size_t length, std::string* out) {
  Quote(text, length, out);
}

size_t StyledTextWriter::QuotedLength(const char* text, size_t length) {
  return Quote(text, length, nullptr);
}

void StyledTextWriter::Put(const char* text, size_t length) {
  size_ += length;
  if (out_)
    out_->append(text, length);
}

void StyledTextWriter::Put(char c) {
  ++size_;
  if (out_)
    out_->push_back(c);
}

void StyledTextWriter::NewLine() {
  size_ += 1 + frames_.size();
  if (out_) {
    out_->push_back('\n');
    out_->append(frames_.size(), '\t');
  }
}

void StyledTextWriter::BeforeValue(bool opens_block) {
  if (frames_.empty())
    return;
  Frame& frame = frames_.back();
  if (frame.array) {
    if (!frame.first)
      Put(',');
    frame.first = false;
    NewLine();
  } else if (opens_block) {
    // Key has already written the comma and the colon. A plain value stays on the key's line,
    // while a block opens on the next one.
    NewLine();
  }
}

void StyledTextWriter::Null() {
  BeforeValue(false);
  Put("null", 4);
}

void StyledTextWriter::Int(int64_t value) {
  BeforeValue(false);
  Put(std::to_string(value));
}

void StyledTextWriter::Bool(bool value) {
  BeforeValue(false);
  if (value)
    Put("true", 4);
  else
    Put("false", 5);
}

void StyledTextWriter::Text(const std::string& value) {
  BeforeValue(false);
  size_ += Quote(value.data(), value.size(), out_);
}

void StyledTextWriter::ByteList(const char* bytes, uint32_t length) {
  if (!bytes || length == 0) {
    Null();
    return;
  }
  const std::array<std::string, 256>& texts = ByteTexts();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
  if (static_cast<size_t>(length) * 3 < kRightMargin) {
    // 4 covers the brackets with their inner spaces, 2 each separator. Bytes 1 and -2 give 4 + 2 +
    // 3 = 9, as in "[ 1, -2 ]"; 24 one-digit bytes give 4 + 46 + 24 = 74 and so go over several
    // lines.
    size_t line = 4 + (length - 1) * 2;
    for (uint32_t i = 0; i < length; ++i)
      line += texts[data[i]].size();
    if (line < kRightMargin) {
      BeforeValue(false);
      Put("[ ", 2);
      for (uint32_t i = 0; i < length; ++i) {
        if (i > 0)
          Put(", ", 2);
        Put(texts[data[i]]);
      }
      Put(" ]", 2);
      return;
    }
  }
  BeginArray();
  // Every element is a line of its own at one depth: counted, or written,
  // without the per-value steps.
  const size_t depth = frames_.size();
  if (!out_) {
    size_t digits = 0;
    for (uint32_t i = 0; i < length; ++i)
      digits += texts[data[i]].size();
    // A line break and the tabs for each element, and a comma for all but the last: 30 one-digit
    // bytes at depth 2 add 30 + 90 + 29 = 149. This must match what the other branch appends.
    size_ += digits + static_cast<size_t>(length) * (1 + depth) + (length - 1);
  } else {
    const std::string indent = "\n" + std::string(depth, '\t');
    const std::string separator = "," + indent;
    const size_t before = out_->size();
    out_->append(indent);
    out_->append(texts[data[0]]);
    for (uint32_t i = 1; i < length; ++i) {
      out_->append(separator);
      out_->append(texts[data[i]]);
    }
    size_ += out_->size() - before;
  }
  frames_.back().first = false;
  EndArray();
}

void StyledTextWriter::TextList(const std::string* texts, int32_t count) {
  if (!texts || count <= 0) {
    Null();
    return;
  }
  // The count is above zero here, so the conversion cannot wrap.
  const size_t size = static_cast<size_t>(count);
  if (size * 3 < kRightMargin) {
    // Measured in quoted form, because escapes count towards the margin: "a" and "b" give 4 + 2 +
    // 6 = 12.
    size_t line = 4 + (size - 1) * 2;
    for (size_t i = 0; i < size; ++i)
      line += QuotedLength(texts[i].data(), texts[i].size());
    if (line < kRightMargin) {
      BeforeValue(false);
      Put("[ ", 2);
      for (size_t i = 0; i < size; ++i) {
        if (i > 0)
          Put(", ", 2);
        size_ += Quote(texts[i].data(), texts[i].size(), out_);
      }
      Put(" ]", 2);
      return;
    }
  }
  BeginArray();
  for (size_t i = 0; i < size; ++i)
    Text(texts[i]);
  EndArray();
}

void StyledTextWriter::BeginObject() {
  BeforeValue(true);
  Put('{');
  frames_.push_back({false, true});
}

void StyledTextWriter::Key(const char* name) {
  Frame& frame = frames_.back();
  if (!frame.first)
    Put(',');
  frame.first = false;
  NewLine();
  size_ += Quote(name, std::strlen(name), out_);
  Put(" : ", 3);
}

void StyledTextWriter::EndObject() {
  // Popped before the line break, so the closing brace stands one tab to the left of the keys.
  frames_.pop_back();
  NewLine();
  Put('}');
}

void StyledTextWriter::BeginArray() {
  BeforeValue(true);
  Put('[');
  frames_.push_back({true, true});
}

void StyledTextWriter::EndArray() {
  frames_.pop_back();
  NewLine();
  Put(']');
}

void StyledTextWriter::Finish() {
  Put('\n');
}

}  // namespace gimbrel
