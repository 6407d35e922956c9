#include "platform/base/fuzz/json_fuzz_target.h"

#include <cstdlib>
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
  Json::Value again;
  if (ParseJsonStatus(WriteCompactJson(value), &again) != kJsonOk)
    std::abort();
  if (WriteCompactJson(again) != WriteCompactJson(value))
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace base
}  // namespace platform
