// Texts packed into 10240-byte chunks from the counted allocator.
#ifndef SPEECH_ENGINE_SEARCH_STRING_POOL_H_
#define SPEECH_ENGINE_SEARCH_STRING_POOL_H_

#include <cstddef>

namespace mirabel {

class StringPool {
 public:
  static constexpr size_t kChunkSize = 10240;

  StringPool() = default;
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  // A copy of text with its terminator, or null when it cannot be stored
  // (longer than a chunk, or no memory).
  char* Add(const char* text);
  char* Add(const char* text, size_t length);
  void Reset();

 private:
  struct Chunk {
    Chunk* next;
    char bytes[kChunkSize];
  };
  Chunk* head_ = nullptr;
  size_t used_ = kChunkSize;  // a fresh pool counts as full
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_STRING_POOL_H_
