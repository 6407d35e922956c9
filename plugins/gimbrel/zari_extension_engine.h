// The chat plug-in's engine: the page methods over the process's one chat
// client, the client's callbacks as page events, and the "zari_log" records.
//
// Locks: the context lock guards the event path (sink and records); the
// client's listener lock is held around every callback, which then takes the
// context lock. No client operation is called under the context lock, so the
// two are never taken the other way round.
#ifndef PLUGINS_GIMBREL_ZARI_EXTENSION_ENGINE_H_
#define PLUGINS_GIMBREL_ZARI_EXTENSION_ENGINE_H_

#include <json/value.h>

#include <atomic>
#include <map>
#include <string>

#include "plugins/gimbrel/my_pm_chat_clinet_listener.h"
#include "plugins/gimbrel/zari_client_wrapper.h"
#include "plugins/scaffold/extension_engine.h"

namespace ems {

class ZariExtensionEngine : public ExtensionEngine {
 public:
  // |module_folder| ends in '/': the chat SDK's work folder and the answer of
  // "Init".
  explicit ZariExtensionEngine(const std::string& module_folder);
  ~ZariExtensionEngine() override;
  ZariExtensionEngine(const ZariExtensionEngine&) = delete;
  ZariExtensionEngine& operator=(const ZariExtensionEngine&) = delete;

  // ExtensionEngine: Initialize runs Init, UnInitialize runs Uninit.
  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

  // Takes the host links of |context| for the records: report delegate,
  // device id and server time difference.
  void Init(ExtensionContext* context);
  // Removes the listener, which waits for a callback that is running, then
  // logs out and ends the client. Nothing of this engine reaches the host
  // afterwards.
  void Uninit();

  // One event to the pages (its data as styled JSON text), and its record for
  // the five events that have one.
  void SendEvent(const std::string& name, const std::string& text);
  // An event whose text would have passed gimbrel::kMaxEventTextBytes: one
  // log line, nothing sent.
  void DropEvent(const std::string& name, size_t size);

  jw_chat::PMChatClientListener* listener() { return &listener_; }

 private:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Handler = void (ZariExtensionEngine::*)(const std::string& params, Callback* callback);

  // The 13 page methods, by exact name.
  static const std::map<std::string, Handler>& MethodTable();

  void Log(int level, const std::string& text);
  void WriteThirdLogDir(const std::string& folder);
  void Answer(Callback* callback, const gimbrel::ZariAnswer& answer);
  void ReportEvent(const std::string& name, const std::string& text);

  void OnCallMethod_Init(const std::string& params, Callback* callback);
  void OnCallMethod_Uninit(const std::string& params, Callback* callback);
  void OnCallMethod_SetSDKProperty(const std::string& params, Callback* callback);
  void OnCallMethod_SetLiveInfo(const std::string& params, Callback* callback);
  void OnCallMethod_Login(const std::string& params, Callback* callback);
  void OnCallMethod_Logout(const std::string& params, Callback* callback);
  void OnCallMethod_JoinChatRooms(const std::string& params, Callback* callback);
  void OnCallMethod_SendRoomMessage(const std::string& params, Callback* callback);
  void OnCallMethod_SendRoomBinMessage(const std::string& params, Callback* callback);
  void OnCallMethod_GetRoomHistoryBinMessage(const std::string& params, Callback* callback);
  void OnCallMethod_GetRoomBatchHistoryBinaryMessages(const std::string& params,
                                                      Callback* callback);
  void OnCallMethod_LeaveChatRooms(const std::string& params, Callback* callback);
  void OnCallMethod_SetDataReportInfo(const std::string& params, Callback* callback);

  const std::string module_folder_;
  std::atomic<ExtensionContext*> context_{nullptr};
  MyPMChatClinetListener listener_;
  // Set once "Init" handed the listener to the client, so that an engine
  // destroyed without Uninit still takes it back.
  std::atomic<bool> listener_handed_out_{false};
};

// The answer text {"chat_result_code", "content"} in the styled form.
std::string ZariAnswerText(const gimbrel::ZariAnswer& answer);
// jsoncpp's styled form with tab indentation and a final line break.
std::string ZariStyledText(const Json::Value& value);

}  // namespace ems

#endif  // PLUGINS_GIMBREL_ZARI_EXTENSION_ENGINE_H_
