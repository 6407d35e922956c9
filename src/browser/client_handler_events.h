// The browser events of the client handler that do not need a browser to
// decide: load errors and the built-in error page.
#ifndef SRC_BROWSER_CLIENT_HANDLER_EVENTS_H_
#define SRC_BROWSER_CLIENT_HANDLER_EVENTS_H_

#include <string>

namespace Corvane {

// The error constant's name of |code| ("ERR_CONNECTION_REFUSED" for -102);
// "UNKNOWN" for any other code, HTTP statuses included.
const char* GetErrorString(int code);
// The code of an error constant's name; 0 when the name is not one of them.
int GetErrorCode(const std::string& name);

// The built-in "Page failed to load" page. The URL and the text are
// HTML-escaped (the link's target as an attribute), so a hostile URL cannot
// add markup or script.
std::string BuildErrorPageHtml(const std::string& url, int code, const std::string& text);
// The page as a data URL ("data:text/html;base64,…").
std::string ErrorPageDataUrl(const std::string& url, int code, const std::string& text);

enum class LoadErrorAction { kNothing, kReload, kShowErrorPage };
// What a failed load of |frame_url| with |code| leads to.
LoadErrorAction DecideLoadError(int code, const std::string& frame_url);

// What a main-frame load that failed ended in, from the name Chromium's own
// error page shows: an error code (-2 with the name as text for a name not
// in the table), an HTTP status, or nothing readable (an aborted load, such
// as a navigation that became a download).
struct LoadOutcome {
  enum Kind { kAborted, kError, kHttpStatus };
  Kind kind = kAborted;
  int code = -3;
  std::string text;
};
LoadOutcome ReadChromiumErrorName(const std::string& name);

// The home page reports, each made once per process: true (and from then on
// false) when a main frame starts loading |frame_url| equal to the recorded
// home page (the loading or starting page, backslashes read as "/"), and when a
// load ends in a main frame whose URL holds the start URL.
bool TakeHomePageLoadBegin(const std::string& frame_url, const std::string& home_page_url);
bool TakeHomePageLoadEnd(const std::string& main_frame_url, const std::string& start_url);

// Whether a page's context menu gets the developer-tools entries (true) or
// is no menu at all (false): with the "context-menu" switch always, else
// not in the "online" environment.
bool ContextMenuHasDevToolsEntries(bool context_menu_switch, const std::string& environment);

// The URL a page whose render process ended abnormally is loaded again at:
// its main frame's URL, else the start URL; a custom URL, when set, wins.
// Empty when there is nothing to load.
std::string ChooseRenderProcessReloadUrl(const std::string& main_frame_url,
                                         const std::string& start_url,
                                         const std::string& custom_url);

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_HANDLER_EVENTS_H_
