/*
 * Turns a text value into one setting of the keyword-spotting instance, picked by a numeric id.
 */
#include <cstdlib>
#include <cstring>

#include "lexicon/kws.h"

namespace mirabel {

int Kws::SetParam(int id, const char* value) {
  if (!value || !*value)
    return -1;
  switch (id) {
    case 0:
      decoder_count_ = std::atoi(value);
      return 0;
    case 1: {
      const float v = static_cast<float>(std::atof(value));
      // Text that is zero, negative or not a number leaves the old value standing, and the call
      // still returns 0.
      if (v > 0)
        span_ = v;
      return 0;
    }
    case 2: {
      const float v = static_cast<float>(std::atof(value));
      if (v > 0)
        end_sil_ = v;
      return 0;
    }
    case 3: {
      const size_t n = std::strlen(value);
      if (n >= sizeof filler_path_)
        return -1;
      std::memcpy(filler_path_, value, n + 1);
      return 0;
    }
    case 4:
      vad_ = std::atoi(value) != 0;
      return 0;
  }
  return -1;
}

}  // namespace mirabel
