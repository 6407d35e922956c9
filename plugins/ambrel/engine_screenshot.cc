// Screenshot of a top-level window into the page's snapshot folder.
#include <filesystem>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_screenshot.h"
#include "plugins/ambrel/screenshot_xcb.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

// Registers the Screenshot page method and carries it out in one synchronous pass: read the
// request over defaults, refuse names that are not single file names, create the snapshot folder,
// capture the window to a JPEG there and answer. Each path through Capture answers the callback
// once. The handler keeps a bare this, so the object must outlive the method table.
void Screenshot::AddMethods(MethodTable* table) {
  (*table)["Screenshot"] = [this](const std::string& params, Callback* callback) {
    Capture(params, callback);
  };
}

void Screenshot::Capture(const std::string& params, Callback* callback) {
  Json::Value root;
  ParseJsonObject(params, &root);  // a parse failure leaves every default
  int x = 0, y = 0, width = 0, height = 0;
  GetInt(root, "x", &x);
  GetInt(root, "y", &y);
  GetInt(root, "width", &width);
  GetInt(root, "height", &height);
  // The defaults stand before the reads below, so a request of {} captures the window titled as in
  // app.json to snapshot/default_live_id/temp001.jpg.
  std::string window_name = services_->window_title();
  std::string live_id = "default_live_id";
  std::string file_name = "temp001.jpg";
  GetString(root, "window_name", &window_name);
  GetString(root, "live_id", &live_id);
  GetString(root, "filename", &file_name);
  // Both names become path components below, so a separator in either would move the picture out
  // of its folder; window_name never enters the path.
  if (!IsSingleFileName(live_id) || !IsSingleFileName(file_name)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string folder = services_->GetLocalPagesDir() + "/snapshot/" + live_id;
  std::error_code error;
  if (!services_->file_system()->CreateFolders(folder, &error)) {
    services_->Log(3,
                   "error_code = " + std::to_string(error.value()) + ", msg =  " + error.message());
    // One answer; nothing is captured without a folder to put it in.
    scaffold::AnswerFailure(callback, 8, "[Error] create jpg_file directory failed!");
    return;
  }
  std::string path = folder + "/" + file_name;
  int result = ambrel::CaptureWindowToJpeg(window_name, x, y, width, height, path);
  Json::Value answer(Json::objectValue);
  if (result == 0) {
    answer["ret"] = "{Success}";
    scaffold::AnswerSuccess(callback, StyledJson(answer));
  } else {
    answer["ret"] = "{}";
    scaffold::AnswerFailure(callback, 8, StyledJson(answer));
  }
  services_->Log(1, "OnCallMethod_Screenshot: screenshot_path = " + path +
                        " errorcode = " + std::to_string(result));
}

}  // namespace ems
