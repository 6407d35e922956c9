// Engine objects with constructors, placed in counted memory so that the
// statistics account for them like every other record.
#ifndef SPEECH_ENGINE_SEARCH_COUNTED_OBJECT_H_
#define SPEECH_ENGINE_SEARCH_COUNTED_OBJECT_H_

#include <new>

#include "base/counted_alloc.h"

namespace mirabel {

template <typename T>
T* CountedCreate() {
  void* memory = CountedAlloc(1, sizeof(T));
  return memory ? new (memory) T() : nullptr;
}

template <typename T>
void CountedDestroy(T* object) {
  if (!object)
    return;
  object->~T();
  CountedFree(object);
}

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_COUNTED_OBJECT_H_
