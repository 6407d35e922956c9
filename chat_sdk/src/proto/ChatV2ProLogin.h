/*
 * Defines the login request and its answer as plain structs, each with a table that ties members
 * to wire tags, defaults and secrecy. Constructors reset the members, so a new request already
 * holds usable defaults before the caller fills it. In the answer, the code comes first and the
 * body, with the user and the masked key, may be missing.
 */
#ifndef QUILLET_PROTO_CHAT_V2_PRO_LOGIN_H_
#define QUILLET_PROTO_CHAT_V2_PRO_LOGIN_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProCommon.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// Request of CmdLogin. `token` and `accessToken` prove the user and never
// appear in a log line.
struct Login {
  int32_t sdkVersion;
  std::string appId;
  std::string liveId;
  std::string jwId;
  std::string token;
  std::string nickName;
  int32_t platform;
  std::string accessToken;
  bool kickout;
  Role role;
  bool reConnect;
  int32_t msgPullMaxNum;
  std::string businessId;
  std::string subBusinessId;
  int32_t mode;

  Login() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    // The kSecret mark goes on the two credentials; a new field that proves the user needs it too.
    // Optional fields begin at tag 8, yet role at tag 9 is required, so position alone doesn't
    // tell which may be left out.
    static const auto fields = std::make_tuple(
        Required(0, "sdkVersion", &Login::sdkVersion), Required(1, "appId", &Login::appId),
        Required(2, "liveId", &Login::liveId), Required(3, "jwId", &Login::jwId),
        Required(4, "token", &Login::token, "", kSecret),
        Required(5, "nickName", &Login::nickName), Required(6, "platform", &Login::platform, 20),
        Required(7, "accessToken", &Login::accessToken, "", kSecret),
        Optional(8, "kickout", &Login::kickout, false), Required(9, "role", &Login::role, RoleNone),
        Optional(10, "reConnect", &Login::reConnect, false),
        Optional(11, "msgPullMaxNum", &Login::msgPullMaxNum, 50),
        Optional(12, "businessId", &Login::businessId),
        Optional(13, "subBusinessId", &Login::subBusinessId), Optional(14, "mode", &Login::mode, 0));
    return fields;
  }
};

struct LoginRespBody {
  IdEntity user;
  int32_t platform;
  int32_t cipherType;
  // The body key, XOR-masked with the login password.
  std::vector<uint8_t> maskedKey;
  std::string extra;

  LoginRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    // Only the key may be missing from a body that is present, and it is then an empty vector,
    // which must be checked before unmasking. It carries kSecret like the request's credentials.
    static const auto fields =
        std::make_tuple(Required(0, "user", &LoginRespBody::user),
                        Required(1, "platform", &LoginRespBody::platform, 20),
                        Required(2, "cipherType", &LoginRespBody::cipherType, 0),
                        Optional(3, "maskedKey", &LoginRespBody::maskedKey, {}, kSecret),
                        Required(4, "extra", &LoginRespBody::extra));
    return fields;
  }
};

struct LoginResp {
  int32_t code;
  std::string message;
  LoginRespBody body;

  LoginResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    // With no body in the answer, the member keeps its defaults: platform 20, cipher type 0, an
    // empty key and an empty identity. Check the code before using any of them.
    static const auto fields = std::make_tuple(Required(0, "code", &LoginResp::code, 0),
                                               Optional(1, "message", &LoginResp::message),
                                               Optional(2, "body", &LoginResp::body));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_LOGIN_H_
