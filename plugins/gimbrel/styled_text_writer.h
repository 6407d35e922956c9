// The styled JSON text of the page events (jsoncpp's StyledStreamWriter with
// a tab), written straight from the SDK's payloads: no JSON tree is built, so
// a byte list costs its text and nothing more. The same calls with no output
// only count, which is how an event's real size is known before any of it is
// made.
#ifndef PLUGINS_GIMBREL_STYLED_TEXT_WRITER_H_
#define PLUGINS_GIMBREL_STYLED_TEXT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gimbrel {

class StyledTextWriter {
 public:
  // Appends to |out|; a null |out| only counts.
  explicit StyledTextWriter(std::string* out) : out_(out) {}
  StyledTextWriter(const StyledTextWriter&) = delete;
  StyledTextWriter& operator=(const StyledTextWriter&) = delete;

  // Characters written (or counted) so far.
  size_t size() const { return size_; }

  // One value where the writer stands: the root, the value of the last key,
  // or the next element of an open array.
  void Null();
  void Int(int64_t value);
  void Bool(bool value);
  void Text(const std::string& value);
  // A list of signed bytes (-128 … 127); null when empty.
  void ByteList(const char* bytes, uint32_t length);
  // A list of |count| texts; null when empty.
  void TextList(const std::string* texts, int32_t count);

  // A non-empty object. Keys come in the styled writer's order (ascending
  // byte order), which the caller keeps.
  void BeginObject();
  void Key(const char* name);
  void EndObject();
  // A non-empty array of objects (always written over several lines).
  void BeginArray();
  void EndArray();
  // The line break that ends the text.
  void Finish();

  // The quoted form of |text| as the styled writer escapes it; invalid UTF-8
  // becomes U+FFFD, one per byte.
  static void AppendQuoted(const char* text, size_t length, std::string* out);
  static size_t QuotedLength(const char* text, size_t length);

 private:
  struct Frame {
    bool array;
    bool first;
  };

  // Before a value: the separator and line break of an array element, or the
  // line break before an object or array that is a member's value.
  void BeforeValue(bool opens_block);
  void NewLine();
  void Put(const char* text, size_t length);
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  void Put(char c);

  std::string* out_;
  size_t size_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace gimbrel

#endif  // PLUGINS_GIMBREL_STYLED_TEXT_WRITER_H_
