/*
 * Handles calls from a page that name a native tool method, either capturing a window's picture or
 * starting a log upload. InitMethods fills a map from pairs of texts to member functions, and
 * until it has run OnCallMethod finds nothing to dispatch. A true result means only that a handler
 * was called, since failures travel to the page through the reply object.
 */
#include "src/browser/tool_method_filter.h"

#include "platform/base/json.h"
#include "platform/cef/qt/snapshot.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/root_window.h"
#include "src/browser/root_window_manager.h"
#include "src/file_collector/app_file_collector.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace {

// The items are the request id, the two texts that form the map key, and the parameters as JSON
// text.
constexpr Json::ArrayIndex kCallItems = 4;

void Fail(CallMethodImpl* reply, int code, const std::string& text) {
  reply->OnFailed(code, text.c_str(), static_cast<int>(text.size()));
}

// A member that is a JSON integer (in int range) replaces |*value|; any other
// kind counts as missing.
void ReadInt(const Json::Value& object, const char* key, int* value) {
  // For a missing key the const operator[] returns a null value and adds nothing, so the caller's
  // default stays.
  const Json::Value& member = object[key];
  if (member.isInt() && !member.isBool())
    *value = member.asInt();
}

}  // namespace

// The manager may be null; snapshot requests then end in the error for a missing window.
ToolMethodFilter::ToolMethodFilter(RootWindowManager* window_manager)
    : window_manager_(window_manager) {}

void ToolMethodFilter::InitMethods() {
  methods_[{"tool", "CaptureSnapshot"}] = &ToolMethodFilter::OnCaptureSnapshot;
  methods_[{"tool", "UploadLog"}] = &ToolMethodFilter::OnUploadLog;
}

bool ToolMethodFilter::OnCallMethod(const std::string& name,
                                    const Json::Value& items,
                                    const std::shared_ptr<platform::cef::Browser>& browser) {
  // Only the shape needed for the lookup is checked here. A bad parameter text is left to the
  // handler, which can answer it with an error.
  if (!items.isArray() || items.size() != kCallItems || !items[1].isString() ||
      !items[2].isString())
    return false;
  auto found = methods_.find({items[1].asString(), items[2].asString()});
  if (found == methods_.end())
    return false;
  (this->*found->second)(name, items, browser);
  return true;
}

void ToolMethodFilter::OnCaptureSnapshot(const std::string& name,
                                         const Json::Value& items,
                                         const std::shared_ptr<platform::cef::Browser>& browser) {
  if (items.size() != kCallItems)
    return;
  const int request_id = items[0].isInt() ? items[0].asInt() : 0;
  // Not entered into the handler's pending calls: it answers once, here.
  auto reply = std::make_shared<CallMethodImpl>(request_id, name, browser, nullptr);
  // The reply exists before the parameters are parsed, so a parse error can already be reported
  // through it.
  Json::Value parameters;
  if (!items[3].isString() || !platform::base::ParseJsonObject(items[3].asString(), &parameters)) {
    Fail(reply.get(), 1012, "arguments error");
    return;
  }
  std::shared_ptr<RootWindow> window;
  if (window_manager_) {
    // A window_name takes precedence over the calling browser. If no window has that id there is
    // no fallback to the caller's own window, and the request fails.
    const Json::Value& window_name = parameters["window_name"];
    if (window_name.isString())
      window = window_manager_->GetWindowByWindowId(window_name.asString());
    else if (browser)
      window = window_manager_->GetWindowForBrowser(browser->GetIdentifier());
  }
  if (!window) {
    Fail(reply.get(), 1012, "can not find valid window");
    return;
  }
  QWidget* view = window->GetBrowserView();
  if (view == nullptr) {
    Fail(reply.get(), 1012, "can not find valid browser");
    return;
  }
  // The default area is the whole window, and each value can be replaced alone: {"width": 100} on
  // an 800 x 600 window captures 100 x 600 from 0, 0.
  int x = 0;
  int y = 0;
  int width = window->GetScaledWidth();
  int height = window->GetScaledHeight();
  ReadInt(parameters, "x", &x);
  ReadInt(parameters, "y", &y);
  ReadInt(parameters, "width", &width);
  ReadInt(parameters, "height", &height);
  const std::string snapshot = platform::cef::CaptureSnapshotDataUrl(view, x, y, width, height);
  if (snapshot.empty()) {
    Fail(reply.get(), -1, "No capture data!");
    return;
  }
  reply->OnSucceed(snapshot.c_str(), static_cast<int>(snapshot.size()));
}

// No reply object is made here, so the page gets no answer from this handler, and the parameters
// have no influence on what is uploaded.
void ToolMethodFilter::OnUploadLog(const std::string&,
                                   const Json::Value&,
                                   const std::shared_ptr<platform::cef::Browser>&) {
  LOG(INFO) << "start upload log";
  AppFileCollector::StartFileUpload("log");
}

}  // namespace Corvane
