// Starting a program "as administrator". This platform has no elevation
// prompt: the program starts unelevated through StartDetachedProcess. The hook
// stays so that callers keep the three outcomes, and tests can install a
// double that refuses, as a user who declines the prompt does.
#ifndef PLATFORM_OS_ELEVATION_H_
#define PLATFORM_OS_ELEVATION_H_

#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace os {

struct ElevatedStart {
  enum Outcome { kStarted, kRefused, kFailed };
  Outcome outcome = kFailed;
  int error = 0;  // errno of a failed start; ECANCELED for a refusal
};

// Starts argv (argv[0] a path), detached from the caller.
ElevatedStart StartElevated(const std::vector<std::string>& argv);

// Replaces how StartElevated starts programs (null restores the real one).
using ElevationHook = std::function<ElevatedStart(const std::vector<std::string>& argv)>;
void SetElevationHookForTesting(ElevationHook hook);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_ELEVATION_H_
