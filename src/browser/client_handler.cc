/*
 * Turns messages from a page into browser-side work and answers. OnProcessMessageReceived looks
 * the message name up in a table and runs the matching handler, which reads its arguments by
 * position and usually builds a reply object around the page's request id. A reply may be answered
 * at once, handed to the window, updater or extension side, or kept in the pending table until its
 * completion comes back through a Completion relay on the UI thread. The browser list, event
 * sinks, answered-call keeper and relays are process-wide, so they outlast any one handler; the
 * browser notices keep the first three in step.
 */
#include "src/browser/client_handler.h"

#include <json/json.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/cef/task_runner.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/event_loop.h"
#include "src/browser/event_notify_impl.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/util_win.h"
#include "src/browser/tool_method_filter.h"
#include "src/extension/host/extension_manager_impl.h"
#include "src/device_id/machine_guid.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/sls_helper/sls_helper.h"
#include "src/vorla_extension_system/vorla_extension_system_manager.h"

namespace Corvane {

namespace {

using BrowserRef = std::shared_ptr<platform::cef::Browser>;

// Items of another type, or missing ones, read as 0, false or an empty text.
int ItemInt(const Json::Value& items, Json::ArrayIndex index) {
  // The array test has to come first: size and index access are meaningful only on an array. With
  // two items, index 2 stops here and reads as 0.
  if (!items.isArray() || index >= items.size())
    return 0;
  const Json::Value& value = items[index];
  // Booleans are turned away by name, so true reads as 0 and never as 1.
  if (value.isBool() || !value.isNumeric())
    return 0;
  // The range is checked on the double, because casting an out-of-range double to int is
  // undefined. 3000000000 becomes 0 and does not wrap, while 2.9 is cut to 2 and -2.9 to -2.
  const double number = value.asDouble();
  return number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number) : 0;
}

// Only a real JSON boolean counts: the number 1 and the text "true" both read as false.
bool ItemBool(const Json::Value& items, Json::ArrayIndex index) {
  return items.isArray() && index < items.size() && items[index].isBool() &&
         items[index].asBool();
}

// A number is not converted to text: 12 gives an empty string, "12" gives 12.
std::string ItemString(const Json::Value& items, Json::ArrayIndex index) {
  return items.isArray() && index < items.size() && items[index].isString()
             ? items[index].asString()
             : std::string();
}

// Passes the in-process host's answer on to the page and remembers whether it
// was a failure; the host answers an unload before it returns.
class UnloadOutcome : public zarn::extension::IExtensionMethodCallback {
 public:
  // The reply is borrowed, so it must outlive this object. OnMethod_Extension keeps both on its
  // stack for the length of the unload call.
  explicit UnloadOutcome(zarn::extension::IExtensionMethodCallback* reply) : reply_(reply) {}
  // The failure is noted before the answer is passed on, and the flag is never reset, so one
  // failure marks the whole unload as refused.
  void OnFailed(int code, const char* text, int length) override {
    failed_ = true;
    reply_->OnFailed(code, text, length);
  }
  void OnSucceed(const char* text, int length) override { reply_->OnSucceed(text, length); }
  bool failed() const { return failed_; }

 private:
  zarn::extension::IExtensionMethodCallback* const reply_;
  bool failed_ = false;
};

// The length is counted in bytes, not characters, and the pointer is good only while the caller's
// text lives.
void Succeed(const std::shared_ptr<CallMethodImpl>& reply, const std::string& text) {
  reply->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

// Same byte-length rule as Succeed; the code travels beside the text and is not written into it.
void Fail(const std::shared_ptr<CallMethodImpl>& reply, int code, const std::string& text) {
  reply->OnFailed(code, text.c_str(), static_cast<int>(text.size()));
}


// Window 7 is answered as an object whose only member is "window_id": 7. GetCurrentWindowId also
// sends 0 through here when it finds no window.
std::string WindowIdAnswer(int window_id) {
  Json::Value answer(Json::objectValue);
  answer["window_id"] = window_id;
  return StyledJson(answer);
}

// UI thread only.
std::map<int, BrowserRef>& Browsers() {
  // Built on first use and returned by reference, so edits made through one handler are seen by
  // the others.
  static std::map<int, BrowserRef> browsers;
  return browsers;
}

// Keyed by extension id and owning the sinks. The extension host is given plain pointers to them,
// so an entry may go only once its extension has unloaded or can raise no more events.
std::map<std::string, std::unique_ptr<EventNotifyImpl>>& EventSinks() {
  static std::map<std::string, std::unique_ptr<EventNotifyImpl>> sinks;
  return sinks;
}

}  // namespace

// Stands between the replies and the handler. A reply can complete on another thread or after its
// handler has gone, so it is given this longer-lived object instead of the handler itself.
class ClientHandler::Completion : public CallMethodImpl::Delegate {
 public:
  explicit Completion(ClientHandler* handler) : handler_(handler) {}
  // After this, late completions still arrive but do nothing. It must run on the UI thread, since
  // handler_ is read there without a lock.
  void Detach() { handler_ = nullptr; }

  // On another thread the call only posts itself to the UI thread and runs again there. The
  // handler pointer is therefore tested at the moment of use, after any Detach that ran in
  // between.
  void OnCallMethodComplete(int request_id) override {
    if (platform::cef::CurrentlyOn(platform::cef::TID_UI)) {
      if (handler_)
        handler_->OnCallMethodComplete(request_id);
      return;
    }
    // Capturing the plain this pointer is possible because Create keeps these objects for good;
    // with an ordinary lifetime the posted task could run on a destroyed object.
    platform::cef::PostTask(platform::cef::TID_UI,
                            [this, request_id] { OnCallMethodComplete(request_id); });
  }

  // Every completion object of the process, reachable until it ends.
  static Completion* Create(ClientHandler* handler) {
    // The vector sits behind a pointer that is never deleted, so no static destructor frees the
    // relays while other threads may still be completing calls at exit. The cost is one small
    // object for each handler ever built.
    static std::vector<std::unique_ptr<Completion>>* all =
        new std::vector<std::unique_ptr<Completion>>;
    // The unique_ptr owns the object on the heap, so the returned pointer stays valid when the
    // vector grows and moves its elements.
    all->push_back(std::make_unique<Completion>(handler));
    return all->back().get();
  }

 private:
  ClientHandler* handler_;  // UI thread only
};

// The relay is tied to this handler from the start, so replies made later can be given it. The
// tool filter gets its methods before it joins the filter list, which OnMethod_Extension consults
// ahead of the extension host.
ClientHandler::ClientHandler(Delegate* delegate, std::string start_url, Services services)
    : start_url_(std::move(start_url)),
      delegate_(delegate),
      services_(services),
      completion_(Completion::Create(this)) {
  InitMethodTable();
  auto tool_filter = std::make_unique<ToolMethodFilter>(services_.window_manager);
  tool_filter->InitMethods();
  filters_.push_back(std::move(tool_filter));
}

// The relay is cut off before the pending calls are dropped, so a completion caused by or arriving
// after the clearing cannot reach a half-destroyed handler. Clearing the table drops only this
// handler's references; a reply that is also held elsewhere lives on.
ClientHandler::~ClientHandler() {
  DetachDelegate();
  completion_->Detach();
  pending_calls_.clear();
  methods_.clear();
}

// May be called early and again from the destructor: the listener id goes back to 0 after the
// first removal, so the second call removes nothing. Handlers test delegate_ before use and skip
// the window work once it is null.
void ClientHandler::DetachDelegate() {
  delegate_ = nullptr;
  if (report_listener_id_ != 0) {
    // An injected helper wins over the process-wide one, the same choice OnMethod_ReportLog makes,
    // so the callback is removed from the object it was added to.
    sls_helper::SLSHelper* sls =
        services_.sls ? services_.sls : sls_helper::SLSHelper::ExistingInstance();
    if (sls)
      sls->RemoveSendCallback(report_listener_id_);
    report_listener_id_ = 0;
  }
}

// Several names may share one handler, which then tells them apart by the name it is passed. A new
// entry needs a handler that sets handled_, or the message will be reported as not handled.
void ClientHandler::InitMethodTable() {
  methods_ = {
      {"WriteLog", &ClientHandler::OnMethod_WriteLog},
      {"Load", &ClientHandler::OnMethod_Extension},
      {"UnLoad", &ClientHandler::OnMethod_Extension},
      {"GetExtensionStatus", &ClientHandler::OnMethod_Extension},
      {"CallMethod", &ClientHandler::OnMethod_Extension},
      {"SetProxy", &ClientHandler::OnMethod_SetProxy},
      {"ShowWindow", &ClientHandler::OnMethod_ShowWindow},
      {"ActiveWindow", &ClientHandler::OnMethod_WindowById},
      {"CloseWindow", &ClientHandler::OnMethod_WindowById},
      {"SetWindowSize", &ClientHandler::OnMethod_SetWindowSize},
      {"SetWindowSizeLimit", &ClientHandler::OnMethod_SetWindowSizeLimit},
      {"CreateNativeWindow", &ClientHandler::OnMethod_CreateNativeWindow},
      {"RegisterWindowFunction", &ClientHandler::OnMethod_RegisterWindowFunction},
      {"SendWindowMessage", &ClientHandler::OnMethod_SendWindowMessage},
      {"GetCurrentWindowId", &ClientHandler::OnMethod_GetCurrentWindowId},
      {"ControlWindowClose", &ClientHandler::OnMethod_ControlWindowClose},
      {"CheckAppUpgrade", &ClientHandler::OnMethod_CheckAppUpgrade},
      {"DirectCheckAppUpgrade", &ClientHandler::OnMethod_CheckAppUpgrade},
      {"SetUpgradeConfig", &ClientHandler::OnMethod_SetUpgradeConfig},
      {"GetUpgradeConfig", &ClientHandler::OnMethod_GetUpgradeConfig},
      {"CrashTest", &ClientHandler::OnMethod_CrashTest},
      {"ExtensionCrashTest", &ClientHandler::OnMethod_ExtensionCrashTest},
      {"SetWindowTop", &ClientHandler::OnMethod_SetWindowTop},
      {"SetCustomUrl", &ClientHandler::OnMethod_SetCustomUrl},
      {"GetWindowInformation", &ClientHandler::OnMethod_GetWindowInformation},
      {"ReportLog", &ClientHandler::OnMethod_ReportLog},
      {"GetSystemInformation", &ClientHandler::OnMethod_GetSystemInformation},
  };
}

// handled_ is cleared first so the result of an earlier message cannot leak into this one. An
// unknown name returns false and touches nothing else.
bool ClientHandler::OnProcessMessageReceived(BrowserRef browser,
                                             const platform::cef::ProcessMessage& message) {
  handled_ = false;
  auto found = methods_.find(message.name());
  if (found == methods_.end())
    return false;
  (this->*found->second)(message.name(), message.items(), browser);
  return handled_;
}

// Runs on the UI thread through the relay. Erasing an id that is not in the table does nothing, so
// replies made with pending set to false can complete through here too.
void ClientHandler::OnCallMethodComplete(int request_id) {
  pending_calls_.erase(request_id);
}

// With pending true the table holds a reference until completion, which keeps the reply alive
// after the calling handler returns. With false the caller must answer at once or pass the reply
// to something that holds it. A second pending call with the same request id takes the first one's
// place in the table.
std::shared_ptr<CallMethodImpl> ClientHandler::MakeReply(int request_id, const std::string& name,
                                                         const BrowserRef& browser, bool pending) {
  auto reply = std::make_shared<CallMethodImpl>(request_id, name, browser, completion_);
  if (pending)
    pending_calls_[request_id] = reply;
  return reply;
}

// The browser goes into the shared list for sinks created later, and into each existing sink
// directly, because a sink is handed the list only when it is built.
void ClientHandler::NotifyBrowserCreated(BrowserRef browser) {
  const int id = browser->GetIdentifier();
  Browsers()[id] = browser;
  for (auto& sink : EventSinks())
    sink.second->AddBrowser(browser);
  // Extension children answer and raise events for this browser too.
  auto* system = vorla_extension::VorlaExtensionSystemManager::ExistingInstance();
  if (system && system->IsMultiProcessMode())
    system->AddBrowser(browser);
}

// Undoes NotifyBrowserCreated and also releases the answered calls kept for this browser, which
// would otherwise stay with the keeper until their extension unloads.
void ClientHandler::NotifyBrowserClosed(int browser_id) {
  Browsers().erase(browser_id);
  for (auto& sink : EventSinks())
    sink.second->RemoveBrowser(browser_id);
  answered_calls()->ReleaseBrowser(browser_id);
  auto* system = vorla_extension::VorlaExtensionSystemManager::ExistingInstance();
  if (system && system->IsMultiProcessMode())
    system->RemoveBrowser(browser_id);
}

// Destroys every sink at once, so the plain pointers given out at Load become invalid; no
// extension may raise an event through them afterwards.
void ClientHandler::ClearEventSinks() {
  EventSinks().clear();
}

// Created once and never deleted, so a plug-in that answers late, even during exit, still finds
// its reply objects.
AnsweredCallKeeper* ClientHandler::answered_calls() {
  static AnsweredCallKeeper* keeper = new AnsweredCallKeeper;
  return keeper;
}

// The pointer is borrowed and lasts until the extension unloads or the sinks are cleared; null
// means no sink exists for that id.
EventNotifyImpl* ClientHandler::GetEventSinkForTesting(const std::string& extension_id) {
  auto found = EventSinks().find(extension_id);
  return found == EventSinks().end() ? nullptr : found->second.get();
}

// Setting and getting the upgrade configuration both go through this path, so a change here moves
// the reader and the writer together. The data folder is joined with a slash, so it needs none at
// its end.
std::string ClientHandler::UpgradeConfigPath(ClientContext* context) {
  return context->GetDataFolder() + "/update_config/" + context->tn + "/update_config.json";
}

void ClientHandler::OnMethod_WriteLog(const std::string&, const Json::Value& items,
                                      const BrowserRef&) {
  // A missing level reads as 0 and is still logged; 5 or -1 drops the text. The message counts as
  // handled either way.
  const int level = ItemInt(items, 0);
  if (level >= 0 && level <= 4)
    logging::WriteLog(level, ItemString(items, 1), false, "zarn_client", "message-handler");
  handled_ = true;
}

// Serves Load, UnLoad, GetExtensionStatus and CallMethod in three stages: filters for CallMethod,
// then the multi-process system if it is switched on, then the in-process host.
void ClientHandler::OnMethod_Extension(const std::string& name, const Json::Value& items,
                                       const BrowserRef& browser) {
  handled_ = true;
  // The first filter that returns true has taken the call, and neither later filters nor an
  // extension sees it. The other three names skip the filters.
  if (name == "CallMethod") {
    for (const auto& filter : filters_) {
      if (filter->OnCallMethod(name, items, browser))
        return;
    }
  }
  // The whole item list is handed over, request id included, and no reply is made here: answering
  // belongs to the extension system in this mode.
  if (services_.multi_process) {
    auto* system = vorla_extension::VorlaExtensionSystemManager::GetInstance();
    if (name == "Load")
      system->LoadExtension(name, items, browser);
    else if (name == "UnLoad")
      system->UnLoadExtension(name, items, browser);
    else if (name == "GetExtensionStatus")
      system->GetExtensionStatus(name, items, browser);
    else
      system->CallMethod(name, items, browser);
    return;
  }
  // In-process calls carry the request id at 0 and the extension id at 1. What follows depends on
  // the name: two more values for Load, method and parameters for CallMethod.
  const std::string extension_id = ItemString(items, 1);
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  ExtensionManagerImpl* host = services_.extension_host;
  if (!host) {
    Fail(reply, 1001, "{}");
    return;
  }
  if (name == "Load") {
    auto& sinks = EventSinks();
    // A repeated Load reuses the sink already stored. Replacing it would destroy an object that a
    // loaded extension may still point to.
    auto found = sinks.find(extension_id);
    if (found == sinks.end())
      found = sinks.emplace(extension_id,
                            std::make_unique<EventNotifyImpl>(extension_id, Browsers())).first;
    host->InitExtension(extension_id, ItemString(items, 2), ItemBool(items, 3), reply.get(),
                        found->second.get());
  } else if (name == "UnLoad") {
    // The wrapper lives on the stack, which works only because the host answers before
    // UnLoadExtension returns. Its flag then decides whether the clean-up below may run.
    UnloadOutcome outcome(reply.get());
    host->UnLoadExtension(extension_id, &outcome);
    // A plug-in that refused to unload stays loaded and keeps its event sink
    // and its answered calls: it may still use both.
    if (outcome.failed()) {
      LOG(WARNING) << "[ClientHandler::OnMethod_Extension] " << extension_id
                   << " stays loaded; its event sink is kept";
      return;
    }
    // Must follow the unload: until then the plug-in may still raise events through the sink or
    // answer a call that the keeper holds.
    EventSinks().erase(extension_id);
    answered_calls()->ReleaseExtension(extension_id);
  } else if (name == "GetExtensionStatus") {
    host->GetExtensionStatus(extension_id, reply.get());
  } else {
    const std::string method = ItemString(items, 2);
    const std::string parameters = ItemString(items, 3);
    // The plug-in keeps the plain pointer and may answer after the page, its
    // handler and the pending-call table have gone.
    zarn::extension::IExtensionMethodCallback* held = answered_calls()->Keep(extension_id, reply);
    // The keeper's pointer is passed, not reply.get(): the pending table lets go of its reference
    // when the call completes or the handler is destroyed, while the keeper's lasts until the
    // extension unloads or the browser closes.
    host->CallMethod(extension_id, method.c_str(), static_cast<int>(method.size()),
                     parameters.c_str(), static_cast<int>(parameters.size()), held);
  }
}

void ClientHandler::OnMethod_SetProxy(const std::string& name, const Json::Value& items,
                                      const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  Json::Value input;
  // Text that is not a JSON object ends the call with 1010 and leaves the stored credentials as
  // they were.
  if (!platform::base::ParseJsonObject(ItemString(items, 1), &input)) {
    Fail(reply, 1010, "arguments error");
    return;
  }
  // Credentials change only when IsSetProxy is a real true. Otherwise the earlier ones stay; with
  // true, a missing UserName or Password is stored as empty text.
  const Json::Value& set = input["IsSetProxy"];
  if (set.isBool() && set.asBool()) {
    proxy_user_name_ = input["UserName"].isString() ? input["UserName"].asString() : "";
    proxy_password_ = input["Password"].isString() ? input["Password"].asString() : "";
  }
  // The browser engine here takes no proxy preference at run time: the
  // preference call fails, as the page is told.
  Json::Value answer(Json::objectValue);
  // The refusal travels through the success operation with "ret" false, so a page must read the
  // answer and not just which callback ran. Credentials stored above are kept all the same, for
  // GetAuthCredentials.
  answer["ret"] = false;
  Succeed(reply, platform::base::WriteCompactJson(answer));
}

// Supplies what SetProxy stored, and for proxy challenges only. For a server's own challenge it
// returns false and leaves both output texts untouched.
bool ClientHandler::GetAuthCredentials(bool is_proxy,
                                       std::string* user,
                                       std::string* password) const {
  if (!is_proxy)
    return false;
  *user = proxy_user_name_;
  *password = proxy_password_;
  return true;
}

// Tests one bit of the mask: 3 & 2 is 2, so true; 5 & 2 is 0, so false.
bool ClientHandler::OnDragEnter(int operations_mask) {
  constexpr int kDragOperationLink = 2;
  return (operations_mask & kDragOperationLink) != 0;
}

// No request id is sent for this message, so the arguments start at item 0 and the page gets no
// reply.
void ClientHandler::OnMethod_ShowWindow(const std::string&, const Json::Value& items,
                                        const BrowserRef&) {
  if (delegate_)
    delegate_->SetWindowMode(ItemInt(items, 0));
  handled_ = true;
}

// The name picks the action: ActiveWindow activates, and anything else routed here closes. An
// unknown window and a missing window manager look the same to the page, failure 1012.
void ClientHandler::OnMethod_WindowById(const std::string& name, const Json::Value& items,
                                        const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  const int window_id = ItemInt(items, 1);
  bool exists = false;
  if (services_.window_manager) {
    exists = name == "ActiveWindow" ? services_.window_manager->ActiveWindow(window_id)
                                    : services_.window_manager->CloseWindow(window_id);
  }
  if (exists)
    Succeed(reply, RetAnswer(true));
  else
    Fail(reply, 1012, RetAnswer(false));
}

void ClientHandler::OnMethod_SetWindowSize(const std::string&, const Json::Value& items,
                                           const BrowserRef&) {
  // Five positional numbers with no request id before them. Each missing or mistyped one is passed
  // as 0, not left out.
  if (delegate_) {
    delegate_->SetWindowSize(ItemInt(items, 0), ItemInt(items, 1), ItemInt(items, 2),
                             ItemInt(items, 3), ItemInt(items, 4));
  }
  handled_ = true;
}

void ClientHandler::OnMethod_SetWindowSizeLimit(const std::string&, const Json::Value& items,
                                                const BrowserRef&) {
  if (delegate_) {
    delegate_->SetWindowSizeLimit(ItemInt(items, 0), ItemInt(items, 1), ItemInt(items, 2),
                                  ItemInt(items, 3));
  }
  handled_ = true;
}

// Creates a window in one of two ways: with "sync" true in the extra parameters the id is answered
// from here, otherwise the reply travels with the configuration to be answered later.
void ClientHandler::OnMethod_CreateNativeWindow(const std::string& name, const Json::Value& items,
                                                const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  RootWindowConfig config;
  config.url = ItemString(items, 1);
  config.width = ItemInt(items, 2);
  config.height = ItemInt(items, 3);
  config.extra_params = ItemString(items, 4);
  bool sync = false;
  Json::Value extra;
  // Empty or unparsable extra parameters are not an error: sync stays false and x and y keep the
  // configuration's defaults. In a valid object, a coordinate that is missing or no integer
  // becomes 0.
  if (!config.extra_params.empty() && platform::base::ParseJsonObject(config.extra_params, &extra)) {
    sync = extra["sync"].isBool() && extra["sync"].asBool();
    config.x = extra["x"].isInt() ? extra["x"].asInt() : 0;
    config.y = extra["y"].isInt() ? extra["y"].asInt() : 0;
  }
  LOG(INFO) << "[ClientHandler::OnMethod_CreateNativeWindow]"
            << " url = " << config.url << ", width = " << config.width
            << ", height = " << config.height << ", extra_params = " << config.extra_params;
  if (!services_.window_manager)
    return;
  // The reply has to be in the configuration before the window is created, since the configuration
  // is all the manager receives. In sync mode it is left out, so that only the line below answers.
  if (!sync)
    config.reply = reply;
  const int window_id = services_.window_manager->CreateRootWindow(config);
  if (sync)
    Succeed(reply, WindowIdAnswer(window_id));
}

void ClientHandler::OnMethod_RegisterWindowFunction(const std::string& name,
                                                    const Json::Value& items,
                                                    const BrowserRef& browser) {
  handled_ = true;
  // Not pending, because this reply is a standing registration under the browser's id and not a
  // question with one answer; the window manager is the one to hold it.
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, false);
  if (services_.window_manager && browser)
    services_.window_manager->RegisterWindowFunction(browser->GetIdentifier(), reply);
}

// Success means the window manager accepted the message for that window id; 1012 covers both an
// unknown window and no manager.
void ClientHandler::OnMethod_SendWindowMessage(const std::string& name, const Json::Value& items,
                                               const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  const bool exists = services_.window_manager &&
                      services_.window_manager->SendWindowMessage(ItemInt(items, 1),
                                                                  ItemString(items, 2));
  if (exists)
    Succeed(reply, RetAnswer(true));
  else
    Fail(reply, 1012, RetAnswer(false));
}

void ClientHandler::OnMethod_GetCurrentWindowId(const std::string& name, const Json::Value& items,
                                                const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  // 0 stands in when there is no manager or no browser, and it is still sent as a success.
  const int window_id = services_.window_manager && browser
                            ? services_.window_manager->GetWindowIdForBrowser(
                                  browser->GetIdentifier())
                            : 0;
  Succeed(reply, WindowIdAnswer(window_id));
}

void ClientHandler::OnMethod_ControlWindowClose(const std::string& name, const Json::Value& items,
                                                const BrowserRef& browser) {
  handled_ = true;
  // The delegate receives the shared reply and answers when it has decided, so the pending table
  // is not involved.
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, false);
  if (delegate_)
    delegate_->ControlWindowClose(reply, ItemBool(items, 1));
}

// Both upgrade names pass the same running check, then part: one may be answered from two places,
// the other starts a direct update and closes the windows.
void ClientHandler::OnMethod_CheckAppUpgrade(const std::string& name, const Json::Value& items,
                                             const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, false);
  if (services_.context && services_.context->upgrade_check_running()) {
    // A check is already running: this call is answered and goes no further.
    Fail(reply, 1014, "upgrade checking");
    return;
  }
  if (!services_.updater)
    return;
  if (name == "CheckAppUpgrade") {
    // Answered by the updater's notice through the window, or here when the
    // updater cannot start or ends without one: whichever comes first.
    auto answer = [reply](int code, const std::string& data) {
      // The window and the updater share one reply object, so the claim is made on it: whoever
      // comes second gets false and stays silent, and the page sees one answer.
      if (!reply->ClaimSoleAnswer())
        return;
      if (code == 0)
        Succeed(reply, data);
      else
        Fail(reply, code, data);
    };
    // The window gets the reply before the check starts, so a notice raised early already has
    // somewhere to go.
    if (delegate_)
      delegate_->SetUpgradeCheckCallback(reply);
    services_.updater->AutoCheckUpdateForResult(answer);
    return;
  }
  // The direct update answers through the failure operation, with 0 when the
  // updater started.
  auto direct_answer = [reply](int code, const std::string& data) { Fail(reply, code, data); };
  // The updater is asked first and the manager tested after it, so the update starts even without
  // a manager. When the updater does not start, the windows stay open.
  if (services_.updater->DirectCheckUpdateForResult(direct_answer) && services_.window_manager) {
    // The updater replaces the client's files: every window closes.
    services_.window_manager->CloseAllWindows(false);
  }
}

void ClientHandler::OnMethod_SetUpgradeConfig(const std::string&, const Json::Value& items,
                                              const BrowserRef&) {
  handled_ = true;
  if (!services_.context)
    return;
  const std::string path = UpgradeConfigPath(services_.context);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::error_code error;
  // The error_code form reports failure without throwing, and a folder that already exists is no
  // error. On failure the log entry is written and the code goes on to the file.
  std::filesystem::create_directories(folder, error);
  if (error) {
    LOG(ERROR) << "[ClientHandler::OnMethod_SetUpgradeConfig] "
               << "SetUpgradeConfig failed, update_config_path = " << folder
               << ", error_code = " << error.value() << ", msg = " << error.message();
  }
  // A missing or non-boolean item is stored as false, so a call with no arguments switches
  // automatic updates off.
  const bool auto_update = ItemBool(items, 0);
  Json::Value config(Json::objectValue);
  config["auto_update"] = auto_update;
  // Truncating replaces the whole file: auto_update is its only member afterwards, whatever it
  // held before.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << StyledJson(config);
  LOG(INFO) << "[ClientHandler::OnMethod_SetUpgradeConfig]"
            << " auto_update: " << (auto_update ? 1 : 0);
}

// Answers with the stored flag. No context, no readable file, broken JSON and a flag of the wrong
// type all end in the same failure, 1017, so a page cannot take "never set" for false.
void ClientHandler::OnMethod_GetUpgradeConfig(const std::string& name, const Json::Value& items,
                                              const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, true);
  Json::Value config;
  if (services_.context) {
    std::string text;
    // A value of another type counts as missing.
    if (platform::base::ReadWholeFile(UpgradeConfigPath(services_.context), &text) &&
        platform::base::ParseJsonObject(text, &config) && config["auto_update"].isBool()) {
      Succeed(reply, RetAnswer(config["auto_update"].asBool()));
      return;
    }
  }
  Fail(reply, 1017, "{}");
}

void ClientHandler::OnMethod_CrashTest(const std::string&, const Json::Value& items,
                                       const BrowserRef&) {
  handled_ = true;
  // The test is refused in the "online" environment and also when there is no context to tell the
  // environment, so an unknown setup does not crash.
  if (!services_.context || services_.context->GetEnvironment() == "online")
    return;
  // Needs an explicit true; a call without arguments does nothing. The warning comes first because
  // abort ends the process on the spot, without running destructors.
  if (ItemBool(items, 0)) {
    LOG(WARNING) << "[ClientHandler::OnMethod_CrashTest] browser process crash test";
    std::abort();
  }
}

void ClientHandler::OnMethod_ExtensionCrashTest(const std::string& name, const Json::Value& items,
                                                const BrowserRef& browser) {
  handled_ = true;
  if (!services_.context || services_.context->GetEnvironment() == "online")
    return;
  // The test is passed on only in multi-process mode; with in-process extensions the message is
  // handled and nothing happens.
  if (services_.multi_process) {
    vorla_extension::VorlaExtensionSystemManager::GetInstance()->ExtensionCrashTest(name, items,
                                                                                   browser);
  }
}

void ClientHandler::OnMethod_SetWindowTop(const std::string&, const Json::Value& items,
                                          const BrowserRef&) {
  if (delegate_)
    delegate_->SetWindowTop(ItemBool(items, 0), ItemBool(items, 1));
  handled_ = true;
}

void ClientHandler::OnMethod_SetCustomUrl(const std::string&, const Json::Value& items,
                                          const BrowserRef&) {
  // A missing or non-text item sets an empty URL, which replaces the earlier one.
  if (services_.context)
    services_.context->set_custom_url(ItemString(items, 0));
  handled_ = true;
}

void ClientHandler::OnMethod_GetWindowInformation(const std::string& name,
                                                  const Json::Value& items,
                                                  const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, false);
  if (delegate_)
    delegate_->GetWindowInformation(reply);
}

// The page's answer tells only whether the log was accepted for sending. How the sending went
// arrives later at the listener, which writes failures to the log.
void ClientHandler::OnMethod_ReportLog(const std::string& name, const Json::Value& items,
                                       const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, false);
  sls_helper::SLSHelper* sls = services_.sls ? services_.sls : sls_helper::SLSHelper::GetInstance();
  // An id of 0 means no listener yet, so each handler adds at most one however many logs are
  // reported. DetachDelegate uses the same id to remove it.
  if (report_listener_id_ == 0) {
    // Results arrive on the channel's send threads; the listener holds no
    // reference to this handler, so it may outlive it without harm.
    report_listener_id_ = sls->AddSendCallback(
        [](const std::string& config_name, int result, size_t, size_t, const std::string&,
           const std::string&, const std::string&) {
          if (result != 0) {
            LOG(WARNING) << "[ClientHandler::ReportCallback] sls log config_name: " << config_name
                         << " error code: " << result;
          }
        });
    LOG(INFO) << "[ClientHandler::OnMethod_ReportLog] AddResultListener";
  }
  // Runs on every report, before the log is handed over. A failure ends the call with 1018 and
  // sends nothing, while 1019 below means the set-up worked but the log was refused.
  const int init_error = sls->InitEnv();
  if (init_error != 0) {
    const std::string text = "report init failed, error code = " + std::to_string(init_error);
    LOG(ERROR) << "[ClientHandler::OnMethod_ReportLog] " << text;
    Fail(reply, 1018, text);
    return;
  }
  const int result = sls->SendLog(ItemString(items, 1), ItemString(items, 2));
  if (result != 0) {
    const std::string text = "report log add failed, error code = " + std::to_string(result);
    LOG(ERROR) << "[ClientHandler::OnMethod_ReportLog] " << text;
    Fail(reply, 1019, text);
    return;
  }
  Succeed(reply, "report log add success");
}

void ClientHandler::OnMethod_GetSystemInformation(const std::string& name,
                                                  const Json::Value& items,
                                                  const BrowserRef& browser) {
  handled_ = true;
  std::shared_ptr<CallMethodImpl> reply = MakeReply(ItemInt(items, 0), name, browser, false);
  // The process's first server-time request may take three requests to the
  // time service: it runs on the event loop, never on the UI thread, and the
  // page is answered from there.
  ReportManager* reports = services_.reports ? services_.reports : ReportManager::GetInstance();
  util::TaskRunner* event_loop =
      services_.event_loop ? services_.event_loop : EventLoop::GetInstance();
  // The task holds the reply by shared pointer and does not capture this, so the handler may be
  // destroyed before it runs. The report manager is a plain pointer and must outlive the event
  // loop's tasks.
  const bool posted = event_loop->PostTask([reply, reports] {
    // Must come before GetServerTimeDiffNonBlocking below, which is read without waiting and so
    // relies on the request having been made.
    reports->RequestServerTimeDiff(false);
    Json::Value result(Json::objectValue);
    result["guid"] = base::guid::GetDeviceGuid();
    result["version"] = GetModuleFileVersion();
    result["server_time_diff"] = Json::Int64(reports->GetServerTimeDiffNonBlocking());
    const std::string text = StyledJson(result);
    LOG(INFO) << "[ClientHandler::OnMethod_GetSystemInformation]"
              << " json_result = " << text;
    Succeed(reply, text);
  });
  if (!posted)
    LOG(WARNING) << "[ClientHandler::OnMethod_GetSystemInformation] the event loop has stopped";
}

}  // namespace Corvane
