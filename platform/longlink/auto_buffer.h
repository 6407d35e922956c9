#ifndef PLATFORM_LONGLINK_AUTO_BUFFER_H_
#define PLATFORM_LONGLINK_AUTO_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace base_chat {

// A growable byte buffer: storage grows in whole allocation units; `Length`
// is the number of bytes held and `Position` a read/write cursor within them.
class AutoBuffer {
 public:
  static constexpr size_t kDefaultUnit = 128;

  explicit AutoBuffer(size_t allocation_unit = kDefaultUnit);
  AutoBuffer(const AutoBuffer& other);
  AutoBuffer& operator=(const AutoBuffer& other);
  AutoBuffer(AutoBuffer&& other) noexcept;
  AutoBuffer& operator=(AutoBuffer&& other) noexcept;
  ~AutoBuffer();

  // Makes room for `size` more bytes after the current length.
  void Reserve(size_t size);
  // Appends at the end; the position moves to the new end.
  void Append(const void* data, size_t size);
  void Append(const AutoBuffer& other) { Append(other.Data(), other.Length()); }
  void Append(const std::string& text) { Append(text.data(), text.size()); }
  // Replaces the content.
  void Assign(const void* data, size_t size);
  // Drops the first `size` bytes (a consumed frame of a receive buffer).
  void Consume(size_t size);
  // Empties the buffer and releases its storage.
  void Reset();
  // Empties the buffer and keeps its storage.
  void Clear();

  const uint8_t* Data() const { return data_.get(); }
  uint8_t* Data() { return data_.get(); }
  size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  size_t Capacity() const { return capacity_; }
  size_t Position() const { return position_; }
  void Seek(size_t position) { position_ = position > length_ ? length_ : position; }
  size_t AllocationUnit() const { return unit_; }
  std::string ToString() const;

 private:
  void Grow(size_t needed);

  size_t unit_;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t position_ = 0;
};

}  // namespace base_chat

#endif  // PLATFORM_LONGLINK_AUTO_BUFFER_H_
