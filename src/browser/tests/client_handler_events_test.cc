/*
 * Checks the free functions behind page loading: naming load errors, building the error page,
 * choosing what to do after a failed load or a render process crash, and taking the home page
 * reports. Most tests walk a table of inputs and expected answers and print the failing input. The
 * error page is checked twice, as HTML and as the data URL that wraps it. The home page functions
 * keep state for the whole process, so their test depends on the order of its calls.
 */
#include "src/browser/client_handler_events.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/base64.h"
#include "platform/base/url.h"

namespace Corvane {
namespace {

TEST(ClientHandlerEvents, ErrorNamesOfTheTableAndUnknownOnes) {
  struct Case {
    int code;
    const char* name;
  } const kCases[] = {
      {0, "ERR_NONE"},
      {-3, "ERR_ABORTED"},
      {-102, "ERR_CONNECTION_REFUSED"},
      {-105, "ERR_NAME_NOT_RESOLVED"},
      {-217, "ERR_CERT_END"},
      {-501, "ERR_INSECURE_RESPONSE"},
      {-1, "UNKNOWN"},
      {404, "UNKNOWN"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.name, GetErrorString(c.code)) << c.code;
    // UNKNOWN stands for several codes (-1 and 404 here), so it cannot be turned back into one
    // code. The reverse lookup is asked only for names of non-zero table codes.
    if (c.code != 0 && std::string(c.name) != "UNKNOWN") {
      EXPECT_EQ(c.code, GetErrorCode(c.name));
    }
  }
}

TEST(ClientHandlerEvents, ErrorPageEscapesTheUrlAndTheText) {
  EXPECT_EQ(
      "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
      "<h3>Page failed to load.</h3>URL: <a href=\"http://a.test/\">http://a.test/</a><br/>"
      "Error: UNKNOWN (404)<div style=\"color:#00FF00\"><input type=\"button\" value=\"close\" "
      "onclick=\"window.close()\" /></div></body></html>",
      BuildErrorPageHtml("http://a.test/", 404, ""));
  // Put in raw, the quote and the bracket would end the href value and its tag. The ampersand is
  // there to show that each character is escaped once: it becomes &amp;, while the quote becomes
  // &quot; and not &amp;quot;.
  const std::string hostile = "http://x.test/\"><script>alert('&')</script>";
  const std::string html = BuildErrorPageHtml(hostile, -105, "<b>bold</b>");
  EXPECT_EQ(std::string::npos, html.find("<script>"));
  EXPECT_EQ(std::string::npos, html.find("<b>"));
  EXPECT_NE(std::string::npos,
            html.find("<a href=\"http://x.test/&quot;&gt;&lt;script&gt;alert(&#39;&amp;&#39;)"
                      "&lt;/script&gt;\">"));
  EXPECT_NE(std::string::npos, html.find("Error: ERR_NAME_NOT_RESOLVED (-105)"));
  EXPECT_NE(std::string::npos, html.find("<br/>&lt;b&gt;bold&lt;/b&gt;</body>"));
  // The data URL carries exactly that page.
  const std::string url = ErrorPageDataUrl(hostile, -105, "<b>bold</b>");
  const std::string prefix = "data:text/html;base64,";
  // The substr below cuts by the prefix length, so a URL that starts otherwise must end the test
  // here.
  ASSERT_EQ(0u, url.find(prefix));
  std::string decoded;
  // Base64 text can hold characters that a URL escapes, so the percent escapes are undone before
  // the Base64 is read.
  ASSERT_TRUE(platform::base::Base64Decode(platform::base::PercentDecode(url.substr(prefix.size())),
                                           &decoded));
  EXPECT_EQ(html, decoded);
}

TEST(ClientHandlerEvents, LoadErrorsAndChromiumErrorNames) {
  struct DecideCase {
    int code;
    const char* url;
    LoadErrorAction action;
  } const kDecide[] = {
      {-3, "http://a.test/", LoadErrorAction::kNothing},
      {-302, "spotify:track:1", LoadErrorAction::kNothing},
      {-302, "zarn2:x", LoadErrorAction::kShowErrorPage},
      {-401, "http://a.test/", LoadErrorAction::kReload},
      {-105, "http://a.test/", LoadErrorAction::kShowErrorPage},
  };
  // The code alone does not decide: -302 is ignored for a spotify: URL but shows the error page
  // for zarn2:.
  for (const DecideCase& c : kDecide)
    EXPECT_EQ(c.action, DecideLoadError(c.code, c.url)) << c.code << " " << c.url;

  struct ReadCase {
    const char* name;
    LoadOutcome::Kind kind;
    int code;
    const char* text;
  } const kRead[] = {
      {"ERR_CONNECTION_REFUSED", LoadOutcome::kError, -102, ""},
      {"ERR_BLOCKED_BY_CLIENT", LoadOutcome::kError, -2, "ERR_BLOCKED_BY_CLIENT"},
      {"HTTP ERROR 404", LoadOutcome::kHttpStatus, 404, ""},
      {"HTTP ERROR x", LoadOutcome::kAborted, -3, ""},
      {"", LoadOutcome::kAborted, -3, ""},
      {"Something else", LoadOutcome::kAborted, -3, ""},
  };
  for (const ReadCase& c : kRead) {
    // A name from the table gives its code and no text. Another ERR_ name gives -2 and is kept as
    // the text. "HTTP ERROR 404" gives status 404, and whatever fits none of these, such as "HTTP
    // ERROR x", counts as aborted with -3.
    const LoadOutcome outcome = ReadChromiumErrorName(c.name);
    EXPECT_EQ(c.kind, outcome.kind) << c.name;
    EXPECT_EQ(c.code, outcome.code) << c.name;
    EXPECT_EQ(c.text, outcome.text) << c.name;
  }
}

TEST(ClientHandlerEvents, RenderProcessReloadUrl) {
  struct Case {
    const char* main_frame;
    const char* start;
    const char* custom;
    const char* url;
  } const kCases[] = {
      {"zarn://classroom/a.html", "zarn://classroom/index.html", "", "zarn://classroom/a.html"},
      {"", "zarn://classroom/index.html", "", "zarn://classroom/index.html"},
      {"zarn://classroom/a.html", "s", "https://custom/", "https://custom/"},
      {"", "", "https://custom/", ""},  // nothing crashed that had a URL
      {"", "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.main_frame) + "|" + c.start + "|" + c.custom);
    // The main frame's URL goes before the start URL. A custom URL replaces the crashed page's,
    // yet gives nothing when both of the others are empty.
    EXPECT_EQ(c.url, ChooseRenderProcessReloadUrl(c.main_frame, c.start, c.custom));
  }
}

// Each home page report is made once per process, for the right page only.
TEST(ClientHandlerEvents, HomePageReportsAreTakenOncePerProcess) {
  // The calls that do not match come first, to show that a miss does not use up the one report.
  // Running this test twice in one process would fail, as the report is already taken.
  EXPECT_FALSE(TakeHomePageLoadBegin("file:///p/resources/loading.html", ""));
  EXPECT_FALSE(TakeHomePageLoadBegin("zarn://classroom/index.html",
                                     "file:///p/resources/loading.html"));
  // The two spellings differ only in their slashes and still count as the same page.
  EXPECT_TRUE(TakeHomePageLoadBegin("file:///p/resources/loading.html",
                                    "file:///p\\resources\\loading.html"));
  EXPECT_FALSE(TakeHomePageLoadBegin("file:///p/resources/loading.html",
                                     "file:///p/resources/loading.html"));

  // The end report is counted apart from the begin report, which is already taken at this point.
  EXPECT_FALSE(TakeHomePageLoadEnd("zarn://classroom/index.html", ""));
  EXPECT_FALSE(TakeHomePageLoadEnd("file:///p/resources/loading.html",
                                   "zarn://classroom/index.html"));
  // The query is left out of the comparison, so "?x=1" still matches the home page.
  EXPECT_TRUE(TakeHomePageLoadEnd("zarn://classroom/index.html?x=1", "zarn://classroom/index.html"));
  EXPECT_FALSE(TakeHomePageLoadEnd("zarn://classroom/index.html", "zarn://classroom/index.html"));
}

TEST(ClientHandlerEvents, ContextMenuEntriesBySwitchAndEnvironment) {
  struct Case {
    bool context_menu_switch;
    const char* environment;
    bool entries;
  } const kCases[] = {
      {false, "online", false}, {true, "online", true}, {false, "test", true}, {false, "", true}};
  // The switch or an environment other than "online" is enough for the entries; an empty
  // environment counts as not online.
  for (const Case& c : kCases)
    EXPECT_EQ(c.entries, ContextMenuHasDevToolsEntries(c.context_menu_switch, c.environment))
        << c.context_menu_switch << " " << c.environment;
}

}  // namespace
}  // namespace Corvane
