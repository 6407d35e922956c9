#ifndef PLATFORM_INSTALLER_INSTALLER_STACK_H_
#define PLATFORM_INSTALLER_INSTALLER_STACK_H_

#include <cstdint>
#include <string>

#include "platform/installer/installer_plugin_api.h"

namespace platform {
namespace installer {

// The stack operations plug-ins rely on, over the arguments of one export call. Every cut
// happens on a character boundary and never splits a surrogate pair.
class InstallerStack {
 public:
  InstallerStack(int string_size, StackEntry** stacktop)
      : string_size_(string_size), stacktop_(stacktop) {}

  bool has_stack() const { return stacktop_ != nullptr; }
  bool empty() const { return !stacktop_ || !*stacktop_; }
  int string_size() const { return string_size_; }

  // Copies the top text into `buffer` (at most n - 1 characters and a NUL; n = 0 stands for
  // string_size), unlinks and frees the entry; 0. With no stack or an empty stack: 1, and
  // `buffer` keeps its contents.
  int PopStringN(char16_t* buffer, int n);
  int PopString(char16_t* buffer) { return PopStringN(buffer, 0); }
  // The top text as UTF-8, cut to `bound` - 1 characters like PopStringN; false (and `text`
  // unchanged) on no stack or an empty stack.
  bool PopUtf8(int bound, std::string* text);
  // Pops with bound 128 and reads "0x.." as hexadecimal, "0<octal digit>.." as octal, else an
  // optional "-" and decimal digits; no blank is skipped, overflow wraps in 32 bits, no digits
  // (or no item) gives 0.
  int PopInt();
  // Links a zero-filled entry with at most string_size - 1 characters on top; nothing without
  // a stack or when the entry cannot be allocated.
  void PushString(const char16_t* text);
  void PushUtf8(const std::string& text);

 private:
  int string_size_;
  StackEntry** stacktop_;
};

// Length of `text` up to its NUL, looking at no more than `limit` characters.
int BoundedLength(const char16_t* text, int limit);
// The longest prefix of `text` (of `length` characters) of at most `max_units` that does not end
// between the halves of a surrogate pair.
int CutOnCharacterBoundary(const char16_t* text, int length, int max_units);
// Reads the integer forms PopInt takes.
int ParseInstallerInt(const std::u16string& text);

}  // namespace installer
}  // namespace platform

#endif  // PLATFORM_INSTALLER_INSTALLER_STACK_H_
