// The process-wide kit and the free functions through which the chat SDK
// reaches it and hands it its callbacks.
#include <memory>
#include <mutex>
#include <utility>

#include "longlink/longlink_kit.h"

namespace base_chat {

// --- the process-wide kit ---

namespace {

// Guards the slot only, not the calls made on the kit.
std::mutex g_kit_lock;
// Being local to the function, the slot is constructed on first use, so calls from other static
// initialisers find it ready.
std::unique_ptr<LongLinkKit>& KitSlot() {
  static std::unique_ptr<LongLinkKit> kit;
  return kit;
}

// Held just long enough to copy or set the pointer. The callback itself runs unlocked and may call
// SetCallback; it is not owned here and must outlive the calls made on it.
std::mutex g_app_lock;
app::Callback* g_app_callback = nullptr;

app::Callback* AppCallback() {
  std::lock_guard<std::mutex> lock(g_app_lock);
  return g_app_callback;
}

}  // namespace

// Creates the kit on first use, and again if called after ShutdownKit. The reference is valid only
// until ShutdownKit destroys the kit.
LongLinkKit& DefaultKit() {
  std::lock_guard<std::mutex> lock(g_kit_lock);
  if (!KitSlot())
    KitSlot() = std::make_unique<LongLinkKit>();
  return *KitSlot();
}

void ShutdownKit() {
  // Declared outside the locked block, so the kit is destroyed after the lock is released and its
  // destructor does not hold up, or deadlock with, a call to DefaultKit.
  std::unique_ptr<LongLinkKit> kit;
  {
    std::lock_guard<std::mutex> lock(g_kit_lock);
    kit = std::move(KitSlot());
  }
}

void OnCreate() {
  DefaultKit().Create();
}

void OnDestroy() {
  DefaultKit().Destroy();
}

void OnForeground(bool foreground) {
  DefaultKit().Foreground(foreground);
}

namespace stn {

void SetCallback(Callback* callback) {
  DefaultKit().SetCallback(callback);
}

void SetPackerHooks(PackerHooks hooks) {
  DefaultKit().SetPackerHooks(std::move(hooks));
}

namespace {
std::atomic<ProxyTestEntry> g_proxyTestEntry{nullptr};
}  // namespace

void SetProxyTestEntry(ProxyTestEntry entry) {
  g_proxyTestEntry = entry;
}

bool TestProxy(const comm::ProxyInfo& proxy) {
  // Loaded once, so the pointer tested is the one called even if another thread replaces it in
  // between.
  ProxyTestEntry entry = g_proxyTestEntry.load();
  return entry ? entry(proxy) : false;
}

void SetKitSettings(const KitSettings& settings) {
  DefaultKit().SetSettings(settings);
}

void SetNetworkProbe(std::function<bool()> probe) {
  DefaultKit().SetNetworkProbe(std::move(probe));
}

bool HasNetwork() {
  return DefaultKit().HasNetwork();
}

bool StartTask(const Task& task) {
  return DefaultKit().StartTask(task);
}

void SetLongLinkAddress(const std::string& host,
                        const std::vector<uint16_t>& ports,
                        const std::string& debug_ip) {
  DefaultKit().SetLongLinkAddress(host, ports, debug_ip);
}

void MakeSureLongLinkConnected() {
  DefaultKit().MakeSureConnected();
}

}  // namespace stn

namespace app {

void SetCallback(Callback* callback) {
  std::lock_guard<std::mutex> lock(g_app_lock);
  g_app_callback = callback;
}

bool GetProxyInfo(const std::string& host, comm::ProxyInfo& proxy_info) {
  Callback* cb = AppCallback();
  // Without a callback the answer is no proxy, and Connect dials the access host directly.
  return cb ? cb->GetProxyInfo(host, proxy_info) : false;
}

std::string GetAppFilePath() {
  Callback* cb = AppCallback();
  return cb ? cb->GetAppFilePath() : std::string();
}

AccountInfo GetAccountInfo() {
  Callback* cb = AppCallback();
  return cb ? cb->GetAccountInfo() : AccountInfo();
}

unsigned int GetClientVersion() {
  Callback* cb = AppCallback();
  return cb ? cb->GetClientVersion() : 0;
}

DeviceInfo GetDeviceInfo() {
  Callback* cb = AppCallback();
  return cb ? cb->GetDeviceInfo() : DeviceInfo();
}

}  // namespace app

}  // namespace base_chat
