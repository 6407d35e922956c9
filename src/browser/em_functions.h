// The functions of the page object EM: their page arguments, the message each
// becomes and the source that defines them in a page.
#ifndef SRC_BROWSER_EM_FUNCTIONS_H_
#define SRC_BROWSER_EM_FUNCTIONS_H_

#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace Corvane {

struct EmFunction {
  const char* member;  // under EM: "Load", "window.SetProxy", "system.ReportLog"
  const char* name;    // the native function and message name
  std::vector<const char*> params;
  int callback_index;      // -1 without a callback
  const char* item_types;  // the other arguments in order: 's' text, 'i' int, 'b' flag
  bool renderer_only;      // answered by the page side, never sent
  bool test_only;          // only outside the "online" environment
};

// In the order the page source defines them; the two test functions last.
const std::vector<EmFunction>& GetEmFunctions();
const EmFunction* FindEmFunction(const std::string& name);

// The page script that defines EM. Each function hands all the arguments of its
// signature (undefined where the page omitted one) to the bridge's one native
// entry, "__zarnNative"(name, arguments), which the page shim provides.
std::string BuildEmSource(const std::string& startup_info, const std::string& environment);

// The answer texts the page side writes itself: tab-indented, " : " between
// name and value, a final line feed.
std::string StyledJson(const Json::Value& value);
// {"ret": value} in that form.
std::string RetAnswer(bool value);

}  // namespace Corvane

#endif  // SRC_BROWSER_EM_FUNCTIONS_H_
