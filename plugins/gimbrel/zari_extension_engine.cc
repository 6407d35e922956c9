/*
 * Connects the host, the page and the chat client. Page calls come in by name through
 * DispatchMethod and are passed to a handler with their raw parameters and callback; client events
 * come back through the listener to SendEvent, which notifies the page and then lets ReportEvent
 * make a record of some of them. The shared state is the context pointer, which Init stores and
 * which the logging and event paths load afresh on each use, doing nothing while it is null.
 * Uninit detaches the listener before it logs the client out and shuts it down.
 */
#include "plugins/gimbrel/zari_extension_engine.h"

#include <json/writer.h>

#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "plugins/gimbrel/data_reporter.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

// Indents with tabs and ends with a line break, the same styled form that the event writers
// produce without a tree.
std::string ZariStyledText(const Json::Value& value) {
  std::ostringstream out;
  Json::StyledStreamWriter("\t").write(out, value);
  return out.str();
}

std::string ZariAnswerText(const gimbrel::ZariAnswer& answer) {
  Json::Value object(Json::objectValue);
  object["chat_result_code"] = answer.code;
  object["content"] = answer.content;
  return ZariStyledText(object);
}

// Both functions capture this, so they are valid only as long as the engine stays at its address;
// the listener is a member and ends with it. One gets a finished text, the other just the size of
// a text that was too long.
ZariExtensionEngine::ZariExtensionEngine(const std::string& module_folder)
    : module_folder_(module_folder),
      listener_([this](const std::string& name, const std::string& text) { SendEvent(name, text); },
                [this](const std::string& name, size_t size) { DropEvent(name, size); }) {}

// The flag spares the client a call when the listener was not handed out or Uninit has already
// removed it.
ZariExtensionEngine::~ZariExtensionEngine() {
  // The library is going away: the client, which stays loaded, must not call
  // a listener in unmapped code.
  if (listener_handed_out_.load())
    gimbrel::ClientRemoveListener();
}

int ZariExtensionEngine::Initialize(ExtensionContext* context) {
  Init(context);
  return 0;
}

int ZariExtensionEngine::UnInitialize() {
  Uninit();
  return 0;
}

void ZariExtensionEngine::Init(ExtensionContext* context) {
  // Stored before any check, so logging works even when the context has no host, and a null
  // context switches logging and events off.
  context_.store(context);
  if (!context)
    return;
  zarn::extension::IExtensionManager* host = context->host();
  if (!host)
    return;
  zarn::extension::IExtensionReportDelegate* report = host->GetReportDelegate();
  zarn::extension::IExtensionApiDelegate* api = host->GetApiDelegate();
  std::string device_id;
  int64_t server_time_diff = 0;
  if (api) {
    // Zeroed beforehand, so the id is empty if the host writes nothing; strnlen stops at 512 bytes
    // if the host fills the buffer without a terminator.
    char buffer[512];
    std::memset(buffer, 0, sizeof(buffer));
    api->GetDeviceId(buffer, static_cast<int>(sizeof(buffer)));
    device_id.assign(buffer, strnlen(buffer, sizeof(buffer)));
    server_time_diff = api->GetServerTimeDiff();
  }
  // Reached without an API delegate too, in which case the device id is empty and the time
  // difference 0. The report delegate is passed on even when it is null.
  data_reporter::Instance().SetHost(context, report, device_id, server_time_diff);
}

void ZariExtensionEngine::Uninit() {
  // No lock of the plug-in is held here: RemoveListener waits for a running
  // callback, and that callback may be waiting for the context lock.
  gimbrel::ClientRemoveListener();
  // Cleared only once the listener is removed, so that the destructor does not remove it a second
  // time. Logout follows the removal, so what the client reports about it no longer goes to this
  // listener.
  listener_handed_out_.store(false);
  gimbrel::ClientLogout("hello world");
  gimbrel::ClientUnInit();
}

const std::map<std::string, ZariExtensionEngine::Handler>& ZariExtensionEngine::MethodTable() {
  // Complete before the engine can be reached, so that page calls on several
  // host threads only ever read it.
  static const std::map<std::string, Handler> table = {
      {"Init", &ZariExtensionEngine::OnCallMethod_Init},
      {"Uninit", &ZariExtensionEngine::OnCallMethod_Uninit},
      {"SetSDKProperty", &ZariExtensionEngine::OnCallMethod_SetSDKProperty},
      {"SetLiveInfo", &ZariExtensionEngine::OnCallMethod_SetLiveInfo},
      {"Login", &ZariExtensionEngine::OnCallMethod_Login},
      {"Logout", &ZariExtensionEngine::OnCallMethod_Logout},
      {"JoinChatRooms", &ZariExtensionEngine::OnCallMethod_JoinChatRooms},
      {"SendRoomMessage", &ZariExtensionEngine::OnCallMethod_SendRoomMessage},
      {"SendRoomBinMessage", &ZariExtensionEngine::OnCallMethod_SendRoomBinMessage},
      {"GetRoomHistoryBinMessage", &ZariExtensionEngine::OnCallMethod_GetRoomHistoryBinMessage},
      {"GetRoomBatchHistoryBinaryMessages",
       &ZariExtensionEngine::OnCallMethod_GetRoomBatchHistoryBinaryMessages},
      {"LeaveChatRooms", &ZariExtensionEngine::OnCallMethod_LeaveChatRooms},
      {"SetDataReportInfo", &ZariExtensionEngine::OnCallMethod_SetDataReportInfo},
  };
  return table;
}

void ZariExtensionEngine::DispatchMethod(const std::string& method,
                                         const std::string& params,
                                         Callback* callback) {
  // Names are matched exactly, including case. An unknown one is answered here with kNoSuchMethod;
  // for a known one nothing is answered here, which leaves the callback to the handler.
  const auto& table = MethodTable();
  auto handler = table.find(method);
  if (handler == table.end()) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    return;
  }
  (this->*handler->second)(params, callback);
}

void ZariExtensionEngine::Log(int level, const std::string& text) {
  // The pointer is loaded once, so the check and the use see the same context even if Init stores
  // another in between. No lock is taken here.
  if (ExtensionContext* context = context_.load())
    context->WriteLog(level, "zari -" + text);
}

void ZariExtensionEngine::WriteThirdLogDir(const std::string& folder) {
  ExtensionContext* context = context_.load();
  if (!context)
    return;
  // Held until the host has returned, so the delegate is looked up and used under the same lock.
  std::lock_guard<std::recursive_mutex> guard(context->lock());
  zarn::extension::IExtensionManager* host = context->host();
  zarn::extension::IExtensionApiDelegate* api = host ? host->GetApiDelegate() : nullptr;
  if (api)
    api->WriteThirdLogDir(folder.c_str());
}

void ZariExtensionEngine::Answer(Callback* callback, const gimbrel::ZariAnswer& answer) {
  // A client error is still a successful answer to the page call: the page has to look at
  // "chat_result_code" to learn how the operation went.
  scaffold::AnswerSuccess(callback, ZariAnswerText(answer));
}

void ZariExtensionEngine::SendEvent(const std::string& name, const std::string& text) {
  ExtensionContext* context = context_.load();
  if (!context)
    return;
  // Held across both the notification and the record. The mutex is recursive, so code called from
  // here on the same thread may lock it again.
  std::lock_guard<std::recursive_mutex> guard(context->lock());
  if (context->notifier()) {
    if (name == "onLoginResponse" || name == "onJoinRoomResponse")
      Log(0, name + " sendEvent");
    context->NotifyEvent(name, text);
  }
  // Outside the notifier check, so an event is still recorded when there is no page to notify.
  ReportEvent(name, text);
}

// The size comes from counting alone, as the text was not made. Neither the page nor ReportEvent
// hears of a dropped event; this line is its only trace here.
void ZariExtensionEngine::DropEvent(const std::string& name, size_t size) {
  Log(3, name + " dropped: its text of " + std::to_string(size) + " bytes passes " +
             std::to_string(gimbrel::kMaxEventTextBytes));
}

namespace {

// The most of a server's text (an info, a name) that a record carries. The
// host queues records for upload and a lying chat server may send megabytes
// in a login answer or a kick-out notice; a longer text is named by its size.
constexpr size_t kMaxRecordTextBytes = 64u << 10;

std::string RecordText(const Json::Value& value) {
  return platform::base::ShownText(value.asString(), kMaxRecordTextBytes);
}

}  // namespace

void ZariExtensionEngine::ReportEvent(const std::string& name, const std::string& text) {
  // Checked before parsing, so large events such as histories and user lists are not turned into a
  // JSON tree just to be ignored.
  if (name != "onNetStatusChanged" && name != "onKickoutNotice" && name != "onLoginResponse" &&
      name != "onLogoutNotice" && name != "onJoinRoomResponse")
    return;
  // These five events hold no list: their record reads the text just sent.
  Json::Value data;
  if (!platform::base::ParseJsonObject(text, &data))
    return;
  // Numbers go into the record as decimal text, a code of 5 as "5". The keys must match those
  // written in zari_event_json.cc: a missing one reads as null and silently becomes "0" here, or
  // an empty text in RecordText.
  auto decimal = [&data](const char* key) { return std::to_string(data[key].asInt()); };
  Json::Value content(Json::objectValue);
  if (name == "onNetStatusChanged") {
    content["netstatus"] = decimal("netStatus");
    data_reporter::Instance().DoDataReport(1, "netstatus", content);
  } else if (name == "onKickoutNotice") {
    content["result"] = decimal("code");
    // A kick-out notice has its text under "msg", while the login, logout and join events have it
    // under "info".
    content["content"] = RecordText(data["msg"]);
    data_reporter::Instance().DoDataReport(1, "kick", content);
  } else if (name == "onLoginResponse" || name == "onLogoutNotice") {
    content["code"] = decimal("code");
    content["info"] = RecordText(data["info"]);
    content["nickname"] = RecordText(data["userInfor"]["nickname"]);
    content["jwid"] = RecordText(data["userInfor"]["jwid"]);
    data_reporter::Instance().DoDataReport(3, name == "onLoginResponse" ? "onlogin" : "onlogout",
                                           content);
  } else if (name == "onJoinRoomResponse") {
    content["code"] = decimal("code");
    content["info"] = RecordText(data["info"]);
    content["roomId"] = RecordText(data["roomId"]);
    content["nickname"] = RecordText(data["userInfor"]["nickname"]);
    content["jwid"] = RecordText(data["userInfor"]["jwid"]);
    data_reporter::Instance().DoDataReport(3, "onjoin", content);
  }
}

}  // namespace ems
