/*
 * Packs copied texts one after another into the newest chunk of a linked list, so returned
 * pointers stay valid until Reset or the destructor frees the chunks.
 */
#include "search/string_pool.h"

#include <cstring>

#include "base/counted_alloc.h"

namespace mirabel {

StringPool::~StringPool() {
  Reset();
}

char* StringPool::Add(const char* text) {
  return text ? Add(text, std::strlen(text)) : nullptr;
}

char* StringPool::Add(const char* text, size_t length) {
  if (!text || length + 1 >= kChunkSize)
    return nullptr;
  if (used_ + length + 1 >= kChunkSize) {
    auto* chunk = CountedNew<Chunk>(1);
    if (!chunk)
      return nullptr;
    chunk->next = head_;
    head_ = chunk;
    used_ = 0;
  }
  char* copy = head_->bytes + used_;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  used_ += length + 1;
  return copy;
}

void StringPool::Reset() {
  while (head_) {
    Chunk* next = head_->next;
    CountedFree(head_);
    head_ = next;
  }
  // Counting as full makes the next Add allocate a chunk before it touches head_.
  used_ = kChunkSize;
}

}  // namespace mirabel
