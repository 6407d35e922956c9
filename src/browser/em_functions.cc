/*
 * Keeps one table of the functions that pages can call on the EM object and derives both uses of
 * it from there. BuildEmSource turns the rows into JavaScript wrappers that hand a function name
 * and its arguments to __zarnNative, and FindEmFunction maps such a name back to its row. A row
 * added to the table therefore reaches the script and the lookup together. StyledJson and
 * RetAnswer format JSON text independently of the table.
 */
#include "src/browser/em_functions.h"

#include <json/json.h>

namespace Corvane {

// In each row the number is the zero-based position of "callback" in the parameter list, or -1
// without one, and the letter string has one letter per remaining parameter. CreateNativeWindow
// shows both: callback is at 3, and "siis" covers url, width, height and the extra_params after
// it. Keep these in step when changing parameters.
const std::vector<EmFunction>& GetEmFunctions() {
  static const std::vector<EmFunction> kFunctions = {
      {"Load", "Load", {"extension_id", "parameter_json", "force_load", "callback"}, 3, "ssb",
       false, false},
      {"UnLoad", "UnLoad", {"extension_id", "callback"}, 1, "s", false, false},
      {"GetExtensionStatus", "GetExtensionStatus", {"extension_id", "callback"}, 1, "s", false,
       false},
      {"CallMethod", "CallMethod",
       {"extension_id", "method_name", "parameter_json", "callback"}, 3, "sss", false, false},
      {"window.SetProxy", "SetProxy", {"json_content", "callback"}, 1, "s", false, false},
      {"AddListener", "AddListener", {"extension_id", "callback"}, 1, "s", true, false},
      {"RemoverListener", "RemoverListener", {"extension_id", "callback_id", "callback"}, 2, "si",
       true, false},
      {"window.ShowWindow", "ShowWindow", {"show_mode"}, -1, "i", false, false},
      {"window.SetWindowSize", "SetWindowSize", {"x", "y", "width", "height", "mode"}, -1,
       "iiiii", false, false},
      {"window.SetWindowSizeLimit", "SetWindowSizeLimit",
       {"min_width", "min_height", "max_width", "max_height"}, -1, "iiii", false, false},
      {"window.RegisterWindowFunction", "RegisterWindowFunction", {"callback"}, 0, "", false,
       false},
      {"window.SendWindowMessage", "SendWindowMessage",
       {"window_id", "json_content", "callback"}, 2, "is", false, false},
      {"window.SetWindowTop", "SetWindowTop", {"is_top", "is_disable_min"}, -1, "bb", false,
       false},
      {"window.ActiveWindow", "ActiveWindow", {"window_id", "callback"}, 1, "i", false, false},
      {"window.CloseWindow", "CloseWindow", {"window_id", "callback"}, 1, "i", false, false},
      {"window.GetCurrentWindowId", "GetCurrentWindowId", {"callback"}, 0, "", false, false},
      {"window.CreateNativeWindow", "CreateNativeWindow",
       {"url", "width", "height", "callback", "extra_params"}, 3, "siis", false, false},
      {"InjectJs", "InjectJs", {"js", "frame_id", "callback"}, 2, "ss", true, false},
      {"ControlWindowClose", "ControlWindowClose", {"js_control", "callback"}, 1, "b", false,
       false},
      {"CheckAppUpgrade", "CheckAppUpgrade", {"callback"}, 0, "", false, false},
      {"DirectCheckAppUpgrade", "DirectCheckAppUpgrade", {"callback"}, 0, "", false, false},
      {"SetUpgradeConfig", "SetUpgradeConfig", {"auto_update"}, -1, "b", false, false},
      {"GetUpgradeConfig", "GetUpgradeConfig", {"auto_update", "callback"}, 1, "b", false, false},
      {"window.SetCustomUrl", "SetCustomUrl", {"custom_url"}, -1, "s", false, false},
      {"window.GetWindowInformation", "GetWindowInformation", {"callback"}, 0, "", false, false},
      {"system.ReportLog", "ReportLog", {"logstore", "logdata", "callback"}, 2, "ss", false,
       false},
      {"system.GetSystemInformation", "GetSystemInformation", {"callback"}, 0, "", false, false},
      {"CrashTest", "CrashTest", {"is_browser"}, -1, "b", false, true},
      {"ExtensionCrashTest", "ExtensionCrashTest", {"extension_id"}, -1, "s", false, true},
  };
  return kFunctions;
}

// Matches the bare name, case-sensitively: "SetProxy" finds a row, "window.SetProxy" gives null.
// The pointer refers into the static table, so callers must not free it.
const EmFunction* FindEmFunction(const std::string& name) {
  for (const EmFunction& function : GetEmFunctions()) {
    if (name == function.name)
      return &function;
  }
  return nullptr;
}

std::string BuildEmSource(const std::string& startup_info, const std::string& environment) {
  // An EM object already on the page is kept, but its window and system members are replaced by
  // empty objects, which must exist before dotted members such as window.SetProxy are assigned.
  std::string source = "var EM;if (!EM)  EM = {};EM.startup_info = ";
  source += startup_info.empty() ? "{}" : startup_info;
  source += ";EM.window = {};EM.system = {};(function() {";
  for (const EmFunction& function : GetEmFunctions()) {
    // Only the exact text "online" drops the test rows from the script; FindEmFunction still finds
    // them.
    if (function.test_only && environment == "online")
      continue;
    std::string params;
    for (const char* param : function.params) {
      if (!params.empty())
        params += ", ";
      params += param;
    }
    // UnLoad becomes EM.UnLoad = function(extension_id, callback), passing "UnLoad" and
    // [extension_id, callback]. Arguments the page omits stay in the array as undefined, so
    // positions hold.
    source += "EM." + std::string(function.member) + " = function(" + params + ") {    " +
              "return __zarnNative(\"" + function.name + "\", [" + params + "]);  };";
  }
  source += "})();";
  return source;
}

std::string StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, value) + "\n";
}

std::string RetAnswer(bool value) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = value;
  return StyledJson(answer);
}

}  // namespace Corvane
