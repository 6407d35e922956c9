/*
 * Implements a byte buffer whose content always starts at the front of one heap block. Every
 * addition goes through Append, which has Grow enlarge the block when needed; removal shifts the
 * remaining bytes down. Growing replaces the block, so pointers taken from Data() before it no
 * longer hold.
 */
#include "longlink/auto_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace base_chat {

// Grow divides by the unit, so 0 becomes 1.
AutoBuffer::AutoBuffer(size_t allocation_unit) : unit_(allocation_unit ? allocation_unit : 1) {}

AutoBuffer::AutoBuffer(const AutoBuffer& other) : unit_(other.unit_) {
  Assign(other.Data(), other.Length());
  // Set after Assign, which leaves the position at the end.
  position_ = other.position_;
}

AutoBuffer& AutoBuffer::operator=(const AutoBuffer& other) {
  // Without this check a self-assignment would lose the position, since Assign moves it before it
  // is copied. The target keeps its own allocation unit.
  if (this != &other) {
    Assign(other.Data(), other.Length());
    position_ = other.position_;
  }
  return *this;
}

AutoBuffer::AutoBuffer(AutoBuffer&& other) noexcept
    : unit_(other.unit_),
      data_(std::move(other.data_)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)),
      position_(std::exchange(other.position_, 0)) {}

AutoBuffer& AutoBuffer::operator=(AutoBuffer&& other) noexcept {
  if (this != &other) {
    unit_ = other.unit_;
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
    position_ = std::exchange(other.position_, 0);
  }
  return *this;
}

AutoBuffer::~AutoBuffer() = default;

void AutoBuffer::Grow(size_t needed) {
  if (needed <= capacity_)
    return;
  // At least double: growing to exactly what is needed made receiving a large frame in small
  // reads quadratic (32 MiB in 64 KiB reads copied 8 GiB).
  const size_t wanted = std::max(needed, capacity_ > SIZE_MAX / 2 ? needed : capacity_ * 2);
  // Rounds up to whole units: with unit 128 and no storage, 300 bytes give 3 units, 384 bytes.
  // Needing 400 next doubles that to 768.
  size_t units = (wanted + unit_ - 1) / unit_;
  size_t capacity = units * unit_;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (length_)
    std::memcpy(grown.get(), data_.get(), length_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

void AutoBuffer::Reserve(size_t size) {
  Grow(length_ + size);
}

void AutoBuffer::Append(const void* data, size_t size) {
  // An empty append returns early and leaves the position where it was.
  if (size == 0)
    return;
  Grow(length_ + size);
  std::memcpy(data_.get() + length_, data, size);
  length_ += size;
  position_ = length_;
}

void AutoBuffer::Assign(const void* data, size_t size) {
  length_ = 0;
  position_ = 0;
  Append(data, size);
}

void AutoBuffer::Consume(size_t size) {
  if (size >= length_) {
    length_ = 0;
    position_ = 0;
    return;
  }
  // The ranges may overlap, hence memmove. With length 10 and position 6, consuming 4 leaves
  // length 6 and position 2; a position inside the dropped bytes becomes 0.
  std::memmove(data_.get(), data_.get() + size, length_ - size);
  length_ -= size;
  position_ = position_ > size ? position_ - size : 0;
}

void AutoBuffer::Reset() {
  data_.reset();
  capacity_ = 0;
  length_ = 0;
  position_ = 0;
}

void AutoBuffer::Clear() {
  length_ = 0;
  position_ = 0;
}

std::string AutoBuffer::ToString() const {
  return length_ ? std::string(reinterpret_cast<const char*>(data_.get()), length_) : std::string();
}

}  // namespace base_chat
