/*
 * Holds the role values and the user identity that other messages nest, with the identity's fields
 * listed by tag.
 */
#ifndef QUILLET_PROTO_CHAT_V2_PRO_COMMON_H_
#define QUILLET_PROTO_CHAT_V2_PRO_COMMON_H_

#include <cstdint>
#include <string>
#include <tuple>

#include "tars/tars_struct.h"

namespace ChatV2Pro {

enum Role : int32_t {
  RoleNone = 0,
  RoleFirst = 1,
  RoleSecond = 2,
};

struct IdEntity {
  std::string jwId;
  std::string nickname;

  IdEntity() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    // The tags fix the wire layout, so changing one here changes every message that nests an
    // identity.
    static const auto fields = std::make_tuple(Required(0, "jwId", &IdEntity::jwId),
                                               Required(1, "nickname", &IdEntity::nickname));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_COMMON_H_
