#ifndef PLATFORM_CEF_QT_PAGE_SHIM_H_
#define PLATFORM_CEF_QT_PAGE_SHIM_H_

#include <string>
#include <vector>

namespace platform {
namespace cef {

// The script that gives a zarn://classroom main frame its native entry
// "__zarnNative"(name, arguments) before |em_source| (which defines EM on it)
// runs. Calls queue until the web channel has connected and leave in order;
// page functions among the arguments are kept by the shim and sent as
// {"__zarn_function": id}. fetch() of zarn: URLs goes through XHR, which Qt
// serves for custom schemes.
// In classroom pages the shim also wraps XMLHttpRequest and fetch: every
// finished asynchronous http(s) request is reported (kNetworkRequestCall).
// |admitted_files| are the absolute paths of local pages (file URLs) that get
// EM as well, matched exactly.
std::string BuildPageShim(const std::string& em_source,
                          const std::vector<std::string>& admitted_files = {});

// Runs |script| only in frames named |frame_name| (an empty name: the main
// frame and every unnamed subframe) whose own origin is zarn://classroom, so
// a frame of another origin never runs it.
std::string GuardInjectedScript(const std::string& script, const std::string& frame_name);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_PAGE_SHIM_H_
