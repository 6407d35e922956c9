#ifndef PLATFORM_CEF_PROCESS_MESSAGE_H_
#define PLATFORM_CEF_PROCESS_MESSAGE_H_

#include <json/value.h>

#include <string>

namespace platform {
namespace cef {

// A message between a page's side and the browser side: a name and a list of
// typed items (int, bool, text). Reading an item of another type, or past the
// end, gives 0, false or an empty text.
class ProcessMessage {
 public:
  ProcessMessage() : items_(Json::arrayValue) {}
  explicit ProcessMessage(std::string name) : name_(std::move(name)), items_(Json::arrayValue) {}

  const std::string& name() const { return name_; }
  size_t size() const { return items_.size(); }

  void AppendInt(int value) { items_.append(Json::Value(value)); }
  void AppendBool(bool value) { items_.append(Json::Value(value)); }
  void AppendString(const std::string& value) { items_.append(Json::Value(value)); }

  int GetInt(size_t index) const;
  bool GetBool(size_t index) const;
  std::string GetString(size_t index) const;
  // The items as they are, for tables of expected messages.
  const Json::Value& items() const { return items_; }

 private:
  std::string name_;
  Json::Value items_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_PROCESS_MESSAGE_H_
