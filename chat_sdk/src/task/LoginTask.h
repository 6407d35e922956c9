#ifndef QUILLET_TASK_LOGIN_TASK_H_
#define QUILLET_TASK_LOGIN_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "proto/ChatV2ProLogin.h"
#include "task/CGITask.h"

namespace jw_chat {

// MD5 of the bytes, as 32 lower-case hexadecimal characters.
std::string md5Hex(const std::string& text);

// Logs the user in on the long link: proves the password, installs the body
// cipher the answer carries and drives the engine's login state.
class LoginTask : public CGITask {
 public:
  LoginTask(const std::string& liveId, const std::string& jwId, const std::string& nickName,
            const std::string& businessId, const std::string& subBusinessId,
            const bool& kickout, const ChatV2Pro::Role& role, const bool& reConnect,
            const int32_t& mode);
  ~LoginTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                    int32_t errorCode) override;

  const ChatV2Pro::Login& request() const { return req; }

 private:
  // False when the answer's cipher could not be installed (bad key).
  bool setEncry();
  void onLoginResponse();
  void reportLogin();
  void onLoginFailed(int32_t code, const std::string& info);

  ChatV2Pro::Login req;
  ChatV2Pro::LoginResp resp;
  bool answered = false;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_LOGIN_TASK_H_
