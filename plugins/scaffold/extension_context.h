#ifndef PLUGINS_SCAFFOLD_EXTENSION_CONTEXT_H_
#define PLUGINS_SCAFFOLD_EXTENSION_CONTEXT_H_

#include <mutex>
#include <string>

#include "zarn/extension/extension_manager.h"

// What ExtensionImpl hands its engine: the host object, the extension's event
// sink and the initialised flag. Engines and their threads reach the host only
// through the context, which guards those links with its lock.
class ExtensionContext {
 public:
  ExtensionContext();
  virtual ~ExtensionContext();
  ExtensionContext(const ExtensionContext&) = delete;
  ExtensionContext& operator=(const ExtensionContext&) = delete;

  // The links to the host; null while not initialised.
  zarn::extension::IExtensionManager* host();
  zarn::extension::IExtensionEventNotify* notifier();
  bool initialized();

  // The context lock: re-entrant, so an engine may log from inside its own
  // Initialize.
  std::recursive_mutex& lock() { return lock_; }

  // One line in the client's main log (level 0 debug … 4 critical), or in the
  // named logger's own file, cut past a bound naming its size. Dropped while
  // not initialised.
  void WriteLog(int level, const std::string& text);
  void WriteLogTo(int level, const std::string& text, const std::string& logger);

  // Pushes an event to the pages of this extension with exact lengths.
  // false while not initialised.
  bool NotifyEvent(const std::string& event, const std::string& data);
  // The form most plug-ins use: {"event_name": name} in the event place.
  bool NotifyNamedEvent(const std::string& name, const std::string& data);

  // Used by ExtensionImpl.
  void Attach(zarn::extension::IExtensionManager* host,
              zarn::extension::IExtensionEventNotify* notifier);
  void Detach();

 private:
  std::recursive_mutex lock_;
  zarn::extension::IExtensionManager* host_ = nullptr;
  zarn::extension::IExtensionEventNotify* notifier_ = nullptr;
  bool initialized_ = false;
};

#endif  // PLUGINS_SCAFFOLD_EXTENSION_CONTEXT_H_
