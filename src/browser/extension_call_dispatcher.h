#ifndef SRC_BROWSER_EXTENSION_CALL_DISPATCHER_H_
#define SRC_BROWSER_EXTENSION_CALL_DISPATCHER_H_

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/cef/page_context.h"
#include "platform/cef/process_message.h"

namespace Corvane {

// The page side of the bridge for one browser: turns the page's EM calls into
// messages for the browser side, keeps the page's callbacks and listeners, and
// calls them when replies and events come back. AddListener, RemoverListener
// and InjectJs are answered here. Runs on the UI thread only.
class ExtensionCallDispatcher {
 public:
  // Marks a page function among the arguments the page shim hands over:
  // {"__zarn_function": id}. Any other value is a callback that is stored but
  // can never be called.
  static constexpr const char kFunctionKey[] = "__zarn_function";
  static constexpr const char kNotImplemented[] = "not implement function";

  ExtensionCallDispatcher(platform::cef::PageContext* page, std::string environment);

  // The page's call of native function |name| from document |context_id| with
  // the arguments of its signature. False, with |exception| set, for an unknown
  // function or a wrong number of arguments.
  bool Execute(int64_t context_id, const std::string& name, const Json::Value& arguments,
               std::string* exception);

  // A message from the browser side: a reply (3 items, any name but
  // "AddListener") or an event ("AddListener"); anything else is ignored.
  void OnProcessMessageReceived(const platform::cef::ProcessMessage& message);
  // The document ended: its callbacks and listeners go.
  void OnContextReleased(int64_t context_id);
  void SendLog(const std::string& text);

  void set_request_counter_for_testing(int value) { request_counter_ = value; }

 private:
  struct PageFunction {
    int64_t context_id = 0;
    int function_id = 0;  // 0: not a function
  };

  PageFunction ReadFunction(int64_t context_id, const Json::Value& argument) const;
  void Answer(const PageFunction& function, int code, const std::string& data);
  void AddListener(int64_t context_id, const Json::Value& arguments);
  void RemoverListener(int64_t context_id, const Json::Value& arguments);
  void InjectJs(int64_t context_id, const Json::Value& arguments);
  void OnMethodReply(const platform::cef::ProcessMessage& message);
  void OnEvent(const platform::cef::ProcessMessage& message);

  platform::cef::PageContext* page_;
  const std::string environment_;
  // (message name, request id) -> callback; kept for every further reply.
  std::map<std::pair<std::string, int>, PageFunction> callbacks_;
  // extension id -> listener id -> listener
  std::map<std::string, std::map<int, PageFunction>> listeners_;
  int request_counter_ = 0;
  int listener_counter_ = 0;
  std::string injected_script_;
  std::string injected_frame_name_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_EXTENSION_CALL_DISPATCHER_H_
