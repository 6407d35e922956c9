// Who the client is and the settings it was given: the application's id and
// key, the work folder, the user, the live room's description, the proxy and
// the service addresses. Written by the caller's thread, read by every task.
#ifndef QUILLET_ENGINE_CHATPROFILE_H_
#define QUILLET_ENGINE_CHATPROFILE_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "ChatTypes.h"

namespace jw_chat {

class ChatProfile {
 public:
  // The application, set by Init; the folder is kept without trailing '/'.
  void SetApplication(const std::string& appId,
                      const std::string& appKey,
                      const std::string& workFolder,
                      DAZuzaRole role);
  // The user of the next login.
  void SetUser(const std::string& jwId, const std::string& password, bool kickout, int32_t mode);
  void SetLiveInfo(const JWLiveInfo& info);
  void SetProxyInfo(const JWProxyInfo& proxy);
  void SetSDKProperty(const JWSDKProperty& property);

  std::string GetAppId() const;
  // The id and the key together, for the signed query headers.
  void GetAppCredentials(std::string& appId, std::string& appKey) const;
  std::string GetWorkFolder() const;
  std::string GetJwId() const;
  std::string GetPassword() const;
  DAZuzaRole GetRole() const;
  bool GetKickout() const;
  int32_t GetMode() const;
  JWLiveInfo GetLiveInfo() const;
  JWProxyInfo GetProxyInfo() const;
  JWSDKProperty GetSDKProperty() const;
  JWServerInfo GetLogServerInfo() const;
  JWServerInfo GetConfigServerInfo() const;

 private:
  mutable std::mutex lock_;
  std::string appId_;
  std::string appKey_;
  std::string workFolder_;
  std::string jwId_;
  std::string password_;
  DAZuzaRole role_ = kDAZuzaRoleStudent;
  bool kickout_ = false;
  int32_t mode_ = 0;
  JWLiveInfo liveInfo_;
  JWProxyInfo proxyInfo_;
  JWSDKProperty sdkProperty_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_CHATPROFILE_H_
