#include "platform/base/fuzz/json_fuzz_target.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace platform {
namespace base {
namespace fuzz {

int FuzzJson(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json::Value value;
  const JsonStatus status = ParseJsonStatus(text, &value);
  if (status != kJsonOk) {
    if (!value.isNull())
      std::abort();
    return 0;
  }
  // What is written parses again. Strings that are not UTF-8 are read byte
  // for byte but written as the writer decodes them, so the first writing may
  // change them; from then on writing and parsing are stable.
  Json::Value again;
  const std::string first = WriteCompactJson(value);
  if (ParseJsonStatus(first, &again) != kJsonOk)
    std::abort();
  const std::string second = WriteCompactJson(again);
  Json::Value third;
  if (ParseJsonStatus(second, &third) != kJsonOk || WriteCompactJson(third) != second)
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace base
}  // namespace platform
