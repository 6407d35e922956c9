/*
 * Turns raw fuzz bytes into a script of reads and the text after it, and ends the run when a
 * property fails.
 */
#include "plugins/fuzz/param_reads.h"

#include <cstdio>
#include <cstdlib>

namespace plugins_fuzz {

ParamReads SplitParamReads(const uint8_t* data, size_t size) {
  ParamReads split;
  if (size == 0)
    return split;
  size_t count = data[0] % (kMaxParamReads + 1);
  const uint8_t* script = data + 1;
  const size_t script_bytes = size - 1;
  // With a count of 3 and 6 bytes left, 9 >= 6 cuts the script to 2 reads. Equality means an exact
  // fit with no text.
  const bool cut_short = count * 3 >= script_bytes;
  if (cut_short)
    count = script_bytes / 3;
  for (size_t i = 0; i < count; ++i)
    split.reads.push_back({script[3 * i], script[3 * i + 1], script[3 * i + 2]});
  if (!cut_short)
    split.text.assign(reinterpret_cast<const char*>(script + count * 3), script_bytes - count * 3);
  return split;
}

void Expect(bool holds, const char* property) {
  if (holds)
    return;
  std::fprintf(stderr, "page parameter reader broke its contract: %s\n", property);
  std::abort();
}

}  // namespace plugins_fuzz
