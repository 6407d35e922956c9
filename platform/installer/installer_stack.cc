/*
 * Moves text between the installer's linked string stack and plug-in buffers. A pop measures the
 * top text, picks a cut that fits, copies, then unlinks and frees the entry; a push does the
 * reverse with a new entry. The UTF-8 and integer forms go through these same two paths. The
 * object stores the address of the caller's top pointer, so each push or pop changes the caller's
 * stack directly.
 */
#include "platform/installer/installer_stack.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/base/utf16.h"

namespace platform {
namespace installer {
namespace {

// Counts the NUL, so at most 127 characters of an item are read as a number.
constexpr int kIntegerBound = 128;

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

StackEntry* AllocEntry(int string_size) {
  if (string_size < 1)
    return nullptr;
  // `text` is declared with one element, so the size is counted from its offset: string_size 16
  // gives 32 bytes of text after the link. The zero fill supplies the null link and the terminator
  // PushString relies on.
  const size_t bytes = offsetof(StackEntry, text) + sizeof(char16_t) * string_size;
  return static_cast<StackEntry*>(std::calloc(1, bytes));
}

void FreeEntry(StackEntry* entry) {
  std::free(entry);
}

void* ModuleHandleOf(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0)
    return nullptr;
  return info.dli_fbase;
}

int BoundedLength(const char16_t* text, int limit) {
  int length = 0;
  // The limit is tested first, so text[limit] is never read and an unterminated text area is not
  // overrun.
  while (length < limit && text[length] != 0)
    ++length;
  return length;
}

int CutOnCharacterBoundary(const char16_t* text, int length, int max_units) {
  if (length <= max_units)
    return length;
  int cut = std::max(max_units, 0);
  // For "ab", a pair and "c" (length 5), max_units 3 would end on the high half and gives 2;
  // max_units 4 ends on the low half and stays 4.
  if (cut > 0 && IsHighSurrogate(text[cut - 1]))
    --cut;
  return cut;
}

int ParseInstallerInt(const std::u16string& text) {
  // Unsigned, so that overflow wraps: "4294967297" gives 1 and "0xFFFFFFFF" gives -1.
  uint32_t value = 0;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    for (i = 2; i < text.size(); ++i) {
      const char16_t c = text[i];
      int digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        break;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
  }
  // "09" fails this test and falls through to decimal, giving 9, while "034" gives 28.
  if (text.size() >= 2 && text[0] == u'0' && text[1] >= u'0' && text[1] <= u'7') {
    for (i = 1; i < text.size() && text[i] >= u'0' && text[i] <= u'7'; ++i)
      value = value * 8 + static_cast<uint32_t>(text[i] - u'0');
    return static_cast<int>(value);
  }
  bool negative = false;
  if (!text.empty() && text[0] == u'-') {
    negative = true;
    i = 1;
  }
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
    value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
  return static_cast<int>(negative ? 0u - value : value);
}

int InstallerStack::PopStringN(char16_t* buffer, int n) {
  if (empty())
    return 1;
  StackEntry* top = *stacktop_;
  // `buffer` must have room for this many units; a negative n counts as 0 does.
  const int bound = n > 0 ? n : string_size_;
  if (bound > 0) {
    const int length = BoundedLength(top->text, string_size_);
    const int kept = CutOnCharacterBoundary(top->text, length, bound - 1);
    std::memcpy(buffer, top->text, sizeof(char16_t) * kept);
    buffer[kept] = 0;
  }
  *stacktop_ = top->next;
  FreeEntry(top);
  return 0;
}

bool InstallerStack::PopUtf8(int bound, std::string* text) {
  // A bound below 1 leaves the entry on the stack. It must not reach PopStringN, which would take
  // 0 as string_size and write past the local buffer.
  if (empty() || bound < 1)
    return false;
  std::u16string buffer(static_cast<size_t>(bound), u'\0');
  PopStringN(&buffer[0], bound);
  *text = base::Utf16ToUtf8(buffer.substr(0, BoundedLength(buffer.data(), bound)));
  return true;
}

int InstallerStack::PopInt() {
  char16_t buffer[kIntegerBound] = {};
  if (PopStringN(buffer, kIntegerBound) != 0)
    return 0;
  return ParseInstallerInt(std::u16string(buffer, BoundedLength(buffer, kIntegerBound)));
}

void InstallerStack::PushString(const char16_t* text) {
  if (!stacktop_ || string_size_ < 1)
    return;
  StackEntry* entry = AllocEntry(string_size_);
  if (!entry)
    return;
  const int length = BoundedLength(text, string_size_);
  const int kept = CutOnCharacterBoundary(text, length, string_size_ - 1);
  // No terminator is written: at most string_size - 1 units are copied into a zero-filled entry.
  std::memcpy(entry->text, text, sizeof(char16_t) * kept);
  entry->next = *stacktop_;
  *stacktop_ = entry;
}

void InstallerStack::PushUtf8(const std::string& text) {
  const std::u16string wide = base::Utf8ToUtf16(text);
  PushString(wide.c_str());
}

}  // namespace installer
}  // namespace platform
