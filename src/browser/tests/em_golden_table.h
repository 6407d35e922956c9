// Every message the page side sends the browser side: each EM function that
// reaches it, with the page's arguments (page functions as
// {"__zarn_function": id}) and the message they become in a fresh page, so
// the first request id is 1, and the page side's log message. The page-side
// tests check that the arguments become these items; the browser-side tests
// send these items and check the answer.
#ifndef SRC_BROWSER_TESTS_EM_GOLDEN_TABLE_H_
#define SRC_BROWSER_TESTS_EM_GOLDEN_TABLE_H_

#include <vector>

namespace Corvane {

// What the browser side answers to a case's message in the client handler
// test's fixture (no extension host, no windows, the updater idle).
struct EmBrowserAnswer {
  int replies;       // 0: none; kNotRun: not sent there (it ends or opens something)
  int code;          // of the one reply
  const char* text;  // of the one reply
};

constexpr int kNotRun = -1;

struct EmGoldenCase {
  const char* function;   // the EM function, and the name of its message
  const char* arguments;  // JSON array; null for the page side's own log message
  const char* items;      // JSON array of the message named after the function
  EmBrowserAnswer browser;
};

#define F R"({"__zarn_function": 7})"

inline const std::vector<EmGoldenCase>& EmGoldenTable() {
  static const std::vector<EmGoldenCase> kTable = {
      {"Load", R"(["echo", "1.0.0", true, )" F "]", R"([1, "echo", "1.0.0", true])",
       {1, 1001, "{}"}},
      {"UnLoad", R"(["echo", )" F "]", R"([1, "echo"])", {1, 1001, "{}"}},
      {"GetExtensionStatus", R"(["echo", )" F "]", R"([1, "echo"])", {1, 1001, "{}"}},
      {"CallMethod", R"(["echo", "Echo", "{\"a\":1}", )" F "]",
       R"([1, "echo", "Echo", "{\"a\":1}"])", {1, 1001, "{}"}},
      {"SetProxy", R"(["{}", )" F "]", R"([1, "{}"])", {1, 0, R"({"ret":false})"}},
      {"ShowWindow", "[2]", "[2]", {0, 0, ""}},
      {"SetWindowSize", "[1, 2, 300, 400, 0]", "[1, 2, 300, 400, 0]", {0, 0, ""}},
      {"SetWindowSizeLimit", "[100, 200, 3000, 4000]", "[100, 200, 3000, 4000]", {0, 0, ""}},
      {"RegisterWindowFunction", "[" F "]", "[1]", {0, 0, ""}},
      {"SendWindowMessage", R"([2, "{\"m\":1}", )" F "]", R"([1, 2, "{\"m\":1}"])",
       {1, 1012, "{\n\t\"ret\" : false\n}\n"}},
      {"SetWindowTop", "[true, false]", "[true, false]", {0, 0, ""}},
      {"ActiveWindow", "[2, " F "]", "[1, 2]", {1, 1012, "{\n\t\"ret\" : false\n}\n"}},
      {"CloseWindow", "[3, " F "]", "[1, 3]", {1, 1012, "{\n\t\"ret\" : false\n}\n"}},
      {"GetCurrentWindowId", "[" F "]", "[1]", {1, 0, "{\n\t\"window_id\" : 0\n}\n"}},
      {"CreateNativeWindow", R"(["zarn://classroom/b.html", 320, 240, )" F R"(, "{}"])",
       R"([1, "zarn://classroom/b.html", 320, 240, "{}"])", {kNotRun, 0, ""}},
      {"ControlWindowClose", "[true, " F "]", "[-1, true]", {0, 0, ""}},
      {"CheckAppUpgrade", "[" F "]", "[1]", {kNotRun, 0, ""}},
      {"DirectCheckAppUpgrade", "[" F "]", "[1]", {kNotRun, 0, ""}},
      // The browser side answers with what the case before it stored.
      {"SetUpgradeConfig", "[true]", "[true]", {0, 0, ""}},
      {"GetUpgradeConfig", "[false, " F "]", "[1, false]",
       {1, 0, "{\n\t\"ret\" : true\n}\n"}},
      {"SetCustomUrl", R"(["zarn://classroom/x.html"])", R"(["zarn://classroom/x.html"])",
       {0, 0, ""}},
      {"GetWindowInformation", "[" F "]", "[1]", {kNotRun, 0, ""}},
      {"ReportLog", R"(["store", "data", )" F "]", R"([1, "store", "data"])", {kNotRun, 0, ""}},
      {"GetSystemInformation", "[" F "]", "[1]", {kNotRun, 0, ""}},
      {"CrashTest", "[true]", "[true]", {kNotRun, 0, ""}},
      {"ExtensionCrashTest", R"(["echo"])", R"(["echo"])", {0, 0, ""}},
      {"WriteLog", nullptr, R"([1, "text"])", {0, 0, ""}},
      // Omitted arguments arrive as null and other types read as empty, 0 or false.
      {"Load", R"(["echo", null, null, null])", R"([1, "echo", "", false])", {1, 1001, "{}"}},
      {"CreateNativeWindow", R"([5, "wide", 2.9, )" F ", null]", R"([1, "", 0, 2, ""])",
       {kNotRun, 0, ""}},
  };
  return kTable;
}

#undef F

}  // namespace Corvane

#endif  // SRC_BROWSER_TESTS_EM_GOLDEN_TABLE_H_
