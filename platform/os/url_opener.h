// Opening a web address in the user's browser, as ShellExecute "open" does on
// Windows, but only for web addresses: the desktop's opener "xdg-open" gets
// the address as its one argument, never through a shell.
#ifndef PLATFORM_OS_URL_OPENER_H_
#define PLATFORM_OS_URL_OPENER_H_

#include <string>

namespace platform {
namespace os {

// An http or https URL with a host and no blank or control character.
bool IsOpenableWebUrl(const std::string& url);

// The opener program: the one tests set, else the first executable
// "xdg-open" in an absolute folder of PATH, else /usr/bin/xdg-open.
std::string FindUrlOpener();
// Replaces the opener program (tests); empty restores the search.
void SetUrlOpenerForTesting(const std::string& program);

// Starts the opener on |url| and returns at once: 0, EINVAL for an address
// that is not an openable web URL, or the errno of the failed start.
int StartUrlOpener(const std::string& url);
// Starts the opener on |url| and waits at most |timeout_ms| for it to end:
// its exit status, or -1 when the address is refused, the opener cannot
// start, or it has not ended in time (it is then ended).
int RunUrlOpener(const std::string& url, int timeout_ms);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_URL_OPENER_H_
