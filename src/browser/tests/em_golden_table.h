// Every EM function that reaches the browser side: the page's arguments (page
// functions as {"__zarn_function": id}) and the message they become in a fresh
// page, so the first request id is 1. Shared by the tests of both sides.
#ifndef SRC_BROWSER_TESTS_EM_GOLDEN_TABLE_H_
#define SRC_BROWSER_TESTS_EM_GOLDEN_TABLE_H_

#include <vector>

namespace Corvane {

struct EmGoldenCase {
  const char* function;
  const char* arguments;  // JSON array
  const char* items;      // JSON array of the message named after the function
};

#define F R"({"__zarn_function": 7})"

inline const std::vector<EmGoldenCase>& EmGoldenTable() {
  static const std::vector<EmGoldenCase> kTable = {
      {"Load", R"(["echo", "1.0.0", true, )" F "]", R"([1, "echo", "1.0.0", true])"},
      {"UnLoad", R"(["echo", )" F "]", R"([1, "echo"])"},
      {"GetExtensionStatus", R"(["echo", )" F "]", R"([1, "echo"])"},
      {"CallMethod", R"(["echo", "Echo", "{\"a\":1}", )" F "]",
       R"([1, "echo", "Echo", "{\"a\":1}"])"},
      {"SetProxy", R"(["{}", )" F "]", R"([1, "{}"])"},
      {"ShowWindow", "[2]", "[2]"},
      {"SetWindowSize", "[1, 2, 300, 400, 0]", "[1, 2, 300, 400, 0]"},
      {"SetWindowSizeLimit", "[100, 200, 3000, 4000]", "[100, 200, 3000, 4000]"},
      {"RegisterWindowFunction", "[" F "]", "[1]"},
      {"SendWindowMessage", R"([2, "{\"m\":1}", )" F "]", R"([1, 2, "{\"m\":1}"])"},
      {"SetWindowTop", "[true, false]", "[true, false]"},
      {"ActiveWindow", "[2, " F "]", "[1, 2]"},
      {"CloseWindow", "[3, " F "]", "[1, 3]"},
      {"GetCurrentWindowId", "[" F "]", "[1]"},
      {"CreateNativeWindow", R"(["zarn://classroom/b.html", 320, 240, )" F R"(, "{}"])",
       R"([1, "zarn://classroom/b.html", 320, 240, "{}"])"},
      {"ControlWindowClose", "[true, " F "]", "[-1, true]"},
      {"CheckAppUpgrade", "[" F "]", "[1]"},
      {"DirectCheckAppUpgrade", "[" F "]", "[1]"},
      {"SetUpgradeConfig", "[true]", "[true]"},
      {"GetUpgradeConfig", "[false, " F "]", "[1, false]"},
      {"SetCustomUrl", R"(["zarn://classroom/x.html"])", R"(["zarn://classroom/x.html"])"},
      {"GetWindowInformation", "[" F "]", "[1]"},
      {"ReportLog", R"(["store", "data", )" F "]", R"([1, "store", "data"])"},
      {"GetSystemInformation", "[" F "]", "[1]"},
      {"CrashTest", "[true]", "[true]"},
      {"ExtensionCrashTest", R"(["echo"])", R"(["echo"])"},
      // Omitted arguments arrive as null and other types read as empty, 0 or false.
      {"Load", R"(["echo", null, null, null])", R"([1, "echo", "", false])"},
      {"CreateNativeWindow", R"([5, "wide", 2.9, )" F ", null]", R"([1, "", 0, 2, ""])"},
  };
  return kTable;
}

#undef F

}  // namespace Corvane

#endif  // SRC_BROWSER_TESTS_EM_GOLDEN_TABLE_H_
