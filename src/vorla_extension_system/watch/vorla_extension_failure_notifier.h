#ifndef SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_FAILURE_NOTIFIER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_FAILURE_NOTIFIER_H_

#include <memory>

namespace vorla_extension {

// The texts of the box shown when an extension process cannot be recovered
// any more (UTF-8).
extern const char kRecoveryFailureCaption[];
extern const char kRecoveryFailureText[];

// Tells the user that an extension process failed once too often. Called on
// the UI thread before the browser process ends; returns when the user has
// seen it. Tests put a recording notifier in its place.
class VorlaExtensionFailureNotifier {
 public:
  virtual ~VorlaExtensionFailureNotifier() = default;
  virtual void NotifyRecoveryFailure() = 0;
};

// The modal box through Corvane::ShowMessageBox.
class MessageBoxFailureNotifier : public VorlaExtensionFailureNotifier {
 public:
  void NotifyRecoveryFailure() override;
};

std::unique_ptr<VorlaExtensionFailureNotifier> CreateDefaultFailureNotifier();

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_FAILURE_NOTIFIER_H_
