/*
 * Turns failed page loads into an outcome, an action and a built-in error page, and makes a few
 * other page choices from plain strings and numbers. ReadChromiumErrorName yields a code and text;
 * the code suits DecideLoadError, and both suit ErrorPageDataUrl, which wraps BuildErrorPageHtml.
 * One table of codes and names serves the lookups in both directions. The only changing state is a
 * pair of process-wide flags that let each home page report be taken once.
 */
#include "src/browser/client_handler_events.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/base/base64.h"
#include "platform/base/form_encode.h"

namespace Corvane {

namespace {

struct ErrorName {
  int code;
  const char* name;
};

// Both lookups scan from the top and return the first match, so a code or a name must appear once
// only. The order of the entries carries no meaning.
constexpr ErrorName kErrorNames[] = {
    {0, "ERR_NONE"},
    {-2, "ERR_FAILED"},
    {-3, "ERR_ABORTED"},
    {-4, "ERR_INVALID_ARGUMENT"},
    {-5, "ERR_INVALID_HANDLE"},
    {-6, "ERR_FILE_NOT_FOUND"},
    {-7, "ERR_TIMED_OUT"},
    {-8, "ERR_FILE_TOO_BIG"},
    {-9, "ERR_UNEXPECTED"},
    {-10, "ERR_ACCESS_DENIED"},
    {-11, "ERR_NOT_IMPLEMENTED"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-103, "ERR_CONNECTION_ABORTED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"},
    {-108, "ERR_ADDRESS_INVALID"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
    {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
    {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-206, "ERR_CERT_REVOKED"},
    {-207, "ERR_CERT_INVALID"},
    {-217, "ERR_CERT_END"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-400, "ERR_CACHE_MISS"},
    {-501, "ERR_INSECURE_RESPONSE"},
};

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again.
// Both quote characters are covered because the result is also placed inside a quoted attribute.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

const char* GetErrorString(int code) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.code == code)
      return entry.name;
  }
  return "UNKNOWN";
}

// The result 0 is ambiguous: ERR_NONE has that code, and so does a name that is not found.
int GetErrorCode(const std::string& name) {
  for (const ErrorName& entry : kErrorNames) {
    if (name == entry.name)
      return entry.code;
  }
  return 0;
}

// Only the URL and the text need escaping, since the rest is fixed markup, a table name and a
// number. Code -102 shows as "ERR_CONNECTION_REFUSED (-102)", while 404 shows as "UNKNOWN (404)".
std::string BuildErrorPageHtml(const std::string& url, int code, const std::string& text) {
  std::string html =
      "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
      "<h3>Page failed to load.</h3>URL: <a href=\"" +
      EscapeHtml(url) + "\">" + EscapeHtml(url) + "</a><br/>Error: " + GetErrorString(code) + " (" +
      std::to_string(code) +
      ")<div style=\"color:#00FF00\"><input type=\"button\" value=\"close\" "
      "onclick=\"window.close()\" /></div>";
  if (!text.empty())
    html += "<br/>" + EscapeHtml(text);
  return html + "</body></html>";
}

std::string ErrorPageDataUrl(const std::string& url, int code, const std::string& text) {
  // Base64 can contain "+", "/" and "=", which are not among the extra bytes the encoder is told
  // to keep in the URL.
  return "data:text/html;base64," +
         platform::base::FormEncode(
             platform::base::Base64Encode(BuildErrorPageHtml(url, code, text)), "-._~");
}

LoadErrorAction DecideLoadError(int code, const std::string& frame_url) {
  // -3 is ERR_ABORTED: the load was given up, so the page already shown is left alone.
  if (code == -3)
    return LoadErrorAction::kNothing;
  // -302 is ERR_UNKNOWN_URL_SCHEME. Only a frame URL that begins with exactly "spotify:" is passed
  // over; other unknown schemes get the error page.
  if (code == -302 && frame_url.compare(0, 8, "spotify:") == 0)
    return LoadErrorAction::kNothing;
  if (code == -401)
    return LoadErrorAction::kReload;
  return LoadErrorAction::kShowErrorPage;
}

// The outcome starts as aborted with code -3, and each early return leaves it so. "HTTP ERROR 404"
// gives status 404, "ERR_TIMED_OUT" gives error -7, and an empty name stays aborted.
LoadOutcome ReadChromiumErrorName(const std::string& name) {
  LoadOutcome outcome;
  static const std::string kHttpError = "HTTP ERROR ";
  if (name.compare(0, kHttpError.size(), kHttpError) == 0) {
    const std::string digits = name.substr(kHttpError.size());
    // At most three digits are accepted, which also keeps atoi far from overflow. "HTTP ERROR
    // 4040" or a trailing letter leaves the outcome aborted.
    if (!digits.empty() && digits.size() <= 3 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      outcome.kind = LoadOutcome::kHttpStatus;
      outcome.code = std::atoi(digits.c_str());
    }
    return outcome;
  }
  if (name.compare(0, 4, "ERR_") != 0)
    return outcome;
  outcome.kind = LoadOutcome::kError;
  const int code = GetErrorCode(name);
  if (code != 0) {
    outcome.code = code;
  } else {
    // A name outside the table is reported as ERR_FAILED, with the name kept as text so that the
    // error page can still show it. ERR_NONE also comes here, because its code is 0.
    outcome.code = -2;
    outcome.text = name;
  }
  return outcome;
}

// The environment is compared exactly, so an empty one counts as not online and gets the entries.
bool ContextMenuHasDevToolsEntries(bool context_menu_switch, const std::string& environment) {
  return context_menu_switch || environment != "online";
}

std::string ChooseRenderProcessReloadUrl(const std::string& main_frame_url,
                                         const std::string& start_url,
                                         const std::string& custom_url) {
  const std::string& url = main_frame_url.empty() ? start_url : main_frame_url;
  // The custom URL replaces a page that could be reloaded. With neither a main frame URL nor a
  // start URL it is not used, and the result is empty.
  if (url.empty())
    return std::string();
  return custom_url.empty() ? url : custom_url;
}

namespace {

std::atomic<bool> g_home_page_load_begin_reported{false};
std::atomic<bool> g_home_page_load_end_reported{false};

}  // namespace

// A call that does not match leaves the flag unset, so a later load can still be reported. Only
// the home page has its backslashes replaced; the frame URL is compared as it comes.
bool TakeHomePageLoadBegin(const std::string& frame_url, const std::string& home_page_url) {
  if (home_page_url.empty() || g_home_page_load_begin_reported.load())
    return false;
  std::string home = home_page_url;
  std::replace(home.begin(), home.end(), '\\', '/');
  if (frame_url != home)
    return false;
  // The exchange decides between callers that both passed the earlier check: only the one that
  // finds the flag still false gets true.
  return !g_home_page_load_begin_reported.exchange(true);
}

bool TakeHomePageLoadEnd(const std::string& main_frame_url, const std::string& start_url) {
  // The empty test is needed because an empty string is found in every URL and would use up the
  // report on the first load.
  if (start_url.empty() || g_home_page_load_end_reported.load() ||
      main_frame_url.find(start_url) == std::string::npos)
    return false;
  return !g_home_page_load_end_reported.exchange(true);
}

}  // namespace Corvane
