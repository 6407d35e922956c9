// The shared services of Lumeth's engine that every class uses: logging
// through the host (every line redacted), events to the pages with exact
// lengths, and the JSON parse of parameters. The engine's life cycle, its
// managers and its method table come with the plug-in.
#ifndef PLUGINS_LUMETH_MEDIA_STREAM_ENGINE_H_
#define PLUGINS_LUMETH_MEDIA_STREAM_ENGINE_H_

#include <atomic>
#include <string>

#include <json/json.h>

class ExtensionContext;

namespace lumeth {

class MediaStreamEngine {
 public:
  // The one engine, made on first use.
  static MediaStreamEngine& GetInstance();

  // The context of the extension object; null to let go of it. Log and
  // NotifyEvent run on SDK threads while this changes.
  void SetContext(ExtensionContext* context) { context_ = context; }
  ExtensionContext* context() const { return context_; }

  void GetSdkName(std::string* name) const;

  // One line in the host's log (0 trace ... 3 error). URLs in it lose their
  // query and user information, so that no stream key or token is logged.
  // Dropped without a host.
  void Log(int level, const std::string& text);
  // One event to the pages: the styled {"event_name": name} in the event
  // place and |data| in the data place, each with its own length. Dropped
  // without a host.
  void NotifyEvent(const std::string& event_name, const std::string& data);

 private:
  std::atomic<ExtensionContext*> context_{nullptr};
};

// The whole text as JSON; false when it is not.
bool ParseJson(const std::string& text, Json::Value* value);
// jsoncpp's styled text: tab indentation and a newline at the end.
std::string StyledJson(const Json::Value& value);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_STREAM_ENGINE_H_
