#ifndef SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_EXIT_HOOK_H_
#define SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_EXIT_HOOK_H_

#include <cstdint>
#include <memory>

namespace vorla_extension {

// The status the browser process ends with when an extension process cannot
// be recovered: a failure, never 0.
constexpr int kExtensionFailureExitCode = 3;

// Ends the browser process after an unrecoverable extension failure. Tests put
// a recording hook in its place.
class VorlaExtensionExitHook {
 public:
  virtual ~VorlaExtensionExitHook() = default;
  // The default does not return.
  virtual void ExitBrowserProcess(int exit_code) = 0;
};

// Hands the report records posted so far to the log service (waiting at most
// |hand_over_timeout_ms| for the report task runner), ends the core services
// (which sends what the log-service helper holds and drains the log writer),
// then ends the process at once with the exit code. An exit code of 0 becomes
// kExtensionFailureExitCode: this is never a success.
class BrowserProcessExitHook : public VorlaExtensionExitHook {
 public:
  explicit BrowserProcessExitHook(int64_t hand_over_timeout_ms = 5000);
  [[noreturn]] void ExitBrowserProcess(int exit_code) override;

 private:
  const int64_t hand_over_timeout_ms_;
};

std::unique_ptr<VorlaExtensionExitHook> CreateDefaultExitHook();

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_EXIT_HOOK_H_
