/*
 * Keeps one mutex-guarded copy of the client's settings and hands out copies of it. A setter
 * replaces its whole group of fields under a single lock, and a getter copies under the same lock,
 * so no reader sees a half-written string or struct. Values fetched by separate getter calls may
 * come from different moments; only what one call returns belongs together.
 */
#include "engine/ChatProfile.h"

namespace jw_chat {

void ChatProfile::SetApplication(const std::string& appId,
                                 const std::string& appKey,
                                 const std::string& workFolder,
                                 DAZuzaRole role) {
  // The folder is stored exactly as passed, so a trailing '/' has to be removed before this call.
  std::lock_guard<std::mutex> guard(lock_);
  appId_ = appId;
  appKey_ = appKey;
  workFolder_ = workFolder;
  role_ = role;
}

void ChatProfile::SetUser(const std::string& jwId,
                          const std::string& password,
                          bool kickout,
                          int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  jwId_ = jwId;
  password_ = password;
  kickout_ = kickout;
  mode_ = mode;
}

void ChatProfile::SetLiveInfo(const JWLiveInfo& info) {
  std::lock_guard<std::mutex> guard(lock_);
  liveInfo_ = info;
}

void ChatProfile::SetProxyInfo(const JWProxyInfo& proxy) {
  std::lock_guard<std::mutex> guard(lock_);
  proxyInfo_ = proxy;
}

void ChatProfile::SetSDKProperty(const JWSDKProperty& property) {
  std::lock_guard<std::mutex> guard(lock_);
  sdkProperty_ = property;
}

// Returns by value, as a reference would be read after the guard has released the lock.
std::string ChatProfile::GetAppId() const {
  std::lock_guard<std::mutex> guard(lock_);
  return appId_;
}

// Both strings are copied under one lock, so the key belongs to the id even if SetApplication runs
// at the same time.
void ChatProfile::GetAppCredentials(std::string& appId, std::string& appKey) const {
  std::lock_guard<std::mutex> guard(lock_);
  appId = appId_;
  appKey = appKey_;
}

std::string ChatProfile::GetWorkFolder() const {
  std::lock_guard<std::mutex> guard(lock_);
  return workFolder_;
}

std::string ChatProfile::GetJwId() const {
  std::lock_guard<std::mutex> guard(lock_);
  return jwId_;
}

std::string ChatProfile::GetPassword() const {
  std::lock_guard<std::mutex> guard(lock_);
  return password_;
}

DAZuzaRole ChatProfile::GetRole() const {
  std::lock_guard<std::mutex> guard(lock_);
  return role_;
}

bool ChatProfile::GetKickout() const {
  std::lock_guard<std::mutex> guard(lock_);
  return kickout_;
}

int32_t ChatProfile::GetMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mode_;
}

JWLiveInfo ChatProfile::GetLiveInfo() const {
  std::lock_guard<std::mutex> guard(lock_);
  return liveInfo_;
}

JWProxyInfo ChatProfile::GetProxyInfo() const {
  std::lock_guard<std::mutex> guard(lock_);
  return proxyInfo_;
}

JWSDKProperty ChatProfile::GetSDKProperty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sdkProperty_;
}

// Copies just this member under the lock, which spares the caller a copy of the whole property
// struct.
JWServerInfo ChatProfile::GetLogServerInfo() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sdkProperty_.logServer;
}

JWServerInfo ChatProfile::GetConfigServerInfo() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sdkProperty_.configServer;
}

}  // namespace jw_chat
